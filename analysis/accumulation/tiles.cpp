#include "analysis/accumulation/tiles.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace analysis {
namespace {

// Past about a day, a tile is not made longer: only runs of a tile each would ask it to be.
constexpr std::int64_t maxTileMicroseconds = std::int64_t{1} << 36;

// The tiles made twice as long: each pair of a run merged.
void lengthen(Tiles& tiles) {
  if (tiles.lengthMicroseconds > maxTileMicroseconds) {
    return;
  }
  std::vector<PlacedTile> merged;
  for (PlacedTile& placed : tiles.list) {
    placed.index /= 2;
    if (!merged.empty() && merged.back().run == placed.run && merged.back().index == placed.index) {
      mergeTile(merged.back().tile, placed.tile);
    } else {
      merged.push_back(std::move(placed));
    }
  }
  tiles.list = std::move(merged);
  tiles.lengthMicroseconds *= 2;
}

void countBinned(Tally& tally, std::int64_t value) { addToTally(tally, tileBin(value)); }

}  // namespace

void addToTiles(Tiles& tiles, const timing::PassFigures& figures, RunStart start,
                std::int64_t runBefore, bool partStarts, bool heldUp) {
  const bool runStarts = start != RunStart::no || partStarts;
  if (runStarts || tiles.run == 0) {
    tiles.firstRunContinues = tiles.run == 0 ? !runStarts : tiles.firstRunContinues;
    ++tiles.run;
    if (runStarts) {
      tiles.lastFlush.reset();
    }
  }
  if (countsFromOrigin(start)) {
    return;
  }
  const auto indexOf = [&tiles, runBefore] {
    return std::max<std::int64_t>(runBefore, 0) / tiles.lengthMicroseconds;
  };
  // A clock that went back leaves its passes in the tile they came to.
  const auto needsTile = [&tiles](std::int64_t index) {
    return tiles.list.empty() || tiles.list.back().run != tiles.run ||
           tiles.list.back().index < index;
  };
  if (needsTile(indexOf())) {
    if (tiles.list.size() >= tileLimit) {
      lengthen(tiles);
    }
    if (needsTile(indexOf())) {
      // Runs of a tile or two each fill the budget however long the tiles: the later ones' passes
      // are left out.
      if (tiles.list.size() >= tileLimit) {
        ++tiles.leftOut;
        return;
      }
      tiles.list.push_back({tiles.run, indexOf(), {}});
    }
  }
  Tile& tile = tiles.list.back().tile;
  const std::int64_t flush = figures.flushInterval;
  ++tile.passes;
  tile.microseconds = saturatingAdd(tile.microseconds, std::max<std::int64_t>(flush, 0));
  if (!heldUp) {
    countBinned(tile.flush, flush);
    countBinned(tile.vblank, figures.vblankInterval);
  }
  tile.repeats += figures.vblankInterval == 0 ? 1U : 0U;
  tile.backwards += flush < 0 || figures.vblankInterval < 0 ? 1U : 0U;
  if (tiles.lastFlush) {
    const double change =
        std::abs(static_cast<double>(flush) - static_cast<double>(*tiles.lastFlush));
    ++tile.changes;
    tile.changeSum += change;
    countBinned(tile.jitter, static_cast<std::int64_t>(change));
  }
  tiles.lastFlush = flush;
}

void addTiles(Tiles& tiles, Tiles later) {
  if (later.run == 0) {
    return;
  }
  while (tiles.lengthMicroseconds < later.lengthMicroseconds) {
    lengthen(tiles);
  }
  while (later.lengthMicroseconds < tiles.lengthMicroseconds) {
    lengthen(later);
  }
  const bool shared = later.firstRunContinues && tiles.run > 0;
  const std::uint64_t runOffset = tiles.run - (shared ? 1 : 0);
  unsigned doublings = 0;  // of the tiles' length since `later`'s were made alike
  for (PlacedTile& placed : later.list) {
    placed.run += runOffset;
    placed.index >>= doublings;
    // Where the two meet in a run, the tile they share is one; a clock that went back leaves
    // its passes in the last.
    const auto mergedIntoLast = [&tiles, &placed] {
      PlacedTile* last = tiles.list.empty() ? nullptr : &tiles.list.back();
      if (last == nullptr || last->run != placed.run || last->index < placed.index) {
        return false;
      }
      mergeTile(last->tile, placed.tile);
      return true;
    };
    if (mergedIntoLast()) {
      continue;
    }
    if (tiles.list.size() >= tileLimit) {
      lengthen(tiles);
      ++doublings;
      placed.index /= 2;
      if (mergedIntoLast()) {
        continue;
      }
    }
    if (tiles.list.size() >= tileLimit) {
      tiles.leftOut += placed.tile.passes;
      continue;
    }
    tiles.list.push_back(std::move(placed));
  }
  tiles.run = runOffset + later.run;
  tiles.leftOut += later.leftOut;
  tiles.lastFlush = later.lastFlush;
}

std::vector<Tile> tilesOf(const Tiles& tiles) {
  std::vector<Tile> list;
  list.reserve(tiles.list.size());
  for (const PlacedTile& placed : tiles.list) {
    list.push_back(placed.tile);
  }
  return list;
}

}  // namespace analysis
