#include "analysis/judgement/pacing.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// The value that stands for a tally's entry: a bin's middle where binned.
std::int64_t standingFor(const Tallied& entry, bool binned) {
  return binned ? saturatingAdd(entry.value, (binWidth(entry.value) - 1) / 2) : entry.value;
}

// A stretch's own refresh, from its vsync intervals less those of its passes held up, its
// stamped-off blanks evened out; fixed where `share` of them keep to its frame.
Refresh refreshOf(const Stretch& stretch, bool binned, double share, ValueCounts& paced) {
  for (const Tallied& entry : refreshIntervalsOf(stretch)) {
    paced.add(standingFor(entry, binned), entry.count);
  }
  return findRefresh(paced, share);
}

// Thresholds of 1.5 frames of `frame` us, and a frame's slack past them for a held-up pass.
Judged byFramesOf(double frame) {
  Judged judged;
  judged.threshold = oneAndAHalf(frame);
  if (judged.threshold) {
    judged.heldUpFrom =
        saturatingAdd(*judged.threshold, saturatingTruncate(std::ceil(std::max(frame, 0.0))));
  }
  return judged;
}

// The blanks the skipped intervals of a stretch judged by `skipped` passed over.
std::uint64_t skippedBlanksOf(const Stretch& stretch, bool binned, const Judged& skipped,
                              double frame) {
  std::uint64_t blanks = 0;
  const auto add = [&](std::int64_t value, std::uint64_t count) {
    blanks = saturatingAdd(blanks, saturatingMultiply(count, wholeFrames(value, frame) - 1));
  };
  const IntervalTallies& tallies = stretch.tallies;
  for (const Tallied& entry : tallyWithout(tallies.vblank, tallies.heldUpVblank)) {
    if (standingFor(entry, binned) >= *skipped.threshold) {
      add(standingFor(entry, binned), entry.count);
    }
  }
  for (const Tallied& entry : tallies.heldUpVblankBeyondWait) {
    if (standingFor(entry, binned) >= skipped.heldUpFrom) {
      add(saturatingAdd(standingFor(entry, binned), -saturatingTruncate(frame)), entry.count);
    }
  }
  return blanks;
}

// An event's first lines and episodes from its passes, in the order of the log.
void placeEvent(PacingEvent& event, std::vector<PassPlace> passes,
                std::int64_t PassPlace::*interval) {
  std::sort(passes.begin(), passes.end(),
            [](const PassPlace& a, const PassPlace& b) { return a.ordinal < b.ordinal; });
  Episodes episodes;
  event.everyLine.emplace();
  for (const PassPlace& pass : passes) {
    if (event.firstLines.size() < keptLines) {
      event.firstLines.push_back(pass.where);
    }
    event.everyLine->push_back(pass.where);
    addToEpisodes(episodes, pass, pass.*interval);
  }
  event.episodes = listEpisodes(episodes);
}

// Each stretch's refresh, where any one's varies or the log's does; none where every one is
// fixed. A stretch beside one whose refresh varies may hold where that begins or ends: it is
// judged by frames only where nearly all its intervals keep to them. `shared` is the refresh of
// the stretches judged by frames, together.
std::vector<StretchJudgement> decideStretches(const Stretches& stretches, Refresh::Kind logKind,
                                              Refresh& shared) {
  const bool binned = stretches.binned;
  std::vector<StretchJudgement> judged(stretches.list.size());
  bool anyVaries = logKind != Refresh::Kind::fixed;
  std::vector<bool> variesAlone(judged.size());
  // One set of counts for every stretch in turn: fresh ones would each clear the room of a
  // frame's values again, thousands of times in a long log.
  ValueCounts paced;
  for (std::size_t i = 0; i < judged.size(); ++i) {
    paced.clear();
    variesAlone[i] = refreshOf(settledStretch(stretches, i), binned, fixedShare, paced).kind ==
                     Refresh::Kind::varies;
    anyVaries = anyVaries || variesAlone[i];
  }
  if (!anyVaries) {
    return {};
  }
  const auto besideVarying = [&](std::size_t i) {
    const auto varies = [&](std::size_t j) {
      return j < judged.size() && stretches.list[j].run == stretches.list[i].run && variesAlone[j];
    };
    return varies(i - 1) || varies(i + 1);
  };
  ValueCounts sharedIntervals;
  for (std::size_t i = 0; i < judged.size(); ++i) {
    paced.clear();
    const double share = besideVarying(i) ? stretchFixedShare : fixedShare;
    judged[i].refresh = refreshOf(settledStretch(stretches, i), binned, share, paced);
    // A stretch in which no blank moved has no frame of its own, and takes the one shared.
    judged[i].byFrames = judged[i].refresh.kind != Refresh::Kind::varies;
    if (judged[i].byFrames) {
      sharedIntervals.add(paced);
    }
  }
  shared = findRefresh(sharedIntervals);
  return judged;
}

