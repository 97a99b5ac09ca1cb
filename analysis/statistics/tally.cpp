#include "analysis/statistics/tally.h"

#include <algorithm>
#include <bit>

#include "analysis/numerics/checked_math.h"
#include "analysis/statistics/value_counts.h"

namespace analysis {

std::size_t tallyPlaceOf(Tally& tally, std::int64_t value, bool& added) {
  // A lower bound found without a branch on the values: a pass's interval falls anywhere among
  // a few hundred values, where each branch of a binary search would be guessed wrong half the
  // time.
  std::size_t at = 0;
  if (!tally.empty()) {
    const Tallied* entries = tally.data();
    std::size_t left = tally.size();
    while (left > 1) {
      const std::size_t half = left / 2;
      at = entries[at + half - 1].value < value ? at + half : at;
      left -= half;
    }
    at += entries[at].value < value ? 1 : 0;
  }
  added = at == tally.size() || tally[at].value != value;
  if (added) {
    tally.insert(tally.begin() + static_cast<std::ptrdiff_t>(at), {value, 1});
  } else {
    ++tally[at].count;
  }
  return at;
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

Tally mergedTallies(const Tally& a, const Tally& b) {
  Tally merged;
  merged.reserve(a.size() + b.size());
  auto x = a.begin();
  auto y = b.begin();
  while (x != a.end() || y != b.end()) {
    if (y == b.end() || (x != a.end() && x->value < y->value)) {
      merged.push_back(*x++);
    } else if (x == a.end() || y->value < x->value) {
      merged.push_back(*y++);
    } else {
      merged.push_back({x->value, x->count + y->count});
      ++x;
      ++y;
    }
  }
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

std::int64_t coarsened(std::int64_t value) {
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude < 128) {
    return value;
  }
  const int cleared = static_cast<int>(std::bit_width(magnitude)) - 8;
  const std::uint64_t kept = magnitude >> cleared << cleared;
  return value < 0 ? static_cast<std::int64_t>(0 - kept) : static_cast<std::int64_t>(kept);
}

std::int64_t binWidth(std::int64_t value) {
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return magnitude < 128 ? 1 : std::int64_t{1} << (static_cast<int>(std::bit_width(magnitude)) - 8);
}

constexpr std::int64_t adjustmentBinFloor = 8;

std::int64_t adjustmentBin(std::int64_t value) {
  if (binWidth(value) >= adjustmentBinFloor) {
    return coarsened(value);
  }
  // Down to the multiple of the floor at or below, negative values too.
  const std::int64_t remainder = value % adjustmentBinFloor;
  return value - (remainder < 0 ? remainder + adjustmentBinFloor : remainder);
}

std::int64_t adjustmentBinWidth(std::int64_t bin) {
  return std::max(binWidth(bin), adjustmentBinFloor);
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
