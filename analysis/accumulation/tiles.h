#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/input/report_line.h"
#include "analysis/statistics/block_bootstrap.h"
#include "analysis/statistics/tally.h"
#include "timing/timing.h"

// Each run cut into tiles of `tileMicroseconds`, for the noise of a comparison: what the moving
// block bootstrap draws its blocks from. Kept where a comparison or the JSON is asked for.
namespace analysis {

// Tiles kept at most: past it, each is made twice as long, so that a day's run holds as little
// as an hour's does.
inline constexpr std::size_t tileLimit = 2048;
// The tiles' tallied values together, at most, about half a MiB: past it too each is made twice
// as long, and once they are as long as they get, later tiles are left out. A tile of an
// ordinary log holds a hundred or so, of a log of varied values a few thousand.
inline constexpr std::size_t tileEntryLimit = std::size_t{1} << 15;

struct PlacedTile {
  std::uint64_t run = 0;   // 1, 2, ... among the runs read
  std::int64_t index = 0;  // its place in its run, in tiles of `Tiles::lengthMicroseconds`
  Tile tile;
};

struct Tiles {
  bool kept = false;
  std::int64_t lengthMicroseconds = tileMicroseconds;
  std::vector<PlacedTile> list;
  std::uint64_t run = 0;  // the run the lines are in
  std::optional<std::int64_t> lastFlush;
  std::uint64_t leftOut = 0;  // passes past the budget, of runs too many and short to keep
  std::size_t entries = 0;    // the tiles' tallied values
  // The first line taken went on in a run of the lines before (a piece read apart).
  bool firstRunContinues = false;
  // The last tile's values not yet in its tallies: they are settled there before the tiles are
  // lengthened, added to or read, and before a tile follows it.
  PendingCounts pendingFlush;
  PendingCounts pendingVblank;
  PendingCounts pendingJitter;
};

// Adds a report line whose run had come `runBefore` us before it; `partStarts` where it begins a
// part taken past its run's first line, `heldUp` where it came right after the report was held up.
void addToTiles(Tiles& tiles, const timing::PassFigures& figures, RunStart start,
                std::int64_t runBefore, bool partStarts, bool heldUp);

// Adds the tiles of `later`, whose lines came after those of `tiles`, as if each line had been
// added in turn.
void addTiles(Tiles& tiles, Tiles later);

// The tiles alone, in the order of the log.
std::vector<Tile> tilesOf(const Tiles& tiles);

}  // namespace analysis
