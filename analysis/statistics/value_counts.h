#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

// Statistics of whole-microsecond figures in memory that stays bounded whatever the log. The
// figures of a log take few distinct values, so each value is counted: percentiles are exact.
// Only where the values outside the common range are too many to count one by one are those
// counted in narrow bins instead, and the figures they give are then approximate.
namespace analysis {

inline constexpr std::size_t countBlock = 1024;
// 2^18 us is a quarter of a second: longer values are stalls, few and far between.
inline constexpr std::int64_t denseLimit = std::int64_t{1} << 18;
// Distinct values outside the common range counted one by one, at most: a few MiB a figure. An
// ordinary log has a few dozen.
inline constexpr std::size_t outsideLimit = std::size_t{1} << 16;
// A bin's width is at most this part of the values in it (2^-10), so the value that stands for
// a bin, its middle, is within half of that of any value in it.
inline constexpr double binnedRelativeWidth = 1.0 / 1024;

// The counts of one figure. Every value added is in exactly one count, each block total is the
// sum of its block, and the least and greatest values are exact whatever is binned.
class ValueCounts {
 public:
  void add(std::int64_t value) {
    ++total_;
    // The common case, inline: a value in the dense range whose block is already there. A
    // negative value, taken as unsigned, is beyond it.
    const auto index = static_cast<std::uint64_t>(value);
    if (index < denseSize_) [[likely]] {
      ++dense_[static_cast<std::size_t>(index)];
      ++blockTotals_[static_cast<std::size_t>(index / countBlock)];
    } else {
      addRest(value);
    }
  }
  // Adds `value` `count` times.
  void add(std::int64_t value, std::uint64_t count);
  // Adds every value counted in `other`, as if each had been added here.
  void add(const ValueCounts& other);
  // Counts values from `limit` on one by one, as those beyond the common range: in less memory
  // where the values are varied, and more slowly where they are many there. Only while empty.
  void countDenseBelow(std::int64_t limit) { denseValues_ = std::min(limit, denseLimit); }
  // Empties the counts but keeps their room and their dense range: the next values counted here
  // then cost clearing only the blocks these took, not the room a fresh one takes.
  void clear();

  std::uint64_t total() const { return total_; }
  // The least and greatest value added; only where `total()` is above 0. Those counted inline are
  // found in their counts when asked, so that adding one compares it with nothing.
  std::int64_t lowest() const;
  std::int64_t highest() const;

  // Whether every figure is exact; otherwise those of values outside [0, denseLimit) are within
  // binnedRelativeWidth / 2 of their true value.
  bool isExact() const { return binned_.empty(); }
  // How many distinct values outside [0, denseLimit) are counted one by one.
  std::size_t outsideValues() const { return outside_.size(); }
  // About how much memory the counts take.
  std::size_t bytesHeld() const;

  // The value of the given 1-based rank in ascending order; `rank` must be in [1, total()].
  std::int64_t valueAtRank(std::uint64_t rank) const;
  // How many values are at or above `threshold`.
  std::uint64_t countAtLeast(std::int64_t threshold) const;

  // Calls `visit(value, count)` for each value seen, in ascending order; a bin is visited as the
  // value that stands for it.
  template <typename Visit>
  void forEachValue(Visit&& visit) const;

 private:
  // Adds a value that `add` does not count inline.
  void addRest(std::int64_t value);
  void addOutside(std::int64_t value, std::uint64_t count);
  void addBinned(std::int64_t value, std::uint64_t count);
  void addDense(std::size_t index, std::uint64_t count);
  // From here on the values outside the common range are binned, those counted so far too.
  void startBinning();
  // Grows the arrays to `blocks` blocks, and no further.
  void growDense(std::size_t blocks);

  // Counts of the values in [0, dense_.size()), the common case, in blocks so that a rank is
  // found without walking every value.
  std::vector<std::uint64_t> dense_;
  std::vector<std::uint64_t> blockTotals_;
  std::uint64_t denseSize_ = 0;            // dense_.size(), kept apart so that `add` reads one word
  std::int64_t denseValues_ = denseLimit;  // values below this may be counted in `dense_`
  // Values below 0 or too large for `dense_`: counted one by one while there are at most
  // `outsideLimit` of them, in log-linear bins (`binned_`) from then on.
  std::map<std::int64_t, std::uint64_t> outside_;
  std::vector<std::uint64_t> binned_;
  std::vector<std::uint64_t> binBlockTotals_;  // of `binned_`, in blocks of `countBlock`
  std::uint64_t total_ = 0;
  // The least and greatest of the values not counted inline, beyond every value while there are
  // none.
  std::int64_t lowest_ = std::numeric_limits<std::int64_t>::max();
  std::int64_t highest_ = std::numeric_limits<std::int64_t>::min();
};

// The 1-based rank of the nearest-rank percentile of `total` values: ceil(total * permille /
// 1000), at least 1, without overflow for any total.
std::uint64_t nearestRank(std::uint64_t total, unsigned permille);

// The nearest-rank percentile: the smallest value that at least `permille` / 1000 of all values
// are at or below. `permille` is in [1, 1000]; `counts` must not be empty.
std::int64_t percentile(const ValueCounts& counts, unsigned permille);

// The value that stands for a bin of the log-linear bins.
std::int64_t binValue(std::size_t bin);

template <typename Visit>
void ValueCounts::forEachValue(Visit&& visit) const {
  const std::size_t firstPositiveBin = binned_.size() / 2;
  auto above = outside_.begin();
  for (; above != outside_.end() && above->first < 0; ++above) {
    visit(above->first, above->second);
  }
  for (std::size_t bin = 0; bin < firstPositiveBin; ++bin) {
    if (binned_[bin] != 0) {
      visit(binValue(bin), binned_[bin]);
    }
  }
  for (std::size_t block = 0; block < blockTotals_.size(); ++block) {
    if (blockTotals_[block] == 0) {
      continue;
    }
    for (std::size_t i = block * countBlock; i < (block + 1) * countBlock; ++i) {
      if (dense_[i] != 0) {
        visit(static_cast<std::int64_t>(i), dense_[i]);
      }
    }
  }
  for (; above != outside_.end(); ++above) {
    visit(above->first, above->second);
  }
  for (std::size_t bin = firstPositiveBin; bin < binned_.size(); ++bin) {
    if (binned_[bin] != 0) {
      visit(binValue(bin), binned_[bin]);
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
