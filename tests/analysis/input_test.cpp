// The input layer: the report line's parser, the line splitter, the probe's notes and the
// decodings of a log.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/input/decoding.h"
#include "analysis/input/pieces.h"
#include "analysis/input/report_line.h"
#include "tests/analysis/line_fixtures.h"
#include "timing/timing.h"

namespace {

using analysis::LineFault;
using fixture::int64Max;
using fixture::int64Min;
using fixture::lineOf;
using fixture::replaced;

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

// The flush interval alone is read of the same lines as all three figures, and the same.
TEST_P(ParseLine, ReadsTheFlushIntervalAloneOfTheLinesItReadsQuickly) {
  const std::string log = GetParam().line + "\n" + std::string(analysis::quickLineRoom, 'x');
  timing::PassFigures figures;
  std::int64_t flush = 0;
  const std::size_t length = analysis::readLineQuickly(log.data(), figures);
  ASSERT_EQ(analysis::readFlushQuickly(log.data(), flush), length);
  if (length != 0) {
    EXPECT_EQ(flush, figures.flushInterval);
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

// What locating a piece finds: where its reader and its run's time stand, and its counts.
struct Located {
  analysis::RunReader reader;
  analysis::RunTime time;
  std::uint64_t reportLines = 0;
  std::uint64_t runs = 0;
};

// Every field that locating moves on, as one tuple that gtest prints whole where two differ.
auto fieldsOf(const Located& located) {
  const analysis::RunReader& reader = located.reader;
  const analysis::PrefixSum& reach = reader.guess.reach;
  const analysis::RunTime& time = located.time;
  return std::tuple(reader.splitter.lineNumber, reader.splitter.pending, reader.started,
                    reader.underWay, reader.reached, reader.guessing, reader.heldUp,
                    reader.guess.reportLines, reader.guess.takenUpTo, reader.guess.overflowed,
                    reach.sum, reach.least, reach.most, reach.overflowed, time.runStarts,
                    time.sinceStart, time.beforeRun.sum, time.beforeRun.least, time.beforeRun.most,
                    time.beforeRun.overflowed, time.lastFlush, time.reportLines,
                    located.reportLines, located.runs);
}

// Lines read for their places alone, ordinary ones added up at once, leave the reader and the
// run's time where reading each line in turn leaves them, at every cut of the text, from the
// input's start, apart from the lines before, and with sums near the 64-bit limit.
TEST(LocateLines, MovesTheReaderAndTheRunTimeAsReadingEachLineDoes) {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    text += lineOf("57", "16667", "16666") + "\n";
  }
  text += lineOf("40", "-16667", "16667") + "\n";          // the counter went back
  text += lineOf("40", "999999", "16667") + "\r\n";        // just short of a second
  text += lineOf("1", "3806066723", "3806066722") + "\n";  // a run on the same boot
  text += lineOf("1", "16667", "16667") + "\n";
  // A note that the report was held up, and the pass it held up.
  text += std::string(timing::notePrefix) + timing::blockedWriteNote + "250" +
          timing::blockedWriteNoteEnd + "\n";
  text += lineOf("1", "266667", "266667") + "\n";
  text += "not a line\n" + lineOf("1", "16667", "16667") + "   trailing\n";
  text += lineOf("0", "1000000", "999999") + "\n";  // could start a run
  for (int i = 0; i < 4; ++i) {
    text += lineOf("12", "16667", "0") + "\n";
  }
  text += std::string(200, 'y') + "\n" + lineOf("-5", "0", "-16667") + "\n";
  text += lineOf("12", "16667", "16667");  // cut short at the end

  const auto readEachLine = [](Located& located, std::string_view piece) {
    analysis::readPiece(located.reader, piece, [&](const analysis::RunLine& line) {
      if (line.parsed.fault == LineFault::none) {
        ++located.reportLines;
        located.runs += line.start == analysis::RunStart::no ? 0 : 1;
        analysis::addToRunTime(located.time, line.parsed.figures, line.start);
      }
    });
  };
  const auto locate = [](Located& located, std::string_view piece) {
    analysis::locateLines(located.reader, piece, located.time, located.reportLines, located.runs);
  };
  std::vector<std::pair<std::string, analysis::RunReader>> starts = {
      {"the input's start", analysis::RunReader{}}, {"apart", analysis::pieceReader()}};
  for (const std::int64_t reached : {(std::int64_t{1} << 62) - 20000, int64Max - 20000}) {
    analysis::RunReader near;
    near.started = true;
    near.reached = reached;
    starts.emplace_back("reached " + std::to_string(reached), near);
  }
  // First lines whose run time comes near the limit at once, where the run is under way, and
  // whose reach then goes far back with the counter.
  const std::string nearLimit = lineOf("5", std::to_string(int64Max - 20000), "1") + "\n" +
                                lineOf("5", "-9223372036854000000", "1") + "\n";
  for (const auto& [name, start] : starts) {
    for (const std::string& log : {text, nearLimit + text}) {
      for (std::size_t cut = 0; cut <= log.size(); ++cut) {
        Located expected{start, {}, 0, 0};
        Located found{start, {}, 0, 0};
        readEachLine(expected, std::string_view(log).substr(0, cut));
        locate(found, std::string_view(log).substr(0, cut));
        EXPECT_EQ(fieldsOf(found), fieldsOf(expected)) << name << ", to " << cut;
        readEachLine(expected, std::string_view(log).substr(cut));
        locate(found, std::string_view(log).substr(cut));
        EXPECT_EQ(fieldsOf(found), fieldsOf(expected)) << name << ", from " << cut;
      }
    }
  }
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

// Only the probe's own note of a blocked write, as it writes it, states a wait that excuses the
// pass after it; any other text after the same words is a note like any other.
TEST(BlockedWriteNote, StatesAWaitOnlyAsTheProbeWritesIt) {
  const std::string start = std::string(timing::notePrefix) + timing::blockedWriteNote;
  const std::string end = timing::blockedWriteNoteEnd;
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {start + "51" + end, 51000},
      {start + "0" + end, 0},
      {start + "60" + end + "\r", 60000},
      {start + "9223372036854775" + end, 9223372036854775000},
      {start + "9223372036854776" + end, std::nullopt},
      {start + "banana" + end, std::nullopt},
      {start + "051" + end, std::nullopt},
      {start + "-51" + end, std::nullopt},
      {start + "+51" + end, std::nullopt},
      {start + " 51" + end, std::nullopt},
      {start + end, std::nullopt},
      {start + "51 ms", std::nullopt},
      {start + "51" + end + " and more", std::nullopt},
      {std::string(timing::blockedWriteNote) + "51" + end, std::nullopt},
      {std::string(timing::notePrefix) + "composition passes resumed", std::nullopt},
  };
  for (const auto& [note, wait] : cases) {
    EXPECT_EQ(analysis::reportBlockedFor(note), wait) << note;
  }
}

// What the display states is read from the start note and the note of a change as the probe
// writes them, the stated refresh through the one home of its form; any other note, or a refresh
// not in that form, states nothing.
TEST(StatementNote, GivesTheStatedRefreshAsTheProbeWritesIt) {
  const auto stated = [](std::uint64_t periodNs) {
    char text[timing::statedRefreshCapacity];
    timing::formatStatedRefresh(periodNs, text);
    return std::string(text);
  };
  const std::string prefix = timing::notePrefix;
  const std::string start = prefix +
                            "measuring the Wayland compositor at wayland-0, clock "
                            "CLOCK_MONOTONIC; output DP-1 (2560x1440 at 143.998 Hz), ";
  const std::string change =
      prefix + timing::statementChangedNote + "CRTC 0x3c (output DP-2, " + "1920x1080), ";
  using Expected = std::optional<analysis::Statement>;
  const std::vector<std::pair<std::string, Expected>> cases = {
      {start + stated(6944540) + ", flags vsync hw_clock", analysis::Statement{false, 6944540}},
      {start + stated(16666666) + ", flags none\r", analysis::Statement{false, 16666666}},
      {start + stated(0) + " (variable), flags none", analysis::Statement{false, std::nullopt}},
      {change + stated(16666667), analysis::Statement{true, 16666667}},
      {change + stated(1), analysis::Statement{true, 1}},
      {change + stated(0), analysis::Statement{true, std::nullopt}},
      {change + stated(18446744073709551000U), std::nullopt},
      {change + "stated refresh 16666.67 us", std::nullopt},
      {change + "stated refresh 16666 us", std::nullopt},
      {change + "stated refresh -16666.667 us", std::nullopt},
      {change + "stated refresh 16666.667 ms", std::nullopt},
      {change + "stated refresh .667 us", std::nullopt},
      {change + "no refresh stated", std::nullopt},
      {prefix + "measuring the simulated 60 Hz display", std::nullopt},
      {prefix + "composition passes resumed; " + stated(16666666), std::nullopt},
      {std::string(timing::statementChangedNote) + stated(16666666), std::nullopt},
  };
  for (const auto& [note, expected] : cases) {
    const Expected statement = analysis::statementIn(note);
    ASSERT_EQ(statement.has_value(), expected.has_value()) << note;
    if (statement) {
      EXPECT_EQ(statement->change, expected->change) << note;
      EXPECT_EQ(statement->periodNs, expected->periodNs) << note;
    }
  }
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

}  // namespace
