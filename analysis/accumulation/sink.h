#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "analysis/accumulation/line_counts.h"
#include "analysis/accumulation/page_feed.h"
#include "analysis/accumulation/stretches.h"
#include "analysis/accumulation/summary.h"
#include "analysis/accumulation/tiles.h"
#include "analysis/input/report_line.h"

// What the reading of one run accumulates, in one place: the run of every input, or with
// --compare each input's own. The lines of a file read in pieces go each into a sink of its own,
// which the sinks of the lines before are then added to in order.
namespace analysis {

// Which lines of each run are taken, as asked: the part from `fromSeconds` to `toSeconds` after
// its start (--from, --to), and none once the data taken reaches `stopAfterSeconds`
// (--stop-after).
struct Taking {
  std::optional<double> fromSeconds;
  std::optional<double> toSeconds;
  std::optional<double> stopAfterSeconds;
};

inline bool takesPart(const Taking& taking) { return taking.fromSeconds || taking.toSeconds; }

struct Sink {
  Summary summary;
  Stretches stretches;  // where kept
  Tiles tiles;          // where kept
  PageFeed page;        // where kept
  // Where the lines stand: how far their run has come, and whether the last report line was in
  // the part of its run taken. Both move on with every report line, taken or not.
  std::int64_t runMicroseconds = 0;
  bool inPart = false;
  bool stopped = false;  // the data taken reached the stop: no more lines are taken
};

// Takes one line of input `input`, its line number moved on by `lineOffset`: a report line in
// the part taken, and every other line, into `sink` and `counts`. Returns whether it was a report
// line taken, which the CSV and the live status then show.
bool takeIntoSink(Sink& sink, LineCounts& counts, const RunLine& line, std::size_t input,
                  std::uint64_t lineOffset, const Taking& taking);

// A sink for the lines of a piece of a file that start after those `before` was fed, read apart
// on a thread of its own from where the lines before leave their run: `runMicroseconds` in it,
// the last pass's flush interval `lastFlush` where the run goes on from it. Its stretches hold
// the whole budget, which adding it up then keeps to; what its summary may hold is the reader's.
Sink pieceSink(const Sink& before, std::int64_t runMicroseconds,
               std::optional<std::int64_t> lastFlush, const Taking& taking);

// Adds `later`, a piece's sink, whose lines came after those of `sink`, as if each of its lines
// had been taken in turn; its lines' numbers are already their place in the input. The page's
// spool bytes are the caller's.
void addSink(Sink& sink, Sink later);

}  // namespace analysis
