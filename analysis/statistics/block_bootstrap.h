#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/statistics/tally.h"

// The run-to-run noise of a run's figures, estimated from the run itself: the moving block
// bootstrap (Künsch, "The jackknife and the bootstrap for general stationary observations",
// Annals of Statistics 17, 1989). A run is cut into tiles of a few seconds; blocks of a few
// tiles in a row are drawn at random, with a fixed seed, until they make up a run as long, and
// each figure is found again in each such run. How much it moves is its noise. Blocks of tiles in
// a row keep what passes that depend on the ones before them have in common.
namespace analysis {

// A tile's length in its run, and how many tiles in a row make a block.
inline constexpr std::int64_t tileMicroseconds = 2'000'000;
inline constexpr std::size_t tilesPerBlock = 3;
// Fewer blocks than this tell too little of a run's noise: its figures cannot be judged.
inline constexpr std::size_t leastBlocks = 30;
// The runs drawn, and the seed that makes the same logs always give the same noise.
inline constexpr std::size_t bootstrapReplicates = 1000;
inline constexpr std::uint64_t bootstrapSeed = 0x76626c616e6b;

// How finely a tile keeps a value: to 1/128 of it, as `coarsened`, and to 8 us at least. Inline:
// a run's tiles bin every pass's figures.
inline std::int64_t tileBin(std::int64_t value) { return adjustmentBin(value); }
inline std::int64_t tileBinWidth(std::int64_t bin) { return adjustmentBinWidth(bin); }

// What the noise estimate keeps of a few seconds of a run.
struct Tile {
  std::uint64_t passes = 0;       // every pass, for the frame rate
  std::int64_t microseconds = 0;  // their flush intervals added up, a negative one as 0
  Tally flush;                    // the paced passes' flush intervals, in bins of `tileBin`
  Tally vblank;                   // their vsync intervals, likewise
  Tally jitter;                   // the flush interval's changes, likewise
  std::uint64_t changes = 0;      // exactly, for the mean of the jitter
  double changeSum = 0;
  std::uint64_t repeats = 0;
  std::uint64_t backwards = 0;
};

// Adds `later`'s passes to `tile`.
void mergeTile(Tile& tile, const Tile& later);

// A figure's binned values pooled over some tiles, each tile counted as often as it was drawn.
struct PooledValues {
  const std::vector<std::int64_t>* bins = nullptr;  // ascending
  std::vector<std::uint64_t> counts;                // of each bin
  std::uint64_t total = 0;
};
// The nearest-rank percentile, as its bin's middle; none where there is no value.
std::optional<double> pooledPercentile(const PooledValues& values, unsigned permille);
// The `k` largest values added up, each as its bin's middle.
double pooledSumOfLargest(const PooledValues& values, std::uint64_t k);
// How many values fall in bins from `threshold` on.
std::uint64_t pooledCountAtLeast(const PooledValues& values, std::int64_t threshold);

struct Pooled {
  std::uint64_t passes = 0;
  double microseconds = 0;
  std::uint64_t changes = 0;
  double changeSum = 0;
  std::uint64_t repeats = 0;
  std::uint64_t backwards = 0;
  PooledValues flush;
  PooledValues vblank;
  PooledValues jitter;
};

// Each figure of a run, found from tiles pooled; none where it has no value.
using PooledFigures = std::function<std::vector<std::optional<double>>(const Pooled&)>;

// How much a figure moves between runs drawn: the standard deviation of its values, where it
// had one in each.
struct Noise {
  std::optional<double> deviation;
};

// Each figure's noise in the run of `tiles`, in order; none where the run has fewer than
// `leastBlocks` blocks.
std::optional<std::vector<Noise>> blockBootstrap(const std::vector<Tile>& tiles,
                                                 const PooledFigures& figuresOf);

// How many blocks `tiles` make.
inline std::size_t blocksOf(std::size_t tiles) { return tiles / tilesPerBlock; }

// The standard normal quantile at `p`, 0 < p < 1: how many deviations a two-sided interval
// at a level spans.
double normalQuantile(double p);

}  // namespace analysis
