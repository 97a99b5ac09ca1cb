#include "analysis/stretches.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace analysis {
namespace {

void countEntries(Stretches& stretches) {
  stretches.entries = 0;
  for (const Stretch& stretch : stretches.list) {
    stretches.entries += stretch.flush.size() + stretch.vblank.size() + stretch.heldUpFlush.size() +
                         stretch.heldUpVblank.size();
  }
}

// The current run's stretches merged in pairs, each from then on twice as long.
void lengthen(Stretches& stretches) {
  std::vector<Stretch> merged(
      stretches.list.begin(),
      stretches.list.begin() + static_cast<std::ptrdiff_t>(stretches.runFirst));
  for (std::size_t i = stretches.runFirst; i < stretches.list.size(); ++i) {
    Stretch stretch = stretches.list[i];
    stretch.index /= 2;
    stretch.lengthMicroseconds *= 2;
    if (merged.size() > stretches.runFirst && merged.back().index == stretch.index) {
      Stretch& into = merged.back();
      into.passes += stretch.passes;
      into.microseconds = advanced(into.microseconds, stretch.microseconds);
      into.flush = mergedTallies(into.flush, stretch.flush);
      into.vblank = mergedTallies(into.vblank, stretch.vblank);
      into.heldUpFlush = mergedTallies(into.heldUpFlush, stretch.heldUpFlush);
      into.heldUpVblank = mergedTallies(into.heldUpVblank, stretch.heldUpVblank);
      into.repeats += stretch.repeats;
      into.changes += stretch.changes;
      into.changeSum += stretch.changeSum;
    } else {
      merged.push_back(std::move(stretch));
    }
  }
  stretches.list = std::move(merged);
  ++stretches.doublings;
  countEntries(stretches);
}

}  // namespace

void addToStretches(Stretches& stretches, const timing::PassFigures& figures, LineRef where,
                    RunStart start, std::int64_t runBefore, bool partStarts, bool heldUp) {
  if (start != RunStart::no || partStarts || stretches.run == 0) {
    ++stretches.run;
    stretches.runFirst = stretches.list.size();
    stretches.doublings = 0;
    stretches.lastFlush.reset();
  }
  if (countsFromOrigin(start)) {
    return;
  }
  const std::int64_t length = stretches.lengthMicroseconds;
  std::int64_t index = length > 0 ? std::max<std::int64_t>(runBefore, 0) / length : 0;
  while ((index >> stretches.doublings) >= static_cast<std::int64_t>(stretchesPerRun)) {
    lengthen(stretches);
  }
  index >>= stretches.doublings;
  const bool inRun = stretches.list.size() > stretches.runFirst;
  // A clock that went back leaves its passes in the stretch they came to.
  if (!inRun || stretches.list.back().index < index) {
    if (stretches.entries > stretchEntryLimit && stretches.binned) {
      ++stretches.leftOut;
      return;
    }
    Stretch stretch;
    stretch.run = stretches.run;
    stretch.index = index;
    stretch.lengthMicroseconds = length << stretches.doublings;
    stretch.firstLine = where;
    stretches.list.push_back(stretch);
  }
  Stretch& stretch = stretches.list.back();
  ++stretch.passes;
  stretch.microseconds =
      advanced(stretch.microseconds, std::max<std::int64_t>(figures.flushInterval, 0));
  const auto kept = [&](std::int64_t value) { return stretches.binned ? coarsened(value) : value; };
  stretches.entries += (addToTally(stretch.flush, kept(figures.flushInterval)) ? 1U : 0U) +
                       (addToTally(stretch.vblank, kept(figures.vblankInterval)) ? 1U : 0U);
  if (heldUp) {
    stretches.entries += (addToTally(stretch.heldUpFlush, kept(figures.flushInterval)) ? 1U : 0U) +
                         (addToTally(stretch.heldUpVblank, kept(figures.vblankInterval)) ? 1U : 0U);
  }
  stretch.repeats += figures.vblankInterval == 0 ? 1 : 0;
  if (stretches.lastFlush) {
    ++stretch.changes;
    stretch.changeSum += std::abs(static_cast<double>(figures.flushInterval) -
                                  static_cast<double>(*stretches.lastFlush));
  }
  stretches.lastFlush = figures.flushInterval;
  if (stretches.entries > stretchEntryLimit && !stretches.binned) {
    stretches.binned = true;
    for (Stretch& each : stretches.list) {
      each.flush = binnedTally(each.flush);
      each.vblank = binnedTally(each.vblank);
      each.heldUpFlush = binnedTally(each.heldUpFlush);
      each.heldUpVblank = binnedTally(each.heldUpVblank);
    }
    countEntries(stretches);
  }
}

}  // namespace analysis

