// The judgement layer: the pacing events of a log at their lines, the display's refresh, jitter,
// and where runs start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
