#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/accumulation/long_passes.h"

// Episodes: the passes of one kind of event that follow one another closely, told as one.
namespace analysis {

// Passes of an event at most this many passes after the last one of an episode, in its run, go on
// with that episode: a drop to half the rate for minutes is one episode, not thousands of events.
inline constexpr std::uint64_t episodeGap = 10;
// How many episodes of each kind are kept, in the order of the log; those past it are counted.
inline constexpr std::size_t keptEpisodes = 1000;

struct Episode {
  PassPlace first;                   // its first pass
  std::uint64_t lastOrdinal = 0;     // its last pass's place among the passes
  std::int64_t endMicroseconds = 0;  // where its last pass ended in its run
  std::uint64_t passes = 0;
  std::int64_t worst = 0;  // the longest interval of its passes
};

inline std::int64_t lengthMicroseconds(const Episode& episode) {
  return episode.endMicroseconds - episode.first.startMicroseconds;
}

struct Episodes {
  std::vector<Episode> closed;    // the first `keptEpisodes` that no later pass went on with
  std::uint64_t closedCount = 0;  // all of those
  std::optional<Episode> open;    // the last, which a pass soon after would go on with
};

// Adds a pass of the event, whose interval was `interval`.
void addToEpisodes(Episodes& episodes, const PassPlace& place, std::int64_t interval);

// Adds the episodes of `later`, whose passes came after those of `episodes`, as if each pass had
// been added in turn: the first of them goes on with the last before where they are close.
void addEpisodes(Episodes& episodes, const Episodes& later, const PlaceShift& shift);

// Every episode in the order of the log, at most `keptEpisodes`, and how many more there were.
struct EpisodeList {
  std::vector<Episode> listed;
  std::uint64_t leftOut = 0;
};
EpisodeList listEpisodes(const Episodes& episodes);

}  // namespace analysis
