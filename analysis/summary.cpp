#include "summary.h"

#include <algorithm>
#include <limits>

namespace analysis {
namespace {

void noteLine(std::map<std::int64_t, std::vector<LineRef>>& firstLines, std::int64_t value,
              std::uint64_t timesSeen, LineRef where) {
  if (timesSeen <= shownLines) {
    firstLines[value].push_back(where);
  }
}

TimelineBucket merged(const TimelineBucket& a, const TimelineBucket& b) {
  return {a.startSeconds,
          a.passes + b.passes,
          std::min(a.minFlush, b.minFlush),
          std::max(a.maxFlush, b.maxFlush),
          std::min(a.minVblank, b.minVblank),
          std::max(a.maxVblank, b.maxVblank),
          a.repeats + b.repeats};
}

void addToTimeline(Timeline& timeline, const timing::PassFigures& figures) {
  // A negative flush interval means the counter went back; time does not.
  timeline.elapsedSeconds +=
      static_cast<double>(std::max<std::int64_t>(figures.flushInterval, 0)) / 1e6;
  auto& buckets = timeline.buckets;
  if (buckets.empty() || buckets.back().passes == timeline.passesPerBucket) {
    if (buckets.size() == timelineLimit) {
      for (std::size_t i = 0; i < timelineLimit / 2; ++i) {
        buckets[i] = merged(buckets[2 * i], buckets[2 * i + 1]);
      }
      buckets.resize(timelineLimit / 2);
      timeline.passesPerBucket *= 2;
    }
    if (buckets.empty() || buckets.back().passes == timeline.passesPerBucket) {
      buckets.push_back({timeline.elapsedSeconds, 0, figures.flushInterval, figures.flushInterval,
                         figures.vblankInterval, figures.vblankInterval, 0});
    }
  }
  TimelineBucket& bucket = buckets.back();
  ++bucket.passes;
  bucket.minFlush = std::min(bucket.minFlush, figures.flushInterval);
  bucket.maxFlush = std::max(bucket.maxFlush, figures.flushInterval);
  bucket.minVblank = std::min(bucket.minVblank, figures.vblankInterval);
  bucket.maxVblank = std::max(bucket.maxVblank, figures.vblankInterval);
  bucket.repeats += figures.vblankInterval == 0 ? 1 : 0;
}

// The first few lines of the values at or above `threshold`, in the order of the log.
std::vector<LineRef> firstLinesFrom(const std::map<std::int64_t, std::vector<LineRef>>& firstLines,
                                    std::int64_t threshold) {
  std::vector<LineRef> lines;
  for (auto entry = firstLines.lower_bound(threshold); entry != firstLines.end(); ++entry) {
    lines.insert(lines.end(), entry->second.begin(), entry->second.end());
  }
  std::sort(lines.begin(), lines.end());
  lines.resize(std::min(lines.size(), shownLines));
  return lines;
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

}  // namespace

void addPass(Summary& summary, const timing::PassFigures& figures, LineRef where, bool firstOfRun) {
  ++summary.passes;
  addValue(summary.adjustment, figures.adjustment);
  if (firstOfRun) {
    summary.originLines.push_back({where, figures});
    return;
  }
  noteLine(summary.firstFlushLines, figures.flushInterval,
           addValue(summary.flushInterval, figures.flushInterval), where);
  noteLine(summary.firstVblankLines, figures.vblankInterval,
           addValue(summary.vblankInterval, figures.vblankInterval), where);
  addToTimeline(summary.timeline, figures);
}

std::optional<std::int64_t> oneAndAHalf(std::int64_t frame) {
  // frame + ceil(frame / 2), for frame > 0.
  const std::int64_t half = frame / 2 + frame % 2;
  if (frame > std::numeric_limits<std::int64_t>::max() - half) {
    return std::nullopt;
  }
  return frame + half;
}

Pacing findPacing(const Summary& summary) {
  Pacing pacing;
  const ValueCounts& vblank = summary.vblankInterval;
  if (vblank.total == 0) {
    return pacing;
  }
  pacing.repeated.count = countAtLeast(vblank, 0) - countAtLeast(vblank, 1);
  if (const auto zero = summary.firstVblankLines.find(0); zero != summary.firstVblankLines.end()) {
    pacing.repeated.firstLines = zero->second;
  }

  const std::int64_t frame = percentile(vblank, 500);
  pacing.medianVblank = frame;
  if (frame <= 0) {
    return pacing;
  }
  const std::optional<std::int64_t> threshold = oneAndAHalf(frame);
  if (!threshold) {
    return pacing;
  }
  pacing.skipped.count = countAtLeast(vblank, *threshold);
  pacing.skipped.firstLines = firstLinesFrom(summary.firstVblankLines, *threshold);
  forEachValue(vblank, [&](std::int64_t value, std::uint64_t count) {
    if (value < *threshold) {
      return;
    }
    // The interval in frames, rounded to the nearest, less the one it should have been.
    const std::int64_t rest = value % frame;
    const std::int64_t frames = value / frame + (rest >= frame - rest ? 1 : 0);
    pacing.skippedBlanks = saturatingAdd(
        pacing.skippedBlanks, saturatingMultiply(count, static_cast<std::uint64_t>(frames - 1)));
  });
  pacing.late.count = countAtLeast(summary.flushInterval, *threshold);
  pacing.late.firstLines = firstLinesFrom(summary.firstFlushLines, *threshold);
  return pacing;
}

}  // namespace analysis
