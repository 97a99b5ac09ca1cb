#include "analysis/accumulation/sink.h"

#include <algorithm>
#include <utility>

namespace analysis {
namespace {

// Whether a pass that took its run from `passBegins` to `passEnds` microseconds is in the part
// taken: wholly within it, so that a part is never longer than asked.
bool passInPart(std::int64_t passBegins, std::int64_t passEnds, const Taking& taking) {
  return static_cast<double>(passBegins) / 1e6 >= taking.fromSeconds.value_or(0) &&
         (!taking.toSeconds || static_cast<double>(passEnds) / 1e6 <= *taking.toSeconds);
}

// Whether a report line is in the part of its run taken, its run having come to
// `sink.runMicroseconds` with it from `passBegins`; a part that begins past its run's first line
// is started as a run of its own, and `partStarts` says so.
bool inPart(Sink& sink, LineCounts& counts, LineRef where, RunStart start, std::int64_t passBegins,
            std::int64_t runBefore, const Taking& taking, bool& partStarts) {
  const bool wasIn = sink.inPart && start == RunStart::no;
  sink.inPart = passInPart(passBegins, sink.runMicroseconds, taking);
  partStarts = sink.inPart && !wasIn && start == RunStart::no;
  if (partStarts) {
    startPart(sink.summary, where, runBefore);
    ++counts.runs;
  }
  return sink.inPart;
}

}  // namespace

bool takeIntoSink(Sink& sink, LineCounts& counts, const RunLine& line, std::size_t input,
                  std::uint64_t lineOffset, const Taking& taking) {
  if (sink.stopped) {
    return false;
  }
  const LineRef where{input, line.lineNumber + lineOffset};
  const bool reportLine = line.parsed.fault == LineFault::none;
  const std::int64_t runBefore = line.start == RunStart::underWay ? 0 : sink.runMicroseconds;
  bool partStarts = false;
  if (reportLine) {
    const std::int64_t passBegins = line.start == RunStart::no ? sink.runMicroseconds : 0;
    sink.runMicroseconds =
        timeInRun(line.start, sink.runMicroseconds, line.parsed.figures.flushInterval);
    if (takesPart(taking) &&
        !inPart(sink, counts, where, line.start, passBegins, runBefore, taking, partStarts)) {
      moveRunOn(counts, line);
      return false;
    }
  }
  takeLine(sink.summary, counts, line, input, lineOffset);
  if (!reportLine) {
    return false;
  }
  const timing::PassFigures& figures = line.parsed.figures;
  if (sink.stretches.kept) {
    addToStretches(sink.stretches, figures, where, line.start, runBefore, partStarts, line.heldUp);
  }
  if (sink.tiles.kept) {
    addToTiles(sink.tiles, figures, line.start, runBefore, partStarts, line.heldUp.has_value());
  }
  if (sink.page.kept) {
    feedPage(sink.page, figures, where, line.start, partStarts, line.heldUp);
  }
  sink.stopped = taking.stopAfterSeconds &&
                 inSeconds(sink.summary.timeline.elapsed) >= *taking.stopAfterSeconds;
  return true;
}

Sink pieceSink(const Sink& before, std::int64_t runMicroseconds,
               std::optional<std::int64_t> lastFlush, const Taking& taking) {
  Sink sink;
  sink.summary.timeline.drawn = before.summary.timeline.drawn;
  sink.stretches.kept = before.stretches.kept;
  sink.stretches.lengthMicroseconds = before.stretches.lengthMicroseconds;
  sink.stretches.lastFlush = lastFlush;
  sink.tiles.kept = before.tiles.kept;
  sink.tiles.lengthMicroseconds = before.tiles.lengthMicroseconds;
  sink.tiles.lastFlush = lastFlush;
  sink.page.kept = before.page.kept;
  sink.runMicroseconds = runMicroseconds;
  // The report line before, if any, took its run from where its flush interval began (both
  // figures are never negative).
  const std::int64_t lastBegins =
      lastFlush ? std::max<std::int64_t>(runMicroseconds - timeTaken(*lastFlush), 0)
                : runMicroseconds;
  sink.inPart = passInPart(lastBegins, runMicroseconds, taking);
  return sink;
}

void addSink(Sink& sink, Sink later) {
  addSummary(sink.summary, later.summary, 0);
  addStretches(sink.stretches, std::move(later.stretches));
  addTiles(sink.tiles, std::move(later.tiles));
  addPageFeed(sink.page, later.page);
  sink.runMicroseconds = later.runMicroseconds;
  sink.inPart = later.inPart;
  sink.stopped = later.stopped;
}

}  // namespace analysis
