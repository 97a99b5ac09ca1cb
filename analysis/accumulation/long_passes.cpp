#include "analysis/accumulation/long_passes.h"

#include <bit>
#include <limits>

namespace analysis {
namespace {

// A pass's longer interval as an unsigned key in the same order, the least interval 0.
std::uint64_t sortKey(const PassPlace& pass) {
  return static_cast<std::uint64_t>(longerInterval(pass)) ^ (std::uint64_t{1} << 63);
}

std::int64_t intervalOf(std::uint64_t key) {
  return static_cast<std::int64_t>(key ^ (std::uint64_t{1} << 63));
}

// The bucket of `key` (at least `floorKey`): 0 where it is the floor, else one past the highest bit
// in which the two differ.
std::size_t bucketOf(const LongPasses& passes, std::uint64_t key) {
  return key == passes.floorKey ? 0
                                : static_cast<std::size_t>(std::bit_width(key ^ passes.floorKey));
}

// The buckets whose passes' keys the floor's and their low bits give.
constexpr std::size_t lowKeyBuckets = 16;

void putInBucket(LongPasses& passes, std::uint16_t slot, std::uint64_t key) {
  const std::size_t bucket = bucketOf(passes, key);
  passes.links[slot] = {passes.firstOf[bucket], static_cast<std::uint16_t>(key)};
  passes.firstOf[bucket] = slot;
}

void insert(LongPasses& passes, const PassPlace& pass) {
  std::uint16_t slot = passes.firstFree;
  if (slot == noSlot) {
    slot = static_cast<std::uint16_t>(passes.slots.size());
    passes.slots.push_back(pass);
    passes.links.emplace_back();
  } else {
    passes.firstFree = passes.links[slot].next;
    passes.slots[slot] = pass;
  }
  putInBucket(passes, slot, sortKey(pass));
  ++passes.keptCount;
}

// The key of the pass in `slot`, which is in `bucket`, not 0, from the floor `floorKey`.
std::uint64_t keyIn(const LongPasses& passes, std::uint64_t floorKey, std::size_t bucket,
                    std::uint16_t slot) {
  if (bucket > lowKeyBuckets) {
    return sortKey(passes.slots[slot]);
  }
  // Above bit bucket - 1 the key is the floor's; that bit and those below it are its own.
  const std::uint64_t ownBits = (std::uint64_t{1} << bucket) - 1;
  return (floorKey & ~ownBits) | (passes.links[slot].lowKey & ownBits);
}

// The first bucket holding any pass, once the floor's is empty; passes are kept.
std::size_t firstBucketHeld(const LongPasses& passes) {
  std::size_t bucket = 1;
  while (passes.firstOf[bucket] == noSlot) {
    ++bucket;
  }
  return bucket;
}

// The least key of the passes in `bucket`, not 0.
std::uint64_t leastKeyIn(const LongPasses& passes, std::size_t bucket) {
  std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
  for (std::uint16_t slot = passes.firstOf[bucket]; slot != noSlot;
       slot = passes.links[slot].next) {
    least = std::min(least, keyIn(passes, passes.floorKey, bucket, slot));
  }
  return least;
}

// Raises the floor to `key`, the least kept, found in `bucket`: that bucket's passes go to the
// buckets below it, its least to bucket 0.
void raiseFloor(LongPasses& passes, std::size_t bucket, std::uint64_t key) {
  const std::uint64_t floorBefore = passes.floorKey;
  passes.floorKey = key;
  std::uint16_t slot = passes.firstOf[bucket];
  passes.firstOf[bucket] = noSlot;
  while (slot != noSlot) {
    const std::uint16_t next = passes.links[slot].next;
    putInBucket(passes, slot, keyIn(passes, floorBefore, bucket, slot));
    slot = next;
  }
}

// Gives up every pass of the floor's interval, moving their slots to the free list.
void dropFloor(LongPasses& passes) {
  std::uint16_t slot = passes.firstOf[0];
  passes.firstOf[0] = noSlot;
  while (slot != noSlot) {
    const std::uint16_t next = passes.links[slot].next;
    passes.links[slot].next = passes.firstFree;
    passes.firstFree = slot;
    --passes.keptCount;
    slot = next;
  }
}

// Gives up every pass kept up to `lostUpTo`, in place: the passes left are moved to the first
// slots, and put in their buckets again from a floor of 0.
void keepLongerThanLost(LongPasses& passes) {
  std::vector<bool> free(passes.slots.size());
  for (std::uint16_t slot = passes.firstFree; slot != noSlot; slot = passes.links[slot].next) {
    free[slot] = true;
  }
  std::size_t kept = 0;
  for (std::size_t slot = 0; slot < passes.slots.size(); ++slot) {
    if (!free[slot] && longerInterval(passes.slots[slot]) > passes.lostUpTo) {
      passes.slots[kept++] = passes.slots[slot];
    }
  }
  passes.slots.resize(kept);
  passes.links.resize(kept);
  passes.firstOf = noBuckets();
  passes.firstFree = noSlot;
  passes.keptCount = kept;
  passes.floorKey = 0;
  for (std::size_t slot = 0; slot < kept; ++slot) {
    putInBucket(passes, static_cast<std::uint16_t>(slot), sortKey(passes.slots[slot]));
  }
}

template <typename Visit>
void forEachKept(const LongPasses& passes, Visit&& visit) {
  for (const std::uint16_t first : passes.firstOf) {
    for (std::uint16_t slot = first; slot != noSlot; slot = passes.links[slot].next) {
      visit(passes.slots[slot]);
    }
  }
}

}  // namespace

PassPlace shifted(const PassPlace& pass, const PlaceShift& shift) {
  PassPlace moved = pass;
  moved.where.line += shift.lineOffset;
  moved.ordinal += shift.passes;
  if (pass.run == 0) {
    // In the run under way before: its time goes on from where that run had come.
    moved.startMicroseconds = saturatingAdd(pass.startMicroseconds, shift.runMicroseconds);
  }
  moved.run += shift.runs;
  return moved;
}

void keepLongPass(LongPasses& passes, const PassPlace& pass) {
  const std::uint64_t key = sortKey(pass);
  if (passes.keptCount == longPassLimit) {
    // One more would pass the budget: the shortest, this one among them, give way first, so
    // that the passes never take more room than the budget's.
    passes.lostAny = true;
    const std::size_t bucket = passes.firstOf[0] != noSlot ? 0 : firstBucketHeld(passes);
    const std::uint64_t shortest = bucket == 0 ? passes.floorKey : leastKeyIn(passes, bucket);
    passes.lostUpTo = intervalOf(std::min(shortest, key));
    if (shortest <= key) {
      if (bucket != 0) {
        raiseFloor(passes, bucket, shortest);
      }
      dropFloor(passes);
    }
    if (key <= shortest) {
      return;
    }
  }
  insert(passes, pass);
}

std::vector<PassPlace> keptPasses(const LongPasses& passes) {
  std::vector<PassPlace> kept;
  kept.reserve(passes.keptCount);
  forEachKept(passes, [&](const PassPlace& pass) { kept.push_back(pass); });
  return kept;
}

void addLongPasses(LongPasses& passes, const LongPasses& later, const PlaceShift& shift) {
  if (later.lostAny) {
    // Every pass up to later's lost interval is given up here too, as it would have been in turn.
    passes.lostUpTo = passes.lostAny ? std::max(passes.lostUpTo, later.lostUpTo) : later.lostUpTo;
    passes.lostAny = true;
    keepLongerThanLost(passes);
  }
  forEachKept(later, [&](const PassPlace& pass) {
    if (keepsLongPass(passes, longerInterval(pass))) {
      keepLongPass(passes, shifted(pass, shift));
    }
  });
}

std::optional<std::vector<PassPlace>> longPassesFrom(const LongPasses& passes,
                                                     std::int64_t threshold) {
  if (passes.lostAny && threshold <= passes.lostUpTo) {
    return std::nullopt;
  }
  std::vector<PassPlace> from;
  forEachKept(passes, [&](const PassPlace& pass) {
    if (longerInterval(pass) >= threshold) {
      from.push_back(pass);
    }
  });
  std::sort(from.begin(), from.end(),
            [](const PassPlace& a, const PassPlace& b) { return a.ordinal < b.ordinal; });
  return from;
}

void keepWorst(WorstPasses& worst, const PassPlace& pass) {
  // After every pass before it of at least its flush interval.
  const auto at =
      std::upper_bound(worst.longest.begin(), worst.longest.end(), pass,
                       [](const PassPlace& a, const PassPlace& b) { return a.flush > b.flush; });
  worst.longest.insert(at, pass);
  worst.longest.resize(std::min(worst.longest.size(), worstPasses));
}

void addWorstPasses(WorstPasses& worst, const WorstPasses& later, const PlaceShift& shift) {
  for (const PassPlace& pass : later.longest) {
    if (isAmongWorst(worst, pass.flush)) {
      keepWorst(worst, shifted(pass, shift));
    }
  }
}

}  // namespace analysis
