#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "analysis/accumulation/line_counts.h"
#include "analysis/accumulation/page_feed.h"
#include "analysis/accumulation/stretches.h"
#include "analysis/accumulation/summary.h"
#include "analysis/input/decoding.h"
#include "analysis/input/report_line.h"
#include "analysis/judgement/findings.h"
#include "analysis/rendering/live.h"
#include "analysis/rendering/page_data.h"
#include "analysis/rendering/render.h"
#include "analysis/statistics/value_counts.h"
#include "analysis/text/utf8.h"
#include "tests/summary/fixture_logs.h"
#include "timing/timing.h"

namespace {

using analysis::LineFault;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

struct LineCase {
  std::string line;
  LineFault fault;
  timing::PassFigures figures;
  friend void PrintTo(const LineCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.line);
  }
};

class ParseLine : public testing::TestWithParam<LineCase> {};

TEST_P(ParseLine, AcceptsExactlyWhatTheProbePrints) {
  const analysis::ParsedLine parsed = analysis::parseReportLine(GetParam().line);
  ASSERT_EQ(parsed.fault, GetParam().fault);
  if (parsed.fault != LineFault::none) {
    return;
  }
  EXPECT_EQ(parsed.figures.adjustment, GetParam().figures.adjustment);
  EXPECT_EQ(parsed.figures.flushInterval, GetParam().figures.flushInterval);
  EXPECT_EQ(parsed.figures.vblankInterval, GetParam().figures.vblankInterval);
  // What the parser accepts, the probe prints back byte for byte.
  char printed[timing::reportLineCapacity];
  const std::size_t length = timing::formatReportLine(parsed.figures, printed);
  std::string line = GetParam().line;
  if (line.back() == '\r') {
    line.pop_back();
  }
  EXPECT_EQ(std::string(printed, length), line + "\n");
}

const std::string lead = "Adjustment is: ";
const std::string flushLabel = ", dwm flush interval: ";
const std::string vsyncLabel = ", vsync interval ";

std::string lineOf(const std::string& a, const std::string& f, const std::string& v) {
  return lead + a + flushLabel + f + vsyncLabel + v;
}

// Read in a log, where most lines are read with room after them and the last without, a line
// comes out as parsed on its own.
TEST_P(ParseLine, ReadsTheSameInALogWithRoomAfterTheLineOrWithout) {
  const std::string& text = GetParam().line;
  const analysis::ParsedLine alone = analysis::parseReportLine(text);
  const std::string roomAfter(2 * analysis::quickLineRoom, 'x');
  for (const std::string& log : {text + "\n" + roomAfter + "\n", text + "\n"}) {
    analysis::RunReader reader;
    std::vector<analysis::RunLine> lines;
    analysis::readPiece(reader, log, [&](const analysis::RunLine& line) { lines.push_back(line); });
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, text);
    EXPECT_EQ(lines[0].lineNumber, 1U);
    ASSERT_EQ(lines[0].parsed.fault, alone.fault);
    EXPECT_EQ(lines[0].parsed.figures.adjustment, alone.figures.adjustment);
    EXPECT_EQ(lines[0].parsed.figures.flushInterval, alone.figures.flushInterval);
    EXPECT_EQ(lines[0].parsed.figures.vblankInterval, alone.figures.vblankInterval);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLine,
    testing::Values(
        LineCase{lineOf("142", "16671", "16666"), LineFault::none, {142, 16671, 16666}},
        LineCase{lineOf("142", "16671", "16666") + "\r", LineFault::none, {142, 16671, 16666}},
        LineCase{lineOf("-5", "0", "-16667"), LineFault::none, {-5, 0, -16667}},
        LineCase{lineOf("9223372036854775807", "-9223372036854775808", "0"),
                 LineFault::none,
                 {int64Max, int64Min, 0}},
        LineCase{lineOf("9223372036854775808", "1", "1"), LineFault::outOfRange, {}},
        // The probe's own notes, as a log of both its streams holds them, and what only looks so.
        LineCase{"vblank-probe: composition passes resumed", LineFault::note, {}},
        LineCase{"vblank-probe: no composition pass for 1 s\r", LineFault::note, {}},
        LineCase{" vblank-probe: indented", LineFault::notReportLine, {}},
        LineCase{"vblank-probe:no space", LineFault::notReportLine, {}},
        LineCase{lineOf("1", "-9223372036854775809", "1"), LineFault::outOfRange, {}},
        LineCase{lineOf("1", "1", "123456789012345678901234567890"), LineFault::outOfRange, {}},
        // Out of range and misshapen at once is misshapen.
        LineCase{lineOf("99999999999999999999", "1", "x"), LineFault::notReportLine, {}},
        LineCase{lineOf("007", "1", "1"), LineFault::notReportLine, {}},
        LineCase{lineOf("-0", "1", "1"), LineFault::notReportLine, {}},
        LineCase{lineOf("+5", "1", "1"), LineFault::notReportLine, {}},
        LineCase{lineOf("", "1", "1"), LineFault::notReportLine, {}},
        LineCase{lineOf("-", "1", "1"), LineFault::notReportLine, {}},
        LineCase{lineOf("1", "1", "1") + " ", LineFault::notReportLine, {}},
        LineCase{lineOf("1", "1", "1") + "\r\r", LineFault::notReportLine, {}},
        LineCase{lineOf("1", "1", "1").substr(0, 50), LineFault::notReportLine, {}},
        LineCase{"Adjustment is: 1, dwm flush interval: 1, vsync interval: 1",
                 LineFault::notReportLine,
                 {}},
        LineCase{"adjustment is: 1, dwm flush interval: 1, vsync interval 1",
                 LineFault::notReportLine,
                 {}},
        LineCase{"Adjustment is:  1, dwm flush interval: 1, vsync interval 1",
                 LineFault::notReportLine,
                 {}},
        LineCase{std::string("Adjustment is: 1\0, dwm flush interval: 1, vsync interval 1", 59),
                 LineFault::notReportLine,
                 {}},
        LineCase{"", LineFault::notReportLine, {}},
        // Where a figure's digits fill a word of eight bytes, or one stands right at the line's
        // end, or a figure is misshapen only at its edge.
        LineCase{lineOf("1234567", "12345678", "1234567"),
                 LineFault::none,
                 {1234567, 12345678, 1234567}},
        LineCase{lineOf("12345678", "123456789", "12345678"),
                 LineFault::none,
                 {12345678, 123456789, 12345678}},
        LineCase{lineOf("-1234567", "-12345678", "-1234567"),
                 LineFault::none,
                 {-1234567, -12345678, -1234567}},
        LineCase{lineOf("0", "0", "0"), LineFault::none, {0, 0, 0}},
        LineCase{lineOf("1234567", "-1234567", "9876543") + "\r",
                 LineFault::none,
                 {1234567, -1234567, 9876543}},
        LineCase{lineOf("-7", "10", "0"), LineFault::none, {-7, 10, 0}},
        LineCase{lineOf("1", "0", "1") + "\r ", LineFault::notReportLine, {}},
        LineCase{lineOf("1", "-01", "1"), LineFault::notReportLine, {}},
        LineCase{lineOf("1", "1", "-0"), LineFault::notReportLine, {}},
        LineCase{lineOf("1", "01", "1"), LineFault::notReportLine, {}},
        LineCase{lineOf("1", "1", "01"), LineFault::notReportLine, {}},
        LineCase{lineOf("1", "1-", "1"), LineFault::notReportLine, {}},
        LineCase{lineOf("1", "1", "1-1"), LineFault::notReportLine, {}},
        LineCase{lineOf("1", "1", "--1"), LineFault::notReportLine, {}},
        LineCase{lineOf("1", "1",
                        "\xFF"
                        "1"),
                 LineFault::notReportLine,
                 {}}));

struct SplitLine {
  std::string text;
  std::uint64_t number;
  bool partial;
};

