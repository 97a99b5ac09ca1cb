#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

// Statistics of whole-microsecond figures in memory that stays bounded whatever the log. The
// figures of a log take few distinct values, so each value is counted: percentiles are exact.
// Only where the values outside the common range are too many to count one by one are those
// counted in narrow bins instead, and the figures they give are then approximate.
namespace analysis {

struct ValueCounts {
  // Counts of the values in [0, dense.size()), the common case, in blocks so that a rank is
  // found without walking every value.
  std::vector<std::uint64_t> dense;
  std::vector<std::uint64_t> blockTotals;
  // Values below 0 or too large for `dense`: counted one by one while there are at most
  // `outsideLimit` of them, in log-linear bins (`binned`) from then on.
  std::map<std::int64_t, std::uint64_t> outside;
  std::vector<std::uint64_t> binned;
  std::vector<std::uint64_t> binBlockTotals;  // of `binned`, in blocks of `countBlock`
  std::uint64_t total = 0;
  std::int64_t lowest = 0;  // the least and greatest value seen, exact in every case
  std::int64_t highest = 0;
};

inline constexpr std::size_t countBlock = 1024;
// 2^18 us is a quarter of a second: longer values are stalls, few and far between.
inline constexpr std::int64_t denseLimit = std::int64_t{1} << 18;
// Distinct values outside the common range counted one by one, at most: a few MiB a figure. An
// ordinary log has a few dozen.
inline constexpr std::size_t outsideLimit = std::size_t{1} << 16;
// A bin's width is at most this part of the values in it (2^-10), so the value that stands for
// a bin, its middle, is within half of that of any value in it.
inline constexpr double binnedRelativeWidth = 1.0 / 1024;

void addValue(ValueCounts& counts, std::int64_t value);

// Whether every figure below is exact; otherwise those of values outside [0, denseLimit) are
// within binnedRelativeWidth / 2 of their true value.
inline bool isExact(const ValueCounts& counts) { return counts.binned.empty(); }

// The 1-based rank of the nearest-rank percentile of `total` values: ceil(total * permille /
// 1000), at least 1, without overflow for any total.
std::uint64_t nearestRank(std::uint64_t total, unsigned permille);

// The value of the given 1-based rank in ascending order; `rank` must be in [1, total].
std::int64_t valueAtRank(const ValueCounts& counts, std::uint64_t rank);

// The nearest-rank percentile: the smallest value that at least `permille` / 1000 of all values
// are at or below. `permille` is in [1, 1000]; `counts` must not be empty.
std::int64_t percentile(const ValueCounts& counts, unsigned permille);

// How many values are at or above `threshold`.
std::uint64_t countAtLeast(const ValueCounts& counts, std::int64_t threshold);

// The value that stands for a bin of `binned`.
std::int64_t binValue(std::size_t bin);

// Calls `visit(value, count)` for each value seen, in ascending order; a bin is visited as the
// value that stands for it.
template <typename Visit>
void forEachValue(const ValueCounts& counts, Visit&& visit) {
  const std::size_t firstPositiveBin = counts.binned.size() / 2;
  auto above = counts.outside.begin();
  for (; above != counts.outside.end() && above->first < 0; ++above) {
    visit(above->first, above->second);
  }
  for (std::size_t bin = 0; bin < firstPositiveBin; ++bin) {
    if (counts.binned[bin] != 0) {
      visit(binValue(bin), counts.binned[bin]);
    }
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
  for (std::size_t bin = firstPositiveBin; bin < counts.binned.size(); ++bin) {
    if (counts.binned[bin] != 0) {
      visit(binValue(bin), counts.binned[bin]);
    }
  }
}

// The sum of the `k` largest values, as a double; `k` is at most `total`.
double sumOfLargest(const ValueCounts& counts, std::uint64_t k);

struct Moments {
  double mean = 0;
  double standardDeviation = 0;  // of the values themselves (population), not of a sample
};
Moments moments(const ValueCounts& counts);

}  // namespace analysis
