#include "value_counts.h"

#include <algorithm>
#include <cmath>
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

void bin(ValueCounts& counts, std::int64_t value, std::uint64_t count) {
  const std::size_t index = binOf(value);
  counts.binned[index] += count;
  counts.binBlockTotals[index / countBlock] += count;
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

void addValue(ValueCounts& counts, std::int64_t value) {
  counts.lowest = counts.total == 0 ? value : std::min(counts.lowest, value);
  counts.highest = counts.total == 0 ? value : std::max(counts.highest, value);
  ++counts.total;
  if (value < 0 || value >= denseLimit) {
    if (!counts.binned.empty()) {
      bin(counts, value, 1);
      return;
    }
    ++counts.outside[value];
    if (counts.outside.size() > outsideLimit) {
      counts.binned.assign(2 * magnitudeBins, 0);
      counts.binBlockTotals.assign(2 * magnitudeBins / countBlock, 0);
      for (const auto& [outsideValue, count] : counts.outside) {
        bin(counts, outsideValue, count);
      }
      counts.outside.clear();
    }
    return;
  }
  const auto index = static_cast<std::size_t>(value);
  if (index >= counts.dense.size()) {
    // Grow by whole blocks, at least doubling, so that a log costs few reallocations.
    const std::size_t blocks = std::max(index / countBlock + 1, counts.blockTotals.size() * 2);
    counts.dense.resize(blocks * countBlock);
    counts.blockTotals.resize(blocks);
  }
  ++counts.blockTotals[index / countBlock];
  ++counts.dense[index];
}

std::int64_t valueAtRank(const ValueCounts& counts, std::uint64_t rank) {
  // The ends are known exactly even where the values between them are binned.
  if (rank <= 1) {
    return counts.lowest;
  }
  if (rank >= counts.total) {
    return counts.highest;
  }
  // A bin's middle may lie beyond the values actually seen in it.
  const auto found = [&counts](std::int64_t value) {
    return std::clamp(value, counts.lowest, counts.highest);
  };
  std::uint64_t seen = 0;
  // Walks the bins in [from, to), a block at a time where a block's total falls short.
  const auto searchBins = [&](std::size_t from, std::size_t to, std::size_t& at) {
    for (at = from; at < to;) {
      if (at % countBlock == 0 && seen + counts.binBlockTotals[at / countBlock] < rank) {
        seen += counts.binBlockTotals[at / countBlock];
        at += countBlock;
      } else if ((seen += counts.binned[at]) >= rank) {
        return true;
      } else {
        ++at;
      }
    }
    return false;
  };
  const std::size_t firstPositiveBin = counts.binned.size() / 2;
  std::size_t bin = 0;
  auto entry = counts.outside.begin();
  for (; entry != counts.outside.end() && entry->first < 0; ++entry) {
    if ((seen += entry->second) >= rank) {
      return found(entry->first);
    }
  }
  if (searchBins(0, firstPositiveBin, bin)) {
    return found(binValue(bin));
  }
  for (std::size_t block = 0; block < counts.blockTotals.size(); ++block) {
    if (seen + counts.blockTotals[block] < rank) {
      seen += counts.blockTotals[block];
      continue;
    }
    for (std::size_t i = block * countBlock;; ++i) {
      if ((seen += counts.dense[i]) >= rank) {
        return found(static_cast<std::int64_t>(i));
      }
    }
  }
  for (; entry != counts.outside.end(); ++entry) {
    if ((seen += entry->second) >= rank) {
      return found(entry->first);
    }
  }
  if (searchBins(firstPositiveBin, counts.binned.size(), bin)) {
    return found(binValue(bin));
  }
  return counts.highest;
}

std::uint64_t nearestRank(std::uint64_t total, unsigned permille) {
  const std::uint64_t thousands = total / 1000;
  const std::uint64_t rest = total % 1000;
  return std::max<std::uint64_t>(thousands * permille + (rest * permille + 999) / 1000, 1);
}

std::int64_t percentile(const ValueCounts& counts, unsigned permille) {
  return valueAtRank(counts, nearestRank(counts.total, permille));
}

std::uint64_t countAtLeast(const ValueCounts& counts, std::int64_t threshold) {
  std::uint64_t atLeast = 0;
  if (threshold < static_cast<std::int64_t>(counts.dense.size())) {
    std::size_t i = static_cast<std::size_t>(std::max<std::int64_t>(threshold, 0));
    for (; i % countBlock != 0; ++i) {
      atLeast += counts.dense[i];
    }
    for (; i < counts.dense.size(); i += countBlock) {
      atLeast += counts.blockTotals[i / countBlock];
    }
  }
  for (auto entry = counts.outside.lower_bound(threshold); entry != counts.outside.end(); ++entry) {
    if (entry->first >= threshold) {
      atLeast += entry->second;
    }
  }
  // Bins are in the order of their values: from the first whose value reaches the threshold.
  std::size_t index = 0;
  while (index < counts.binned.size() && index % countBlock == 0 &&
         index + countBlock <= counts.binned.size() &&
         binValue(index + countBlock - 1) < threshold) {
    index += countBlock;
  }
  for (; index < counts.binned.size() && binValue(index) < threshold; ++index) {
  }
  for (; index < counts.binned.size() && index % countBlock != 0; ++index) {
    atLeast += counts.binned[index];
  }
  for (; index < counts.binned.size(); index += countBlock) {
    atLeast += counts.binBlockTotals[index / countBlock];
  }
  return atLeast;
}

double sumOfLargest(const ValueCounts& counts, std::uint64_t k) {
  // Past the first total - k values in ascending order, every value is one of the k largest.
  std::uint64_t skip = counts.total - std::min(k, counts.total);
  double sum = 0;
  forEachValue(counts, [&](std::int64_t value, std::uint64_t count) {
    const std::uint64_t skipped = std::min(skip, count);
    skip -= skipped;
    sum += static_cast<double>(value) * static_cast<double>(count - skipped);
  });
  return sum;
}

Moments moments(const ValueCounts& counts) {
  if (counts.total == 0) {
    return {};
  }
  // Two passes over the distinct values: the mean first, then the spread about it, which keeps
  // the sum of squares from losing the small differences that matter.
  const auto n = static_cast<double>(counts.total);
  double sum = 0;
  forEachValue(counts, [&](std::int64_t value, std::uint64_t count) {
    sum += static_cast<double>(value) * static_cast<double>(count);
  });
  const double mean = sum / n;
  double squares = 0;
  forEachValue(counts, [&](std::int64_t value, std::uint64_t count) {
    const double deviation = static_cast<double>(value) - mean;
    squares += deviation * deviation * static_cast<double>(count);
  });
  return {mean, std::sqrt(squares / n)};
}

}  // namespace analysis