std::vector<SplitLine> splitInPieces(const std::string& text, std::size_t pieceSize,
                                     analysis::LineSplitter& splitter) {
  std::vector<SplitLine> lines;
  for (std::size_t at = 0; at < text.size(); at += pieceSize) {
    analysis::splitPiece(splitter, std::string_view(text).substr(at, pieceSize),
                         [&](std::string_view line, std::uint64_t number) {
                           lines.push_back({std::string(line), number, false});
                           EXPECT_LE(splitter.pending.size(), analysis::longestNote + 1);
                         });
  }
  analysis::finishPieces(splitter, [&](std::string_view line, std::uint64_t number) {
    lines.push_back({std::string(line), number, true});
  });
  return lines;
}

TEST(SplitLines, GivesTheSameLinesWhereverTheInputIsCut) {
  const std::string text = lineOf("1", "2", "3") + "\r\n\n" + lineOf("4", "5", "6") + "\ncut";
  for (std::size_t pieceSize = 1; pieceSize <= text.size(); ++pieceSize) {
    analysis::LineSplitter splitter;
    const std::vector<SplitLine> lines = splitInPieces(text, pieceSize, splitter);
    ASSERT_EQ(lines.size(), 4U) << "pieces of " << pieceSize;
    EXPECT_EQ(lines[0].text, lineOf("1", "2", "3") + "\r");
    EXPECT_EQ(lines[1].text, "");
    EXPECT_EQ(lines[2].text, lineOf("4", "5", "6"));
    EXPECT_EQ(lines[3].text, "cut");
    EXPECT_TRUE(lines[3].partial);
    EXPECT_EQ(lines[3].number, 4U);
  }
}

TEST(SplitLines, KeepsLittleOfAnOverlongLineAndNoPartialAfterAFinalLineEnd) {
  const std::string text = std::string(100000, 'x') + "\n" + lineOf("1", "2", "3") + "\n";
  analysis::LineSplitter splitter;
  const std::vector<SplitLine> lines = splitInPieces(text, 4096, splitter);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].text.size(), analysis::longestNote + 1);
  EXPECT_EQ(analysis::parseReportLine(lines[0].text).fault, LineFault::notReportLine);
  EXPECT_EQ(lines[1].text, lineOf("1", "2", "3"));
  EXPECT_EQ(lines[1].number, 2U);
}

struct NoteCase {
  std::string line;
  std::string kept;
  friend void PrintTo(const NoteCase& c, std::ostream* out) {
    *out << testing::PrintToString(c.line);
  }
};

class KeepNote : public testing::TestWithParam<NoteCase> {};

TEST_P(KeepNote, KeepsWhatIsTextAndReplacesWhatIsNot) {
  EXPECT_EQ(analysis::noteText(std::string(timing::notePrefix) + GetParam().line), GetParam().kept);
}

const std::string replaced = "\xEF\xBF\xBD";

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepNote,
    testing::Values(
        NoteCase{"composition passes resumed\r", "composition passes resumed"},
        NoteCase{"on \xC2\xB5s, \xE2\x82\xAC and \xF0\x9D\x84\x9E",
                 "on \xC2\xB5s, \xE2\x82\xAC and \xF0\x9D\x84\x9E"},
        // A terminal's escape sequences, C0 and C1, and the other control characters.
        NoteCase{"\x1B[2Jgone\tand\x7F\xC2\x9B"
                 "31m",
                 replaced + "[2Jgone" + replaced + "and" + replaced + replaced + "31m"},
        // Bytes no well-formed character holds, each replaced.
        NoteCase{"\xFF\xFEx", replaced + replaced + "x"},
        NoteCase{"cut \xE2\x82", "cut " + replaced + replaced},
        NoteCase{"\xE2\x82x", replaced + replaced + "x"}, NoteCase{"\x80\xBF", replaced + replaced},
        NoteCase{"overlong \xC0\xAF \xE0\x80\xAF",
                 "overlong " + replaced + replaced + " " + replaced + replaced + replaced},
        NoteCase{"surrogate \xED\xA0\x80", "surrogate " + replaced + replaced + replaced},
        NoteCase{"past U+10FFFF \xF4\x90\x80\x80",
                 "past U+10FFFF " + replaced + replaced + replaced + replaced}));

// A note longer than is kept of it, which a pipe may deliver cut anywhere: what is kept is the
// same however it arrived, even where the cut splits a character or falls by the CRLF.
TEST(KeepNote, KeepsTheSameOfALongNoteWhereverTheInputIsCut) {
  const std::size_t prefix = sizeof timing::notePrefix - 1;
  std::string longNote = std::string(timing::notePrefix) +
                         std::string(analysis::longestNote - prefix - 1, 'x') + "\xE2\x82\xAC";
  const std::string log = longNote + std::string(2000, 'y') + "\r\n" + longNote.substr(0, 1025) +
                          "\r\n" + lineOf("1", "16667", "16667") + "\n";
  const auto keptOf = [&](std::size_t pieceSize) {
    analysis::RunReader reader;
    analysis::Summary summary;
    analysis::LineCounts counts;
    const auto take = [&](const analysis::RunLine& line) {
      analysis::takeLine(summary, counts, line, 0, 0);
    };
    for (std::size_t at = 0; at < log.size(); at += pieceSize) {
      analysis::readPiece(reader, std::string_view(log).substr(at, pieceSize), take);
    }
    analysis::finishRun(reader, take);
    EXPECT_EQ(counts.faults, 0U);
    EXPECT_EQ(counts.reportLines, 1U);
    std::vector<std::string> kept;
    for (const analysis::Note& note : counts.firstNotes) {
      kept.push_back(note.text);
    }
    return kept;
  };
  const std::string cutShort = std::string(analysis::longestNote - prefix - 1, 'x') + replaced;
  const std::vector<std::string> expected = {cutShort, cutShort};
  for (const std::size_t pieceSize : {log.size(), std::size_t{1}, std::size_t{7}, std::size_t{512},
                                      std::size_t{1024}, std::size_t{1025}, std::size_t{1026}}) {
    EXPECT_EQ(keptOf(pieceSize), expected) << "pieces of " << pieceSize;
  }
}

// Nearest rank on a sorted copy: the oracle for the counts.
std::int64_t sortedPercentile(std::vector<std::int64_t> values, unsigned permille) {
  std::sort(values.begin(), values.end());
  const std::size_t rank = std::max<std::size_t>(1, (values.size() * permille + 999) / 1000);
  return values[rank - 1];
}

analysis::ValueCounts countsOf(const std::vector<std::int64_t>& values) {
  analysis::ValueCounts counts;
  for (const std::int64_t value : values) {
    counts.add(value);
  }
  return counts;
}

struct StatisticsCase {
  std::string name;
  std::vector<std::int64_t> values;
  std::int64_t p50, p90, p99, p999;
  double mean, standardDeviation;
  friend void PrintTo(const StatisticsCase& c, std::ostream* out) { *out << c.name; }
};

class Statistics : public testing::TestWithParam<StatisticsCase> {};

TEST_P(Statistics, AreExact) {
  const StatisticsCase& c = GetParam();
  const analysis::ValueCounts counts = countsOf(c.values);
  EXPECT_EQ(counts.total(), c.values.size());
  EXPECT_EQ(analysis::percentile(counts, 500), c.p50);
  EXPECT_EQ(analysis::percentile(counts, 900), c.p90);
  EXPECT_EQ(analysis::percentile(counts, 990), c.p99);
  EXPECT_EQ(analysis::percentile(counts, 999), c.p999);
  EXPECT_EQ(counts.valueAtRank(1), *std::min_element(c.values.begin(), c.values.end()));
  EXPECT_EQ(counts.valueAtRank(counts.total()),
            *std::max_element(c.values.begin(), c.values.end()));
  const analysis::Moments spread = analysis::moments(counts);
  // Exact but for the double's rounding, which the spread of the values sets.
  const double tolerance = (std::abs(c.mean) + c.standardDeviation) * 1e-12 + 1e-6;
  EXPECT_NEAR(spread.mean, c.mean, tolerance);
  EXPECT_NEAR(spread.standardDeviation, c.standardDeviation, tolerance);
}

std::vector<std::int64_t> oneTo(std::int64_t last) {
  std::vector<std::int64_t> values;
  for (std::int64_t v = 1; v <= last; ++v) {
    values.push_back(v);
  }
  return values;
}

