#include "analysis/judgement/pacing.h"

#include <algorithm>
#include <cmath>

#include "analysis/numerics/checked_math.h"

namespace analysis {

FrameRate findFrameRate(const Summary& summary) {
  FrameRate rate;
  const ValueCounts& flush = summary.flushInterval;
  const ValueCounts& paced = pacedFlushOf(summary);
  rate.seconds = inSeconds(summary.timeline.elapsed);
  const auto perSecond = [](std::uint64_t passes, double microseconds) -> std::optional<double> {
    if (!(microseconds > 0)) {
      return std::nullopt;
    }
    return 1e6 * static_cast<double>(passes) / microseconds;
  };
  if (flush.total() == 0) {
    return rate;
  }
  rate.average = perSecond(flush.total(), rate.seconds * 1e6);
  if (paced.total() == 0) {
    return rate;
  }
  // ceil(count / 100) and ceil(count / 1000): the ranks of p1 and p0.1.
  const std::uint64_t k1 = nearestRank(paced.total(), 10);
  const std::uint64_t k01 = nearestRank(paced.total(), 1);
  rate.low1Percent = perSecond(k1, sumOfLargest(paced, k1));
  rate.low01Percent = perSecond(k01, sumOfLargest(paced, k01));
  rate.atP99Flush = perSecond(1, static_cast<double>(percentile(paced, 990)));
  rate.atP999Flush = perSecond(1, static_cast<double>(percentile(paced, 999)));
  return rate;
}

namespace {

// The episodes of the passes whose `interval` counts by `judged`, those after the report was held
// up as far as their notes' waits do not explain them, as the event's count does.
std::optional<EpisodeList> episodesFrom(const LongPasses& passes, const Judged& judged,
                                        std::int64_t PassPlace::*interval) {
  const std::optional<std::vector<PassPlace>> from = longPassesFrom(passes, *judged.threshold);
  if (!from) {
    return std::nullopt;
  }
  Episodes episodes;
  for (const PassPlace& pass : *from) {
    if (countsAsEvent(judged, pass.*interval, heldUpWait(pass))) {
      addToEpisodes(episodes, pass, pass.*interval);
    }
  }
  return listEpisodes(episodes);
}

}  // namespace

Reaching countedAsEvents(const Judged& judged, const Tally& all, const Tally& heldUp,
                         const Tally& heldUpBeyondWait, const std::vector<LineValue>& records,
                         bool binned) {
  Reaching found = reaching(heldUp.empty() ? all : tallyWithout(all, heldUp), records, binned,
                            *judged.threshold);
  if (!heldUpBeyondWait.empty()) {
    const Reaching unexplained = reaching(heldUpBeyondWait, {}, binned, judged.heldUpFrom);
    found.count += unexplained.count;
    found.about = found.about || unexplained.about;
  }
  return found;
}

bool isTheRule(const Episode& episode, double runSeconds) {
  return static_cast<double>(lengthMicroseconds(episode)) >= ruleShare * runSeconds * 1e6;
}

Pacing findPacing(const Summary& summary, bool withLines) {
  Pacing pacing;
  const ValueCounts& vblank = summary.vblankInterval;
  pacing.intervals = vblank.total() > 0;
  if (!pacing.intervals) {
    pacing.skippedJudged.unjudged = noIntervalRead;
    pacing.lateJudged.unjudged = noIntervalRead;
    return pacing;
  }
  pacing.repeated = {summary.repeatedLines.count, summary.repeatedLines.first, true,
                     listEpisodes(summary.repeatedEpisodes)};
  pacing.backwards = {summary.backwardsLines.count, summary.backwardsLines.first, true,
                      std::nullopt};
  const ValueCounts& pacedVblank = pacedVblankOf(summary);
  if (pacedVblank.total() == 0) {
    // Every interval spans the reader's wait, so none tells of the display's frame or of how the
    // compositor kept to it.
    pacing.skippedJudged.unjudged = everyPassHeldUp;
    pacing.lateJudged.unjudged = everyPassHeldUp;
    return pacing;
  }
  // The frame is the display's: the held-up passes' intervals are the reader's, and a blank
  // stamped off tells of the compositor's stamps.
  ValueCounts evened;
  pacing.refresh = findRefresh(refreshIntervalsOf(summary, evened));
  switch (pacing.refresh.kind) {
    case Refresh::Kind::unknown:
      pacing.skippedJudged.unjudged = noBlankMoved;
      pacing.lateJudged.unjudged = noBlankMoved;
      break;
    case Refresh::Kind::fixed:
      pacing.skippedJudged.threshold = oneAndAHalf(pacing.refresh.frameMicroseconds);
      pacing.skippedJudged.unjudged = pacing.skippedJudged.threshold ? nullptr : beyond64Bits;
      pacing.lateJudged = pacing.skippedJudged;
      break;
    case Refresh::Kind::varies: {
      pacing.skippedJudged.unjudged = refreshVaries;
      const std::int64_t medianFlush = percentile(summary.flushInterval, 500);
      if (medianFlush > 0) {
        pacing.lateJudged.threshold = oneAndAHalf(static_cast<double>(medianFlush));
      }
      pacing.lateJudged.unjudged = pacing.lateJudged.threshold ? nullptr : noFlushAboveZero;
      break;
    }
  }
  // Held up this often, the reader's waits and the compositor's cannot be told apart.
  if (summary.heldUpFlush.values.total() > vblank.total() / heldUpShareLimit) {
    pacing.readerBehind = true;
    pacing.skippedJudged = {std::nullopt, 0, readerBehind};
    pacing.lateJudged = {std::nullopt, 0, readerBehind};
    return pacing;
  }
  const auto linesFrom = [](const FirstLines& lines, std::int64_t from, PacingEvent& event) {
    const std::optional<std::vector<LineRef>> first = firstLinesFrom(lines, from);
    event.linesKnown = event.linesKnown && first.has_value();
    return first.value_or(std::vector<LineRef>{});
  };
  const auto eventLines = [&](PacingEvent& event, const FirstLines& lines, std::int64_t from) {
    event.firstLines = linesFrom(lines, from, event);
  };
  // Adds the held-up passes that their note's wait does not explain: their interval beyond that
  // wait, and a frame's slack for where in the frame the wait ended, still reaches `from`.
  const auto addUnexplained = [&](PacingEvent& event, const HeldUpValues& heldUp,
                                  std::int64_t from) {
    event.count += heldUp.unexplained.countAtLeast(from);
    if (withLines) {
      std::vector<LineRef> more = linesFrom(heldUp.unexplainedLines, from, event);
      event.firstLines.insert(event.firstLines.end(), more.begin(), more.end());
      std::sort(event.firstLines.begin(), event.firstLines.end());
      event.firstLines.resize(std::min(event.firstLines.size(), keptLines));
    }
  };
  const double frame = pacing.refresh.kind == Refresh::Kind::fixed
                           ? pacing.refresh.frameMicroseconds
                           : static_cast<double>(percentile(pacedFlushOf(summary), 500));
  const std::int64_t slack = saturatingTruncate(std::ceil(std::max(frame, 0.0)));
  for (Judged* judged : {&pacing.lateJudged, &pacing.skippedJudged}) {
    if (judged->threshold) {
      judged->heldUpFrom = saturatingAdd(*judged->threshold, slack);
    }
  }
  if (const std::optional<std::int64_t> late = pacing.lateJudged.threshold) {
    const std::int64_t lateBeyondWait = pacing.lateJudged.heldUpFrom;
    pacing.late.count = pacedFlushOf(summary).countAtLeast(*late);
    if (withLines) {
      eventLines(pacing.late, summary.firstFlushLines, *late);
      pacing.late.episodes = episodesFrom(summary.longPasses, pacing.lateJudged, &PassPlace::flush);
      eventLines(pacing.heldUp, summary.heldUpFlush.lines, *late);
      // The held-up passes counted late are not the reader's.
      const std::vector<LineRef> unexplained =
          linesFrom(summary.heldUpFlush.unexplainedLines, lateBeyondWait, pacing.heldUp);
      std::erase_if(pacing.heldUp.firstLines, [&](const LineRef& where) {
        return std::find(unexplained.begin(), unexplained.end(), where) != unexplained.end();
      });
    }
    addUnexplained(pacing.late, summary.heldUpFlush, lateBeyondWait);
    // An interval beyond its wait is at most the interval, so those are among the held-up late.
    pacing.heldUp.count = summary.heldUpFlush.values.countAtLeast(*late) -
                          summary.heldUpFlush.unexplained.countAtLeast(lateBeyondWait);
  }
  if (const std::optional<std::int64_t> skipped = pacing.skippedJudged.threshold) {
    pacing.skipped.count = pacedVblank.countAtLeast(*skipped);
    if (withLines) {
      eventLines(pacing.skipped, summary.firstVblankLines, *skipped);
      pacing.skipped.episodes =
          episodesFrom(summary.longPasses, pacing.skippedJudged, &PassPlace::vblank);
    }
    addUnexplained(pacing.skipped, summary.heldUpVblank, pacing.skippedJudged.heldUpFrom);
    if (withLines) {
      const auto addBlanks = [&](std::int64_t value, std::uint64_t count) {
        // The interval in frames, less the one it should have been.
        pacing.skippedBlanks = saturatingAdd(
            pacing.skippedBlanks, saturatingMultiply(count, wholeFrames(value, frame) - 1));
      };
      pacedVblank.forEachValue([&](std::int64_t value, std::uint64_t count) {
        if (value >= *skipped) {
          addBlanks(value, count);
        }
      });
      summary.heldUpVblank.unexplained.forEachValue([&](std::int64_t value, std::uint64_t count) {
        if (value >= pacing.skippedJudged.heldUpFrom) {
          addBlanks(saturatingAdd(value, -saturatingTruncate(frame)), count);
        }
      });
    }
  }
  return pacing;
}

}  // namespace analysis
