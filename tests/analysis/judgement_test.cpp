// The judgement layer: the pacing events of a log at their lines, the display's refresh, jitter,
// and where runs start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/accumulation/first_lines.h"
#include "analysis/accumulation/summary.h"
#include "analysis/judgement/findings.h"
#include "analysis/judgement/pacing.h"
#include "tests/analysis/analysis_fixtures.h"
#include "tests/summary/fixture_logs.h"

namespace {

using fixture::firstLine;
using fixture::lineNumbers;
using fixture::ReadLog;
using fixture::readLog;
using fixture::someOfEach;
using fixture::steadyLines;

std::vector<std::uint64_t> firstFew(const std::vector<std::uint64_t>& lines) {
  return {lines.begin(),
          lines.begin() + static_cast<std::ptrdiff_t>(std::min(lines.size(), analysis::keptLines))};
}

using fixture::Pass;

struct PacingCase {
  std::string name;
  std::vector<Pass> passes;
  std::string newline;
  std::string tail;  // written after the last line
  friend void PrintTo(const PacingCase& c, std::ostream* out) { *out << c.name; }
};

class PacingOfALog : public testing::TestWithParam<PacingCase> {};

TEST_P(PacingOfALog, FindsEveryEventAtItsLine) {
  const PacingCase& c = GetParam();
  const fixture::Log log = fixture::makeLog(c.passes, c.newline);
  const ReadLog read = readLog(log.text + c.tail, 1000);
  const analysis::Pacing pacing = analysis::findPacing(read.summary);

  std::vector<std::uint64_t> expectedFaulty = log.garbage;
  if (!c.tail.empty()) {
    expectedFaulty.push_back(c.passes.size() + 2);
  }
  EXPECT_EQ(read.faultyLines, expectedFaulty);
  EXPECT_EQ(read.summary.passes, c.passes.size() + 1 - log.garbage.size());
  ASSERT_EQ(read.summary.originLines.size(), 1U);
  EXPECT_EQ(read.summary.originLines[0].where.line, 1U);
  EXPECT_EQ(read.summary.adjustment.total(), read.summary.passes);
  EXPECT_EQ(read.summary.flushInterval.total(), read.summary.passes - 1);

  ASSERT_EQ(pacing.refresh.kind, analysis::Refresh::Kind::fixed);
  // Whole microseconds, as an X server's: the frame within the half a microsecond its range
  // allows.
  EXPECT_NEAR(pacing.refresh.frameMicroseconds, static_cast<double>(fixture::frame), 0.5);
  EXPECT_EQ(pacing.repeated.count, log.repeated.size());
  EXPECT_EQ(lineNumbers(pacing.repeated.firstLines), firstFew(log.repeated));
  EXPECT_EQ(pacing.skipped.count, log.skipped.size());
  EXPECT_EQ(lineNumbers(pacing.skipped.firstLines), firstFew(log.skipped));
  EXPECT_EQ(pacing.skippedBlanks, log.skippedBlanks);
  EXPECT_EQ(pacing.late.count, log.late.size());
  EXPECT_EQ(lineNumbers(pacing.late.firstLines), firstFew(log.late));
}

std::vector<std::pair<std::size_t, Pass>> withGarbage() {
  auto events = someOfEach;
  events.insert(events.end(), {{3, Pass::garbage}, {30, Pass::garbage}, {300, Pass::garbage}});
  return events;
}

INSTANTIATE_TEST_SUITE_P(
    Logs, PacingOfALog,
    testing::Values(PacingCase{"Steady", fixture::steadyWith(600, {}), "\n", ""},
                    PacingCase{"SomeOfEach", fixture::steadyWith(600, someOfEach), "\n", ""},
                    PacingCase{"Crlf", fixture::steadyWith(600, someOfEach), "\r\n", ""},
                    PacingCase{"GarbageAndACutLastLine", fixture::steadyWith(600, withGarbage()),
                               "\r\n", "Adjustment is: 12, dwm flu"},
                    // Repeats at the same value as many times as lines are shown, and more.
                    PacingCase{"ManyRepeats",
                               fixture::steadyWith(100, {{1, Pass::repeated},
                                                         {2, Pass::repeated},
                                                         {3, Pass::repeated},
                                                         {5, Pass::repeated},
                                                         {8, Pass::repeated},
                                                         {13, Pass::repeated},
                                                         {21, Pass::repeated}}),
                               "\n", ""}),
    [](const auto& info) { return info.param.name; });

// A display's refresh from the shapes its vsync intervals take: a share of the passes at each
// interval, in us.
struct RefreshCase {
  const char* name;
  std::vector<std::pair<std::int64_t, unsigned>> intervalsPerThousand;
  analysis::Refresh::Kind kind;
  double hz;                         // fixed: within 0.005; varies: the highest rate
  double lowestHz;                   // varies
  std::uint64_t skippedPerThousand;  // fixed
};

class RefreshOfADisplay : public testing::TestWithParam<RefreshCase> {};

TEST_P(RefreshOfADisplay, IsFoundFromTheVsyncIntervalsAboveZero) {
  const RefreshCase& c = GetParam();
  analysis::Summary summary;
  std::uint64_t line = 1;
  // Interleaved, as a display gives them, over 10 rounds.
  for (int round = 0; round < 10; ++round) {
    for (const auto& [interval, share] : c.intervalsPerThousand) {
      for (unsigned i = 0; i < share * 10; ++i) {
        analysis::addPass(summary, {0, interval > 0 ? interval : 16667, interval}, {0, ++line},
                          analysis::RunStart::no);
      }
    }
  }
  const analysis::Pacing pacing = analysis::findPacing(summary);
  ASSERT_EQ(pacing.refresh.kind, c.kind);
  if (c.kind == analysis::Refresh::Kind::fixed) {
    EXPECT_NEAR(pacing.refresh.hz, c.hz, 0.005);
    EXPECT_NEAR(pacing.refresh.frameMicroseconds, 1e6 / c.hz, 0.7);
    ASSERT_TRUE(pacing.skippedJudged.threshold.has_value());
    EXPECT_EQ(pacing.skipped.count, c.skippedPerThousand * 100);
  } else {
    EXPECT_NEAR(pacing.refresh.highestHz, c.hz, 0.5);
    EXPECT_NEAR(pacing.refresh.lowestHz, c.lowestHz, 0.5);
    EXPECT_FALSE(pacing.skippedJudged.threshold.has_value());
    EXPECT_STREQ(pacing.skippedJudged.unjudged, analysis::refreshVaries);
    // Late passes are then judged against the passes before them, by no one threshold.
    EXPECT_FALSE(pacing.lateJudged.threshold.has_value());
    EXPECT_TRUE(analysis::isJudged(pacing.lateJudged));
  }
}

std::vector<std::pair<std::int64_t, unsigned>> spread(std::int64_t from, std::int64_t to,
                                                      std::int64_t step) {
  std::vector<std::pair<std::int64_t, unsigned>> shares;
  for (std::int64_t v = from; v <= to; v += step) {
    shares.emplace_back(v, 10);
  }
  return shares;
}

INSTANTIATE_TEST_SUITE_P(
    Displays, RefreshOfADisplay,
    testing::Values(
        RefreshCase{"KeptUpWithOnEverySecondBlankMostly",
                    {{16667, 300}, {33333, 700}},
                    analysis::Refresh::Kind::fixed,
                    60.0,
                    0,
                    700},
        // A timer in whole milliseconds: 60 Hz as 16.25 and 17.25 to 17.5 ms.
        RefreshCase{"XvfbAt60Hz",
                    {{16250, 667}, {17250, 200}, {17500, 133}},
                    analysis::Refresh::Kind::fixed,
                    1e6 / ((16250 * 667 + 17250 * 200 + 17500 * 133) / 1000.0),
                    0,
                    0},
        RefreshCase{"XvfbAt144HzWithAMiss",
                    {{6250, 660}, {7250, 330}, {13500, 10}},
                    analysis::Refresh::Kind::fixed,
                    1e6 * 1010 / (6250 * 660 + 7250 * 330 + 13500 * 10),
                    0,
                    10},
        RefreshCase{"WineMostlyRepeated",
                    {{0, 800}, {16667, 200}},
                    analysis::Refresh::Kind::fixed,
                    1e6 / 16667,
                    0,
                    0},
        RefreshCase{
            "HeadlessWeston", {{25200, 1000}}, analysis::Refresh::Kind::fixed, 1e6 / 25200, 0, 0},
        // Nothing in such a log tells it from a 30 Hz display.
        RefreshCase{"EveryIntervalTwoFrames",
                    {{33334, 1000}},
                    analysis::Refresh::Kind::fixed,
                    1e6 / 33334,
                    0,
                    0},
        RefreshCase{"VariableRefresh", spread(7000, 16000, 100), analysis::Refresh::Kind::varies,
                    1e6 / 7000, 1e6 / 16000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A fixed 60 Hz display whose compositor stamps 6 % of its blanks 5 ms early or late, each alone,
// keeps the refresh, the late and the skipped passes of the same log unstamped, of a 10 MHz
// counter and of an X server's whole microseconds alike; the intervals as read would have it
// vary. A display whose refresh does vary still does: its frames are next to never taken for
// stamps.
struct StampedCase {
  const char* name;
  fixture::DisplayRun run;
  friend void PrintTo(const StampedCase& c, std::ostream* out) { *out << c.name; }
};

class StampedBlanks : public testing::TestWithParam<StampedCase> {};

TEST_P(StampedBlanks, AreEvenedOutForTheRefreshAlone) {
  fixture::DisplayRun run = GetParam().run;
  const fixture::DisplayLog stamped = fixture::displayRunLog(run);
  const ReadLog read = readLog(stamped.text);
  const analysis::Pacing pacing = analysis::findPacing(read.summary);
  const analysis::Refresh asRead = analysis::findRefresh(analysis::pacedVblankOf(read.summary));
  // Each stamp's two intervals are evened, and next to nothing else.
  const std::uint64_t evened = read.summary.evened.from.total();
  EXPECT_EQ(evened, 2 * stamped.stampedBlanks);
  if (run.stampedShare == 0) {
    EXPECT_LE(evened, run.passes / 1000);
    ASSERT_EQ(pacing.refresh.kind, analysis::Refresh::Kind::varies);
    EXPECT_NEAR(pacing.refresh.lowestHz, asRead.lowestHz, 0.1);
    EXPECT_NEAR(pacing.refresh.highestHz, asRead.highestHz, 0.1);
    EXPECT_LT(pacing.refresh.lowestHz, 70);
    return;
  }
  const auto passes = static_cast<double>(run.passes);
  EXPECT_NEAR(static_cast<double>(stamped.stampedBlanks), run.stampedShare * passes,
              0.005 * passes);
  EXPECT_EQ(asRead.kind, analysis::Refresh::Kind::varies);
  run.stampedShare = 0;
  const ReadLog steady = readLog(fixture::displayRunLog(run).text);
  const analysis::Pacing expected = analysis::findPacing(steady.summary);
  ASSERT_EQ(expected.refresh.kind, analysis::Refresh::Kind::fixed);
  ASSERT_EQ(pacing.refresh.kind, analysis::Refresh::Kind::fixed);
  // The same intervals, shared out alike: the same figures to the last digit.
  EXPECT_EQ(pacing.refresh.hz, expected.refresh.hz);
  EXPECT_EQ(pacing.refresh.leastHz, expected.refresh.leastHz);
  // The range holds the true rate, within the microsecond the run's first and last blanks were
  // stamped to.
  EXPECT_LE(pacing.refresh.leastHz, run.hz + 1e-6);
  EXPECT_GE(pacing.refresh.hz, run.hz - 1e-6);
  EXPECT_EQ(pacing.lateJudged.threshold, expected.lateJudged.threshold);
  EXPECT_EQ(pacing.skippedJudged.threshold, expected.skippedJudged.threshold);
  EXPECT_EQ(pacing.late.count, expected.late.count);
  // The passes that come late, and those that skip a blank, whose flush interval is two frames.
  const std::size_t bothEvery = std::lcm(run.lateEvery, run.skipEvery);
  EXPECT_EQ(pacing.late.count,
            run.passes / run.lateEvery + run.passes / run.skipEvery - run.passes / bothEvery);
  EXPECT_EQ(pacing.skipped.count, expected.skipped.count);
  EXPECT_EQ(pacing.skipped.count, run.passes / run.skipEvery);
  EXPECT_EQ(pacing.skippedBlanks, expected.skippedBlanks);
  EXPECT_EQ(lineNumbers(pacing.skipped.firstLines), lineNumbers(expected.skipped.firstLines));
}

INSTANTIATE_TEST_SUITE_P(
    Displays, StampedBlanks,
    testing::Values(
        StampedCase{"TenMegahertzCounterAt60Hz",
                    {.seed = 3, .stampedShare = 0.06, .skipEvery = 700, .lateEvery = 300}},
        StampedCase{"XServerAt60Hz",
                    {.seed = 4,
                     .frequency = 1000000,
                     .stampedShare = 0.06,
                     .skipEvery = 700,
                     .lateEvery = 300}},
        // Two minutes at 144 Hz, four of a game at 60 to 140 fps, two at 144 Hz again.
        StampedCase{"VariableRefreshFor4MinutesAt144Hz",
                    {.seed = 5,
                     .hz = 144,
                     .passes = 17280 + 20870 + 17280,
                     .varyingFrom = 17280,
                     .varyingPasses = 20870}}),
    [](const auto& info) { return std::string(info.param.name); });

// A log without stamps is judged as it was: no interval is evened.
TEST(StampedBlanks, AreNoneInTheFixedLogsOfTheTests) {
  for (const std::string& log : {fixture::longRunLog(60000), fixture::rareLateLog(60000),
                                 fixture::pacedRunLog({.seed = 2, .lateEvery = 7}),
                                 fixture::pacedRunLog({.missedShare = 0.01}),
                                 fixture::makeLog(fixture::steadyWith(500, someOfEach)).text}) {
    EXPECT_EQ(readLog(log).summary.evened.from.total(), 0U);
  }
}

// Jitter tells an evenly slow run from an uneven one at the same rate, and a change is counted
// only between passes of one run: not from a run's first line, nor across an appended run.
TEST(Jitter, IsTheChangeFromOnePassToTheNextInARun) {
  const auto jitterOf = [](const std::vector<std::int64_t>& flushes, bool appended) {
    std::string log = fixture::reportLine(57, 3806066723, 3806066666);
    for (std::size_t i = 0; i < flushes.size(); ++i) {
      if (appended && i == flushes.size() / 2) {
        log += fixture::reportLine(57, 4806066723, 4806066666);
      }
      log += fixture::reportLine(100, flushes[i], 16667);
    }
    return analysis::findFindings(readLog(log).summary).jitter;
  };
  const std::vector<std::int64_t> even(100, 25000);
  std::vector<std::int64_t> uneven;
  for (int i = 0; i < 50; ++i) {
    uneven.insert(uneven.end(), {16667, 33333});
  }
  const auto evenJitter = jitterOf(even, false);
  ASSERT_TRUE(evenJitter.has_value());
  EXPECT_EQ(std::tuple(evenJitter->count, evenJitter->mean, evenJitter->p99),
            std::tuple(99U, 0.0, 0));
  const auto unevenJitter = jitterOf(uneven, false);
  ASSERT_TRUE(unevenJitter.has_value());
  EXPECT_EQ(std::tuple(unevenJitter->count, unevenJitter->mean, unevenJitter->p99),
            std::tuple(99U, 16666.0, 16666));
  // Appended halfway, the run after starts again at 16667: no change from the 33333 before.
  const auto appendedJitter = jitterOf(uneven, true);
  ASSERT_TRUE(appendedJitter.has_value());
  EXPECT_EQ(appendedJitter->count, 98U);
  EXPECT_FALSE(jitterOf({25000}, false).has_value()) << "one pass follows no other";
}

TEST(Runs, ARunAppendedToALogIsARunOfItsOwn) {
  // Steady lines with an adjustment of 0 have the first line's arithmetic too; only their
  // flush intervals, far shorter than the run has come, tell them from a first line.
  const std::string sameBoot = firstLine(1, 782766668) + steadyLines(100, 0) +
                               firstLine(3, 782766668 + 100 * 16667 + 5000000) +
                               steadyLines(100, 0);
  const std::string afterRestart =
      firstLine(1, 782766668) + steadyLines(100, 0) + firstLine(2, 700000000) + steadyLines(50, 1);
  for (const std::string& log : {sameBoot, afterRestart}) {
    const ReadLog read = readLog(log, 333);
    EXPECT_EQ(read.summary.runs, 2U);
    EXPECT_EQ(read.summary.appendedRuns, 1U);
    ASSERT_EQ(read.summary.originLines.size(), 2U);
    EXPECT_EQ(read.summary.originLines[1].where.line, 102U);
    EXPECT_TRUE(read.summary.originLines[1].appended);
    const analysis::Pacing pacing = analysis::findPacing(read.summary);
    EXPECT_EQ(pacing.skipped.count, 0U);
    EXPECT_EQ(pacing.late.count, 0U);
    EXPECT_EQ(read.summary.flushInterval.valueAtRank(read.summary.flushInterval.total()), 16667);
  }
  // A run that restarts less than ten minutes after the counter's origin, before the one
  // before it had come that far, cannot be told from a stall: it stays one run.
  const ReadLog early =
      readLog(firstLine(1, 782766668) + steadyLines(10, 0) + firstLine(1, 500000000));
  EXPECT_EQ(early.summary.runs, 1U);
}

TEST(Runs, AnInputCutFromTheMiddleOfALogBeginsInARunUnderWay) {
  // Lines with an adjustment of 0 have a first line's arithmetic; none is one, being short. In
  // a run under way a stall of the same arithmetic starts no run either: only a restart does.
  const std::string log = steadyLines(30, 0) + firstLine(0, 2000000) + steadyLines(10, 0) +
                          firstLine(2, 700000000) + steadyLines(5, 1);
  const ReadLog read = readLog(log, 333);
  EXPECT_EQ(read.summary.runs, 2U);
  EXPECT_EQ(read.summary.appendedRuns, 1U);
  ASSERT_EQ(read.summary.originLines.size(), 1U);
  EXPECT_EQ(read.summary.originLines[0].where.line, 42U);
  EXPECT_EQ(read.summary.flushInterval.total(), read.summary.passes - 1);
  EXPECT_EQ(read.summary.flushInterval.highest(), 2000000);
  EXPECT_EQ(analysis::findPacing(read.summary).late.count, 1U);
  // A run's true first line still counts from the origin.
  EXPECT_EQ(readLog(firstLine(5, 1000005) + steadyLines(3, 5)).summary.originLines.size(), 1U);
  EXPECT_EQ(readLog(firstLine(5, 999999) + steadyLines(3, 5)).summary.underWayLines.count, 1U);
}

}  // namespace

namespace {

// A log of many short runs keeps a stretch for each of the first runs only, as many as the
// budget holds: the passes of the rest are counted, and so are the runs that have none.
TEST(Stretches, OfManyShortRunsKeepToTheirBudgetAndCountTheRest) {
  // Every other line starts a run: a first line, then one pass.
  const std::size_t runs = analysis::stretchLimit + 300;
  analysis::Stretches stretches;
  stretches.kept = true;
  analysis::RunReader reader;
  std::uint64_t passes = 0;
  const auto onLine = [&](const analysis::RunLine& line) {
    if (line.parsed.fault == analysis::LineFault::none) {
      passes += analysis::countsFromOrigin(line.start) ? 0U : 1U;
      analysis::addToStretches(stretches, line.parsed.figures, {0, line.lineNumber}, line.start, 0,
                               false, line.heldUp);
    }
  };
  analysis::readPiece(reader, fixture::manyRunsLog(2 * runs), onLine);
  analysis::finishRun(reader, onLine);
  ASSERT_EQ(stretches.run, runs);
  EXPECT_EQ(stretches.list.size(), analysis::stretchLimit);
  analysis::Findings findings;
  analysis::addStretches(findings, stretches);
  EXPECT_EQ(findings.stretches.size(), analysis::stretchLimit);
  EXPECT_EQ(findings.stretches.back().run, analysis::stretchLimit);
  EXPECT_EQ(findings.stretchRunsLeftOut, 300U);
  EXPECT_EQ(findings.stretchesLeftOut, passes - analysis::stretchLimit);
}

}  // namespace

// Comparisons of runs whose truth is known: what noise alone gives, and what a real change does.
namespace {

struct ComparedRuns {
  fixture::ReadLog before;
  fixture::ReadLog after;
  analysis::Comparison comparison;
};

ComparedRuns compareLogs(const fixture::PacedRun& a, const fixture::PacedRun& b) {
  ComparedRuns runs{
      readLog(fixture::pacedRunLog(a), 1 << 16), readLog(fixture::pacedRunLog(b), 1 << 16), {}};
  analysis::Findings before = analysis::findFindings(runs.before.summary);
  analysis::keepTiles(before, runs.before.tiles);
  analysis::Findings after = analysis::findFindings(runs.after.summary);
  analysis::keepTiles(after, runs.after.tiles);
  runs.comparison = analysis::compareRuns(before, after);
  return runs;
}

std::vector<std::string> marked(const analysis::Comparison& comparison, analysis::Verdict verdict) {
  std::vector<std::string> keys;
  for (const analysis::ComparedFigure& figure : comparison.figures) {
    if (figure.verdict == verdict) {
      keys.emplace_back(figure.kind->key);
    }
  }
  return keys;
}

TEST(ComparisonOfRuns, NoiseAloneMarksAtMostOnePairOfTwenty) {
  std::vector<std::string> pairsMarked;
  for (std::uint64_t pair = 0; pair < 20; ++pair) {
    const ComparedRuns runs = compareLogs({2 * pair + 1}, {2 * pair + 2});
    EXPECT_EQ(runs.comparison.judged, analysis::comparedFigureCount) << "pair " << pair;
    const std::vector<std::string> better = marked(runs.comparison, analysis::Verdict::better);
    const std::vector<std::string> worse = marked(runs.comparison, analysis::Verdict::worse);
    if (!better.empty() || !worse.empty()) {
      pairsMarked.push_back(std::to_string(pair) + ": " + testing::PrintToString(better) +
                            " better, " + testing::PrintToString(worse) + " worse");
    } else {
      EXPECT_EQ(runs.comparison.overall, analysis::Overall::noDifference);
    }
  }
  EXPECT_LE(pairsMarked.size(), 1U) << testing::PrintToString(pairsMarked);
}

struct ChangeCase {
  std::string name;
  fixture::PacedRun after;
  std::vector<std::string> worse;  // at least these
  friend void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }
};

class ChangeBeyondNoise : public testing::TestWithParam<ChangeCase> {};

TEST_P(ChangeBeyondNoise, IsMarkedWorse) {
  const ChangeCase& c = GetParam();
  fixture::PacedRun before{101};
  before.missedShare = c.after.missedShare > 0 ? 0.001 : 0;
  const ComparedRuns runs = compareLogs(before, c.after);
  const std::vector<std::string> worse = marked(runs.comparison, analysis::Verdict::worse);
  for (const std::string& key : c.worse) {
    EXPECT_NE(std::find(worse.begin(), worse.end(), key), worse.end())
        << key << " not among " << testing::PrintToString(worse);
  }
  EXPECT_TRUE(marked(runs.comparison, analysis::Verdict::better).empty());
  EXPECT_EQ(runs.comparison.overall, analysis::Overall::worse);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChangeBeyondNoise,
    testing::Values(
        ChangeCase{"EverySeventhPass4msLate", {102, 18000, 7, 0}, {"low1", "p99", "jitter"}},
        ChangeCase{"TenTimesTheLatePasses", {102, 18000, 0, 0.01}, {"late-rate"}}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.name; });

TEST(ComparisonOfRuns, AShortRunCannotBeJudged) {
  const ComparedRuns runs = compareLogs({1, 18000}, {2, 3000});
  EXPECT_EQ(runs.comparison.overall, analysis::Overall::unjudged);
  EXPECT_EQ(runs.comparison.judged, 0U);
  for (const analysis::ComparedFigure& figure : runs.comparison.figures) {
    EXPECT_EQ(figure.verdict, analysis::Verdict::unjudged);
  }
  EXPECT_NE(runs.comparison.figures[0].unjudged.find("B has 8 blocks"), std::string::npos)
      << runs.comparison.figures[0].unjudged;
}

}  // namespace
