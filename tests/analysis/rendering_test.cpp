// The rendering layer: the text, the picture, the JSON, the live status line and the page's data
// of what a log adds up to, read whole, in pieces, and past every budget.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/accumulation/line_counts.h"
#include "analysis/accumulation/page_feed.h"
#include "analysis/accumulation/stretches.h"
#include "analysis/accumulation/summary.h"
#include "analysis/input/pieces.h"
#include "analysis/input/report_line.h"
#include "analysis/judgement/findings.h"
#include "analysis/rendering/live.h"
#include "analysis/rendering/page_data.h"
#include "analysis/rendering/render.h"
#include "tests/analysis/analysis_fixtures.h"
#include "tests/analysis/line_fixtures.h"
#include "tests/summary/fixture_logs.h"
#include "timing/timing.h"

namespace {

// The page's thresholds on a 60 Hz log: 1.5 frames, a held-up pass beyond its wait by a frame more.
const analysis::PageThresholds sixtyHertz{
    {25000, 41667, nullptr, false}, {25000, 41667, nullptr, false}, std::nullopt, std::nullopt, {}};

using analysis::LineFault;
using fixture::firstLine;
using fixture::int64Max;
using fixture::int64Min;
using fixture::lineNumbers;
using fixture::ReadLog;
using fixture::readLog;
using fixture::someOfEach;
using fixture::steadyLines;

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

TEST(Render, SummaryShowsTheFiguresTheEventsAndTheirLines) {
  const fixture::Log log = fixture::makeLog(fixture::steadyWith(600, someOfEach));
  const std::string text =
      analysis::renderText(analysis::reportOf(readLog(log.text).summary, {{"run.txt", true, {}}}));
  for (const std::string expected :
       {"601 report lines from run.txt\n",
        "First line of a run (line 1) counts from the counter's origin",
        // Exact: every vsync interval is 16667 us here, and the display's frame, 16666.7 us,
        // is what truncation to whole microseconds left of it.
        "Refresh rate: 60.00 Hz (a frame of 16667.5 us)\n",
        "Run time: 0:00:10.1 (the flush intervals added up)\n",
        "repeated vertical blanks (vsync interval 0)            3  at lines 10, 20, 30\n",
        // Lines that would not fit in 80 columns beside the count go on a line of their own.
        "skipped vertical blanks (vsync >= 25002 us)            2  3 blanks skipped\n"
        "      at lines 40, 50\n",
        // More passes than their first lines name: their episodes, the longest first.
        "late passes (flush interval >= 25002 us)               7\n"
        "      in 3 episodes:\n"
        "        0:00:01.3 for 725 ms, 5 passes late, worst 25.0 ms, from line 80\n"
        "        0:00:00.6 for 33 ms, 1 pass late, worst 33.3 ms, from line 40\n"}) {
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
      statusLines.push_back(analysis::takeStatusLine(window, summary, nullptr));
    }
  }
  // 60 frames are a second of data; the long pass makes the second window end early.
  ASSERT_EQ(statusLines.size(), 3U);
  EXPECT_EQ(statusLines[0],
            "      1 s    60.00 Hz  flush p50 16667 us  flush p99 16667 us  skipped 0  late 0");
  EXPECT_EQ(statusLines[1],
            "      2 s    58.00 Hz  flush p50 16667 us  flush p99 50001 us  skipped 0  late 1");
  EXPECT_EQ(statusLines[2],
            "      3 s    60.00 Hz  flush p50 16667 us  flush p99 16667 us  skipped 0  late 1");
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
    window.soFar = analysis::findPacing(summary, nullptr, false);
    for (int i = 0; i < 40; ++i) {
      analysis::addToWindow(window, {100, fixture::frame, fixture::frame});
    }
    return analysis::takeStatusLine(window, summary, nullptr, width);
  };
  EXPECT_EQ(lineAt(100),
            "    500 s    60.00 Hz  flush p50 16667 us  flush p99 16667 us  skipped 0  late 10000");
  EXPECT_EQ(lineAt(80),
            "  60.00 Hz  flush p50 16667 us  flush p99 16667 us  skipped 0  late 10000");
  EXPECT_EQ(lineAt(60), "  60.00 Hz  flush p99 16667 us  skipped 0  late 10000");
  EXPECT_EQ(lineAt(40), "  60.00 Hz  skipped 0  late 10000");
  EXPECT_EQ(lineAt(12), "late 10000");
  EXPECT_EQ(lineAt(5), "");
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