// The passes of the stretches judged by frames that their thresholds count late, skipped or
// held up, from the longest passes kept: each event's lines and episodes where as many are kept
// as the stretches' tallies count. `late` holds the passes late against those before already.
void placeByFrames(Pacing& found, std::vector<PassPlace> late,
                   const std::vector<StretchJudgement>& judged, const Summary& summary,
                   const Stretches& stretches, std::optional<std::int64_t> leastLate,
                   std::uint64_t lateByFrames) {
  std::vector<PassPlace> skipped;
  std::vector<PassPlace> heldUp;
  std::int64_t from = leastLate.value_or(std::numeric_limits<std::int64_t>::max());
  if (summary.longPasses.lostAny) {
    from = std::max(from, saturatingAdd(summary.longPasses.lostUpTo, 1));
  }
  const std::size_t againstNeighbours = late.size();
  for (const PassPlace& pass :
       longPassesFrom(summary.longPasses, from).value_or(std::vector<PassPlace>{})) {
    const std::optional<std::size_t> in = stretchOf(stretches, pass);
    if (!in || !judged[*in].byFrames) {
      continue;
    }
    const Judged& byFrames = judged[*in].late;
    if (countsAsEvent(byFrames, pass.flush, heldUpWait(pass))) {
      late.push_back(pass);
    } else if (heldUpWait(pass) && pass.flush >= *byFrames.threshold) {
      heldUp.push_back(pass);
    }
    if (countsAsEvent(byFrames, pass.vblank, heldUpWait(pass))) {
      skipped.push_back(pass);
    }
  }
  const bool lateKnown = late.size() - againstNeighbours == lateByFrames;
  const bool skippedKnown = skipped.size() == found.skipped.count;
  const bool heldUpKnown = heldUp.size() == found.heldUp.count;
  placeEvent(found.late, std::move(late), &PassPlace::flush);
  placeEvent(found.skipped, std::move(skipped), &PassPlace::vblank);
  placeEvent(found.heldUp, std::move(heldUp), &PassPlace::flush);
  for (const auto& [event, known] :
       {std::pair{&found.late, lateKnown}, std::pair{&found.skipped, skippedKnown},
        std::pair{&found.heldUp, heldUpKnown}}) {
    if (!known) {
      event->linesKnown = false;
      event->firstLines.clear();
      event->episodes.reset();
      event->everyLine.reset();
    }
  }
}

