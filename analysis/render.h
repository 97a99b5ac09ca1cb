#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "summary.h"
#include "timing.h"

// The texts and pictures made from a summary. They are built as strings, so that the program
// decides where they go and the tests read them as they are.
namespace analysis {

// How a line is named to the reader: "line 12", or "run.txt:12" when there are several inputs.
std::string describeLine(const LineRef& where, const std::vector<std::string>& inputNames);

// The whole summary for a person: the first lines of runs, the table of each figure, the
// refresh rate, the pacing events and a histogram of the flush interval. `inputNames` name the
// lines (every input given, in order); the heading names `namesRead`, the inputs actually read.
std::string renderSummary(const Summary& summary, const std::vector<std::string>& inputNames,
                          const std::vector<std::string>& namesRead);

// A picture of the log, as an SVG document, headed by the names of the inputs read; lines are
// named by `inputNames`, every input given, as in the text.
std::string renderSvg(const Summary& summary, const std::vector<std::string>& inputNames,
                      const std::vector<std::string>& namesRead);

// What was read from one input, for the JSON.
struct InputStats {
  std::string name;  // valid UTF-8
  std::uint64_t reportLines = 0;
  std::uint64_t badLines = 0;
  std::uint64_t runs = 0;
};

// The summary for programs, as a JSON document (format version 1; see the README).
std::string renderJson(const Summary& summary, const std::vector<InputStats>& inputs,
                       const std::vector<LimitExceeded>& exceeded);

// Two runs side by side for a person, before and after: a table of their headline figures and
// events, and the change from one to the other.
std::string renderComparison(const Summary& before, const Summary& after,
                             const std::string& beforeName, const std::string& afterName);

// The same for programs: {"version": 1, "before": {...}, "after": {...}}, each the document
// renderJson gives; the limits are the run after's.
std::string renderComparisonJson(const Summary& before, const std::vector<InputStats>& beforeInput,
                                 const Summary& after, const std::vector<InputStats>& afterInput,
                                 const std::vector<LimitExceeded>& exceeded);

// The limits a run exceeded, for a person; nothing where there are none.
std::string renderLimits(const std::vector<LimitExceeded>& exceeded);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD, so that a file
// name in any encoding can be shown in a document that must be UTF-8.
std::string validUtf8(std::string_view text);

inline constexpr const char* csvHeader =
    "pass,adjustment_us,flush_interval_us,vsync_interval_us,run,time_s\n";
// A report line as CSV: its ordinal among all report lines, its figures, the run it is in
// (1, 2, ... across inputs and appended runs) and `runMicroseconds`, how far the run has come:
// 0 on its first line, then its flush intervals added up to and including this one.
std::string csvRow(std::uint64_t pass, const timing::PassFigures& figures, std::uint64_t run,
                   std::int64_t runMicroseconds);

// The passes of one second of data, that is, whose flush intervals add up to a second, or of
// as many passes as a window holds, whichever comes first. With them, the pacing events of the
// log so far as the last status line found them.
struct LiveWindow {
  std::vector<std::int64_t> flushIntervals;
  std::int64_t microseconds = 0;
  Pacing soFar;
  std::uint64_t soFarPasses = 0;  // of the log, when `soFar` was found
};
inline constexpr std::size_t windowPassLimit = std::size_t{1} << 20;

// Adds a pass (not the first line of a run) and tells whether the window is now full.
bool addToWindow(LiveWindow& window, const timing::PassFigures& figures);

// The status line for a window, without a line end, and a fresh window after it: this
// second's rate and flush-interval percentiles, and the pacing events of the log so far. A
// window that is not full (lines whose intervals add up to less than a second) can be shown
// too, when a second of the wall clock has gone by without a full one.
std::string takeStatusLine(LiveWindow& window, const Summary& summary);

}  // namespace analysis
