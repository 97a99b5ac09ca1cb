#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/accumulation/evened_blanks.h"
#include "analysis/accumulation/summary.h"
#include "analysis/input/report_line.h"
#include "timing/timing.h"

// Each run broken into stretches of a set length, so that a long run tells when it went wrong:
// each stretch keeps its passes' values with their counts, for the figures of any threshold the
// log's end sets. Kept only where the lines are read one by one, each in its place in its run.
namespace analysis {

// Stretches a run has at most: a longer run gets stretches twice as long, as often as it takes.
inline constexpr std::size_t stretchesPerRun = 1000;
// Tallied values the stretches hold together, about 2 MiB: past it they are binned, and past
// that again, stretches of later runs are left out.
inline constexpr std::size_t stretchEntryLimit = std::size_t{1} << 17;
// Stretches kept in all, at most: a log of many short runs (one every other line) would keep one
// a run, which no reader goes through; past it, the passes of later runs are in no stretch, as
// past the budget of entries.
inline constexpr std::size_t stretchLimit = std::size_t{1} << 12;

struct Stretch {
  std::uint64_t run = 0;                // 1, 2, ... among the runs read
  std::int64_t index = 0;               // its place in its run, in stretches of `microseconds`
  std::int64_t lengthMicroseconds = 0;  // 0 for the whole run
  LineRef firstLine;
  std::uint64_t passes = 0;
  std::int64_t microseconds = 0;  // its flush intervals added up, a negative one as 0
  IntervalTallies tallies;
  std::uint64_t repeats = 0;
  std::uint64_t changes = 0;  // passes that follow another of their run
  double changeSum = 0;       // the flush interval's changes, as magnitudes, in us
  // The blanks stamped off among its paced vsync intervals, for its refresh, as in a summary:
  // the intervals evened out, as read and as they count, binned as its tallies are. A window
  // that spans two stretches is in neither, unless they are joined.
  EvenedBlanks evenedBlanks;
  Tally evenedFrom;
  Tally evenedTo;
};

struct Stretches {
  bool kept = false;
  std::int64_t lengthMicroseconds = 60000000;  // 0: one stretch per run
  std::vector<Stretch> list;
  bool binned = false;
  std::uint64_t leftOut = 0;  // passes of stretches past the budget
  // The run the lines are in.
  std::uint64_t run = 0;
  std::size_t runFirst = 0;  // its first stretch in `list`
  unsigned doublings = 0;    // of its stretches' length
  std::optional<std::int64_t> lastFlush;
  std::size_t entries = 0;
  // The first line taken went on in a run of the lines before: those of a piece read apart, whose
  // sink the lines before were not taken into. `lastFlush` is then theirs to begin with.
  bool firstRunContinues = false;
  IntervalPlaces places;  // where the last stretch's values were last found
  // The last stretch's flush and vsync intervals not yet in its tallies, of the passes not held
  // up: a stretch fills its tallies from empty, and counting in a window first spares it a
  // search and an insertion for each of its first few hundred values. Settled before the
  // stretches are merged, lengthened, binned or added to; read through `settledStretch`.
  CountWindow pendingFlush;
  CountWindow pendingVblank;
};

// Stretch `i` of `stretches.list` with every value it holds in its tallies.
Stretch settledStretch(const Stretches& stretches, std::size_t i);

// The paced vsync intervals of a stretch that its refresh is found from: each stamped-off blank's
// evened out.
Tally refreshIntervalsOf(const Stretch& stretch);

// Adds a report line whose run had come `runBefore` us before it; `partStarts` where it is the
// first line taken of a part that begins past its run's first line (--from), `heldUp` the wait
// its note stated where it came right after the report was held up.
void addToStretches(Stretches& stretches, const timing::PassFigures& figures, LineRef where,
                    RunStart start, std::int64_t runBefore, bool partStarts,
                    std::optional<std::int64_t> heldUp = std::nullopt);

// The stretch in `stretches.list` that a pass counted in a run's stretches fell in; none where it
// fell in none kept.
std::optional<std::size_t> stretchOf(const Stretches& stretches, const PassPlace& pass);

// Adds the stretches of `later`, whose lines came after those of `stretches`, as if each line had
// been added in turn: where `later` goes on in the run the lines before were in, that run's
// stretches are made alike in length and the stretch where the two meet is one. Past the budget
// the two may be binned or leave out stretches differently than one reading would.
void addStretches(Stretches& stretches, Stretches later);

}  // namespace analysis
