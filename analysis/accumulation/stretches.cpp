#include "analysis/accumulation/stretches.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace analysis {
namespace {

// Moves the last stretch's pending values into its tallies.
void settle(Stretches& stretches) {
  if (stretches.list.empty()) {
    return;
  }
  IntervalTallies& tallies = stretches.list.back().tallies;
  stretches.entries += settleWindow(stretches.pendingFlush, tallies.flush) +
                       settleWindow(stretches.pendingVblank, tallies.vblank);
}

void countEntries(Stretches& stretches) {
  stretches.entries = 0;
  for (const Stretch& stretch : stretches.list) {
    stretches.entries += entriesOf(stretch.tallies);
  }
}

// What counts the intervals of `stretch` evened out, each as the bin it falls in where `binned`.
// They are not held to the budget of entries: those evened from are among the stretch's vsync
// intervals, and there are as many evened to, so they at most double what its vsync intervals take.
auto evenedInto(Stretch& stretch, bool binned) {
  return [&stretch, binned](std::int64_t read, std::int64_t counted) {
    if (read != counted) {
      addToTally(stretch.evenedFrom, binned ? coarsened(read) : read);
      addToTally(stretch.evenedTo, binned ? coarsened(counted) : counted);
    }
  };
}

// Whether a new stretch is past the budget, and its passes to be left out.
bool pastBudget(const Stretches& stretches) {
  return stretches.list.size() >= stretchLimit ||
         (stretches.entries > stretchEntryLimit && stretches.binned);
}

// Adds `from`, of the same run and index and whose passes came right after those of `into`, to
// `into`; both binned where `binned`.
void mergeInto(Stretch& into, const Stretch& from, bool binned) {
  into.passes += from.passes;
  into.microseconds = saturatingAdd(into.microseconds, from.microseconds);
  into.tallies = mergedIntervals(into.tallies, from.tallies);
  into.evenedFrom = mergedTallies(into.evenedFrom, from.evenedFrom);
  into.evenedTo = mergedTallies(into.evenedTo, from.evenedTo);
  addEvenedBlanks(into.evenedBlanks, from.evenedBlanks, evenedInto(into, binned));
  into.repeats += from.repeats;
  into.changes += from.changes;
  into.changeSum += from.changeSum;
}

void binStretch(Stretch& stretch) {
  stretch.tallies = binnedIntervals(stretch.tallies);
  stretch.evenedFrom = binnedTally(stretch.evenedFrom);
  stretch.evenedTo = binnedTally(stretch.evenedTo);
}

void binAll(Stretches& stretches) {
  settle(stretches);
  stretches.binned = true;
  for (Stretch& each : stretches.list) {
    binStretch(each);
  }
  countEntries(stretches);
}

// The current run's stretches merged in pairs, each from then on twice as long.
void lengthen(Stretches& stretches) {
  settle(stretches);
  std::vector<Stretch> merged(
      stretches.list.begin(),
      stretches.list.begin() + static_cast<std::ptrdiff_t>(stretches.runFirst));
  for (std::size_t i = stretches.runFirst; i < stretches.list.size(); ++i) {
    Stretch stretch = stretches.list[i];
    stretch.index /= 2;
    stretch.lengthMicroseconds *= 2;
    if (merged.size() > stretches.runFirst && merged.back().index == stretch.index) {
      mergeInto(merged.back(), stretch, stretches.binned);
    } else {
      merged.push_back(std::move(stretch));
    }
  }
  stretches.list = std::move(merged);
  ++stretches.doublings;
  countEntries(stretches);
}

}  // namespace

Tally refreshIntervalsOf(const Stretch& stretch) {
  Tally paced = tallyWithout(stretch.tallies.vblank, stretch.tallies.heldUpVblank);
  if (stretch.evenedFrom.empty()) {
    return paced;
  }
  // Each value as read and evened out is in `paced` or among those it was evened to.
  return tallyWithout(mergedTallies(paced, stretch.evenedTo), stretch.evenedFrom);
}

