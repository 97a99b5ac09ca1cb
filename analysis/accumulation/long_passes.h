#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/input/line_ref.h"
#include "analysis/input/report_line.h"
#include "analysis/numerics/checked_math.h"

// The passes of the longest intervals, each with its place in its run: the worst passes, and the
// passes of any threshold's late passes and skipped blanks, which make their episodes.
namespace analysis {

// A pass and where it was: its line, its run and its time in that run, and its place among the
// passes.
// A pass's stated wait where it was not held up: a note states none below 0.
inline constexpr std::int64_t notHeldUp = -1;

struct PassPlace {
  LineRef where;
  std::uint64_t ordinal = 0;           // among the report lines summed, counting from 0
  std::int64_t startMicroseconds = 0;  // the time in its run where the pass began
  std::int64_t flush = 0;              // its flush interval
  std::int64_t vblank = 0;             // its vsync interval
  // Its run, counting from 1 in the log; 0 in a summary of lines that begin in a run under way,
  // before any run starts there, until adding it to the lines before tells which run it is.
  std::uint64_t run = 0;
  // The wait its note stated, where it came right after the report was held up, else `notHeldUp`:
  // a whole number, not an optional, keeps a place to the 64 bytes the longest passes' heap moves.
  std::int64_t heldUpWait = notHeldUp;
};

inline std::optional<std::int64_t> heldUpWait(const PassPlace& pass) {
  return pass.heldUpWait == notHeldUp ? std::nullopt : std::optional(pass.heldUpWait);
}

inline std::int64_t endMicroseconds(const PassPlace& pass) {
  return saturatingAdd(pass.startMicroseconds, timeTaken(pass.flush));
}

// What places a later summary's passes after the lines before it: their line numbers, the
// passes and runs before, and the time the run under way had come to.
struct PlaceShift {
  std::uint64_t lineOffset = 0;
  std::uint64_t passes = 0;
  std::uint64_t runs = 0;
  std::int64_t runMicroseconds = 0;
};
PassPlace shifted(const PassPlace& pass, const PlaceShift& shift);

// The longer of a pass's two intervals: what a late pass or a skipped blank reaches a threshold
// by, the two thresholds being one where both are judged.
inline std::int64_t longerInterval(const PassPlace& pass) {
  return std::max(pass.flush, pass.vblank);
}

// Enough passes to name every late pass and skipped blank at or above any threshold, which the
// whole log's figures set only at its end. Past `longPassLimit` passes the shortest give way,
// every pass of their interval at once, and thresholds up to `lostUpTo` can no longer be
// answered; which passes are kept then does not hang on the order they came in, so a log read in
// pieces keeps the same ones.
//
// The passes sit in slots, each slot in one bucket of a radix heap over their longer intervals:
// bucket 0 holds the passes of the interval given up last (`floorKey`), bucket b those whose
// interval first differs from it in bit b - 1. A pass goes into its bucket without sifting, and
// the shortest kept, all of one interval, come to bucket 0 together, to be given up at once.
inline constexpr std::size_t longPassBuckets = 65;
inline constexpr std::uint16_t noSlot = 0xffff;
inline constexpr std::array<std::uint16_t, longPassBuckets> noBuckets() {
  std::array<std::uint16_t, longPassBuckets> buckets{};
  buckets.fill(noSlot);
  return buckets;
}
// A slot's place in its bucket or in the free list, and the low 16 bits of its pass's key, which
// with the floor's give the whole key in the buckets up to 16: finding the shortest then reads
// no pass.
struct SlotLink {
  std::uint16_t next = noSlot;
  std::uint16_t lowKey = 0;
};
struct LongPasses {
  std::vector<PassPlace> slots;  // a kept pass each, but those in the free list
  std::vector<SlotLink> links;   // each slot's
  std::array<std::uint16_t, longPassBuckets> firstOf = noBuckets();  // each bucket's first slot
  std::uint16_t firstFree = noSlot;
  std::size_t keptCount = 0;
  std::uint64_t floorKey = 0;  // a longer interval as an unsigned key, at most any kept pass's
  bool lostAny = false;
  std::int64_t lostUpTo = 0;  // the longest interval given up, where `lostAny`
};
inline constexpr std::size_t longPassLimit = std::size_t{1} << 14;
static_assert(longPassLimit < noSlot, "a slot's number fits 16 bits");

inline bool keepsLongPass(const LongPasses& passes, std::int64_t longer) {
  return !passes.lostAny || longer > passes.lostUpTo;
}
void keepLongPass(LongPasses& passes, const PassPlace& pass);

// The passes kept, in no order.
std::vector<PassPlace> keptPasses(const LongPasses& passes);

// Adds the passes of `later`, which came after those of `passes`, as if each had been noted.
void addLongPasses(LongPasses& passes, const LongPasses& later, const PlaceShift& shift);

// The passes whose longer interval is at or above `threshold`, in the order of the log; none
// where not all were kept.
std::optional<std::vector<PassPlace>> longPassesFrom(const LongPasses& passes,
                                                     std::int64_t threshold);

// How many passes are named as the worst of a log.
inline constexpr std::size_t worstPasses = 10;

// The `worstPasses` longest flush intervals, the longest first and the earliest first among
// equals, whatever the log: a steady one's are all of a value that `LongPasses` gives up.
struct WorstPasses {
  std::vector<PassPlace> longest;
};

inline bool isAmongWorst(const WorstPasses& worst, std::int64_t flush) {
  return worst.longest.size() < worstPasses || flush > worst.longest.back().flush;
}
void keepWorst(WorstPasses& worst, const PassPlace& pass);
void addWorstPasses(WorstPasses& worst, const WorstPasses& later, const PlaceShift& shift);

}  // namespace analysis