std::vector<std::int64_t> framesWithOneStall() {
  std::vector<std::int64_t> values(999, 16667);
  values.push_back(3000000);
  return values;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Statistics,
    testing::Values(
        StatisticsCase{"OneToAThousand", oneTo(1000), 500, 900, 990, 999, 500.5, 288.674990},
        StatisticsCase{"OneValue", {7}, 7, 7, 7, 7, 7, 0},
        StatisticsCase{"TenValues", oneTo(10), 5, 9, 10, 10, 5.5, 2.872281323},
        StatisticsCase{"OneStall", framesWithOneStall(), 16667, 16667, 16667, 16667, 19650.333,
                       94294.09055237826},
        // Values outside the dense range and at the limits, around the block edges.
        StatisticsCase{"Edges",
                       {int64Min, -5, 0, 1023, 1024, 2047, 2048, 262143, 262144, int64Max},
                       1024,
                       262144,
                       int64Max,
                       int64Max,
                       53042.3,
                       4.124817371235595e18}),
    [](const auto& info) { return info.param.name; });

TEST(Statistics, PercentilesAndTailsMatchASortedCopy) {
  std::mt19937_64 random(20261221);
  std::vector<std::int64_t> values;
  for (int i = 0; i < 20000; ++i) {
    switch (random() % 4) {
      case 0:
        values.push_back(static_cast<std::int64_t>(16600 + random() % 140));
        break;
      case 1:
        values.push_back(static_cast<std::int64_t>(random() % 5000) - 2500);
        break;
      case 2:
        values.push_back(static_cast<std::int64_t>(random() % 2000000));
        break;
      default:
        values.push_back(static_cast<std::int64_t>(random()));
    }
  }
  const analysis::ValueCounts counts = countsOf(values);
  for (unsigned permille = 1; permille <= 1000; permille += 37) {
    EXPECT_EQ(analysis::percentile(counts, permille), sortedPercentile(values, permille))
        << permille;
  }
  EXPECT_EQ(analysis::percentile(counts, 1000), sortedPercentile(values, 1000));
  for (const std::int64_t threshold :
       {int64Min, std::int64_t{-2500}, std::int64_t{0}, std::int64_t{16667},
        std::int64_t{1024 * 3 + 5}, std::int64_t{300000}, int64Max}) {
    const auto atLeast =
        std::count_if(values.begin(), values.end(), [&](std::int64_t v) { return v >= threshold; });
    EXPECT_EQ(counts.countAtLeast(threshold), static_cast<std::uint64_t>(atLeast)) << threshold;
  }
}

// Reads a log the way the program does: cut into pieces, each line parsed, the first report
// line of the input taken as its origin line.
struct ReadLog {
  analysis::Summary summary;
  analysis::Stretches stretches;  // of a minute, as the JSON has them
  std::vector<std::uint64_t> faultyLines;
  std::vector<LineFault> faults;
};

ReadLog readLog(const std::string& text, std::size_t pieceSize = 4096) {
  ReadLog read;
  read.stretches.kept = true;
  std::int64_t runMicroseconds = 0;
  analysis::RunReader reader;
  const auto take = [&](const analysis::RunLine& line) {
    if (line.parsed.fault != LineFault::none) {
      read.faultyLines.push_back(line.lineNumber);
      read.faults.push_back(line.parsed.fault);
      return;
    }
    const std::int64_t runBefore = line.start == analysis::RunStart::underWay ? 0 : runMicroseconds;
    runMicroseconds =
        analysis::timeInRun(line.start, runMicroseconds, line.parsed.figures.flushInterval);
    analysis::addPass(read.summary, line.parsed.figures, {0, line.lineNumber}, line.start,
                      line.heldUp);
    analysis::addToStretches(read.stretches, line.parsed.figures, {0, line.lineNumber}, line.start,
                             runBefore, false, line.heldUp);
  };
  for (std::size_t at = 0; at < text.size(); at += pieceSize) {
    analysis::readPiece(reader, std::string_view(text).substr(at, pieceSize), take);
  }
  analysis::finishRun(reader, take);
  return read;
}

std::vector<std::uint64_t> lineNumbers(const std::vector<analysis::LineRef>& lines) {
  std::vector<std::uint64_t> numbers;
  for (const analysis::LineRef& where : lines) {
    numbers.push_back(where.line);
  }
  return numbers;
}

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
  EXPECT_DOUBLE_EQ(pacing.refresh.frameMicroseconds, static_cast<double>(fixture::frame));
  EXPECT_EQ(pacing.repeated.count, log.repeated.size());
  EXPECT_EQ(lineNumbers(pacing.repeated.firstLines), firstFew(log.repeated));
  EXPECT_EQ(pacing.skipped.count, log.skipped.size());
  EXPECT_EQ(lineNumbers(pacing.skipped.firstLines), firstFew(log.skipped));
  EXPECT_EQ(pacing.skippedBlanks, log.skippedBlanks);
  EXPECT_EQ(pacing.late.count, log.late.size());
  EXPECT_EQ(lineNumbers(pacing.late.firstLines), firstFew(log.late));
}

const std::vector<std::pair<std::size_t, Pass>> someOfEach = {
    {8, Pass::repeated}, {18, Pass::repeated}, {28, Pass::repeated},   {38, Pass::skipOne},
    {48, Pass::skipTwo}, {58, Pass::late},     {68, Pass::almostLate}, {78, Pass::late},
    {88, Pass::late},    {98, Pass::late},     {108, Pass::late},      {118, Pass::late}};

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