void addToStretches(Stretches& stretches, const timing::PassFigures& figures, LineRef where,
                    RunStart start, std::int64_t runBefore, bool partStarts,
                    std::optional<std::int64_t> heldUp) {
  const bool runStarts = start != RunStart::no || partStarts;
  if (runStarts || stretches.run == 0) {
    stretches.firstRunContinues = stretches.run == 0 ? !runStarts : stretches.firstRunContinues;
    ++stretches.run;
    stretches.runFirst = stretches.list.size();
    stretches.doublings = 0;
    if (runStarts) {
      stretches.lastFlush.reset();
    }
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
    settle(stretches);
    if (pastBudget(stretches)) {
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
  if (heldUp) [[unlikely]] {
    stretches.entries += tallyIntervals(stretch.tallies, stretches.places, figures.flushInterval,
                                        figures.vblankInterval, heldUp, stretches.binned);
  } else {
    const bool binned = stretches.binned;
    stretches.entries +=
        countInWindow(stretches.pendingFlush, stretch.tallies.flush,
                      binned ? coarsened(figures.flushInterval) : figures.flushInterval) +
        countInWindow(stretches.pendingVblank, stretch.tallies.vblank,
                      binned ? coarsened(figures.vblankInterval) : figures.vblankInterval);
  }
  if (heldUp || figures.vblankInterval <= 0) {
    breakEvened(stretch.evenedBlanks);
  } else {
    addPacedBlank(stretch.evenedBlanks, figures.vblankInterval,
                  evenedInto(stretch, stretches.binned));
  }
  stretch.repeats += figures.vblankInterval == 0 ? 1 : 0;
  if (stretches.lastFlush) {
    ++stretch.changes;
    stretch.changeSum += std::abs(static_cast<double>(figures.flushInterval) -
                                  static_cast<double>(*stretches.lastFlush));
  }
  stretches.lastFlush = figures.flushInterval;
  if (stretches.entries > stretchEntryLimit && !stretches.binned) {
    binAll(stretches);
  }
}

void addStretches(Stretches& stretches, Stretches later) {
  settle(stretches);
  settle(later);
  if (later.run == 0) {
    stretches.leftOut += later.leftOut;
    return;
  }
  if (later.binned && !stretches.binned) {
    binAll(stretches);
  } else if (stretches.binned && !later.binned) {
    binAll(later);
  }
  // A new stretch comes under the same budget as in addToStretches: past it, it is left out, as
  // are all after it.
  // Once binned, so is each stretch taken in.
  const auto take = [&stretches](Stretch& stretch) {
    if (pastBudget(stretches)) {
      stretches.leftOut += stretch.passes;
      return;
    }
    if (stretches.binned) {
      binStretch(stretch);
    }
    stretches.entries += entriesOf(stretch.tallies);
    stretches.list.push_back(std::move(stretch));
    if (stretches.entries > stretchEntryLimit && !stretches.binned) {
      binAll(stretches);
    }
  };
  const bool shared = later.firstRunContinues && stretches.run > 0;
  const std::uint64_t runOffset = stretches.run - (shared ? 1 : 0);
  // Where `later` goes on in the current run, its stretches of that run are made as long as
  // these, or these as long as its, and then follow them.
  std::size_t rest = 0;
  if (shared) {
    Stretches head;
    head.lengthMicroseconds = later.lengthMicroseconds;
    head.run = 1;
    while (rest < later.list.size() && later.list[rest].run == 1) {
      head.list.push_back(std::move(later.list[rest++]));
    }
    head.doublings = later.run == 1 ? later.doublings : 0;
    if (later.run > 1 && !head.list.empty()) {
      while ((later.lengthMicroseconds << head.doublings) < head.list.front().lengthMicroseconds) {
        ++head.doublings;
      }
    }
    while (stretches.doublings < head.doublings) {
      lengthen(stretches);
    }
    while (head.doublings < stretches.doublings) {
      lengthen(head);
    }
    for (Stretch& stretch : head.list) {
      // As in addToStretches, a clock that went back leaves its passes in the last stretch.
      if (stretches.list.size() > stretches.runFirst &&
          stretches.list.back().index >= stretch.index) {
        if (stretches.binned) {
          binStretch(stretch);
        }
        mergeInto(stretches.list.back(), stretch, stretches.binned);
        countEntries(stretches);
      } else {
        stretch.run = stretches.run;
        take(stretch);
      }
    }
    if (later.run == 1) {
      later.doublings = stretches.doublings;
    }
  }
  const bool runStarts = later.run > 1 || !shared;
  for (; rest < later.list.size(); ++rest) {
    if (runStarts && rest == later.runFirst) {
      stretches.runFirst = stretches.list.size();
    }
    later.list[rest].run += runOffset;
    take(later.list[rest]);
  }
  if (runStarts && later.runFirst >= later.list.size()) {
    stretches.runFirst = stretches.list.size();
  }
  stretches.run = runOffset + later.run;
  stretches.doublings = later.doublings;
  stretches.lastFlush = later.lastFlush;
  stretches.leftOut += later.leftOut;
  countEntries(stretches);
}

std::optional<std::size_t> stretchOf(const Stretches& stretches, const PassPlace& pass) {
  const auto byRun = [](const Stretch& stretch, std::uint64_t run) { return stretch.run < run; };
  const auto first =
      std::lower_bound(stretches.list.begin(), stretches.list.end(), pass.run, byRun);
  if (first == stretches.list.end() || first->run != pass.run) {
    return std::nullopt;
  }
  const auto end = std::lower_bound(first, stretches.list.end(), pass.run + 1, byRun);
  const std::int64_t length = first->lengthMicroseconds;
  const std::int64_t index =
      length > 0 ? std::max<std::int64_t>(pass.startMicroseconds, 0) / length : 0;
  // The last of its run's stretches that began by then: a clock that went back leaves its passes
  // in the stretch they came to.
  const auto after =
      std::upper_bound(first, end, index,
                       [](std::int64_t at, const Stretch& stretch) { return at < stretch.index; });
  return static_cast<std::size_t>((after == first ? first : after - 1) - stretches.list.begin());
}

Stretch settledStretch(const Stretches& stretches, std::size_t i) {
  Stretch stretch = stretches.list[i];
  if (i + 1 == stretches.list.size()) {
    stretch.tallies.flush = settledTally(stretch.tallies.flush, stretches.pendingFlush);
    stretch.tallies.vblank = settledTally(stretch.tallies.vblank, stretches.pendingVblank);
  }
  return stretch;
}

}  // namespace analysis
