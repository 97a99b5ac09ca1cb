#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "analysis/accumulation/episodes.h"
#include "analysis/accumulation/evened_blanks.h"
#include "analysis/accumulation/first_lines.h"
#include "analysis/accumulation/local_late.h"
#include "analysis/accumulation/long_passes.h"
#include "analysis/accumulation/timeline.h"
#include "analysis/input/line_ref.h"
#include "analysis/input/report_line.h"
#include "analysis/numerics/checked_math.h"
#include "analysis/statistics/value_counts.h"
#include "timing/timing.h"

// What a log of report lines adds up to: exact statistics of each figure, its events' lines and
// a timeline for pictures, all in memory that does not grow with the length of the log.
namespace analysis {

// The first line of a run, whose intervals count from the counter's origin.
struct OriginLine {
  LineRef where;
  timing::PassFigures figures;
  bool appended = false;  // a run appended to its input after another
};

// An interval's values at the passes right after a note that writing the report blocked, which
// hold the reader's wait rather than the compositor's pacing; and the interval's values without
// them, once there is one, which pacing is judged by. A note excuses a pass only as far as the
// wait it states explains it: what the interval is beyond that wait is judged too.
struct HeldUpValues {
  ValueCounts values;
  FirstLines lines;  // kept here, not with the interval's other lines
  std::optional<ValueCounts> others;
  ValueCounts unexplained;      // each value less the wait its note stated
  FirstLines unexplainedLines;  // their lines, by that
};

// The vsync intervals evened out for the refresh (see `EvenedBlanks`): each as read, and as it
// counts there.
struct EvenedCounts {
  // Few, and of any value: counted one by one, so that a handful do not take the arrays that a
  // figure's common range does.
  EvenedCounts() {
    from.countDenseBelow(0);
    to.countDenseBelow(0);
  }
  ValueCounts from;
  ValueCounts to;
  void operator()(std::int64_t read, std::int64_t counted) {
    if (read != counted) {
      from.add(read);
      to.add(counted);
    }
  }
};

struct Summary {
  ValueCounts adjustment;
  ValueCounts flushInterval;   // without the runs' first lines
  ValueCounts vblankInterval;  // likewise
  // How much the flush interval changed from one pass to the next in a run, as a magnitude.
  ValueCounts jitter;
  // The flush interval of the last pass, where a run goes on from it; and of the first, where
  // the lines begin in a run that went on before them (a piece of a log read apart): what
  // adding a later summary needs to count the change where the two meet.
  std::optional<std::int64_t> lastFlush;
  std::optional<std::int64_t> leadingFlush;
  FirstLines firstFlushLines;
  FirstLines firstVblankLines;
  LinesOf repeatedLines;                // a vsync interval of 0
  LinesOf backwardsLines;               // a negative interval: the counter went back
  std::vector<OriginLine> originLines;  // the first `shownLines` runs' first lines
  LinesOf underWayLines;                // the first lines of inputs that begin in a run under way
  LinesOf partStarts;                   // where parts taken from past a run's first line begin
  HeldUpValues heldUpFlush;
  HeldUpValues heldUpVblank;
  std::uint64_t runs = 0;
  std::uint64_t appendedRuns = 0;  // runs that start within an input, after another
  Timeline timeline;
  std::uint64_t passes = 0;  // every report line, the first lines of runs included
  // How far the run of the last pass had come at its end; in lines that begin in a run under way,
  // from their first line until a run starts.
  std::int64_t runMicroseconds = 0;
  // The passes of the longest intervals, with their places: the worst passes, and the late and
  // skipped passes' episodes once their thresholds are known. Their own budget, `longPassLimit`.
  LongPasses longPasses;
  WorstPasses worstFlush;
  Episodes repeatedEpisodes;  // of a vsync interval of 0, which needs no threshold
  LocalLate localLate;        // the passes late against those before them
  // The blanks stamped off among the paced vsync intervals, for the refresh.
  EvenedBlanks evenedBlanks;
  EvenedCounts evened;
};

// Starts a part of a run taken from past the run's first line (--from): a run of its own here,
// whose first pass follows no other, its run having come to `runMicroseconds` before it.
void startPart(Summary& summary, LineRef where, std::int64_t runMicroseconds);

// The pass just counted, with its place.
inline PassPlace placeOfPass(const Summary& summary, const timing::PassFigures& figures,
                             LineRef where, std::optional<std::int64_t> heldUp) {
  return {where,
          summary.passes - 1,
          summary.runMicroseconds - timeTaken(figures.flushInterval),
          figures.flushInterval,
          figures.vblankInterval,
          summary.runs,
          heldUp.value_or(notHeldUp)};
}

// Notes the pass just counted among the longest.
inline void noteLongPass(Summary& summary, const timing::PassFigures& figures, LineRef where,
                         std::optional<std::int64_t> heldUp) {
  const bool kept =
      keepsLongPass(summary.longPasses, std::max(figures.flushInterval, figures.vblankInterval));
  const bool worst = isAmongWorst(summary.worstFlush, figures.flushInterval);
  if (kept || worst) [[unlikely]] {
    const PassPlace pass = placeOfPass(summary, figures, where, heldUp);
    if (kept) {
      keepLongPass(summary.longPasses, pass);
    }
    if (worst) {
      keepWorst(summary.worstFlush, pass);
    }
  }
}

// Adds any report line as addPass does, out of line: a run's first line, a pass held up or in a
// log that had one, the first pass of a run's counts, a pass of an event.
void addRarePass(Summary& summary, const timing::PassFigures& figures, LineRef where,
                 RunStart start, std::optional<std::int64_t> heldUp);

// The change from one flush interval to the next, as a magnitude that 64 bits hold.
inline void addChange(ValueCounts& jitter, std::int64_t before, std::int64_t after) {
  jitter.add(saturatingDistance(before, after));
}

// Adds one report line; `heldUp`, the wait its note stated, where it came right after the report
// was held up. Inline for the pass of nearly every line: one in a run under way after another,
// with no event and no note before it, in a log that had no pass held up; anything else is added
// apart.
inline void addPass(Summary& summary, const timing::PassFigures& figures, LineRef where,
                    RunStart start, std::optional<std::int64_t> heldUp = std::nullopt) {
  if (start != RunStart::no || heldUp || summary.heldUpFlush.others ||
      summary.heldUpVblank.others || !summary.lastFlush || figures.flushInterval < 0 ||
      figures.vblankInterval <= 0) [[unlikely]] {
    addRarePass(summary, figures, where, start, heldUp);
    return;
  }
  // Read once: the summary's counts written below might, for all the compiler knows, be them.
  const std::int64_t flush = figures.flushInterval;
  const std::int64_t vblank = figures.vblankInterval;
  ++summary.passes;
  summary.runMicroseconds = saturatingAdd(summary.runMicroseconds, flush);
  summary.adjustment.add(figures.adjustment);
  addChange(summary.jitter, *summary.lastFlush, flush);
  summary.lastFlush = flush;
  summary.flushInterval.add(flush);
  noteLine(summary.firstFlushLines, flush, where);
  summary.vblankInterval.add(vblank);
  noteLine(summary.firstVblankLines, vblank, where);
  addPacedBlank(summary.evenedBlanks, vblank, summary.evened);
  noteLongPass(summary, figures, where, std::nullopt);
  if (!judgedQuickly(summary.localLate, flush)) {
    judgeLocallyApart(summary.localLate, placeOfPass(summary, figures, where, std::nullopt));
  }
  addToTimeline(summary.timeline, figures, where, std::nullopt);
}

// The intervals that pacing is judged by: without the passes after the report was held up.
inline const ValueCounts& pacedFlushOf(const Summary& summary) {
  return summary.heldUpFlush.others ? *summary.heldUpFlush.others : summary.flushInterval;
}
inline const ValueCounts& pacedVblankOf(const Summary& summary) {
  return summary.heldUpVblank.others ? *summary.heldUpVblank.others : summary.vblankInterval;
}

// The paced vsync intervals that the refresh is found from, each stamped-off blank's evened out:
// `pacedVblankOf(summary)` itself where none was, else `evened`, filled here, so that a summary
// with none costs no copy (the live status asks for them with each second of data).
const ValueCounts& refreshIntervalsOf(const Summary& summary, ValueCounts& evened);

// About how much memory a summary takes, its timeline's tallies apart: those keep to a budget of
// their own.
std::size_t bytesHeld(const Summary& summary);

// Adds the lines of `later`, which came after those of `summary`, as if each had been added with
// addPass; their line numbers are moved on by `lineOffset`. The statistics, events and kept
// lines come out as they would have; only where the two meet may the timeline's buckets be
// grouped differently.
void addSummary(Summary& summary, const Summary& later, std::uint64_t lineOffset);

}  // namespace analysis
