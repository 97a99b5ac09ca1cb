#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

// Arithmetic on 64-bit figures that cannot overflow: a log is outside input, and any figure the
// probe can print must add up without undefined behaviour. Each is either saturating, held at
// the limits, or checked, telling whether the result fits. Inline: several run on every line.
namespace analysis {

inline constexpr std::int64_t lowestInt64 = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int64_t highestInt64 = std::numeric_limits<std::int64_t>::max();
inline constexpr std::uint64_t highestUint64 = std::numeric_limits<std::uint64_t>::max();

// a + b into `result`, where it fits in 64 bits; else false, `result` untouched.
inline bool checkedAdd(std::int64_t a, std::int64_t b, std::int64_t& result) {
#if defined(__GNUC__) || defined(__clang__)
  // An add and a test of the overflow flag, where the compiler offers it.
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return false;
  }
  result = sum;
  return true;
#else
  if ((b > 0 && a > highestInt64 - b) || (b < 0 && a < lowestInt64 - b)) {
    return false;
  }
  result = a + b;
  return true;
#endif
}

// a - b into `result`, where it fits in 64 bits; else false, `result` untouched.
inline bool checkedSubtract(std::int64_t a, std::int64_t b, std::int64_t& result) {
  if ((b < 0 && a > highestInt64 + b) || (b > 0 && a < lowestInt64 + b)) {
    return false;
  }
  result = a - b;
  return true;
}

// a + b, held at the 64-bit limits.
inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  return checkedAdd(a, b, sum) ? sum : b > 0 ? highestInt64 : lowestInt64;
}

inline std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > highestUint64 - b ? highestUint64 : a + b;
}

inline std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > highestUint64 / b ? highestUint64 : a * b;
}

// `value` rounded toward zero to a whole int64, held at its limits, and NaN as 0: a figure worked
// out in floating point from 64-bit values may lie past them.
inline std::int64_t saturatingTruncate(double value) {
  if (value != value) {
    return 0;
  }
  // 2^63, the first double past the largest int64.
  constexpr double pastHighest = 9223372036854775808.0;
  if (value >= pastHighest) {
    return highestInt64;
  }
  return value <= -pastHighest ? lowestInt64 : static_cast<std::int64_t>(value);
}

// How far apart `a` and `b` are, |a - b|, held at the largest int64: the change of a flush
// interval from the one before, whatever the two.
inline std::int64_t saturatingDistance(std::int64_t a, std::int64_t b) {
  const std::uint64_t distance =
      a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
             : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return static_cast<std::int64_t>(std::min<std::uint64_t>(distance, highestInt64));
}

}  // namespace analysis