TEST(PacingOfALog, EmptyAndOriginOnlyLogsHaveNoFrame) {
  EXPECT_EQ(readLog("").summary.passes, 0U);
  EXPECT_EQ(analysis::findPacing(readLog("").summary).refresh.kind,
            analysis::Refresh::Kind::unknown);
  const ReadLog origin = readLog(fixture::makeLog({}).text);
  EXPECT_EQ(origin.summary.passes, 1U);
  const analysis::Pacing pacing = analysis::findPacing(origin.summary);
  EXPECT_EQ(pacing.refresh.kind, analysis::Refresh::Kind::unknown);
  EXPECT_STREQ(pacing.lateJudged.unjudged, analysis::noIntervalRead);
  const std::string text =
      analysis::renderText(analysis::reportOf(origin.summary, {{"run.txt", true, {}}}));
  EXPECT_NE(text.find("Refresh rate: cannot be judged: no pass-to-pass interval was read"),
            std::string::npos)
      << text;
}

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
    EXPECT_NEAR(pacing.refresh.frameMicroseconds, 1e6 / c.hz, 0.2);
    ASSERT_TRUE(pacing.skippedJudged.threshold.has_value());
    EXPECT_EQ(pacing.skipped.count, c.skippedPerThousand * 100);
  } else {
    EXPECT_NEAR(pacing.refresh.highestHz, c.hz, 0.5);
    EXPECT_NEAR(pacing.refresh.lowestHz, c.lowestHz, 0.5);
    EXPECT_FALSE(pacing.skippedJudged.threshold.has_value());
    EXPECT_STREQ(pacing.skippedJudged.unjudged, analysis::refreshVaries);
    // Late passes are then judged by the median flush interval.
    EXPECT_TRUE(pacing.lateJudged.threshold.has_value());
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

TEST(OneAndAHalf, RoundsUpAndStopsAtTheLimit) {
  EXPECT_EQ(analysis::oneAndAHalf(16667), 25001);
  EXPECT_EQ(analysis::oneAndAHalf(16666), 24999);
  EXPECT_EQ(analysis::oneAndAHalf(16666.5), 25000);
  EXPECT_EQ(analysis::oneAndAHalf(1e6 / 60), 25000);
  EXPECT_EQ(analysis::oneAndAHalf(1), 2);
  EXPECT_EQ(analysis::oneAndAHalf(4e12), 6000000000000);
  EXPECT_FALSE(analysis::oneAndAHalf(9e18).has_value());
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

TEST(Timeline, HoldsEveryPassInBoundedBuckets) {
  analysis::Summary summary;
  const std::uint64_t passes = 3 * analysis::timelineLimit + 17;
  for (std::uint64_t i = 0; i < passes; ++i) {
    analysis::addPass(summary, {100, fixture::frame, i == 5000 ? 0 : fixture::frame}, {0, i + 1},
                      analysis::RunStart::no);
  }
  const analysis::Timeline& timeline = summary.timeline;
  EXPECT_LE(timeline.buckets.size(), analysis::timelineLimit);
  std::uint64_t held = 0;
  std::uint64_t repeats = 0;
  for (const analysis::TimelineBucket& bucket : timeline.buckets) {
    held += bucket.passes;
    repeats += bucket.repeats;
    EXPECT_LE(bucket.passes, timeline.passesPerBucket);
  }
  EXPECT_EQ(held, passes);
  EXPECT_EQ(repeats, 1U);
  EXPECT_NEAR(analysis::inSeconds(timeline.elapsed), static_cast<double>(passes) * 0.016667, 1e-6);
}

TEST(Render, SummaryShowsTheFiguresTheEventsAndTheirLines) {
  const fixture::Log log = fixture::makeLog(fixture::steadyWith(600, someOfEach));
  const std::string text =
      analysis::renderText(analysis::reportOf(readLog(log.text).summary, {{"run.txt", true, {}}}));
  for (const std::string expected :
       {"601 report lines from run.txt\n",
        "First line of a run (line 1) counts from the counter's origin",
        // Exact: every vsync interval is 16667 us here, and the display's frame, 16666.7 us,
        // is what truncation to whole microseconds left of it.
        "Refresh rate: 60.00 Hz (a frame of 16667.0 us)\n",
        "Run time: 0:00:10.1 (the flush intervals added up)\n",
        "repeated vertical blanks (vsync interval 0)            3  at lines 10, 20, 30\n",
        // Lines that would not fit in 80 columns beside the count go on a line of their own.
        "skipped vertical blanks (vsync >= 25001 us)            2  3 blanks skipped\n"
        "      at lines 40, 50\n",
        "late passes (flush interval >= 25001 us)               7\n"
        "      first at lines 40, 60, 80, 90, 100\n"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // The table's columns line up: each of its ten lines is as long as the header.
  const std::size_t header = text.find("(us)  ");
  ASSERT_NE(header, std::string::npos);
  std::size_t at = header;
  const std::size_t width = text.find('\n', header) - header;
  for (int row = 0; row < 10; ++row) {
    const std::size_t end = text.find('\n', at);
    EXPECT_EQ(end - at, width) << text.substr(at, end - at);
    at = end + 1;
  }
}

TEST(Render, SvgNamesTheInputSafely) {
  const fixture::Log log = fixture::makeLog(fixture::steadyWith(200, someOfEach));
  const std::string svg = analysis::renderSvg(
      analysis::reportOf(readLog(log.text).summary, {{"<a&b>\"c\x01.txt", true, {}}}));
  EXPECT_NE(svg.find("&lt;a&amp;b&gt;&quot;c?.txt"), std::string::npos);
  EXPECT_EQ(svg.find("<a&b>"), std::string::npos);
  EXPECT_NE(svg.find("late pass"), std::string::npos);
}

TEST(LiveWindow, ReportsEachSecondOfData) {
  analysis::Summary summary;
  analysis::LiveWindow window;
  std::vector<std::string> statusLines;
  for (std::uint64_t i = 0; i < 180; ++i) {
    const timing::PassFigures figures{100, i == 100 ? 3 * fixture::frame : fixture::frame,
                                      fixture::frame};
    analysis::addPass(summary, figures, {0, i + 2}, analysis::RunStart::no);
    if (analysis::addToWindow(window, figures)) {
      statusLines.push_back(analysis::takeStatusLine(window, summary));
    }
  }
  // 60 frames are a second of data; the long pass makes the second window end early.
  ASSERT_EQ(statusLines.size(), 3U);
  EXPECT_EQ(statusLines[0],
            "       1 s    60.00 Hz  flush p50 16667 us  flush p99 16667 us  skipped 0  late 0");
  EXPECT_EQ(statusLines[1],
            "       2 s    58.00 Hz  flush p50 16667 us  flush p99 50001 us  skipped 0  late 1");
  EXPECT_EQ(statusLines[2],
            "       3 s    60.00 Hz  flush p50 16667 us  flush p99 16667 us  skipped 0  late 1");
}

// On a narrow terminal whole fields are left out, the least telling first; no number is cut.
TEST(LiveWindow, FitsANarrowLineByLeavingOutWholeFields) {
  analysis::Summary summary;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    analysis::addPass(summary,
                      {100, i % 2 == 0 ? fixture::frame : 2 * fixture::frame, fixture::frame},
                      {0, i + 2}, analysis::RunStart::no);
  }
  const auto lineAt = [&](std::size_t width) {
    analysis::LiveWindow window;
    window.soFar = analysis::findPacing(summary, false);
    for (int i = 0; i < 40; ++i) {
      analysis::addToWindow(window, {100, fixture::frame, fixture::frame});
    }
    return analysis::takeStatusLine(window, summary, width);
  };
  EXPECT_EQ(
      lineAt(100),
      "     500 s    60.00 Hz  flush p50 16667 us  flush p99 16667 us  skipped 0  late 10000");
  EXPECT_EQ(lineAt(80),
            "  60.00 Hz  flush p50 16667 us  flush p99 16667 us  skipped 0  late 10000");
  EXPECT_EQ(lineAt(60), "  60.00 Hz  flush p99 16667 us  skipped 0  late 10000");
  EXPECT_EQ(lineAt(40), "  60.00 Hz  skipped 0  late 10000");
  EXPECT_EQ(lineAt(12), "late 10000");
  EXPECT_EQ(lineAt(5), "");
}

// Past the exact range the counts go into bins: every percentile stays within half a bin of the
// sorted copy's, and the ends stay exact.
TEST(Statistics, BinnedValuesStayWithinTheirBound) {
  std::mt19937_64 random(7);
  std::vector<std::int64_t> values;
  for (std::size_t i = 0; i < 3 * analysis::outsideLimit; ++i) {
    values.push_back(static_cast<std::int64_t>(random() % 4000000000) - 1000000000);
    values.push_back(static_cast<std::int64_t>(16600 + random() % 140));
  }
  values.push_back(int64Min);
  values.push_back(int64Max);
  const analysis::ValueCounts counts = countsOf(values);
  EXPECT_FALSE(counts.isExact());
  EXPECT_EQ(counts.valueAtRank(1), int64Min);
  EXPECT_EQ(counts.valueAtRank(counts.total()), int64Max);
  std::vector<std::int64_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (unsigned permille = 1; permille < 1000; permille += 13) {
    const double truth =
        static_cast<double>(sorted[analysis::nearestRank(sorted.size(), permille) - 1]);
    const double found = static_cast<double>(analysis::percentile(counts, permille));
    EXPECT_LE(std::abs(found - truth), std::abs(truth) * analysis::binnedRelativeWidth / 2 + 0.5)
        << permille;
  }
  for (const std::int64_t threshold :
       {std::int64_t{0}, std::int64_t{16667}, std::int64_t{262144}}) {
    const auto atLeast =
        std::count_if(values.begin(), values.end(), [&](std::int64_t v) { return v >= threshold; });
    EXPECT_EQ(counts.countAtLeast(threshold), static_cast<std::uint64_t>(atLeast)) << threshold;
  }
}

// The first few lines at or above any threshold, against every line kept and searched.
TEST(FirstLines, NameTheFirstLinesAtOrAboveAnyThreshold) {
  std::mt19937_64 random(11);
  for (const std::int64_t spread : {std::int64_t{3}, std::int64_t{50}, std::int64_t{100000}}) {
    std::vector<std::int64_t> values;
    for (std::uint64_t line = 1; line <= 3000; ++line) {
      // Mostly near a frame, with a drift upwards, the hard case for what must be kept.
      const auto jump = static_cast<std::int64_t>(random() % 5) *
                        static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(spread));
      values.push_back(16667 + jump + static_cast<std::int64_t>(line) / 10);
    }
    analysis::Summary summary;
    for (std::size_t i = 0; i < values.size(); ++i) {
      analysis::addPass(summary, {0, values[i], values[i]}, {0, i + 1}, analysis::RunStart::no);
    }
    EXPECT_LE(summary.firstFlushLines.kept.size(), analysis::firstLinesLimit) << spread;
    const std::int64_t step = std::max<std::int64_t>(7, spread / 40);
    for (std::int64_t threshold = 16600; threshold < 16667 + 5 * spread + 400; threshold += step) {
      std::vector<std::uint64_t> expected;
      for (std::size_t i = 0; i < values.size() && expected.size() < analysis::keptLines; ++i) {
        if (values[i] >= threshold) {
          expected.push_back(i + 1);
        }
      }
      const auto found = analysis::firstLinesFrom(summary.firstFlushLines, threshold);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(lineNumbers(*found), expected) << "spread " << spread << ", from " << threshold;
    }
  }
}

// A probe's first line on a real machine: its intervals count from the counter's origin, so
// the flush interval less the vsync interval is the adjustment, give or take a microsecond.
std::string firstLine(std::int64_t adjustment, std::int64_t flush) {
  return "Adjustment is: " + std::to_string(adjustment) +
         ", dwm flush interval: " + std::to_string(flush) + ", vsync interval " +
         std::to_string(flush - adjustment - 1) + "\n";
}

std::string steadyLines(std::size_t count, std::int64_t adjustment) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "Adjustment is: " + std::to_string(adjustment) +
            ", dwm flush interval: 16667, vsync interval 16667\n";
  }
  return text;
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

TEST(Pacing, AClockThatGoesBackIsAnEventOfItsOwn) {
  const std::string log =
      firstLine(1, 782766668) + steadyLines(20, 5) +
      "Adjustment is: 5, dwm flush interval: -16666, vsync interval 16667\n" + steadyLines(5, 5) +
      "Adjustment is: 5, dwm flush interval: 16667, vsync interval -1000000\n" + steadyLines(5, 5);
  const ReadLog read = readLog(log);
  const analysis::Pacing pacing = analysis::findPacing(read.summary);
  EXPECT_EQ(pacing.backwards.count, 2U);
  EXPECT_EQ(lineNumbers(pacing.backwards.firstLines), (std::vector<std::uint64_t>{22, 28}));
  const std::string text =
      analysis::renderText(analysis::reportOf(read.summary, {{"run.txt", true, {}}}));
  EXPECT_NE(text.find("clock went back (a negative interval)                  2  at lines 22, 28"),
            std::string::npos)
      << text;
}

// Figures at the ends of 64 bits, and a log whose every interval is negative: the texts hold
// no number that is not one, fit their columns, and the picture's scale has room for every value.
const analysis::Limits allLimits{0, 0, 0, 0};

TEST(Rendering, ExtremeFiguresGiveFiniteTextsAndPictures) {
  const std::string max = std::to_string(int64Max);
  const std::string min = std::to_string(int64Min);
  const std::vector<std::string> logs = {
      "Adjustment is: " + min + ", dwm flush interval: " + max + ", vsync interval " + min + "\n" +
          "Adjustment is: " + max + ", dwm flush interval: " + min + ", vsync interval " + max +
          "\n" + "Adjustment is: 0, dwm flush interval: " + max + ", vsync interval " + max + "\n" +
          "Adjustment is: " + min + ", dwm flush interval: 1, vsync interval " + min + "\n",
      firstLine(1, 782766668) +
          "Adjustment is: 3, dwm flush interval: -16666, vsync interval -16667\n"
          "Adjustment is: 3, dwm flush interval: -16667, vsync interval -16666\n"
          "Adjustment is: 3, dwm flush interval: -1000000, vsync interval -16666\n",
      // Adjustments so far from 0 that a double cannot tell them apart: a range of no width.
      "Adjustment is: 9223372036854775000, dwm flush interval: 16667, vsync interval 16667\n"
      "Adjustment is: 9223372036854775001, dwm flush interval: 16667, vsync interval 16667\n",
      // One pass so far from 0 that its range, in ms, is of no width either.
      "Adjustment is: 9223372036854775807, dwm flush interval: -9223372036854775259, vsync "
      "interval 50001\n",
      // Every skip and lateness at its widest.
      firstLine(1, 782766668) + "Adjustment is: 1, dwm flush interval: 1, vsync interval 1\n" +
          "Adjustment is: 1, dwm flush interval: " + max + ", vsync interval " + max + "\n",
      // A plausible log: 30 Hz on a 60 Hz display, and one stall of a day.
      [] {
        std::string log = firstLine(1, 782766668);
        for (int i = 0; i < 133335; ++i) {
          log += "Adjustment is: 1, dwm flush interval: 33334, vsync interval 33334\n";
        }
        for (int i = 0; i < 70000; ++i) {
          log += "Adjustment is: 1, dwm flush interval: 16667, vsync interval 16667\n";
        }
        return log +
               "Adjustment is: 5, dwm flush interval: 86400000000, vsync interval "
               "86400000000\n";
      }()};
  for (const std::string& log : logs) {
    const ReadLog read = readLog(log);
    // Every line of the text fits in 80 columns, whatever the figures.
    const std::string shown =
        analysis::renderText(analysis::reportOf(read.summary, {{"x", true, {}}}, allLimits));
    std::size_t lineStart = 0;
    for (std::size_t end = shown.find('\n'); end != std::string::npos;
         lineStart = end + 1, end = shown.find('\n', lineStart)) {
      EXPECT_LE(end - lineStart, 80U) << shown.substr(lineStart, end - lineStart);
    }
    analysis::Report withStretches = analysis::reportOf(read.summary, {{"x", true, {}}});
    analysis::addStretches(withStretches.findings, read.stretches);
    for (const std::string& text :
         {analysis::renderText(analysis::reportOf(read.summary, {{"x", true, {}}})),
          analysis::renderSvg(analysis::reportOf(read.summary, {{"x", true, {}}})),
          analysis::renderJson(withStretches)}) {
      EXPECT_EQ(text.find("nan"), std::string::npos) << text;
      EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    }
    // Every histogram bin ends at or after it starts.
    const std::string text =
        analysis::renderText(analysis::reportOf(read.summary, {{"x", true, {}}}));
    const std::regex bin(R"(\n +(-?\d+) - (-?\d+) \|)");
    for (auto row = std::sregex_iterator(text.begin(), text.end(), bin);
         row != std::sregex_iterator(); ++row) {
      EXPECT_LE(std::stoll((*row)[1]), std::stoll((*row)[2])) << text;
    }
  }
}

TEST(Names, AreMadeValidUtf8) {
  EXPECT_EQ(analysis::validUtf8("run.txt"), "run.txt");
  EXPECT_EQ(analysis::validUtf8("gr\xC3\xB6\xC3\x9F"
                                "e.log"),
            "gr\xC3\xB6\xC3\x9F"
            "e.log");
  // Latin-1 as a Windows code page writes it, a lone continuation byte, an overlong form, a
  // surrogate and a cut sequence: each bad byte becomes U+FFFD.
  EXPECT_EQ(analysis::validUtf8("gr\xF6\xDF"
                                "e"),
            "gr\xEF\xBF\xBD\xEF\xBF\xBD"
            "e");
  EXPECT_EQ(analysis::validUtf8("\x80"), "\xEF\xBF\xBD");
  EXPECT_EQ(analysis::validUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(analysis::validUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(analysis::validUtf8("a\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(analysis::validUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

// Logs as Windows writes them: UTF-8 with or without a mark, UTF-16 of either byte order with
// one. Wherever the input is cut into pieces, the lines are those of the UTF-8 log.
TEST(Decoding, ReadsEachEncodingAsUtf8WhereverItIsCut) {
  const std::string text =
      "Adjustment is: 5, dwm flush interval: 16667, vsync interval 16667\r\n"
      "gr\xC3\xB6\xC3\x9F"
      "e\r\nAdjustment is: 6";
  const auto utf16 = [&](bool littleEndian) {
    std::string units = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (std::size_t i = 0; i < text.size(); ++i) {
      // ö and ß, each two bytes of UTF-8, are each one code unit outside ASCII.
      const unsigned unit =
          static_cast<unsigned char>(text[i]) < 0x80 ? static_cast<unsigned char>(text[i]) : 0xF6;
      i += static_cast<unsigned char>(text[i]) < 0x80 ? 0U : 1U;
      const char low = static_cast<char>(unit & 0xFF);
      const char high = static_cast<char>(unit >> 8);
      units += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return units;
  };
  const std::string ascii =
      "Adjustment is: 5, dwm flush interval: 16667, vsync interval 16667\r\n"
      "gr\x80\x80"
      "e\r\nAdjustment is: 6";
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {text, text},          {"\xEF\xBB\xBF" + text, text}, {utf16(true), ascii},
      {utf16(false), ascii}, {"\xEF\xBB", "\xEF\xBB"},      {"", ""}};
  for (const auto& [input, expected] : inputs) {
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      for (std::size_t second = cut; second <= std::min(input.size(), cut + 3); ++second) {
        analysis::Decoder decoder;
        std::string decoded;
        decoded += analysis::decode(decoder, std::string_view(input).substr(0, cut));
        decoded += analysis::decode(decoder, std::string_view(input).substr(cut, second - cut));
        decoded += analysis::decode(decoder, std::string_view(input).substr(second));
        decoded += analysis::finishDecoding(decoder);
        EXPECT_EQ(decoded, expected) << "cut at " << cut << " and " << second;
      }
    }
  }
}

// The same log read whole and read as two pieces, the second apart from the first and added to
// it, as the program reads a large file on two threads: a piece whose guess fails is read again.
namespace pieces_of_a_log {

// Reads lines [from, to) of the log into `into` with the piece's reader and counts.
void readInto(analysis::Piece& piece, analysis::Summary& into,
              const std::vector<std::string>& lines, std::size_t from, std::size_t to,
              std::uint64_t lineOffset = 0) {
  const auto take = [&](const analysis::RunLine& line) {
    analysis::takeLine(into, piece.counts, line, 0, lineOffset);
  };
  for (std::size_t i = from; i < to; ++i) {
    analysis::readPiece(piece.reader, lines[i], take);
  }
}

// What the text and the JSON make of a summary: every figure, event and line they name, and
// the counts of the input's lines.
std::string shown(const analysis::Summary& summary, const analysis::LineCounts& counts) {
  const analysis::Report report = analysis::reportOf(summary, {{"log", true, counts}});
  return analysis::renderText(report) + analysis::renderJson(report);
}

std::string readWhole(const std::vector<std::string>& lines, analysis::Summary& summary) {
  analysis::Piece whole;
  readInto(whole, summary, lines, 0, lines.size());
  return shown(summary, whole.counts);
}

// The log cut before line `cut` + 1 into two pieces, as the program reads a large file on two
// threads: the second is read apart, and only up to `readApart` lines of it, as if it had
// stopped at its budget; then the pieces are added up, the rest read on as asked.
std::string readInTwo(const std::vector<std::string>& lines, std::size_t cut, bool& readAgain,
                      std::size_t readApart = std::numeric_limits<std::size_t>::max()) {
  std::vector<analysis::Piece> cutPieces(2);
  readInto(cutPieces[0], cutPieces[0].summary, lines, 0, cut);
  cutPieces[0].whole = true;
  cutPieces[1].reader = analysis::pieceReader();
  const std::size_t stoppedAt = cut + std::min(readApart, lines.size() - cut);
  readInto(cutPieces[1], cutPieces[1].summary, lines, cut, stoppedAt);
  cutPieces[1].whole = stoppedAt == lines.size();
  readAgain = false;
  analysis::Summary summary;
  analysis::LineCounts counts;
  const bool added = analysis::addPieces(
      cutPieces, summary, counts,
      [&](std::size_t index, bool fromStart, analysis::Piece& piece, analysis::Summary& into,
          std::uint64_t lineOffset) {
        EXPECT_EQ(index, 1U);
        readAgain = readAgain || fromStart;
        readInto(piece, into, lines, fromStart ? cut : stoppedAt, lines.size(), lineOffset);
        piece.whole = true;
        return true;
      });
  EXPECT_TRUE(added);
  return shown(summary, counts);
}

// A log of short runs on one boot, a run after a restart, faulty lines, every pacing event and
// a clock that goes back, so that a cut falls before, within and after each.
std::vector<std::string> eventfulLog() {
  std::vector<std::string> lines;
  std::int64_t sinceBoot = 100000000;  // us: each run starts later than the one before reached
  for (int run = 0; run < 3; ++run) {
    if (run == 2) {
      // A note that a run's first line follows: no pass comes after it.
      lines.push_back(
          "vblank-probe: no compositor found (WAYLAND_DISPLAY and DISPLAY unset); measuring the "
          "simulated 60 Hz display\n");
    }
    lines.push_back(fixture::reportLine(57, sinceBoot + 57, sinceBoot));
    for (int i = 0; i < 40; ++i) {
      const std::int64_t adjustment = 100 + i;
      std::int64_t flush = 16667;
      std::int64_t vblank = 16667;
      switch (i % 13) {
        case 3:
          vblank = 0;
          break;
        case 5:
          flush = vblank = 3 * 16667;
          break;
        case 7:
          flush = 26000;
          break;
        case 9:
          flush = -40;
          break;
        case 11:
          lines.push_back("not a report line\n");
          break;
        case 12:
          // The probe's own notes, in a log of both its streams.
          lines.push_back(run == 1 ? "vblank-probe: composition passes resumed\r\n"
                                   : "vblank-probe: writing the report blocked for 60 ms; the "
                                     "next line's intervals include that wait\n");
          break;
        default:
          break;
      }
      // Now and then a stall that looks like a run's first line: flush - vsync = adjustment.
      if (i % 17 == 4) {
        vblank = 2000000;
        flush = vblank + adjustment;
      }
      lines.push_back(fixture::reportLine(adjustment, flush, vblank));
      sinceBoot += std::max<std::int64_t>(flush, 0);
    }
    sinceBoot += 5000000;
  }
  lines.push_back(fixture::reportLine(60, 3806066723 + 60, 3806066723));  // after a restart
  for (int i = 0; i < 20; ++i) {
    lines.push_back(fixture::reportLine(120, 16667, 16667));
  }
  return lines;
}

TEST(PiecesOfALog, AddUpToWhatTheWholeLogGives) {
  const std::vector<std::string> lines = eventfulLog();
  analysis::Summary whole;
  const std::string expected = readWhole(lines, whole);
  ASSERT_EQ(whole.runs, 4U);
  // Its notes are notes, not faults, named at their lines without their prefix or line end.
  EXPECT_NE(expected.find("\"bad_lines\": 9, \"runs\": 4, \"under_way\": false, \"notes\": 10, "
                          "\"measured\": \"the simulated 60 Hz display\""),
            std::string::npos)
      << expected;
  EXPECT_NE(expected.find("{\"input\": 0, \"line\": 62, \"text\": \"composition passes resumed\", "
                          "\"next_flush_us\": 16667}"),
            std::string::npos)
      << expected;
  EXPECT_NE(
      expected.find("The probe's notes (10):\n  line 15: writing the report blocked for 60 ms;"),
      std::string::npos)
      << expected;
  // The picture marks each where it was read, its text in its tooltip.
  analysis::Piece drawn;
  drawn.summary.timeline.drawn = true;
  readInto(drawn, drawn.summary, lines, 0, lines.size());
  const std::string svg =
      analysis::renderSvg(analysis::reportOf(drawn.summary, {{"log", true, drawn.counts}}));
  std::size_t ticks = 0;
  for (std::size_t at = svg.find("fill='#333'><title>line "); at != std::string::npos;
       at = svg.find("fill='#333'><title>line ", at + 1)) {
    ++ticks;
  }
  EXPECT_EQ(ticks, 10U) << svg;
  EXPECT_NE(svg.find("<title>line 62: composition passes resumed</title>"), std::string::npos);
  std::size_t readAgain = 0;
  for (std::size_t cut = 0; cut <= lines.size(); ++cut) {
    bool again = false;
    EXPECT_EQ(readInTwo(lines, cut, again), expected) << "cut before line " << cut + 1;
    readAgain += again ? 1 : 0;
    // A piece that stopped part of the way is read on from there.
    EXPECT_EQ(readInTwo(lines, cut, again, 7), expected) << "cut before line " << cut + 1;
  }
  // A cut before a run that starts on the same boot leaves the second piece unable to tell that
  // it starts: that piece is read again. Elsewhere the guess holds.
  EXPECT_GT(readAgain, 0U);
  EXPECT_LT(readAgain, lines.size());
}

// Cut from the middle of a log, an input begins in a run under way, whose reach since the
// counter's origin is unknown: only a run after a restart starts in it, and a piece's guess
// always holds.
TEST(PiecesOfALog, AddUpWhenTheLogBeginsInARunUnderWay) {
  std::vector<std::string> lines = eventfulLog();
  lines.erase(lines.begin(), lines.begin() + 3);
  analysis::Summary whole;
  const std::string expected = readWhole(lines, whole);
  ASSERT_EQ(whole.runs, 2U);
  EXPECT_EQ(whole.appendedRuns, 1U);
  ASSERT_EQ(whole.underWayLines.count, 1U);
  EXPECT_EQ(whole.underWayLines.first[0].line, 1U);
  EXPECT_NE(expected.find("line 1: the input begins in a run already under way"), std::string::npos)
      << expected;
  for (std::size_t cut = 0; cut <= lines.size(); ++cut) {
    bool again = false;
    EXPECT_EQ(readInTwo(lines, cut, again), expected) << "cut before line " << cut + 1;
    // Only a piece whose first pass came after a note that the report was held up is read again.
    EXPECT_FALSE(again && cut > 0 && !analysis::saysReportBlocked(lines[cut - 1]))
        << "cut before line " << cut + 1;
  }
}

TEST(PiecesOfALog, AddUpWhereTheValuesAreTooVariedToKeepEveryLine) {
  // Ever longer intervals: every line is among the first few above some threshold, more than
  // can be kept, and more distinct values than are counted one by one.
  std::vector<std::string> lines{fixture::reportLine(57, 3806066723 + 57, 3806066723)};
  for (std::int64_t i = 0; i < 70000; ++i) {
    lines.push_back(fixture::reportLine(100, 300000 + 3 * i, 300000 + 5 * i));
  }
  analysis::Summary whole;
  const std::string expected = readWhole(lines, whole);
  ASSERT_FALSE(whole.flushInterval.isExact());
  for (const std::size_t cut : {std::size_t{1}, std::size_t{20000}, std::size_t{65600}}) {
    bool again = false;
    EXPECT_EQ(readInTwo(lines, cut, again), expected) << "cut before line " << cut + 1;
  }
}

}  // namespace pieces_of_a_log

TEST(ValueCounts, TakeInAnothersCountsAsIfEachValueWereAdded) {
  std::mt19937_64 random(7);
  // Few values outside the common range, then too many on one side, then on both.
  for (const std::size_t outlying : {std::size_t{10}, std::size_t{70000}}) {
    std::vector<std::int64_t> values;
    for (std::size_t i = 0; i < 2 * outlying + 5000; ++i) {
      values.push_back(i % 3 == 0 ? static_cast<std::int64_t>(random() % 40000)
                                  : static_cast<std::int64_t>(random()) / (i % 2 ? 1 : -7));
    }
    const analysis::ValueCounts whole = countsOf(values);
    for (const std::size_t cut : {std::size_t{0}, values.size() / 3, values.size() - 1}) {
      analysis::ValueCounts first =
          countsOf({values.begin(), values.begin() + static_cast<std::ptrdiff_t>(cut)});
      first.add(countsOf({values.begin() + static_cast<std::ptrdiff_t>(cut), values.end()}));
      EXPECT_EQ(first.total(), whole.total());
      EXPECT_EQ(first.isExact(), whole.isExact()) << cut;
      for (unsigned permille = 1; permille <= 1000; permille += 111) {
        EXPECT_EQ(analysis::percentile(first, permille), analysis::percentile(whole, permille))
            << cut << " " << permille;
      }
      EXPECT_EQ(first.countAtLeast(12345), whole.countAtLeast(12345));
      EXPECT_EQ(analysis::moments(first).mean, analysis::moments(whole).mean);
    }
  }
}

}  // namespace

namespace {

// A bucket counts its passes at or above a threshold found only later, and names the first:
// exactly while its values fit the timeline's budget, and within a bin of the threshold once
// they are binned.
TEST(Timeline, CountsABucketsPassesAtOrAboveAThresholdFoundLater) {
  const std::vector<std::int64_t> flushes = {16667, 30000, 16667, 26000, 40000, 16667, 30000};
  for (const bool binned : {false, true}) {
    analysis::Summary summary;
    summary.timeline.bucketLimit = 1;
    summary.timeline.tallyLimit = binned ? 1 : analysis::tallyEntryLimit;
    for (std::size_t i = 0; i < flushes.size(); ++i) {
      analysis::addPass(summary, {0, flushes[i], 16667}, {0, i + 1}, analysis::RunStart::no);
    }
    ASSERT_EQ(summary.timeline.buckets.size(), 1U);
    EXPECT_EQ(summary.timeline.binned, binned);
    const analysis::TimelineBucket& bucket = summary.timeline.buckets[0];
    const auto reaching = [&](std::int64_t threshold) {
      const analysis::Reaching found =
          analysis::reaching(bucket.flush, bucket.flushRecords, binned, threshold);
      return std::tuple(found.count, found.about, found.first.line);
    };
    EXPECT_EQ(reaching(35000), std::tuple(1U, false, 5U)) << binned;
    EXPECT_EQ(reaching(25001), std::tuple(4U, false, 2U)) << binned;
    EXPECT_EQ(reaching(50000), std::tuple(0U, false, 0U)) << binned;
    // 30000 is in the bin from 29952, 128 wide, whose middle is above it.
    EXPECT_EQ(reaching(30000), std::tuple(3U, binned, 2U)) << binned;
    EXPECT_EQ(reaching(30017), std::tuple(1U, binned, 5U)) << binned;
    EXPECT_EQ(bucket.greatestFlush.value, 40000);
    EXPECT_EQ(bucket.greatestFlush.where.line, 5U);
  }
}

}  // namespace

namespace {

struct Paged {
  std::string spool;
  analysis::PageFeed feed;
};

// A log's lines fed to a page, as the summary feeds them, with the spool they make.
Paged feedLog(const std::string& log) {
  Paged paged;
  paged.feed.kept = true;
  analysis::RunReader reader;
  const auto onLine = [&](const analysis::RunLine& line) {
    if (line.parsed.fault == LineFault::none) {
      analysis::feedPage(paged.feed, line.parsed.figures, {0, line.lineNumber}, line.start, false,
                         line.heldUp);
    }
    paged.spool += paged.feed.pending;
    paged.feed.pending.clear();
  };
  analysis::readPiece(reader, log, onLine);
  analysis::finishRun(reader, onLine);
  return paged;
}

// The page's data of a log whose spool is read back in pieces of `pieceSize` bytes.
std::string pageOf(const Paged& paged, std::size_t pieceSize,
                   std::size_t budget = analysis::heldPassBudget) {
  analysis::PageBuild build = analysis::startPage(paged.feed, {25000, 25000}, budget);
  for (std::size_t at = 0; at < paged.spool.size(); at += pieceSize) {
    analysis::readSpool(build, std::string_view(paged.spool).substr(at, pieceSize));
  }
  return analysis::finishPage(build, "", {"run.txt"});
}

// The varints of one of the page's base64 fields.
std::vector<std::uint64_t> varintsOf(const nlohmann::json& page, const char* field) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : page[field].get<std::string>()) {
    if (c == '=') {
      break;
    }
    bits = bits << 6 | static_cast<std::uint32_t>(digits.find(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes += static_cast<char>((bits >> held) & 0xff);
    }
  }
  std::vector<std::uint64_t> values;
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) {
      values.push_back(value);
      value = 0;
      shift = 0;
    }
  }
  return values;
}

}  // namespace

// The spool is read back in pieces as they come from its file, which may end within a record.
TEST(Page, ReadsItsSpoolBackTheSameWhereverItIsCut) {
  const Paged paged = feedLog(
      fixture::makeLog(fixture::steadyWith(600, {{5, fixture::Pass::late},
                                                 {7, fixture::Pass::garbage},
                                                 {300, fixture::Pass::repeated},
                                                 {301, fixture::Pass::skipTwo}}))
          .text +
      fixture::reportLine(int64Min, int64Max, int64Min) +
      fixture::reportLine(int64Max, int64Min, int64Max) +
      fixture::reportLine(700, 1000000000, 1000000000) + fixture::reportLine(5, 16667, 16667));
  const std::string whole = pageOf(paged, paged.spool.size());
  const nlohmann::json page = nlohmann::json::parse(whole);
  EXPECT_EQ(page["passes"], 603);
  EXPECT_EQ(page["held_passes"], 603);
  EXPECT_EQ(page["all_held"], true);
  for (std::size_t pieceSize = 1; pieceSize <= 64; ++pieceSize) {
    EXPECT_EQ(pageOf(paged, pieceSize), whole) << "pieces of " << pieceSize << " bytes";
  }
}

// Past its budget a page holds the passes within a second of the longest flush intervals, and
// columns elsewhere: every late pass of a rare-late log is held, with its neighbours.
TEST(Page, HoldsTheLongestFlushIntervalsNeighbourhoodsPastItsBudget) {
  const Paged paged = feedLog(fixture::rareLateLog(200000));
  const nlohmann::json page = nlohmann::json::parse(pageOf(paged, analysis::spoolChunk, 1000));
  EXPECT_EQ(page["all_held"], false);
  EXPECT_LT(page["held_passes"].get<std::uint64_t>(), 199999U);
  // Ranges: the first pass (after the last range's end), the start time, the count.
  const std::vector<std::uint64_t> ranges = varintsOf(page, "ranges");
  ASSERT_EQ(ranges.size() % 3, 0U);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> held;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i < ranges.size(); i += 3) {
    const std::uint64_t first = end + ranges[i];
    end = first + ranges[i + 2];
    held.emplace_back(first, end);
  }
  // Pass k is line k + 2; the late ones are every 1000th from line 501, about 60 a second.
  for (std::uint64_t late = 499; late < 199999; late += 1000) {
    const bool around = std::any_of(held.begin(), held.end(), [late](const auto& range) {
      return range.first + 55 <= late && late + 55 < range.second;
    });
    EXPECT_TRUE(around) << "pass " << late;
  }
  // The finest columns still cover every pass.
  const std::vector<std::uint64_t> durations = varintsOf(page, "durations");
  EXPECT_EQ(durations.size(), (199999 + analysis::finestColumn - 1) / analysis::finestColumn);
}

