/*
 * Gathers passes into a summary, one at a time or by joining the summaries of two consecutive
 * pieces. addRarePass takes a pass through the tallies, startPart cuts the state that links a pass
 * to the one before it, and addSummary appends a later piece and joins what crosses the seam,
 * through `lastFlush` and `leadingFlush`. Intervals of passes right after a hold-up are also kept
 * in a HeldUpValues, whose `others` exists only from the first such pass on. It starts as a copy
 * of the full counts, so on both paths it is brought up to date before they are.
 */
#include "analysis/accumulation/summary.h"

#include <map>

namespace analysis {
namespace {

// Counts an interval's value into `all`, and into `heldUp` where its pass came right after the
// report was held up, or else into `lines`, which name the interval's events.
void addHeldUpInterval(ValueCounts& all, FirstLines& lines, HeldUpValues& heldUp,
                       std::int64_t value, LineRef where, std::optional<std::int64_t> wait) {
  if (wait) {
    // Until now no pass was held up, so all the values counted so far are the others. The copy
    // must precede `all.add` below, or it would take in this held-up value too.
    if (!heldUp.others) {
      heldUp.others = all;
    }
    heldUp.values.add(value);
    noteLine(heldUp.lines, value, where);
    // What is left of the interval once the stated wait is taken off: 50000 after a wait of 40000
    // leaves 10000.
    std::int64_t beyondWait = lowestInt64;
    checkedSubtract(value, *wait, beyondWait);
    heldUp.unexplained.add(beyondWait);
    noteLine(heldUp.unexplainedLines, beyondWait, where);
  } else {
    // Reached only with `others` already set: addInterval comes here without a wait only once it
    // exists.
    heldUp.others->add(value);
    noteLine(lines, value, where);
  }
  all.add(value);
}

// The same, inline for a log that has no pass held up so far, which is nearly every one.
inline void addInterval(ValueCounts& all, FirstLines& lines, HeldUpValues& heldUp,
                        std::int64_t value, LineRef where, std::optional<std::int64_t> wait) {
  // Once `others` exists, passes without a wait must go the long way too, or it would fall behind
  // `all`.
  if (wait || heldUp.others) {
    addHeldUpInterval(all, lines, heldUp, value, where, wait);
    return;
  }
  all.add(value);
  noteLine(lines, value, where);
}

// Adds `later`'s held-up values, read after those of `all`, before `all` takes in `laterAll`.
void addHeldUp(HeldUpValues& heldUp, const ValueCounts& all, const HeldUpValues& later,
               const ValueCounts& laterAll, std::uint64_t lineOffset) {
  // Only `later` had held-up passes, so everything in `all` belongs to the others.
  if (later.others && !heldUp.others) {
    heldUp.others = all;
  }
  if (heldUp.others) {
    // Without `others` of its own, `later` had no held-up pass, and its full counts stand in for
    // them.
    heldUp.others->add(later.others ? *later.others : laterAll);
  }
  heldUp.values.add(later.values);
  addFirstLines(heldUp.lines, later.lines, lineOffset);
  heldUp.unexplained.add(later.unexplained);
  addFirstLines(heldUp.unexplainedLines, later.unexplainedLines, lineOffset);
}

std::size_t bytesHeld(const HeldUpValues& heldUp) {
  return heldUp.values.bytesHeld() + heldUp.unexplained.bytesHeld() +
         (heldUp.others ? heldUp.others->bytesHeld() : 0);
}

}  // namespace

std::size_t bytesHeld(const Summary& summary) {
  // An estimate for each first line kept: four pointers' worth of overhead, 32 bytes where a
  // pointer takes 8, beside the value and its line.
  constexpr std::size_t entryBytes = 4 * sizeof(void*) + sizeof(std::int64_t) + sizeof(LineRef);
  return summary.adjustment.bytesHeld() + summary.flushInterval.bytesHeld() +
         summary.jitter.bytesHeld() + summary.vblankInterval.bytesHeld() +
         bytesHeld(summary.heldUpFlush) + bytesHeld(summary.heldUpVblank) +
         summary.evened.from.bytesHeld() + summary.evened.to.bytesHeld() +
         (summary.firstFlushLines.kept.size() + summary.firstVblankLines.kept.size()) * entryBytes +
         summary.timeline.buckets.capacity() * sizeof(TimelineBucket) +
         (summary.localLate.passes.capacity() + summary.localLate.pending.capacity()) *
             sizeof(PassPlace);
}

void addSummary(Summary& summary, const Summary& later, std::uint64_t lineOffset) {
  const auto moved = [lineOffset](LineRef where) {
    return LineRef{where.input, where.line + lineOffset};
  };
  summary.adjustment.add(later.adjustment);
  // With 100 intervals here and 20 in `later`, one of them held up, `others` becomes 100 + 19.
  // Were the full counts joined first, the copy would start at 120 and count 19 twice.
  addHeldUp(summary.heldUpFlush, summary.flushInterval, later.heldUpFlush, later.flushInterval,
            lineOffset);
  addHeldUp(summary.heldUpVblank, summary.vblankInterval, later.heldUpVblank, later.vblankInterval,
            lineOffset);
  summary.flushInterval.add(later.flushInterval);
  summary.vblankInterval.add(later.vblankInterval);
  summary.evened.from.add(later.evened.from);
  summary.evened.to.add(later.evened.to);
  addEvenedBlanks(summary.evenedBlanks, later.evenedBlanks, summary.evened);
  // The change between the last pass here and the first of `later` was seen by neither piece.
  // `leadingFlush` is set only where `later` went on in a run.
  if (summary.lastFlush && later.leadingFlush) {
    addChange(summary.jitter, *summary.lastFlush, *later.leadingFlush);
  }
  summary.jitter.add(later.jitter);
  // The later counts are already added, so equal totals mean there were none here before. The test
  // also needs `runs` as it was before `later` is added below.
  if (summary.runs == 0 && summary.flushInterval.total() == later.flushInterval.total()) {
    summary.leadingFlush = later.leadingFlush;
  }
  // A run that starts in `later` ends what went on before it.
  summary.lastFlush = later.runs > 0 || later.lastFlush ? later.lastFlush : summary.lastFlush;
  addFirstLines(summary.firstFlushLines, later.firstFlushLines, lineOffset);
  addFirstLines(summary.firstVblankLines, later.firstVblankLines, lineOffset);
  addLines(summary.repeatedLines, later.repeatedLines, lineOffset);
  addLines(summary.backwardsLines, later.backwardsLines, lineOffset);
  addLines(summary.underWayLines, later.underWayLines, lineOffset);
  addLines(summary.partStarts, later.partStarts, lineOffset);
  for (OriginLine origin : later.originLines) {
    if (summary.originLines.size() < shownLines) {
      origin.where = moved(origin.where);
      summary.originLines.push_back(origin);
    }
  }
  // Taken before the run time, runs and passes below are increased, since it must hold what came
  // before `later`.
  const PlaceShift shift{lineOffset, summary.passes, summary.runs, summary.runMicroseconds};
  addLongPasses(summary.longPasses, later.longPasses, shift);
  addWorstPasses(summary.worstFlush, later.worstFlush, shift);
  addEpisodes(summary.repeatedEpisodes, later.repeatedEpisodes, shift);
  addLocalLate(summary.localLate, later.localLate, shift, later.runs > 0);
  // The time counts from the latest run start: 5000 here and 3000 in `later` give 8000, but just
  // 3000 where a run began in `later`.
  summary.runMicroseconds = later.runs > 0
                                ? later.runMicroseconds
                                : saturatingAdd(summary.runMicroseconds, later.runMicroseconds);
  summary.runs += later.runs;
  summary.appendedRuns += later.appendedRuns;
  summary.passes += later.passes;

  addTimeline(summary.timeline, later.timeline, lineOffset);
}

// Where nothing was evened out, `evened` is left untouched. Otherwise it is refilled and the
// result refers to it, so it must outlive the result's use.
const ValueCounts& refreshIntervalsOf(const Summary& summary, ValueCounts& evened) {
  const ValueCounts& paced = pacedVblankOf(summary);
  if (summary.evened.from.total() == 0) {
    return paced;
  }
  // Each value as read and evened out is in `paced` or among those it was evened to.
  std::map<std::int64_t, std::uint64_t> evenedFrom;
  summary.evened.from.forEachValue(
      [&](std::int64_t value, std::uint64_t count) { evenedFrom[value] += count; });
  evened = ValueCounts();
  // What is still to be taken off carries over from the paced values to those evened to. With 5 to
  // remove, 3 paced and 4 evened to, the first call drops 3 and the second 2, leaving 2. The
  // minimum keeps the unsigned counts from wrapping.
  const auto addLess = [&](std::int64_t value, std::uint64_t count) {
    const auto found = evenedFrom.find(value);
    if (found != evenedFrom.end()) {
      const std::uint64_t taken = std::min(count, found->second);
      found->second -= taken;
      count -= taken;
    }
    evened.add(value, count);
  };
  paced.forEachValue(addLess);
  summary.evened.to.forEachValue(addLess);
  return evened;
}

// Counts a run but no pass. It must come before the part's first pass: a later reset would drop
// that pass's flush interval and lose the next change.
void startPart(Summary& summary, LineRef where, std::int64_t runMicroseconds) {
  ++summary.runs;
  summary.runMicroseconds = runMicroseconds;
  noteEvent(summary.partStarts, where);
  summary.lastFlush.reset();
  startLocalRun(summary.localLate);
  breakEvened(summary.evenedBlanks);
  // Past the limit a run is still counted, just not marked.
  if (summary.timeline.runStarts.size() < runMarkLimit) {
    summary.timeline.runStarts.push_back({inSeconds(summary.timeline.elapsed), where});
  }
}

void addRarePass(Summary& summary, const timing::PassFigures& figures, LineRef where,
                 RunStart start, std::optional<std::int64_t> heldUp) {
  ++summary.passes;
  summary.runMicroseconds = timeInRun(start, summary.runMicroseconds, figures.flushInterval);
  summary.adjustment.add(figures.adjustment);
  if (start != RunStart::no) {
    ++summary.runs;
    summary.appendedRuns += start == RunStart::appended ? 1 : 0;
    if (summary.timeline.runStarts.size() < runMarkLimit) {
      summary.timeline.runStarts.push_back({inSeconds(summary.timeline.elapsed), where});
    }
  }
  // Done before any interval is looked at, so that no change or evened-out blank spans two runs.
  if (start != RunStart::no) {
    summary.lastFlush.reset();
    startLocalRun(summary.localLate);
    breakEvened(summary.evenedBlanks);
  }
  // Such a line counts as a pass and for its adjustment, but not for its intervals. `lastFlush`
  // stays empty, so flushes of 16000 and 17000 after it make one change, not two.
  if (countsFromOrigin(start)) {
    if (summary.originLines.size() < shownLines) {
      summary.originLines.push_back({where, figures, start == RunStart::appended});
    }
    return;
  }
  if (start == RunStart::underWay) {
    noteEvent(summary.underWayLines, where);
  }
  if (summary.lastFlush) {
    addChange(summary.jitter, *summary.lastFlush, figures.flushInterval);
  } else if (summary.runs == 0 && summary.flushInterval.total() == 0) {
    // Kept for addSummary, which needs it only where no run start separates this pass from the
    // piece before.
    summary.leadingFlush = figures.flushInterval;
  }
  summary.lastFlush = figures.flushInterval;
  addInterval(summary.flushInterval, summary.firstFlushLines, summary.heldUpFlush,
              figures.flushInterval, where, heldUp);
  addInterval(summary.vblankInterval, summary.firstVblankLines, summary.heldUpVblank,
              figures.vblankInterval, where, heldUp);
  // A held-up, zero or negative interval is not paced, and ends the sequence that blanks are
  // evened out in.
  if (heldUp || figures.vblankInterval <= 0) {
    breakEvened(summary.evenedBlanks);
  } else {
    addPacedBlank(summary.evenedBlanks, figures.vblankInterval, summary.evened);
  }
  noteLongPass(summary, figures, where, heldUp);
  // The place is worked out only for a pass the quick test cannot settle.
  if (!heldUp && figures.flushInterval >= 0 &&
      !judgedQuickly(summary.localLate, figures.flushInterval)) {
    judgeLocallyApart(summary.localLate, placeOfPass(summary, figures, where, heldUp));
  }
  if (figures.vblankInterval == 0) {
    noteEvent(summary.repeatedLines, where);
    addToEpisodes(summary.repeatedEpisodes, placeOfPass(summary, figures, where, heldUp),
                  figures.flushInterval);
  }
  // One note for the line, even where both intervals are negative.
  if (figures.flushInterval < 0 || figures.vblankInterval < 0) {
    noteEvent(summary.backwardsLines, where);
  }
  addToTimeline(summary.timeline, figures, where, heldUp);
}

}  // namespace analysis
