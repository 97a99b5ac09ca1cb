#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "summary.h"
#include "timing.h"
#include "value_counts.h"

// The texts and pictures made from a summary. They are built as strings, so that the program
// decides where they go and the tests read them as they are.
namespace analysis {

// How a line is named to the reader: "line 12", or "run.txt:12" when there are several inputs.
std::string describeLine(const LineRef& where, const std::vector<std::string>& inputNames);

// The whole summary for a person: the first lines of runs, the table of each figure, the
// refresh rate, the pacing events and a histogram of the flush interval.
std::string renderSummary(const Summary& summary, const std::vector<std::string>& inputNames);

// A picture of the log, as an SVG document.
std::string renderSvg(const Summary& summary, const std::vector<std::string>& inputNames);

inline constexpr const char* csvHeader = "pass,adjustment_us,flush_interval_us,vsync_interval_us\n";
std::string csvRow(std::uint64_t pass, const timing::PassFigures& figures);

// The passes of one second of data, that is, whose flush intervals add up to a second.
struct LiveWindow {
  ValueCounts flushIntervals;
  std::int64_t microseconds = 0;
};

// Adds a pass (not the first line of a run) and tells whether the window now holds a second.
bool addToWindow(LiveWindow& window, const timing::PassFigures& figures);

// The status line for a window, without a line end, and a fresh window after it: this
// second's rate and flush-interval percentiles, and the pacing events of the log so far. A
// window that is not full (lines whose intervals add up to less than a second) can be shown
// too, when a second of the wall clock has gone by without a full one.
std::string takeStatusLine(LiveWindow& window, const Summary& summary);

}  // namespace analysis
