#include "value_counts.h"

#include <algorithm>
#include <cmath>

namespace analysis {

std::uint64_t addValue(ValueCounts& counts, std::int64_t value) {
  ++counts.total;
  if (value < 0 || value >= denseLimit) {
    return ++counts.outside[value];
  }
  const auto index = static_cast<std::size_t>(value);
  if (index >= counts.dense.size()) {
    // Grow by whole blocks, at least doubling, so that a log costs few reallocations.
    const std::size_t blocks = std::max(index / countBlock + 1, counts.blockTotals.size() * 2);
    counts.dense.resize(blocks * countBlock);
    counts.blockTotals.resize(blocks);
  }
  ++counts.blockTotals[index / countBlock];
  return ++counts.dense[index];
}

std::int64_t valueAtRank(const ValueCounts& counts, std::uint64_t rank) {
  std::uint64_t seen = 0;
  auto entry = counts.outside.begin();
  for (; entry != counts.outside.end() && entry->first < 0; ++entry) {
    seen += entry->second;
    if (seen >= rank) {
      return entry->first;
    }
  }
  for (std::size_t block = 0; block < counts.blockTotals.size(); ++block) {
    if (seen + counts.blockTotals[block] < rank) {
      seen += counts.blockTotals[block];
      continue;
    }
    for (std::size_t i = block * countBlock;; ++i) {
      seen += counts.dense[i];
      if (seen >= rank) {
        return static_cast<std::int64_t>(i);
      }
    }
  }
  for (; entry != counts.outside.end(); ++entry) {
    seen += entry->second;
    if (seen >= rank) {
      return entry->first;
    }
  }
  return counts.outside.empty() ? 0 : counts.outside.rbegin()->first;
}

std::int64_t percentile(const ValueCounts& counts, unsigned permille) {
  // ceil(total * permille / 1000), without overflow for any total.
  const std::uint64_t thousands = counts.total / 1000;
  const std::uint64_t rest = counts.total % 1000;
  const std::uint64_t rank = thousands * permille + (rest * permille + 999) / 1000;
  return valueAtRank(counts, std::max<std::uint64_t>(rank, 1));
}

std::uint64_t countAtLeast(const ValueCounts& counts, std::int64_t threshold) {
  std::uint64_t below = 0;
  for (auto entry = counts.outside.begin();
       entry != counts.outside.end() && entry->first < 0 && entry->first < threshold; ++entry) {
    below += entry->second;
  }
  if (threshold > 0) {
    const auto end = static_cast<std::size_t>(
        std::min<std::int64_t>(threshold, static_cast<std::int64_t>(counts.dense.size())));
    std::size_t i = 0;
    for (; i + countBlock <= end; i += countBlock) {
      below += counts.blockTotals[i / countBlock];
    }
    for (; i < end; ++i) {
      below += counts.dense[i];
    }
  }
  for (auto entry = counts.outside.lower_bound(0);
       entry != counts.outside.end() && entry->first < threshold; ++entry) {
    below += entry->second;
  }
  return counts.total - below;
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
