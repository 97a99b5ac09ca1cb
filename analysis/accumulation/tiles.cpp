#include "analysis/accumulation/tiles.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace analysis {
namespace {

// Past about a day, a tile is not made longer: only runs of a tile each would ask it to be.
constexpr std::int64_t maxTileMicroseconds = std::int64_t{1} << 36;

std::size_t entriesOf(const Tile& tile) {
  return tile.flush.size() + tile.vblank.size() + tile.jitter.size();
}

void countEntries(Tiles& tiles) {
  tiles.entries = 0;
  for (const PlacedTile& placed : tiles.list) {
    tiles.entries += entriesOf(placed.tile);
  }
}

bool canLengthen(const Tiles& tiles) { return tiles.lengthMicroseconds <= maxTileMicroseconds; }

// Whether the tiles hold more than their budget: too many, or too many values.
bool pastBudget(const Tiles& tiles) {
  return tiles.list.size() >= tileLimit || tiles.entries > tileEntryLimit;
}

// The tiles made twice as long: each pair of a run merged.
void lengthen(Tiles& tiles) {
  if (!canLengthen(tiles)) {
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
  countEntries(tiles);
}

// Made as long as the budget asks: the length one reading line by line comes to, since a tile's
// values only grow as passes are added.
void lengthenToBudget(Tiles& tiles) {
  while (pastBudget(tiles) && canLengthen(tiles)) {
    lengthen(tiles);
  }
}

// Moves the last tile's pending values into its tallies.
void settle(Tiles& tiles) {
  if (tiles.list.empty()) {
    return;
  }
  Tile& tile = tiles.list.back().tile;
  tiles.entries += settlePending(tiles.pendingFlush, tile.flush) +
                   settlePending(tiles.pendingVblank, tile.vblank) +
                   settlePending(tiles.pendingJitter, tile.jitter);
}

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
  const std::int64_t reached = std::max<std::int64_t>(runBefore, 0);
  const auto indexOf = [&tiles, reached] { return reached / tiles.lengthMicroseconds; };
  // A clock that went back leaves its passes in the tile they came to.
  const auto needsTile = [&tiles](std::int64_t index) {
    return tiles.list.empty() || tiles.list.back().run != tiles.run ||
           tiles.list.back().index < index;
  };
  // Nearly every pass falls in the last tile, which is told without a division: its run has not
  // come past the tile's end.
  const auto inLastTile = [&tiles, reached] {
    if (tiles.list.empty() || tiles.list.back().run != tiles.run) {
      return false;
    }
    const std::int64_t tileStarts = tiles.list.back().index * tiles.lengthMicroseconds;
    return reached < tileStarts || reached - tileStarts < tiles.lengthMicroseconds;
  };
  if (!inLastTile() && needsTile(indexOf())) {
    settle(tiles);
    lengthenToBudget(tiles);
    if (needsTile(indexOf())) {
      // Runs of a tile or two each, or values too varied for the tiles' budget, fill it however
      // long the tiles: the later ones' passes are left out.
      if (pastBudget(tiles)) {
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
    tiles.entries +=
        countPending(tiles.pendingFlush, tile.flush, tileBin(flush)) +
        countPending(tiles.pendingVblank, tile.vblank, tileBin(figures.vblankInterval));
  }
  tile.repeats += figures.vblankInterval == 0 ? 1U : 0U;
  tile.backwards += flush < 0 || figures.vblankInterval < 0 ? 1U : 0U;
  if (tiles.lastFlush) {
    const double change =
        std::abs(static_cast<double>(flush) - static_cast<double>(*tiles.lastFlush));
    ++tile.changes;
    tile.changeSum += change;
    tiles.entries += countPending(tiles.pendingJitter, tile.jitter,
                                  tileBin(saturatingDistance(flush, *tiles.lastFlush)));
  }
  tiles.lastFlush = flush;
}

void addTiles(Tiles& tiles, Tiles later) {
  if (later.run == 0) {
    return;
  }
  settle(tiles);
  settle(later);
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
      tiles.entries -= entriesOf(last->tile);
      mergeTile(last->tile, placed.tile);
      tiles.entries += entriesOf(last->tile);
      return true;
    };
    if (mergedIntoLast()) {
      continue;
    }
    // As in addToTiles, a new tile first makes the tiles as long as the budget asks.
    while (pastBudget(tiles) && canLengthen(tiles)) {
      lengthen(tiles);
      ++doublings;
      placed.index /= 2;
    }
    if (mergedIntoLast()) {
      continue;
    }
    if (pastBudget(tiles)) {
      tiles.leftOut += placed.tile.passes;
      continue;
    }
    tiles.entries += entriesOf(placed.tile);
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
  if (!list.empty()) {
    Tile& last = list.back();
    last.flush = settledTally(last.flush, tiles.pendingFlush);
    last.vblank = settledTally(last.vblank, tiles.pendingVblank);
    last.jitter = settledTally(last.jitter, tiles.pendingJitter);
  }
  return list;
}

}  // namespace analysis
