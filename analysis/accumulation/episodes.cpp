/*
 * Groups the passes of an event into episodes as they come, and joins the episodes of two
 * stretches of a log read apart. At most one episode is open; a pass too far on, or in another
 * run, closes it and opens the next. Past `keptEpisodes`, closed ones are counted but not stored,
 * so `closedCount` may exceed the size of `closed`. Passes must come in the order of the log.
 */
#include "analysis/accumulation/episodes.h"

#include <algorithm>
#include <utility>

namespace analysis {
namespace {

// Ordinals are unsigned, so `next` must not lie before the episode's last pass: the difference
// would wrap to a huge gap. With the last at 40, a pass at 50 goes on and one at 51 does not.
bool goesOn(const Episode& episode, const PassPlace& next) {
  return next.run == episode.first.run && next.ordinal - episode.lastOrdinal <= episodeGap;
}

void close(Episodes& episodes) {
  if (episodes.open) {
    ++episodes.closedCount;
    if (episodes.closed.size() < keptEpisodes) {
      episodes.closed.push_back(*episodes.open);
    }
    episodes.open.reset();
  }
}

Episode shiftedEpisode(const Episode& episode, const PlaceShift& shift) {
  Episode moved = episode;
  moved.first = shifted(episode.first, shift);
  moved.lastOrdinal += shift.passes;
  // The end is set from the moved start, so that the episode keeps its length.
  moved.endMicroseconds = moved.first.startMicroseconds + lengthMicroseconds(episode);
  return moved;
}

}  // namespace

void addToEpisodes(Episodes& episodes, const PassPlace& place, std::int64_t interval) {
  if (episodes.open && goesOn(*episodes.open, place)) {
    Episode& open = *episodes.open;
    open.lastOrdinal = place.ordinal;
    open.endMicroseconds = endMicroseconds(place);
    ++open.passes;
    open.worst = std::max(open.worst, interval);
    return;
  }
  close(episodes);
  episodes.open = Episode{place, place.ordinal, endMicroseconds(place), 1, interval};
}

void addEpisodes(Episodes& episodes, const Episodes& later, const PlaceShift& shift) {
  std::vector<Episode> next;
  for (const Episode& episode : later.closed) {
    next.push_back(shiftedEpisode(episode, shift));
  }
  if (later.open) {
    next.push_back(shiftedEpisode(*later.open, shift));
  }
  if (next.empty()) {
    return;
  }
  std::uint64_t closedLater = later.closedCount;
  std::size_t from = 0;
  if (episodes.open && goesOn(*episodes.open, next.front().first)) {
    Episode& open = *episodes.open;
    const Episode& joined = next.front();
    open.lastOrdinal = joined.lastOrdinal;
    open.endMicroseconds = joined.endMicroseconds;
    open.passes += joined.passes;
    open.worst = std::max(open.worst, joined.worst);
    from = 1;
    if (closedLater == 0) {
      return;  // later's only episode was the open one, which goes on here
    }
    // `close` below counts the joined episode as part of the open one: of 3 closed in `later`, 2
    // are left to add.
    --closedLater;
  }
  close(episodes);
  const bool laterOpen = later.open.has_value();
  const std::size_t closedListed = next.size() - (laterOpen ? 1 : 0);
  for (std::size_t i = from; i < closedListed; ++i) {
    if (episodes.closed.size() < keptEpisodes) {
      episodes.closed.push_back(next[i]);
    }
  }
  episodes.closedCount += closedLater;
  if (laterOpen) {
    episodes.open = next.back();
  }
}

EpisodeList listEpisodes(const Episodes& episodes) {
  EpisodeList list{episodes.closed, 0};
  const std::uint64_t all = episodes.closedCount + (episodes.open ? 1 : 0);
  if (episodes.open && list.listed.size() < keptEpisodes) {
    list.listed.push_back(*episodes.open);
  }
  // 1200 closed and one open give 1000 listed and 201 left out.
  list.leftOut = all - list.listed.size();
  return list;
}

}  // namespace analysis
