#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/input/line_ref.h"
#include "analysis/statistics/tally.h"
#include "timing/timing.h"

// The log's passes in buckets of consecutive passes, for drawing it at any length.
namespace analysis {

// A value of a figure and the line it was read on.
struct LineValue {
  std::int64_t value = 0;
  LineRef where;
};

// The figures of consecutive passes, for drawing the log at any length: every figure's values
// with their counts, so that any threshold found later counts its passes, and the passes whose
// interval was longer than every one before them in the bucket, among which is the first pass at
// or above any threshold.
struct TimelineBucket {
  double startSeconds = 0;
  std::uint64_t passes = 0;
  std::uint64_t repeats = 0;  // passes that saw the same vertical blank as the one before
  LineRef firstLine;          // of the bucket's first pass
  LineRef lastLine;           // of its last
  LineRef firstRepeat;        // where `repeats`
  IntervalTallies tallies;
  Tally adjustment;                      // always in bins: it is only drawn
  std::vector<LineValue> flushRecords;   // where binned, only the first of each bin; none held up
  std::vector<LineValue> vblankRecords;  // likewise
  // The same of the passes held up, each by what its interval was beyond its note's wait.
  std::vector<LineValue> heldUpFlushRecords;
  std::vector<LineValue> heldUpVblankRecords;
  LineValue greatestFlush;  // the first of the greatest
  LineValue greatestVblank;
};

// Of a bucket's passes, or of several buckets', how many have at least `threshold` in a figure,
// and the first such line. Exact where the values are; where they are binned, the passes in the
// bin that holds the threshold are counted by its middle and `about` is set.
struct Reaching {
  std::uint64_t count = 0;
  bool about = false;
  LineRef first;
};
Reaching reaching(const Tally& tally, const std::vector<LineValue>& records, bool binned,
                  std::int64_t threshold);

// At most `timelineLimit` buckets: when they are full, neighbours are merged in pairs and each
// bucket from then on holds twice as many passes.
inline constexpr std::size_t timelineLimit = 2048;

// Entries the timeline's tallies hold at most, about 1 MiB: a log whose flush interval wanders
// over ±20 us keeps within it exactly at any length; a more varied one, in bins, exact but for
// passes within 1 % of the threshold.
inline constexpr std::size_t tallyEntryLimit = std::size_t{1} << 16;

// Where on the timeline a run begins.
struct RunMark {
  double startSeconds = 0;
  LineRef where;
};
// Runs marked on the timeline, at most: past that, a picture's rules would be a carpet.
inline constexpr std::size_t runMarkLimit = 64;

// A sum of flush intervals, exact whatever the log: in two words, since a log of stalls can
// pass 2^64 us, and the same however its lines are grouped when they are added up.
struct Elapsed {
  std::uint64_t microseconds = 0;  // modulo 2^64
  std::uint64_t wraps = 0;         // times 2^64 us
};
double inSeconds(const Elapsed& elapsed);

inline void addElapsed(Elapsed& elapsed, std::uint64_t microseconds) {
  elapsed.microseconds += microseconds;
  elapsed.wraps += elapsed.microseconds < microseconds ? 1 : 0;
}

struct Timeline {
  std::vector<TimelineBucket> buckets;
  std::vector<RunMark> runStarts;  // the first `runMarkLimit`
  // A bucket takes passes until it holds this many; buckets where pieces of a log read apart
  // meet may hold fewer.
  std::uint64_t passesPerBucket = 1;
  // Buckets at most: a piece of a log read apart needs no more than its share of the whole's,
  // which its buckets are merged into.
  std::size_t bucketLimit = timelineLimit;
  // Whether the buckets are kept at all: only a picture draws them.
  bool drawn = true;
  // Tallied values and records that the buckets may hold together: past it buckets are merged
  // down to half their limit, then binned, then merged on until they fit. A piece of a log read
  // apart has its share.
  std::size_t tallyLimit = tallyEntryLimit;
  std::size_t tallied = 0;
  bool binned = false;
  Elapsed elapsed;  // the flush intervals so far added up, a negative one as 0
  // Where the last bucket's values were last found.
  IntervalPlaces places;
  TallyPlaces adjustmentPlaces;
};

// Adds a pass to the timeline's buckets, which only a picture draws.
void addToBuckets(Timeline& timeline, const timing::PassFigures& figures, LineRef where,
                  std::optional<std::int64_t> heldUp);

// Adds a pass; `heldUp`, the wait its note stated, where it came right after the report was held
// up.
inline void addToTimeline(Timeline& timeline, const timing::PassFigures& figures, LineRef where,
                          std::optional<std::int64_t> heldUp) {
  // A negative flush interval means the counter went back; time does not.
  addElapsed(timeline.elapsed,
             static_cast<std::uint64_t>(std::max<std::int64_t>(figures.flushInterval, 0)));
  if (timeline.drawn) {
    addToBuckets(timeline, figures, where, heldUp);
  }
}

// Adds the passes of `later`, which came after those of `timeline`, their line numbers moved on
// by `lineOffset`; where the two meet, buckets may be grouped differently than had every pass
// been added in turn.
void addTimeline(Timeline& timeline, const Timeline& later, std::uint64_t lineOffset);

}  // namespace analysis
