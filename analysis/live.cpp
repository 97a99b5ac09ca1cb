#include <algorithm>
#include <limits>

#include "analysis/format.h"
#include "analysis/render.h"

// The status line that --live shows for each second of data.
namespace analysis {

bool addToWindow(LiveWindow& window, const timing::PassFigures& figures) {
  window.flushIntervals.push_back(figures.flushInterval);
  const std::int64_t step = std::max<std::int64_t>(figures.flushInterval, 0);
  window.microseconds = step > std::numeric_limits<std::int64_t>::max() - window.microseconds
                            ? std::numeric_limits<std::int64_t>::max()
                            : window.microseconds + step;
  return window.microseconds >= 1000000 || window.flushIntervals.size() >= windowPassLimit;
}

std::string takeStatusLine(LiveWindow& window, const Summary& summary) {
  std::vector<std::int64_t>& flush = window.flushIntervals;
  const auto percentileOfWindow = [&flush](unsigned permille) {
    const auto rank = static_cast<std::ptrdiff_t>(nearestRank(flush.size(), permille));
    std::nth_element(flush.begin(), flush.begin() + rank - 1, flush.end());
    return flush[static_cast<std::size_t>(rank - 1)];
  };
  // The events so far cost a walk over the distinct values outside the common range. Where
  // those are many, they are found again only once the log has grown by a sixty-fourth, so
  // that a status line each second of data costs little however varied the log.
  constexpr std::size_t fewValues = 1024;
  const auto few = [](const ValueCounts& counts) {
    return counts.isExact() && counts.outsideValues() <= fewValues;
  };
  const bool quick = few(summary.flushInterval) && few(summary.vblankInterval);
  if (quick || summary.passes >= window.soFarPasses + window.soFarPasses / 64 + 1) {
    window.soFar = findPacing(summary, false);
    window.soFarPasses = summary.passes;
  }
  const double seconds = static_cast<double>(window.microseconds) / 1e6;
  std::string line = fmt::format("{:8.0f} s  ", inSeconds(summary.timeline.elapsed));
  if (seconds > 0) {
    append(line, "{:7.2f} Hz", static_cast<double>(flush.size()) / seconds);
  } else {
    append(line, "{:>7} Hz", "-");
  }
  if (!flush.empty()) {
    append(line, "  flush p50 {} us  p99 {} us", percentileOfWindow(500), percentileOfWindow(990));
  }
  // A count that cannot be judged yet (no vertical blank moved so far) is shown as one.
  const auto counted = [](const Judged& judged, std::uint64_t count) {
    return judged.threshold ? number(count) : std::string("-");
  };
  append(line, "  skipped {}  late {}",
         counted(window.soFar.skippedJudged, window.soFar.skipped.count),
         counted(window.soFar.lateJudged, window.soFar.late.count));
  flush.clear();
  window.microseconds = 0;
  return line;
}

}  // namespace analysis
