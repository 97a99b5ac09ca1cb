#include "analysis/accumulation/stretches.h"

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
      into.microseconds = saturatingAdd(into.microseconds, stretch.microseconds);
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
      saturatingAdd(stretch.microseconds, std::max<std::int64_t>(figures.flushInterval, 0));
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