TEST(CsvRow, WritesEachNumberWholeAndSaysItsLengthBeforehand) {
  constexpr std::uint64_t uint64Max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t pass;
    timing::PassFigures figures;
    std::uint64_t run;
    std::int64_t runMicroseconds;
    std::string_view row;
  };
  const std::vector<Case> cases = {
      {1, {57, 16667, 16666}, 1, 0, "1,57,16667,16666,1,0.000000\n"},
      {9, {0, -1, -9}, 10, 999999, "9,0,-1,-9,10,0.999999\n"},
      {10, {99, 100, -100}, 99, 1000000, "10,99,100,-100,99,1.000000\n"},
      {99999,
       {-99999, 100000, 999999},
       100000,
       -5,
       "99999,-99999,100000,999999,100000,-0.000005\n"},
      {1000000000,
       {1234567890, -987654321, 10},
       7,
       -1234567,
       "1000000000,1234567890,-987654321,10,7,-1.234567\n"},
      {9999999999999999999U,
       {int64Max, int64Min, int64Min + 1},
       10000000000000000000U,
       int64Max,
       "9999999999999999999,9223372036854775807,-9223372036854775808,-9223372036854775807,"
       "10000000000000000000,9223372036854.775807\n"},
      {uint64Max,
       {int64Min, int64Max, 0},
       uint64Max,
       int64Min,
       "18446744073709551615,-9223372036854775808,9223372036854775807,0,18446744073709551615,"
       "-9223372036854.775808\n"},
  };
  for (const Case& row : cases) {
    std::string rows = "before\n";
    analysis::appendCsvRow(rows, row.pass, row.figures, row.run, row.runMicroseconds);
    EXPECT_EQ(rows, "before\n" + std::string(row.row));
    EXPECT_EQ(analysis::csvRowLength(row.pass, row.figures, row.run, row.runMicroseconds),
              row.row.size())
        << row.row;
  }
  // Every count of digits, at each power of ten and just below it.
  for (std::uint64_t power = 10;; power *= 10) {
    for (const std::uint64_t pass : {power - 1, power}) {
      std::string rows;
      analysis::appendCsvRow(rows, pass, {}, 1, 0);
      EXPECT_EQ(rows, std::to_string(pass) + ",0,0,0,1,0.000000\n");
      EXPECT_EQ(analysis::csvRowLength(pass, {}, 1, 0), rows.size()) << pass;
    }
    if (power > uint64Max / 10) {
      break;
    }
  }
}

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

// The frames the probe's notes say the compositor discarded are counted from every such note,
// past the notes that are kept to show, and alike whole and in pieces; a note that only looks
// like one counts nothing.
TEST(DiscardedFrames, AreCountedFromEveryNoteWholeAndInPieces) {
  std::vector<std::string> lines = {fixture::reportLine(57, 3806066723 + 57, 3806066723)};
  const std::string note = std::string(timing::notePrefix) + timing::discardedFramesNote;
  for (int pass = 0; pass < 150; ++pass) {
    lines.push_back(note + (pass % 2 == 0 ? "3 frames" : "1 frame") +
                    " since the last such note; their passes' lines give the most recent blank\n");
    lines.push_back(fixture::reportLine(100, 16667, 16667));
  }
  lines.push_back(note + "many frames since the last such note\n");
  lines.push_back(fixture::reportLine(100, 16667, 16667));
  analysis::Summary whole;
  const std::string expected = readWhole(lines, whole);
  EXPECT_NE(expected.find("\"notes\": 151, \"measured\": null, \"discarded_frames\": 300}"),
            std::string::npos)
      << expected;
  EXPECT_NE(expected.find("The compositor discarded 300 frames, as the probe's notes say; their "
                          "passes'\n  lines give the most recent blank.\n"),
            std::string::npos)
      << expected;
  bool readAgain = false;
  EXPECT_EQ(readInTwo(lines, 201, readAgain), expected);
}

