#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "analysis/accumulation/summary.h"
#include "analysis/judgement/pacing.h"
#include "timing/timing.h"

// The live status line, one a second of data, while a log is still being written.
namespace analysis {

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
// too, when a second of the wall clock has gone by without a full one. Where the line is wider
// than `width`, whole fields are left out, the least telling first. The events are judged
// stretch by stretch where `stretches` are given, as the summary at the end judges them.
std::string takeStatusLine(LiveWindow& window, const Summary& summary, const Stretches* stretches,
                           std::size_t width = std::numeric_limits<std::size_t>::max());

}  // namespace analysis
