#include "analysis/statistics/value_counts.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

namespace analysis {
namespace {

// Log-linear bins over the magnitude of a value: magnitudes below 2^10 have a bin each; above,
// each power of two is cut into 2^10 bins of equal width. Negative values take the lower half
// of `binned`, in reverse, so that the order of the bins is the order of the values.
constexpr int subBinBits = 10;
constexpr std::uint64_t subBins = std::uint64_t{1} << subBinBits;
constexpr std::size_t magnitudeBins = (64 - subBinBits + 1) * subBins;

std::uint64_t magnitude(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  return value < 0 ? 0 - bits : bits;
}

int highestBit(std::uint64_t value) {
  int bit = 0;
  while (value >>= 1) {
    ++bit;
  }
  return bit;
}

std::size_t magnitudeBin(std::uint64_t size) {
  if (size < subBins) {
    return static_cast<std::size_t>(size);
  }
  const int exponent = highestBit(size);
  const std::uint64_t sub = (size >> (exponent - subBinBits)) & (subBins - 1);
  return static_cast<std::size_t>(subBins * static_cast<std::uint64_t>(exponent - subBinBits + 1) +
                                  sub);
}

std::size_t binOf(std::int64_t value) {
  const std::size_t bin = magnitudeBin(magnitude(value));
  return value < 0 ? magnitudeBins - 1 - bin : magnitudeBins + bin;
}

}  // namespace

std::int64_t binValue(std::size_t index) {
  const bool negative = index < magnitudeBins;
  const std::size_t bin = negative ? magnitudeBins - 1 - index : index - magnitudeBins;
  std::uint64_t middle = bin;
  if (bin >= subBins) {
    const int exponent = static_cast<int>(bin / subBins) + subBinBits - 1;
    const std::uint64_t width = std::uint64_t{1} << (exponent - subBinBits);
    const std::uint64_t low = (std::uint64_t{1} << exponent) | ((bin % subBins) * width);
    middle = low + width / 2;
  }
  // The top bins reach past what 64 bits hold; their values are at its edge.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  middle = std::min(middle, limit);
  return negative ? static_cast<std::int64_t>(0 - middle) : static_cast<std::int64_t>(middle);
}

void ValueCounts::addBinned(std::int64_t value, std::uint64_t count) {
  const std::size_t index = binOf(value);
  binned_[index] += count;
  binBlockTotals_[index / countBlock] += count;
}

void ValueCounts::addOutside(std::int64_t value, std::uint64_t count) {
  if (!binned_.empty()) {
    addBinned(value, count);
    return;
  }
  outside_[value] += count;
  if (outside_.size() > outsideLimit) {
    startBinning();
  }
}

void ValueCounts::startBinning() {
  binned_.assign(2 * magnitudeBins, 0);
  binBlockTotals_.assign(2 * magnitudeBins / countBlock, 0);
  for (const auto& [value, count] : outside_) {
    addBinned(value, count);
  }
  outside_.clear();
}

void ValueCounts::addDense(std::size_t index, std::uint64_t count) {
  if (index >= dense_.size()) {
    // Grow by whole blocks, at least doubling, so that a log costs few reallocations, but never
    // past the blocks that the values counted in arrays can take.
    const auto mostBlocks = static_cast<std::size_t>(denseValues_ - 1) / countBlock + 1;
    growDense(std::min(std::max(index / countBlock + 1, blockTotals_.size() * 2), mostBlocks));
  }
  blockTotals_[index / countBlock] += count;
  dense_[index] += count;
}

void ValueCounts::growDense(std::size_t blocks) {
  // Reserved first: a vector resized past its capacity may take up to twice what it was asked
  // for, which for the arrays of a figure of varied values is megabytes.
  dense_.reserve(blocks * countBlock);
  dense_.resize(blocks * countBlock);
  denseSize_ = dense_.size();
  blockTotals_.reserve(blocks);
  blockTotals_.resize(blocks);
}

void ValueCounts::addRest(std::int64_t value) {
  lowest_ = std::min(lowest_, value);
  highest_ = std::max(highest_, value);
  if (value < 0 || value >= denseValues_) {
    addOutside(value, 1);
  } else {
    addDense(static_cast<std::size_t>(value), 1);
  }
}

void ValueCounts::add(std::int64_t value, std::uint64_t count) {
  if (count == 0) {
    return;
  }
  total_ += count;
  lowest_ = std::min(lowest_, value);
  highest_ = std::max(highest_, value);
  if (value < 0 || value >= denseValues_) {
    addOutside(value, count);
  } else {
    addDense(static_cast<std::size_t>(value), count);
  }
}

void ValueCounts::add(const ValueCounts& other) {
  if (other.total_ == 0) {
    return;
  }
  lowest_ = total_ == 0 ? other.lowest_ : std::min(lowest_, other.lowest_);
  highest_ = total_ == 0 ? other.highest_ : std::max(highest_, other.highest_);
  total_ += other.total_;
  // Grown once to what both need: other's values counted one by one may be counted here in the
  // arrays, and growing for each in turn would hold the old arrays and the new for every step.
  std::size_t blocks = std::max(blockTotals_.size(), other.blockTotals_.size());
  const auto inDense = other.outside_.lower_bound(denseValues_);
  if (inDense != other.outside_.begin() && std::prev(inDense)->first >= 0) {
    blocks = std::max(blocks, static_cast<std::size_t>(std::prev(inDense)->first) / countBlock + 1);
  }
  if (blocks > blockTotals_.size()) {
    growDense(blocks);
  }
  for (std::size_t i = 0; i < other.dense_.size(); ++i) {
    dense_[i] += other.dense_[i];
  }
  for (std::size_t i = 0; i < other.blockTotals_.size(); ++i) {
    blockTotals_[i] += other.blockTotals_[i];
  }
  for (const auto& [value, count] : other.outside_) {
    if (value >= 0 && value < denseValues_) {
      addDense(static_cast<std::size_t>(value), count);
    } else {
      addOutside(value, count);
    }
  }
  if (!other.binned_.empty()) {
    if (binned_.empty()) {
      startBinning();
    }
    for (std::size_t i = 0; i < binned_.size(); ++i) {
      binned_[i] += other.binned_[i];
    }
    for (std::size_t i = 0; i < binBlockTotals_.size(); ++i) {
      binBlockTotals_[i] += other.binBlockTotals_[i];
    }
  }
}

void ValueCounts::clear() {
  for (std::size_t block = 0; block < blockTotals_.size(); ++block) {
    if (blockTotals_[block] != 0) {
      const auto first = dense_.begin() + static_cast<std::ptrdiff_t>(block * countBlock);
      std::fill(first, first + countBlock, 0);
      blockTotals_[block] = 0;
    }
  }
  outside_.clear();
  binned_.clear();
  binBlockTotals_.clear();
  total_ = 0;
  lowest_ = std::numeric_limits<std::int64_t>::max();
  highest_ = std::numeric_limits<std::int64_t>::min();
}

std::size_t ValueCounts::bytesHeld() const {
  // A map entry is a tree node of three links and a colour besides its value and count.
  constexpr std::size_t entryBytes = 4 * sizeof(void*) + 2 * sizeof(std::uint64_t);
  return (dense_.capacity() + blockTotals_.capacity() + binned_.capacity() +
          binBlockTotals_.capacity()) *
             sizeof(std::uint64_t) +
         outside_.size() * entryBytes;
}

std::int64_t ValueCounts::lowest() const {
  if (total_ == 0) {
    return 0;
  }
  for (std::size_t block = 0; block < blockTotals_.size(); ++block) {
    if (blockTotals_[block] != 0) {
      std::size_t i = block * countBlock;
      while (dense_[i] == 0) {
        ++i;
      }
      return std::min(lowest_, static_cast<std::int64_t>(i));
    }
  }
  return lowest_;
}

std::int64_t ValueCounts::highest() const {
  if (total_ == 0) {
    return 0;
  }
  for (std::size_t block = blockTotals_.size(); block > 0; --block) {
    if (blockTotals_[block - 1] != 0) {
      std::size_t i = block * countBlock - 1;
      while (dense_[i] == 0) {
        --i;
      }
      return std::max(highest_, static_cast<std::int64_t>(i));
    }
  }
  return highest_;
}

std::int64_t ValueCounts::valueAtRank(std::uint64_t rank) const {
  // The ends are known exactly even where the values between them are binned.
  const std::int64_t least = lowest();
  const std::int64_t greatest = highest();
  if (rank <= 1) {
    return least;
  }
  if (rank >= total_) {
    return greatest;
  }
  // A bin's middle may lie beyond the values actually seen in it.
  const auto found = [&](std::int64_t value) { return std::clamp(value, least, greatest); };
  std::uint64_t seen = 0;
  // Walks the bins in [from, to), a block at a time where a block's total falls short.
  const auto searchBins = [&](std::size_t from, std::size_t to, std::size_t& at) {
    for (at = from; at < to;) {
      if (at % countBlock == 0 && seen + binBlockTotals_[at / countBlock] < rank) {
        seen += binBlockTotals_[at / countBlock];
        at += countBlock;
      } else if ((seen += binned_[at]) >= rank) {
        return true;
      } else {
        ++at;
      }
    }
    return false;
  };
  const std::size_t firstPositiveBin = binned_.size() / 2;
  std::size_t bin = 0;
  auto entry = outside_.begin();
  for (; entry != outside_.end() && entry->first < 0; ++entry) {
    if ((seen += entry->second) >= rank) {
      return found(entry->first);
    }
  }
  if (searchBins(0, firstPositiveBin, bin)) {
    return found(binValue(bin));
  }
  for (std::size_t block = 0; block < blockTotals_.size(); ++block) {
    if (seen + blockTotals_[block] < rank) {
      seen += blockTotals_[block];
      continue;
    }
    for (std::size_t i = block * countBlock;; ++i) {
      if ((seen += dense_[i]) >= rank) {
        return found(static_cast<std::int64_t>(i));
      }
    }
  }
  for (; entry != outside_.end(); ++entry) {
    if ((seen += entry->second) >= rank) {
      return found(entry->first);
    }
  }
  if (searchBins(firstPositiveBin, binned_.size(), bin)) {
    return found(binValue(bin));
  }
  return greatest;
}

std::uint64_t nearestRank(std::uint64_t total, unsigned permille) {
  const std::uint64_t thousands = total / 1000;
  const std::uint64_t rest = total % 1000;
  return std::max<std::uint64_t>(thousands * permille + (rest * permille + 999) / 1000, 1);
}

std::int64_t percentile(const ValueCounts& counts, unsigned permille) {
  return counts.valueAtRank(nearestRank(counts.total(), permille));
}

std::uint64_t ValueCounts::countAtLeast(std::int64_t threshold) const {
  std::uint64_t atLeast = 0;
  if (threshold < static_cast<std::int64_t>(dense_.size())) {
    std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(threshold, 0));
    for (; i % countBlock != 0; ++i) {
      atLeast += dense_[i];
    }
    for (; i < dense_.size(); i += countBlock) {
      atLeast += blockTotals_[i / countBlock];
    }
  }
  for (auto entry = outside_.lower_bound(threshold); entry != outside_.end(); ++entry) {
    if (entry->first >= threshold) {
      atLeast += entry->second;
    }
  }
  // Bins are in the order of their values: from the first whose value reaches the threshold.
  std::size_t index = 0;
  while (index < binned_.size() && index % countBlock == 0 &&
         index + countBlock <= binned_.size() && binValue(index + countBlock - 1) < threshold) {
    index += countBlock;
  }
  for (; index < binned_.size() && binValue(index) < threshold; ++index) {
  }
  for (; index < binned_.size() && index % countBlock != 0; ++index) {
    atLeast += binned_[index];
  }
  for (; index < binned_.size(); index += countBlock) {
    atLeast += binBlockTotals_[index / countBlock];
  }
  return atLeast;
}

