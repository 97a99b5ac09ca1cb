#include "analysis/rendering/live.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "analysis/numerics/checked_math.h"
#include "analysis/rendering/format.h"

// The status line that --live shows for each second of data.
namespace analysis {

bool addToWindow(LiveWindow& window, const timing::PassFigures& figures) {
  window.flushIntervals.push_back(figures.flushInterval);
  const std::int64_t step = std::max<std::int64_t>(figures.flushInterval, 0);
  window.microseconds = saturatingAdd(window.microseconds, step);
  return window.microseconds >= 1000000 || window.flushIntervals.size() >= windowPassLimit;
}

std::string takeStatusLine(LiveWindow& window, const Summary& summary, const Stretches* stretches,
                           std::size_t width) {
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
  constexpr std::size_t fewStretches = 64;
  const bool quick = few(summary.flushInterval) && few(summary.vblankInterval) &&
                     (stretches == nullptr || stretches->list.size() <= fewStretches);
  if (quick || summary.passes >= window.soFarPasses + window.soFarPasses / 64 + 1) {
    window.soFar = findPacing(summary, stretches, false);
    window.soFarPasses = summary.passes;
  }
  const double seconds = static_cast<double>(window.microseconds) / 1e6;
  // Each field with how long it is kept where the line is too wide: the lowest goes first.
  struct Field {
    std::string text;
    int keep;
  };
  std::vector<Field> fields;
  fields.push_back({fmt::format("{:7.0f} s", inSeconds(summary.timeline.elapsed)), 0});
  fields.push_back({seconds > 0
                        ? fmt::format("{:7.2f} Hz", static_cast<double>(flush.size()) / seconds)
                        : fmt::format("{:>7} Hz", "-"),
                    3});
  if (!flush.empty()) {
    fields.push_back({fmt::format("flush p50 {} us", percentileOfWindow(500)), 1});
    fields.push_back({fmt::format("flush p99 {} us", percentileOfWindow(990)), 2});
  }
  // A count that cannot be judged yet (no vertical blank moved so far) is shown as one.
  const auto counted = [](const Judged& judged, std::uint64_t count) {
    return judged.threshold ? number(count) : std::string("-");
  };
  fields.push_back(
      {"skipped " + counted(window.soFar.skippedJudged, window.soFar.skipped.count), 4});
  fields.push_back({"late " + counted(window.soFar.lateJudged, window.soFar.late.count), 5});
  flush.clear();
  window.microseconds = 0;
  for (int dropped = -1;; ++dropped) {
    std::string line;
    for (const Field& field : fields) {
      if (field.keep > dropped) {
        line += (line.empty() ? "" : "  ") + field.text;
      }
    }
    if (line.size() <= width) {
      return line;
    }
  }
}

}  // namespace analysis
