/*
 * Estimates how far each figure of a run would move from run to run by resampling the run's own
 * tiles. `blockBootstrap` first turns the tiles' tallies into places in shared lists of bins, then
 * draws blocks with a seeded generator and weights each tile by how often it was drawn. The pooled
 * sums go to the caller's `figuresOf`, and the spread of what it returns becomes the noise. The
 * `pooled...` functions read figures out of such pooled values. A `Pooled` points at bins local to
 * `blockBootstrap`, so it must not be kept after `figuresOf` returns.
 */
#include "analysis/statistics/block_bootstrap.h"

#include <algorithm>
#include <cmath>

#include "analysis/numerics/checked_math.h"
#include "analysis/statistics/value_counts.h"

namespace analysis {
namespace {

// A figure's bins over every tile, and each tile's entries as places among them.
struct Indexed {
  // Ascending and distinct, so that a place orders as its value does.
  std::vector<std::int64_t> bins;
  std::vector<std::vector<Tallied>> tiles;  // value: the place in `bins`
};

// Works in two passes, since a place is known only once every tile's values are gathered. With
// bins 8, 16 and 32, an entry of value 32 gets place 2. Replicates can then add counts by index,
// without searching.
Indexed indexed(const std::vector<Tile>& tiles, Tally Tile::*figure) {
  Indexed result;
  for (const Tile& tile : tiles) {
    for (const Tallied& entry : tile.*figure) {
      result.bins.push_back(entry.value);
    }
  }
  std::sort(result.bins.begin(), result.bins.end());
  result.bins.erase(std::unique(result.bins.begin(), result.bins.end()), result.bins.end());
  for (const Tile& tile : tiles) {
    std::vector<Tallied> places;
    for (const Tallied& entry : tile.*figure) {
      // Finds the value itself, as the first pass put every entry's value into `bins`.
      const auto at = std::lower_bound(result.bins.begin(), result.bins.end(), entry.value);
      places.push_back({at - result.bins.begin(), entry.count});
    }
    result.tiles.push_back(std::move(places));
  }
  return result;
}

// A bin starting at 1000 and 8 wide holds 1000 to 1007, so its middle is 1003.5.
double middleOf(std::int64_t bin) {
  return static_cast<double>(bin) + static_cast<double>(tileBinWidth(bin) - 1) / 2;
}

// SplitMix64 (Steele, Lea and Flood, 2014): the same draws on every platform and library.
std::uint64_t nextDraw(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15U);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9U;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebU;
  return z ^ (z >> 31);
}

}  // namespace

void mergeTile(Tile& tile, const Tile& later) {
  tile.passes += later.passes;
  // Saturates, since signed overflow would be undefined; the unsigned counts are added plainly.
  tile.microseconds = saturatingAdd(tile.microseconds, later.microseconds);
  tile.flush = mergedTallies(tile.flush, later.flush);
  tile.vblank = mergedTallies(tile.vblank, later.vblank);
  tile.jitter = mergedTallies(tile.jitter, later.jitter);
  tile.changes += later.changes;
  tile.changeSum += later.changeSum;
  tile.repeats += later.repeats;
  tile.backwards += later.backwards;
}

std::optional<double> pooledPercentile(const PooledValues& values, unsigned permille) {
  if (values.total == 0) {
    return std::nullopt;
  }
  // The first bin whose running count reaches this rank holds the percentile.
  const std::uint64_t rank = nearestRank(values.total, permille);
  std::uint64_t below = 0;
  for (std::size_t i = 0; i < values.counts.size(); ++i) {
    below += values.counts[i];
    if (below >= rank) {
      return middleOf((*values.bins)[i]);
    }
  }
  return middleOf(values.bins->back());
}

double pooledSumOfLargest(const PooledValues& values, std::uint64_t k) {
  double sum = 0;
  // Walks down from the greatest bin. With 5 values in the top bin and 3 in the next, a `k` of 6
  // takes 5 and then 1; a `k` above the total adds up every value.
  for (std::size_t i = values.counts.size(); i-- > 0 && k > 0;) {
    const std::uint64_t taken = std::min(k, values.counts[i]);
    sum += static_cast<double>(taken) * middleOf((*values.bins)[i]);
    k -= taken;
  }
  return sum;
}

// A bin counts whole or not at all, by its middle: one of 1000 to 1007 is counted for a threshold
// of 1003 but not for 1004.
std::uint64_t pooledCountAtLeast(const PooledValues& values, std::int64_t threshold) {
  std::uint64_t count = 0;
  for (std::size_t i = values.counts.size();
       i-- > 0 && middleOf((*values.bins)[i]) >= static_cast<double>(threshold);) {
    count += values.counts[i];
  }
  return count;
}