// Each run's stated refresh stands beside the measured one, and a change says its line and
// how far into its run it came, in the text and the JSON, alike whole and cut before any line:
// a change in a piece read apart is in the run the piece before left under way.
TEST(StatedRefresh, IsShownForEachRunWithItsChangesWholeAndInPieces) {
  const auto stated = [](std::uint64_t periodNs) {
    char text[timing::statedRefreshCapacity];
    timing::formatStatedRefresh(periodNs, text);
    return std::string(text);
  };
  const std::string prefix = timing::notePrefix;
  const std::string start =
      prefix + timing::startNote + "the X server at :0 through Present, clock CLOCK_MONOTONIC; ";
  std::vector<std::string> lines = {
      start + "CRTC 0x3b (output DP-1, 640x480), " + stated(16666667) + "\n",
      fixture::reportLine(57, 3806066723 + 57, 3806066723)};
  for (int pass = 0; pass < 30; ++pass) {
    lines.push_back(fixture::reportLine(100, 16667, 16667));
  }
  lines.push_back(prefix + timing::statementChangedNote + "CRTC 0x3c (output DP-2, 640x480), " +
                  stated(20000000) + "\n");
  for (int pass = 0; pass < 30; ++pass) {
    lines.push_back(fixture::reportLine(100, 20000, 20000));
  }
  lines.push_back(start + "CRTC 0x3c (output DP-2, 640x480), " + stated(0) + "\n");
  lines.push_back(fixture::reportLine(60, 4806066723 + 60, 4806066723));
  for (int pass = 0; pass < 30; ++pass) {
    lines.push_back(fixture::reportLine(100, 16667, 16667));
  }
  analysis::Summary whole;
  const std::string expected = readWhole(lines, whole);
  for (const char* shown :
       {"Stated refresh, run 1 (line 1): 16666.667 us, 60.000 Hz; measured: 56.25 Hz.\n",
        "The display's statement changed at line 33, 0:00:00.5 into run 1: CRTC 0x3c\n  (output "
        "DP-2, 640x480), stated refresh 20000.000 us.\n",
        "Stated refresh, run 2 (line 64): none; measured: 56.25 Hz.\n",
        R"( "stated": [{"input": 0, "run": 1, "line": 1, "stated_refresh_us": 16666.667, )"
        R"("changes": [{"line": 33, "time_in_run_s": 0.50001, "stated_refresh_us": 20000, )"
        R"("text": "the display now states CRTC 0x3c (output DP-2, 640x480), stated refresh )"
        R"(20000.000 us"}]},)"
        "\n   "
        R"({"input": 0, "run": 2, "line": 64, "stated_refresh_us": null, "changes": []}],)"}) {
    EXPECT_NE(expected.find(shown), std::string::npos) << shown << "\nin\n" << expected;
  }
  for (std::size_t cut = 1; cut < lines.size(); ++cut) {
    bool readAgain = false;
    EXPECT_EQ(readInTwo(lines, cut, readAgain), expected) << "cut before line " << cut + 1;
  }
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
    EXPECT_FALSE(again && cut > 0 &&
                 !analysis::reportBlockedFor(
                     std::string_view(lines[cut - 1]).substr(0, lines[cut - 1].size() - 1)))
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
  analysis::PageBuild build = analysis::startPage(paged.feed, sixtyHertz, budget);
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

// A stall's neighbourhood is a second either side of its whole interval, not of its end alone,
// so that the passes before it are held too.
TEST(Page, HoldsTheSecondBeforeAStallAsWellAsTheOneAfter) {
  std::string log;
  for (int line = 0; line < 40001; ++line) {
    log +=
        fixture::reportLine(700, line == 20000 ? 2000000 : 16667, line == 20000 ? 2000000 : 16667);
  }
  const Paged paged = feedLog(log);
  const nlohmann::json page = nlohmann::json::parse(pageOf(paged, analysis::spoolChunk, 1000));
  ASSERT_EQ(page["all_held"], false);
  const std::vector<std::uint64_t> ranges = varintsOf(page, "ranges");
  // The stall is pass 19999 (the first line is its run's first, no pass); a second is 60 passes.
  bool around = false;
  std::uint64_t end = 0;
  for (std::size_t i = 0; i + 2 < ranges.size(); i += 3) {
    const std::uint64_t first = end + ranges[i];
    end = first + ranges[i + 2];
    around = around || (first + 59 <= 19999 && 19999 + 59 < end);
  }
  EXPECT_TRUE(around);
}

