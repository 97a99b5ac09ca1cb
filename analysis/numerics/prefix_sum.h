#pragma once

#include <algorithm>
#include <cstdint>

#include "analysis/numerics/checked_math.h"

// A sum of 64-bit steps taken from a start not yet known: that of a piece of a file read apart
// from the lines before it, whose run's time, or reach, moves on by each of its flush intervals.
// Once the start is known, it tells what the sum from there comes to, and whether any step on
// the way would have left 64 bits.
namespace analysis {

struct PrefixSum {
  std::int64_t sum = 0;
  // The least and greatest the sum has been on the way, 0 included.
  std::int64_t least = 0;
  std::int64_t most = 0;
  bool overflowed = false;  // a step left 64 bits even from 0: no start helps
};

inline void addStep(PrefixSum& prefix, std::int64_t step) {
  if (prefix.overflowed || !checkedAdd(prefix.sum, step, prefix.sum)) {
    prefix.overflowed = true;
    return;
  }
  prefix.least = std::min(prefix.least, prefix.sum);
  prefix.most = std::max(prefix.most, prefix.sum);
}

// Whether, taken one at a time from `start`, no step would have left 64 bits: each sum on the
// way from start + least to start + most must fit.
inline bool fitsFrom(const PrefixSum& prefix, std::int64_t start) {
  std::int64_t bound = 0;
  return !prefix.overflowed && checkedAdd(start, prefix.least, bound) &&
         checkedAdd(start, prefix.most, bound);
}

// The sum from `start`, where it fits all the way; false where it does not.
inline bool sumFrom(const PrefixSum& prefix, std::int64_t start, std::int64_t& end) {
  return fitsFrom(prefix, start) && checkedAdd(start, prefix.sum, end);
}

}  // namespace analysis