// The pass after the probe's note that writing the report blocked spans the reader's wait: it is
// late because the report was held up, and every count of pacing leaves it out, while the
// intervals' figures keep it. The same log without the note is the control.
TEST(HeldUp, ThePassAfterTheReportBlockedIsLeftOutOfEveryCountOfPacing) {
  constexpr std::int64_t wait = 3516700;
  const auto logOf = [](bool noted) {
    std::string log = fixture::reportLine(57, 3806066723 + 57, 3806066723);
    for (int pass = 0; pass < 49; ++pass) {
      if (pass == 20 && noted) {
        log += std::string(timing::notePrefix) + timing::blockedWriteNote +
               "3500 ms; the next line's intervals include that wait\n";
      }
      log += pass == 20 ? fixture::reportLine(100, wait, wait)
                        : fixture::reportLine(100, 16667, 16667);
    }
    return log;
  };
  const analysis::Limits limits{0, 0, std::nullopt, 16667};
  for (const bool noted : {false, true}) {
    SCOPED_TRACE(noted ? "with the note" : "without it");
    const std::string log = logOf(noted);
    const ReadLog read = readLog(log, 7);
    analysis::Findings findings = analysis::findFindings(read.summary, limits);
    analysis::addStretches(findings, read.stretches);
    const analysis::Pacing& pacing = findings.pacing;
    const std::uint64_t heldUpLine = noted ? 23 : 0;
    const std::uint64_t lateLine = noted ? 0 : 22;
    EXPECT_EQ(pacing.late.count, noted ? 0U : 1U);
    EXPECT_EQ(lineNumbers(pacing.late.firstLines),
              noted ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{lateLine});
    EXPECT_EQ(pacing.skipped.count, noted ? 0U : 1U);
    EXPECT_EQ(pacing.skippedBlanks, noted ? 0U : 210U);
    EXPECT_EQ(findings.figures[2].heldUp, noted ? 1U : 0U);
    EXPECT_EQ(pacing.heldUp.count, noted ? 1U : 0U);
    EXPECT_EQ(lineNumbers(pacing.heldUp.firstLines),
              noted ? std::vector<std::uint64_t>{heldUpLine} : std::vector<std::uint64_t>{});
    // The figures keep the pass; the lows and the limits do not.
    EXPECT_EQ(analysis::flushIntervalOf(findings).greatest, wait);
    EXPECT_EQ(analysis::flushIntervalOf(findings).heldUp, noted ? 1U : 0U);
    ASSERT_TRUE(findings.rate.low01Percent);
    EXPECT_EQ(*findings.rate.low01Percent > 59.99, noted);
    EXPECT_EQ(findings.exceeded.size(), noted ? 0U : 3U);
    ASSERT_EQ(findings.stretches.size(), 1U);
    EXPECT_EQ(findings.stretches[0].late, noted ? 0U : 1U);
    EXPECT_EQ(findings.stretches[0].skipped, noted ? 0U : 1U);
    EXPECT_EQ(findings.stretches[0].p99Flush, wait);
    EXPECT_EQ(*findings.stretches[0].low1Percent > 59.99, noted);

    const analysis::Report report =
        analysis::reportOf(read.summary, {{"run.txt", true, {}}}, limits);
    const std::string svg = analysis::renderSvg(report);
    EXPECT_EQ(svg.find("late passes: 1 ") == std::string::npos, noted) << svg;
    EXPECT_EQ(svg.find("passes that skipped a vertical blank: 1 ") == std::string::npos, noted);
    const std::string text = analysis::renderText(report);
    EXPECT_EQ(text.find("late because the report was held up (flush interval >= 25001 us)        "
                        "1\n      at line 23\n") != std::string::npos,
              noted)
        << text;

    // The page: the pass's index is listed, and its only column counts no late or skipped pass.
    const Paged paged = feedLog(log);
    const nlohmann::json page = nlohmann::json::parse(pageOf(paged, 5));
    EXPECT_EQ(varintsOf(page, "held_up"),
              noted ? std::vector<std::uint64_t>{20} : std::vector<std::uint64_t>{});
    const std::vector<std::uint64_t> columns = varintsOf(page, "columns");
    ASSERT_GE(columns.size(), 19U);
    EXPECT_EQ(columns[0], 1U);
    EXPECT_EQ(columns[16], noted ? 0U : 1U) << "late";
    EXPECT_EQ(columns[17], noted ? 0U : 1U) << "skipped";
  }
  // Where every pass was held up, no limit has a pass to be judged by, and each says why: the
  // counts too, which would otherwise be 0 of no pass at all.
  const ReadLog heldOnly =
      readLog(fixture::reportLine(57, 3806066723 + 57, 3806066723) + timing::notePrefix +
              timing::blockedWriteNote + "80 ms; the next line's intervals include that wait\n" +
              fixture::reportLine(100, 96667, 96667));
  const analysis::Findings findings = analysis::findFindings(heldOnly.summary, limits);
  ASSERT_EQ(findings.exceeded.size(), 3U);
  for (const analysis::LimitExceeded& limit : findings.exceeded) {
    EXPECT_FALSE(limit.value) << limit.option;
    EXPECT_STREQ(limit.unjudged, analysis::everyPassHeldUp) << limit.option;
  }
  EXPECT_STREQ(findings.exceeded[2].option, "max-p99-flush");
  // The lows have no pass to be taken over, though the average has one.
  const std::string svg =
      analysis::renderSvg(analysis::reportOf(heldOnly.summary, {{"run.txt", true, {}}}, limits));
  EXPECT_NE(svg.find(" fps average, - 1 % low, - 0.1 % low"), std::string::npos) << svg;
}