// A log fed in pieces, each to a feed of its own whose spool is a file of its own, and the feeds
// added up, gives the page that one feed of every line gives: at any budget, the one at which
// the passes are all held just so, and one byte under it, which the first pass of each piece
// would tip had it been counted as a change from none. The same with each piece of a spool
// judged before the piece before it is made into columns, as the summary does on two threads.
TEST(Page, FromFeedsOfPiecesAddedUpIsThePageOfOneFeed) {
  const std::string log = fixture::rareLateLog(30000);
  const Paged whole = feedLog(log);
  for (const std::size_t pieces : {2U, 5U}) {
    SCOPED_TRACE(pieces);
    analysis::PageFeed feed;
    feed.kept = true;
    std::vector<std::string> spools;
    std::uint64_t linesBefore = 0;
    std::size_t at = 0;
    for (std::size_t piece = 0; piece < pieces; ++piece) {
      // Cut at line ends; each piece's lines are numbered in the log, as the summary numbers
      // them.
      const std::size_t end =
          piece + 1 == pieces ? log.size() : log.find('\n', log.size() / pieces * (piece + 1)) + 1;
      Paged part;
      part.feed.kept = true;
      analysis::RunReader reader;
      if (piece > 0) {
        reader.started = true;
      }
      const auto onLine = [&](const analysis::RunLine& line) {
        if (line.parsed.fault == LineFault::none) {
          analysis::feedPage(part.feed, line.parsed.figures, {0, linesBefore + line.lineNumber},
                             piece == 0 ? line.start : analysis::RunStart::no, false, line.heldUp);
        }
        part.spool += part.feed.pending;
        part.feed.pending.clear();
      };
      analysis::readPiece(reader, std::string_view(log).substr(at, end - at), onLine);
      analysis::finishRun(reader, onLine);
      linesBefore += reader.splitter.lineNumber;
      at = end;
      analysis::addPageFeed(feed, part.feed);
      spools.push_back(part.spool);
    }
    EXPECT_EQ(feed.heldBytes, whole.feed.heldBytes);
    for (const std::size_t budget : {analysis::heldPassBudget, whole.feed.heldBytes,
                                     whole.feed.heldBytes - 1, std::size_t{1000}}) {
      SCOPED_TRACE(budget);
      const std::string wholePage = pageOf(whole, 4096, budget);
      for (const bool columnsApart : {false, true}) {
        SCOPED_TRACE(columnsApart);
        analysis::PageBuild build = analysis::startPage(feed, sixtyHertz, budget);
        std::vector<analysis::ColumnPass> forColumns;
        for (const std::string& spool : spools) {
          analysis::startSpoolFile(build);
          for (std::size_t from = 0; from < spool.size(); from += 777) {
            const std::string_view piece = std::string_view(spool).substr(from, 777);
            if (!columnsApart) {
              analysis::readSpool(build, piece);
              continue;
            }
            analysis::takeSpool(build, piece);
            analysis::addColumnPasses(build.columns, forColumns);
            forColumns = std::exchange(build.columnPasses, {});
          }
        }
        analysis::addColumnPasses(build.columns, forColumns);
        EXPECT_EQ(analysis::finishPage(build, "", {"run.txt"}), wholePage);
      }
    }
  }
}