double sumOfLargest(const ValueCounts& counts, std::uint64_t k) {
  // Past the first total - k values in ascending order, every value is one of the k largest.
  std::uint64_t skip = counts.total() - std::min(k, counts.total());
  double sum = 0;
  counts.forEachValue([&](std::int64_t value, std::uint64_t count) {
    const std::uint64_t skipped = std::min(skip, count);
    skip -= skipped;
    sum += static_cast<double>(value) * static_cast<double>(count - skipped);
  });
  return sum;
}

Moments moments(const ValueCounts& counts) {
  if (counts.total() == 0) {
    return {};
  }
  // Two passes over the distinct values: the mean first, then the spread about it, which keeps
  // the sum of squares from losing the small differences that matter.
  const auto n = static_cast<double>(counts.total());
  double sum = 0;
  counts.forEachValue([&](std::int64_t value, std::uint64_t count) {
    sum += static_cast<double>(value) * static_cast<double>(count);
  });
  const double mean = sum / n;
  double squares = 0;
  counts.forEachValue([&](std::int64_t value, std::uint64_t count) {
    const double deviation = static_cast<double>(value) - mean;
    squares += deviation * deviation * static_cast<double>(count);
  });
  return {mean, std::sqrt(squares / n)};
}

}  // namespace analysis