// Judges each stretch on its own where any one's refresh varies, or the log's does: by frames of
// the refresh that the stretches whose own is fixed share, or each of its own where they share
// none; the others' late passes against the passes before them, their skipped blanks not at all.
void judgeByStretch(Pacing& pacing, const Summary& summary, const Stretches& stretches,
                    bool withLines) {
  Refresh shared;
  std::vector<StretchJudgement> judged = decideStretches(stretches, pacing.refresh.kind, shared);
  if (judged.empty()) {
    return;
  }
  const bool binned = stretches.binned;
  const bool oneFrame = shared.kind == Refresh::Kind::fixed;
  std::optional<std::int64_t> leastLate;
  Pacing found;
  for (std::size_t i = 0; i < judged.size(); ++i) {
    StretchJudgement& stretch = judged[i];
    const double frame = oneFrame ? shared.frameMicroseconds : stretch.refresh.frameMicroseconds;
    if (stretch.byFrames) {
      stretch.late = frame > 0 ? byFramesOf(frame) : Judged{};
      stretch.byFrames = stretch.late.threshold.has_value();
    }
    if (!stretch.byFrames) {
      stretch.late = {};
      continue;
    }
    stretch.skipped = stretch.late;
    ++found.stretchesByFrames;
    const Stretch settled = settledStretch(stretches, i);
    const IntervalTallies& tallies = settled.tallies;
    found.late.count += countedAsEvents(stretch.late, tallies.flush, tallies.heldUpFlush,
                                        tallies.heldUpFlushBeyondWait, {}, binned)
                            .count;
    found.heldUp.count +=
        reaching(tallies.heldUpFlush, {}, binned, *stretch.late.threshold).count -
        reaching(tallies.heldUpFlushBeyondWait, {}, binned, stretch.late.heldUpFrom).count;
    found.skipped.count += countedAsEvents(stretch.skipped, tallies.vblank, tallies.heldUpVblank,
                                           tallies.heldUpVblankBeyondWait, {}, binned)
                               .count;
    found.skippedBlanks = saturatingAdd(found.skippedBlanks,
                                        skippedBlanksOf(settled, binned, stretch.skipped, frame));
    leastLate = std::min(leastLate.value_or(*stretch.late.threshold), *stretch.late.threshold);
  }
  const std::uint64_t lateByFrames = found.late.count;
  const LocalLate& local = summary.localLate;
  std::vector<PassPlace> late;
  for (const PassPlace& pass : local.passes) {
    const std::optional<std::size_t> in = stretchOf(stretches, pass);
    if (!in || !judged[*in].byFrames) {
      ++found.late.count;
      if (in) {
        ++judged[*in].lateAgainstNeighbours;
      }
      late.push_back(pass);
    }
  }
  if (withLines) {
    placeByFrames(found, std::move(late), judged, summary, stretches, leastLate, lateByFrames);
  }
  pacing.late = found.late;
  pacing.heldUp = found.heldUp;
  // The log's refresh is then that of the stretches judged by frames: the frames of a varying
  // one that fell near whole frames would pull it off.
  if (oneFrame && pacing.refresh.kind == Refresh::Kind::fixed) {
    pacing.refresh = shared;
  }
  Judged common = oneFrame ? byFramesOf(shared.frameMicroseconds) : Judged{};
  common.byStretch = true;
  pacing.lateJudged = common;
  if (!local.passesKnown) {
    pacing.lateJudged = {std::nullopt, 0, tooManyLateToPlace, false};
  }
  pacing.skippedJudged = {std::nullopt, 0, refreshVaries, false};
  if (found.stretchesByFrames > 0) {
    pacing.skipped = found.skipped;
    pacing.skippedBlanks = found.skippedBlanks;
    pacing.skippedJudged = common;
  }
  pacing.stretchesByFrames = found.stretchesByFrames;
  pacing.stretches = std::move(judged);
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

Pacing findPacing(const Summary& summary, const Stretches* stretches, bool withLines) {
  Pacing pacing;
  const ValueCounts& vblank = summary.vblankInterval;
  pacing.intervals = vblank.total() > 0;
  if (!pacing.intervals) {
    pacing.skippedJudged.unjudged = noIntervalRead;
    pacing.lateJudged.unjudged = noIntervalRead;
    return pacing;
  }
  pacing.repeated = {summary.repeatedLines.count, summary.repeatedLines.first, true,
                     listEpisodes(summary.repeatedEpisodes), std::nullopt};
  pacing.backwards = {summary.backwardsLines.count, summary.backwardsLines.first, true,
                      std::nullopt, std::nullopt};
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
    case Refresh::Kind::varies:
      pacing.skippedJudged.unjudged = refreshVaries;
      pacing.lateJudged.byStretch = true;
      break;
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
  if (stretches != nullptr && stretches->kept && pacing.refresh.kind != Refresh::Kind::unknown) {
    judgeByStretch(pacing, summary, *stretches, withLines);
    if (!pacing.stretches.empty()) {
      return pacing;
    }
  }
  if (pacing.lateJudged.byStretch) {
    // The log as one stretch whose refresh varies.
    const LocalLate& local = summary.localLate;
    if (!local.passesKnown) {
      pacing.lateJudged = {std::nullopt, 0, tooManyLateToPlace, false};
      return pacing;
    }
    pacing.late.count = local.count;
    if (withLines) {
      placeEvent(pacing.late, local.passes, &PassPlace::flush);
    }
    return pacing;
  }
  const double frame = pacing.refresh.frameMicroseconds;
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