// Past its budget of runs a page marks the first ones only, with the lines of their passes, and
// says how many it left and where the first of them starts; every pass is in its columns still.
// A log of exactly that many runs is marked whole, with nothing said.
TEST(Page, MarksItsBudgetOfRunsAndSaysWhereTheOthersStart) {
  constexpr std::uint64_t budget = analysis::markedRuns;
  const auto sum = [](const std::vector<std::uint64_t>& values) {
    return std::accumulate(values.begin(), values.end(), std::uint64_t{0});
  };
  // The page's time when the first run past the budget starts: all of the budgeted runs' time.
  const nlohmann::json whole = nlohmann::json::parse(
      pageOf(feedLog(fixture::manyRunsLog(2 * budget)), analysis::spoolChunk));
  const std::uint64_t budgetedTime = sum(varintsOf(whole, "durations"));
  struct Case {
    std::uint64_t runs;
    std::uint64_t unmarked;
  };
  for (const Case& test : {Case{budget, 0}, Case{budget + 1, 1}, Case{budget + 300, 300}}) {
    SCOPED_TRACE(test.runs);
    const nlohmann::json page =
        nlohmann::json::parse(pageOf(feedLog(fixture::manyRunsLog(2 * test.runs)), 1000));
    EXPECT_EQ(page["passes"], test.runs);
    EXPECT_EQ(page["held_passes"], test.runs);
    EXPECT_EQ(page.contains("unmarked_runs"), test.unmarked > 0);
    EXPECT_EQ(page.contains("unmarked_from"), test.unmarked > 0);
    // A run's record is six numbers; every run's first pass is on a segment of its own.
    EXPECT_EQ(varintsOf(page, "runs").size(), 6 * budget);
    const std::vector<std::uint64_t> lines = varintsOf(page, "lines");
    ASSERT_EQ(lines.size(), 3 * budget);
    EXPECT_EQ(lines[lines.size() - 1], 2 * budget);  // the last marked run's pass
    std::uint64_t lastSegment = 0;
    for (std::size_t at = 0; at < lines.size(); at += 3) {
      lastSegment += lines[at];
    }
    EXPECT_EQ(lastSegment, budget - 1);
    EXPECT_EQ(varintsOf(page, "durations").size(),
              (test.runs + analysis::finestColumn - 1) / analysis::finestColumn);
    if (test.unmarked > 0) {
      EXPECT_EQ(page["unmarked_runs"], test.unmarked);
      EXPECT_EQ(page["unmarked_from"], nlohmann::json({{"pass", budget},
                                                       {"input", 0},
                                                       {"line", 2 * budget + 1},
                                                       {"time_us", budgetedTime}}));
    }
  }
}

// The pass after the probe's note that writing the report blocked spans the reader's wait: it is
// late because the report was held up, and every count of pacing leaves it out, while the
// intervals' figures keep it. The same log without the note is the control.
TEST(HeldUp, ThePassAfterTheReportBlockedIsLeftOutOfEveryCountOfPacing) {
  constexpr std::int64_t wait = 3516700;
  const auto logOf = [](bool noted) {
    std::string log = fixture::reportLine(57, 3806066723 + 57, 3806066723);
    for (int pass = 0; pass < 149; ++pass) {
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
    // One pass in 150 is below the p99, which only the late and skipped limits see.
    EXPECT_EQ(findings.limits.size(), 3U);
    EXPECT_EQ(analysis::failedLimits(findings).size(), noted ? 0U : 2U);
    ASSERT_EQ(findings.stretches.size(), 1U);
    EXPECT_EQ(findings.stretches[0].late, noted ? 0U : 1U);
    EXPECT_EQ(findings.stretches[0].skipped, noted ? 0U : 1U);
    EXPECT_EQ(findings.stretches[0].p99Flush, 16667);
    EXPECT_EQ(*findings.stretches[0].low1Percent > 59.99, noted);

    const analysis::Report report =
        analysis::reportOf(read.summary, {{"run.txt", true, {}}}, limits);
    const std::string svg = analysis::renderSvg(report);
    EXPECT_EQ(svg.find("late passes: 1 ") == std::string::npos, noted) << svg;
    EXPECT_EQ(svg.find("passes that skipped a vertical blank: 1 ") == std::string::npos, noted);
    const std::string text = analysis::renderText(report);
    EXPECT_EQ(text.find("late because the report was held up (flush interval >= 25002 us)        "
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
  ASSERT_EQ(analysis::failedLimits(findings).size(), 3U);
  for (const analysis::LimitVerdict& limit : findings.limits) {
    EXPECT_FALSE(limit.value) << limit.option;
    EXPECT_STREQ(limit.unjudged, analysis::everyPassHeldUp) << limit.option;
  }
  EXPECT_STREQ(findings.limits[2].option, "max-p99-flush");
  // The lows have no pass to be taken over, though the average has one.
  const std::string svg =
      analysis::renderSvg(analysis::reportOf(heldOnly.summary, {{"run.txt", true, {}}}, limits));
  EXPECT_NE(svg.find(" fps average, - 1 % low, - 0.1 % low"), std::string::npos) << svg;
}

}  // namespace