namespace analysis {
namespace {

// The value that stands for a tally's entry: a bin's middle, in whole microseconds within
// 64 bits; a double of one near 2^63 would round past it.
std::int64_t standing(const Tallied& entry, bool binned) {
  const std::int64_t half = binned ? (binWidth(entry.value) - 1) / 2 : 0;
  return entry.value > std::numeric_limits<std::int64_t>::max() - half
             ? std::numeric_limits<std::int64_t>::max()
             : entry.value + half;
}

}  // namespace

std::vector<StretchFigures> findStretches(const Stretches& stretches,
                                          const std::optional<std::int64_t>& lateFrom,
                                          const std::optional<std::int64_t>& skippedFrom) {
  std::vector<StretchFigures> found;
  const bool binned = stretches.binned;
  for (const Stretch& stretch : stretches.list) {
    StretchFigures figures;
    figures.run = stretch.run;
    figures.startSeconds =
        static_cast<double>(stretch.index) * static_cast<double>(stretch.lengthMicroseconds) / 1e6;
    figures.lengthSeconds = static_cast<double>(stretch.lengthMicroseconds) / 1e6;
    figures.firstLine = stretch.firstLine;
    figures.passes = stretch.passes;
    figures.seconds = static_cast<double>(stretch.microseconds) / 1e6;
    figures.exact = !binned;
    if (figures.seconds > 0) {
      figures.fps = static_cast<double>(stretch.passes) / figures.seconds;
    }
    // The p99 by nearest rank, and the 1 % low over the ceil(passes / 100) longest of those
    // that the report did not hold up.
    const std::uint64_t p99Rank = nearestRank(stretch.passes, 990);
    std::uint64_t seen = 0;
    for (auto entry = stretch.flush.rbegin(); entry != stretch.flush.rend(); ++entry) {
      seen += entry->count;
      if (stretch.passes - seen < p99Rank) {
        figures.p99Flush = standing(*entry, binned);
        break;
      }
    }
    const Tally paced = tallyWithout(stretch.flush, stretch.heldUpFlush);
    std::uint64_t pacedPasses = 0;
    for (const Tallied& entry : paced) {
      pacedPasses += entry.count;
    }
    const std::uint64_t lowCount = nearestRank(pacedPasses, 10);
    std::uint64_t longestTaken = 0;
    double longestSum = 0;
    for (auto entry = paced.rbegin(); entry != paced.rend() && longestTaken < lowCount; ++entry) {
      const std::uint64_t take = std::min(entry->count, lowCount - longestTaken);
      longestTaken += take;
      longestSum += static_cast<double>(take) * static_cast<double>(standing(*entry, binned));
    }
    if (longestSum > 0) {
      figures.low1Percent = 1e6 * static_cast<double>(lowCount) / longestSum;
    }
    if (stretch.changes > 0) {
      figures.jitter = stretch.changeSum / static_cast<double>(stretch.changes);
    }
    if (lateFrom) {
      figures.late = reaching(paced, {}, binned, *lateFrom).count;
    }
    if (skippedFrom) {
      figures.skipped =
          reaching(tallyWithout(stretch.vblank, stretch.heldUpVblank), {}, binned, *skippedFrom)
              .count;
    }
    figures.repeated = stretch.repeats;
    found.push_back(figures);
  }
  return found;
}

}  // namespace analysis
