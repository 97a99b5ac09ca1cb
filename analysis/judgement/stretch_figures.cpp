/*
 * Turns the tallies gathered for each stretch into the figures the outputs show, and groups the
 * stretches whose late passes are not judged by frames. findStretches settles a stretch, works out
 * rates and percentiles from its flush tally, then counts late and skipped passes by the
 * thresholds already held in the pacing. varyingRanges works on that result, in the same order, so
 * its indices are those of the vector it was given.
 */
#include "analysis/judgement/stretch_figures.h"

#include <algorithm>

#include "analysis/numerics/checked_math.h"

namespace analysis {
namespace {

// The value that stands for a tally's entry: a bin's middle, in whole microseconds within
// 64 bits; a double of one near 2^63 would round past it.
std::int64_t standing(const Tallied& entry, bool binned) {
  // The value is the bin's lowest: a bin 8 wide from 1024 holds 1024 to 1031 and stands as 1024 +
  // 7 / 2 = 1027.
  const std::int64_t half = binned ? (binWidth(entry.value) - 1) / 2 : 0;
  return saturatingAdd(entry.value, half);
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> varyingRanges(
    const std::vector<StretchFigures>& stretches) {
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (std::size_t i = 0; i < stretches.size(); ++i) {
    if (stretches[i].byFrames) {
      continue;
    }
    // A range grows only over neighbours in the same run: of one run's stretches, 2, 3 and 5
    // varying give (2, 3) and (5, 5).
    if (!ranges.empty() && ranges.back().second + 1 == i &&
        stretches[ranges.back().second].run == stretches[i].run) {
      ranges.back().second = i;
    } else {
      ranges.emplace_back(i, i);
    }
  }
  return ranges;
}

std::vector<StretchFigures> findStretches(const Stretches& stretches, const Pacing& pacing) {
  std::vector<StretchFigures> found;
  const bool binned = stretches.binned;
  for (std::size_t i = 0; i < stretches.list.size(); ++i) {
    const Stretch stretch = settledStretch(stretches, i);
    StretchFigures figures;
    figures.run = stretch.run;
    figures.startSeconds =
        static_cast<double>(stretch.index) * static_cast<double>(stretch.lengthMicroseconds) / 1e6;
    figures.lengthSeconds = static_cast<double>(stretch.lengthMicroseconds) / 1e6;
    figures.firstLine = stretch.firstLine;
    figures.passes = stretch.passes;
    figures.seconds = static_cast<double>(stretch.microseconds) / 1e6;
    // A run's last stretch ends with the run: where that is sooner, its length is its passes'.
    const bool lastOfRun =
        i + 1 == stretches.list.size() || stretches.list[i + 1].run != stretch.run;
    // A length of 0 means the whole run and must stay 0, as endSeconds then takes the passes' time
    // instead.
    if (lastOfRun && stretch.lengthMicroseconds > 0) {
      figures.lengthSeconds = std::min(figures.lengthSeconds, figures.seconds);
    }
    figures.exact = !binned;
    if (figures.seconds > 0) {
      figures.fps = static_cast<double>(stretch.passes) / figures.seconds;
    }
    // The p99 by nearest rank, and the 1 % low over the ceil(passes / 100) longest of those
    // that the report did not hold up.
    if (const std::optional<Tallied> p99 =
            tallyPercentile(stretch.tallies.flush, stretch.passes, 990)) {
      figures.p99Flush = standing(*p99, binned);
    }
    // The p99 above counts the held-up passes too; the 1 % low leaves them out.
    const Tally paced = tallyWithout(stretch.tallies.flush, stretch.tallies.heldUpFlush);
    std::uint64_t pacedPasses = 0;
    for (const Tallied& entry : paced) {
      pacedPasses += entry.count;
    }
    const std::uint64_t lowCount = nearestRank(pacedPasses, 10);
    std::uint64_t longestTaken = 0;
    double longestSum = 0;
    // From the longest down, the last entry taken in part: for 3 passes out of 2 at 40000 us and 5
    // at 20000 us, the sum is 100000 us and the low 30 passes a second.
    for (auto entry = paced.rbegin(); entry != paced.rend() && longestTaken < lowCount; ++entry) {
      const std::uint64_t take = std::min(entry->count, lowCount - longestTaken);
      longestTaken += take;
      longestSum += static_cast<double>(take) * static_cast<double>(standing(*entry, binned));
    }
    if (longestSum > 0) {
      figures.low1Percent = 1e6 * static_cast<double>(lowCount) / longestSum;
    }
    if (stretch.changes > 0) {
      figures.jitter = stretch.changeSum / static_cast<double>(stretch.changes);
    }
    const IntervalTallies& tallies = stretch.tallies;
    // With no judgement of its own, a stretch takes the whole log's.
    const bool byStretch = i < pacing.stretches.size();
    const Judged& late = byStretch ? pacing.stretches[i].late : pacing.lateJudged;
    const Judged& skipped = byStretch ? pacing.stretches[i].skipped : pacing.skippedJudged;
    if (byStretch) {
      figures.refresh = pacing.stretches[i].refresh.kind;
      figures.byFrames = pacing.stretches[i].byFrames;
      // This count stands where the stretch has no late threshold; with one, the count below
      // replaces it.
      if (!figures.byFrames && isJudged(pacing.lateJudged)) {
        figures.late = pacing.stretches[i].lateAgainstNeighbours;
      }
    } else {
      figures.refresh = pacing.refresh.kind;
      figures.byFrames = !pacing.lateJudged.byStretch;
    }
    if (late.threshold) {
      figures.late = countedAsEvents(late, tallies.flush, tallies.heldUpFlush,
                                     tallies.heldUpFlushBeyondWait, {}, binned)
                         .count;
    }
    if (skipped.threshold) {
      figures.skipped = countedAsEvents(skipped, tallies.vblank, tallies.heldUpVblank,
                                        tallies.heldUpVblankBeyondWait, {}, binned)
                            .count;
    }
    figures.repeated = stretch.repeats;
    found.push_back(figures);
  }
  return found;
}

}  // namespace analysis
