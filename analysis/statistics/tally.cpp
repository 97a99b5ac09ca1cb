#include "analysis/statistics/tally.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <type_traits>
#include <utility>

#include "analysis/numerics/checked_math.h"
#include "analysis/statistics/value_counts.h"

namespace analysis {

namespace {

// The first of the entries [from, from + count) that holds `value` or more, or their end: found
// without a branch on the values, since a pass's interval falls anywhere among a few hundred
// values, where each branch of a binary search would be guessed wrong half the time.
std::size_t lowerBound(const Tally& tally, std::int64_t value, std::size_t from,
                       std::size_t count) {
  if (count == 0) {
    return from;
  }
  const Tallied* entries = tally.data();
  std::size_t at = from;
  std::size_t left = count;
  while (left > 1) {
    const std::size_t half = left / 2;
    at = entries[at + half - 1].value < value ? at + half : at;
    left -= half;
  }
  return at + (entries[at].value < value ? 1 : 0);
}

// Counts `value` at `at`, its lower bound in `tally`.
std::size_t countAt(Tally& tally, std::int64_t value, std::size_t at, bool& added) {
  added = at == tally.size() || tally[at].value != value;
  if (added) {
    tally.insert(tally.begin() + static_cast<std::ptrdiff_t>(at), {value, 1});
  } else {
    ++tally[at].count;
  }
  return at;
}

}  // namespace

std::size_t tallyPlaceOf(Tally& tally, std::int64_t value, bool& added) {
  return countAt(tally, value, lowerBound(tally, value, 0, tally.size()), added);
}

std::size_t tallyPlaceAfter(Tally& tally, std::int64_t value, std::size_t from, bool& added) {
  // The entries below it lie before `from`, and from + step - 1 ends the first step whose last
  // entry holds `value` or more.
  std::size_t step = 1;
  while (from + step - 1 < tally.size() && tally[from + step - 1].value < value) {
    from += step;
    step *= 2;
  }
  return countAt(tally, value, lowerBound(tally, value, from, std::min(step, tally.size() - from)),
                 added);
}

bool settleSlot(Tally& tally, Tallied& slot) {
  bool added = false;
  const std::size_t at = tallyPlaceOf(tally, slot.value, added);
  tally[at].count += slot.count - 1;
  slot = {};
  return added;
}

namespace {

// The values `pending` holds, ascending; their slots freed where `freed`.
template <typename Pending>
Tally pendingTally(Pending& pending, bool freed) {
  Tally held;
  for (std::size_t word = 0; word < pending.taken.size(); ++word) {
    for (std::uint64_t bits = pending.taken[word]; bits != 0; bits &= bits - 1) {
      auto& slot = pending.at[word * 64 + static_cast<std::size_t>(std::countr_zero(bits))];
      if (slot.count != 0) {
        held.push_back(slot);
      }
      if constexpr (!std::is_const_v<Pending>) {
        if (freed) {
          slot = {};
        }
      }
    }
  }
  std::sort(held.begin(), held.end(),
            [](const Tallied& a, const Tallied& b) { return a.value < b.value; });
  return held;
}

}  // namespace

std::size_t settlePending(PendingCounts& pending, Tally& tally) {
  const std::size_t before = tally.size();
  Tally held = pendingTally(pending, true);
  pending.taken = {};
  if (tally.empty()) {
    tally = std::move(held);
  } else if (!held.empty()) {
    tally = mergedTallies(tally, held);
  }
  return tally.size() - before;
}

Tally settledTally(const Tally& tally, const PendingCounts& pending) {
  return mergedTallies(tally, pendingTally(pending, false));
}

std::size_t countOutsideWindow(CountWindow& window, Tally& tally, std::int64_t value) {
  if (!window.placed) {
    // About the first value, with room either way, and its last count at most the largest value:
    // a window that ran past it would hold the least values too, counted as the largest.
    constexpr auto width = static_cast<std::int64_t>(CountWindow::width);
    window.base = std::min(saturatingAdd(value, -width / 2),
                           std::numeric_limits<std::int64_t>::max() - (width - 1));
    window.placed = true;
    return countInWindow(window, tally, value);
  }
  return addToTally(tally, value) ? 1U : 0U;
}

namespace {

// The values `window` holds, ascending.
Tally windowTally(const CountWindow& window) {
  Tally held;
  if (window.lowest > window.highest) {
    return held;
  }
  const std::size_t highest = std::min(window.highest, CountWindow::width - 1);
  // Each count is written where the next entry goes, which moves on only past a count held: no
  // branch on the counts, whose order no processor could foresee.
  held.resize(highest - window.lowest + 1);
  std::size_t entries = 0;
  for (std::size_t at = window.lowest; at <= highest; ++at) {
    held[entries] = {saturatingAdd(window.base, static_cast<std::int64_t>(at)), window.counts[at]};
    entries += window.counts[at] != 0 ? 1U : 0U;
  }
  held.resize(entries);
  held.shrink_to_fit();
  return held;
}

}  // namespace

std::size_t settleWindow(CountWindow& window, Tally& tally) {
  const std::size_t before = tally.size();
  if (window.lowest <= window.highest) {
    Tally held = windowTally(window);
    tally = tally.empty() ? std::move(held) : mergedTallies(tally, held);
    std::fill(window.counts.begin() + static_cast<std::ptrdiff_t>(window.lowest),
              window.counts.begin() + static_cast<std::ptrdiff_t>(window.highest) + 1, 0);
  }
  window.lowest = CountWindow::width;
  window.highest = 0;
  window.placed = false;
  return tally.size() - before;
}

Tally settledTally(const Tally& tally, const CountWindow& window) {
  return window.lowest <= window.highest ? mergedTallies(tally, windowTally(window)) : tally;
}

Tally binnedTally(const Tally& tally) {
  Tally binned;
  for (const Tallied& entry : tally) {
    const std::int64_t bin = coarsened(entry.value);
    if (!binned.empty() && binned.back().value == bin) {
      binned.back().count += entry.count;
    } else {
      binned.push_back({bin, entry.count});
    }
  }
  return binned;
}

void mergeTallies(const Tally& a, const Tally& b, Tally& merged) {
  merged.resize(a.size() + b.size());
  const Tallied* x = a.data();
  const Tallied* y = b.data();
  const Tallied* const xEnd = x + a.size();
  const Tallied* const yEnd = y + b.size();
  Tallied* out = merged.data();
  // The lower value is taken, or both where they are equal, choosing without a branch: which
  // of two tallies holds the next value follows no pattern a processor could foresee.
  while (x != xEnd && y != yEnd) {
    const std::uint64_t fromA = x->value <= y->value ? 1U : 0U;
    const std::uint64_t fromB = y->value <= x->value ? 1U : 0U;
    *out++ = {std::min(x->value, y->value), (x->count & (0 - fromA)) + (y->count & (0 - fromB))};
    x += fromA;
    y += fromB;
  }
  out = std::copy(x, xEnd, out);
  out = std::copy(y, yEnd, out);
  merged.resize(static_cast<std::size_t>(out - merged.data()));
}

Tally mergedTallies(const Tally& a, const Tally& b) {
  Tally merged;
  mergeTallies(a, b, merged);
  merged.shrink_to_fit();
  return merged;
}

Tally tallyWithout(const Tally& tally, const Tally& part) {
  Tally rest;
  rest.reserve(tally.size());
  auto taken = part.begin();
  for (const Tallied& entry : tally) {
    while (taken != part.end() && taken->value < entry.value) {
      ++taken;
    }
    const std::uint64_t less =
        taken != part.end() && taken->value == entry.value ? taken->count : 0;
    if (entry.count > less) {
      rest.push_back({entry.value, entry.count - less});
    }
  }
  return rest;
}

std::size_t tallyHeldUp(IntervalTallies& tallies, std::int64_t flush, std::int64_t vblank,
                        std::int64_t wait, bool binned) {
  const auto kept = [binned](std::int64_t value) { return binned ? coarsened(value) : value; };
  std::int64_t flushBeyond = lowestInt64;
  std::int64_t vblankBeyond = lowestInt64;
  checkedSubtract(flush, wait, flushBeyond);
  checkedSubtract(vblank, wait, vblankBeyond);
  return (addToTally(tallies.heldUpFlush, kept(flush)) ? 1U : 0U) +
         (addToTally(tallies.heldUpVblank, kept(vblank)) ? 1U : 0U) +
         (addToTally(tallies.heldUpFlushBeyondWait, kept(flushBeyond)) ? 1U : 0U) +
         (addToTally(tallies.heldUpVblankBeyondWait, kept(vblankBeyond)) ? 1U : 0U);
}

IntervalTallies mergedIntervals(const IntervalTallies& a, const IntervalTallies& b) {
  return {mergedTallies(a.flush, b.flush),
          mergedTallies(a.vblank, b.vblank),
          mergedTallies(a.heldUpFlush, b.heldUpFlush),
          mergedTallies(a.heldUpVblank, b.heldUpVblank),
          mergedTallies(a.heldUpFlushBeyondWait, b.heldUpFlushBeyondWait),
          mergedTallies(a.heldUpVblankBeyondWait, b.heldUpVblankBeyondWait)};
}

IntervalTallies binnedIntervals(const IntervalTallies& tallies) {
  return {binnedTally(tallies.flush),
          binnedTally(tallies.vblank),
          binnedTally(tallies.heldUpFlush),
          binnedTally(tallies.heldUpVblank),
          binnedTally(tallies.heldUpFlushBeyondWait),
          binnedTally(tallies.heldUpVblankBeyondWait)};
}

std::size_t entriesOf(const IntervalTallies& tallies) {
  return tallies.flush.size() + tallies.vblank.size() + tallies.heldUpFlush.size() +
         tallies.heldUpVblank.size() + tallies.heldUpFlushBeyondWait.size() +
         tallies.heldUpVblankBeyondWait.size();
}

std::optional<Tallied> tallyPercentile(const Tally& tally, std::uint64_t total, unsigned permille) {
  const std::uint64_t rank = nearestRank(total, permille);
  std::uint64_t seen = 0;
  for (const Tallied& entry : tally) {
    seen += entry.count;
    if (seen >= rank) {
      return entry;
    }
  }
  return std::nullopt;
}

}  // namespace analysis