std::optional<std::vector<Noise>> blockBootstrap(const std::vector<Tile>& tiles,
                                                 const PooledFigures& figuresOf) {
  // 89 tiles make 29 blocks and are refused, 90 make 30. This also keeps the subtraction for
  // `starts` below from wrapping.
  if (blocksOf(tiles.size()) < leastBlocks) {
    return std::nullopt;
  }
  const Indexed flush = indexed(tiles, &Tile::flush);
  const Indexed vblank = indexed(tiles, &Tile::vblank);
  const Indexed jitter = indexed(tiles, &Tile::jitter);
  const auto pool = [](PooledValues& into, const Indexed& from, std::size_t tile,
                       std::uint64_t times) {
    for (const Tallied& entry : from.tiles[tile]) {
      into.counts[static_cast<std::size_t>(entry.value)] += entry.count * times;
      into.total += entry.count * times;
    }
  };
  // Blocks may overlap and start at any tile that leaves room for a whole one. 100 tiles give 98
  // starts, 0 to 97, and 34 blocks, rounded up, so a drawn run has 102 tiles.
  const std::size_t starts = tiles.size() - tilesPerBlock + 1;
  const std::size_t blocks = (tiles.size() + tilesPerBlock - 1) / tilesPerBlock;
  std::uint64_t state = bootstrapSeed;
  std::vector<std::uint64_t> drawn(tiles.size());
  std::vector<std::vector<double>> values;
  for (std::size_t replicate = 0; replicate < bootstrapReplicates; ++replicate) {
    // Tallying the draws first lets a tile drawn several times be pooled once, multiplied by
    // `times`.
    std::fill(drawn.begin(), drawn.end(), 0);
    for (std::size_t block = 0; block < blocks; ++block) {
      const std::size_t start = static_cast<std::size_t>(nextDraw(state) % starts);
      for (std::size_t i = start; i < start + tilesPerBlock; ++i) {
        ++drawn[i];
      }
    }
    Pooled pooled;
    // Counts start at zero for every bin of the run, so bins that no drawn tile fills stay in the
    // list with a count of 0.
    pooled.flush = {&flush.bins, std::vector<std::uint64_t>(flush.bins.size()), 0};
    pooled.vblank = {&vblank.bins, std::vector<std::uint64_t>(vblank.bins.size()), 0};
    pooled.jitter = {&jitter.bins, std::vector<std::uint64_t>(jitter.bins.size()), 0};
    for (std::size_t i = 0; i < tiles.size(); ++i) {
      const std::uint64_t times = drawn[i];
      if (times == 0) {
        continue;
      }
      const Tile& tile = tiles[i];
      pooled.passes += tile.passes * times;
      pooled.microseconds += static_cast<double>(tile.microseconds) * static_cast<double>(times);
      pooled.changes += tile.changes * times;
      pooled.changeSum += tile.changeSum * static_cast<double>(times);
      pooled.repeats += tile.repeats * times;
      pooled.backwards += tile.backwards * times;
      pool(pooled.flush, flush, i, times);
      pool(pooled.vblank, vblank, i, times);
      pool(pooled.jitter, jitter, i, times);
    }
    const std::vector<std::optional<double>> figures = figuresOf(pooled);
    // Values are gathered by position, so `figuresOf` must return the same figures in the same
    // order each time; a shorter list would drop what was gathered past its end.
    values.resize(figures.size());
    for (std::size_t f = 0; f < figures.size(); ++f) {
      if (figures[f]) {
        values[f].push_back(*figures[f]);
      }
    }
  }
  std::vector<Noise> noise(values.size());
  for (std::size_t f = 0; f < values.size(); ++f) {
    // A figure that most runs drawn lack has no noise to tell.
    if (values[f].size() * 2 < bootstrapReplicates) {
      // The entry stays, without a deviation, so that `noise` keeps the order of the figures.
      // Those that go on have at least 500 values, which keeps the divisor below above zero.
      continue;
    }
    double mean = 0;
    for (const double value : values[f]) {
      mean += value;
    }
    mean /= static_cast<double>(values[f].size());
    double squares = 0;
    for (const double value : values[f]) {
      squares += (value - mean) * (value - mean);
    }
    // Divides by one less than the number of values, the sample form, as the mean comes from the
    // same values.
    noise[f].deviation = std::sqrt(squares / static_cast<double>(values[f].size() - 1));
  }
  return noise;
}

double normalQuantile(double p) {
  // Bisection on the normal distribution's tail, 0.5 * erfc(-x / sqrt 2), to well past the
  // digits a noise interval is shown with.
  double low = -40;
  double high = 40;
  // Each step halves the bracket, keeping the quantile between `low` and `high`; 100 halvings of a
  // width of 80 go past what a double can tell apart. A `p` of 0.975 gives about 1.96.
  for (int step = 0; step < 100; ++step) {
    const double middle = (low + high) / 2;
    (0.5 * std::erfc(-middle / std::sqrt(2.0)) < p ? low : high) = middle;
  }
  return (low + high) / 2;
}

}  // namespace analysis
