#pragma once

#include <algorithm>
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
struct LongPasses {
  std::vector<PassPlace> kept;  // a heap, the shortest on top
  bool lostAny = false;
  std::int64_t lostUpTo = 0;  // the longest interval given up, where `lostAny`
};
inline constexpr std::size_t longPassLimit = std::size_t{1} << 14;

inline bool keepsLongPass(const LongPasses& passes, std::int64_t longer) {
  return !passes.lostAny || longer > passes.lostUpTo;
}
void keepLongPass(LongPasses& passes, const PassPlace& pass);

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
