#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Exact statistics of whole-microsecond figures. The figures of a log take few distinct values,
// so counting each value gives exact percentiles in memory that does not grow with the log.
namespace analysis {

struct ValueCounts {
  // Counts of the values in [0, dense.size()), the common case, in blocks so that a rank is
  // found without walking every value.
  std::vector<std::uint64_t> dense;
  std::vector<std::uint64_t> blockTotals;
  // Values below 0 or too large for `dense`.
  std::map<std::int64_t, std::uint64_t> outside;
  std::uint64_t total = 0;
};

inline constexpr std::size_t countBlock = 1024;
// 2^18 us is a quarter of a second: longer values are stalls, few and far between.
inline constexpr std::int64_t denseLimit = std::int64_t{1} << 18;

// Counts `value` once and returns how often it has now been seen.
std::uint64_t addValue(ValueCounts& counts, std::int64_t value);

// The value of the given 1-based rank in ascending order; `rank` must be in [1, total].
std::int64_t valueAtRank(const ValueCounts& counts, std::uint64_t rank);

// The nearest-rank percentile: the smallest value that at least `permille` / 1000 of all values
// are at or below. `permille` is in [1, 1000]; `counts` must not be empty.
std::int64_t percentile(const ValueCounts& counts, unsigned permille);

// How many values are at or above `threshold`.
std::uint64_t countAtLeast(const ValueCounts& counts, std::int64_t threshold);

// Calls `visit(value, count)` for each value seen, in ascending order.
template <typename Visit>
void forEachValue(const ValueCounts& counts, Visit&& visit) {
  auto above = counts.outside.begin();
  for (; above != counts.outside.end() && above->first < 0; ++above) {
    visit(above->first, above->second);
  }
  for (std::size_t block = 0; block < counts.blockTotals.size(); ++block) {
    if (counts.blockTotals[block] == 0) {
      continue;
    }
    for (std::size_t i = block * countBlock; i < (block + 1) * countBlock; ++i) {
      if (counts.dense[i] != 0) {
        visit(static_cast<std::int64_t>(i), counts.dense[i]);
      }
    }
  }
  for (; above != counts.outside.end(); ++above) {
    visit(above->first, above->second);
  }
}

struct Moments {
  double mean = 0;
  double standardDeviation = 0;  // of the values themselves (population), not of a sample
};
Moments moments(const ValueCounts& counts);

}  // namespace analysis
