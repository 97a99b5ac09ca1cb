/*
 * Turns a summary into findings and wraps them in a report. `findFindings` fills the figures,
 * rate, jitter and pacing first and judges the limits last, because `judgedLimits` reads what the
 * earlier steps stored. `addStretches` and `keepTiles` add to findings already made, and the
 * former needs their pacing. The findings keep a pointer to the summary, which must therefore
 * outlive them and a report that holds them.
 */
#include "analysis/judgement/findings.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace analysis {
namespace {

FigureStatistics statisticsOf(const char* name, const char* key, const ValueCounts& counts) {
  FigureStatistics figure;
  figure.name = name;
  figure.key = key;
  figure.count = counts.total();
  // An empty figure keeps its defaults, as there is no rank 1 to read.
  if (figure.count == 0) {
    return figure;
  }
  figure.least = counts.valueAtRank(1);
  figure.greatest = counts.valueAtRank(counts.total());
  // Percentiles are stored at the index of their entry in `shownPercentiles`, by which
  // `shownPercentile` finds them again.
  for (std::size_t i = 0; i < shownPercentiles.size(); ++i) {
    figure.percentiles[i] = percentile(counts, shownPercentiles[i].permille);
  }
  figure.spread = moments(counts);
  figure.exact = counts.isExact();
  return figure;
}

// Each limit asked for, in the order of --help, with its verdict: a count or a figure that has
// nothing to be judged by fails.
std::vector<LimitVerdict> judgedLimits(const Findings& findings, const Limits& limits) {
  const Pacing& pacing = findings.pacing;
  std::vector<LimitVerdict> verdicts;
  // The verdicts hold signed numbers, so a count past the signed range is held at its greatest
  // value instead of turning negative.
  const auto clamped = [](std::uint64_t count) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
  };
  // Adds nothing for a limit not asked for. `verdict` is taken by value, so the names given by the
  // caller are completed on a copy. A null `unjudged` means that the event could be judged.
  const auto check = [&](const std::optional<std::uint64_t>& allowed, const PacingEvent& event,
                         const char* unjudged, LimitVerdict verdict) {
    if (!allowed) {
      return;
    }
    verdict.allowed = clamped(*allowed);
    verdict.unjudged = unjudged;
    if (unjudged == nullptr) {
      verdict.value = clamped(event.count);
      // Compares the counts as they were, before clamping. Reaching the limit still passes: with 3
      // allowed, 3 events pass and 4 do not.
      verdict.passed = event.count <= *allowed;
      verdict.where = verdict.passed ? std::vector<LineRef>{} : event.firstLines;
    }
    verdicts.push_back(verdict);
  };
  const char* noIntervals = pacing.intervals ? nullptr : noIntervalRead;
  check(limits.maxLate, pacing.late, pacing.lateJudged.unjudged,
        {.option = "max-late", .what = "late passes", .one = "late pass"});
  check(limits.maxSkipped, pacing.skipped, pacing.skippedJudged.unjudged,
        {.option = "max-skipped",
         .what = "skipped vertical blanks",
         .one = "skipped vertical blank"});
  check(limits.maxRepeated, pacing.repeated, noIntervals,
        {.option = "max-repeated",
         .what = "repeated vertical blanks",
         .one = "repeated vertical blank"});
  // An event made up to carry the count through `check`. Its lines are not filled in, so a failed
  // verdict has no places to show.
  PacingEvent heldUp;
  heldUp.count = heldUpPasses(findings);
  check(limits.maxHeldUp, heldUp, nullptr,
        {.option = "max-held-up",
         .what = "passes held up by the reader",
         .one = "pass held up by the reader"});
  if (limits.maxP99Flush) {
    LimitVerdict verdict{.option = "max-p99-flush",
                         .what = "flush interval p99",
                         .unit = "us",
                         .allowed = *limits.maxP99Flush};
    // Judged without the passes after the report was held up, as the late passes are.
    const ValueCounts& paced = pacedFlushOf(*findings.summary);
    // An empty set of paced passes has no percentile, and a reader that was behind leaves the
    // limit unjudged even where values exist.
    if (paced.total() > 0 && !pacing.readerBehind) {
      verdict.value = percentile(paced, 990);
      verdict.passed = *verdict.value <= verdict.allowed;
    } else {
      // No pass is paced, for the reason that leaves the late passes unjudged.
      verdict.unjudged = pacing.lateJudged.unjudged;
    }
    verdicts.push_back(verdict);
  }
  return verdicts;
}

}  // namespace

std::optional<std::int64_t> shownPercentile(const FigureStatistics& figure, unsigned permille) {
  for (std::size_t i = 0; i < shownPercentiles.size(); ++i) {
    // The count is checked because an empty figure's percentiles are zeros, which would pass for
    // measured values.
    if (shownPercentiles[i].permille == permille && figure.count > 0) {
      return figure.percentiles[i];
    }
  }
  return std::nullopt;
}

Findings findFindings(const Summary& summary, const Limits& limits, const Stretches* stretches) {
  Findings findings;
  findings.summary = &summary;
  // The order is fixed: `adjustmentOf` and `flushIntervalOf` read entries 0 and 1.
  findings.figures = {statisticsOf("adjustment", "adjustment_us", summary.adjustment),
                      statisticsOf("flush interval", "flush_interval_us", summary.flushInterval),
                      statisticsOf("vsync interval", "vsync_interval_us", summary.vblankInterval)};
  // Must be set before the limits are judged, since `heldUpPasses` reads it and takes a missing
  // count for 0.
  findings.figures[1].heldUp = summary.heldUpFlush.values.total();
  findings.figures[2].heldUp = summary.heldUpVblank.values.total();
  findings.rate = findFrameRate(summary);
  // Without changes the jitter stays none, so that a run with nothing to measure does not look
  // perfectly even.
  if (summary.jitter.total() > 0) {
    findings.jitter = Jitter{summary.jitter.total(), moments(summary.jitter).mean,
                             percentile(summary.jitter, 990), summary.jitter.isExact()};
  }
  findings.pacing = findPacing(summary, stretches);
  findings.worst = summary.worstFlush.longest;
  findings.limits = judgedLimits(findings, limits);
  return findings;
}

bool limitsPassed(const Findings& findings) { return failedLimits(findings).empty(); }

std::vector<LimitVerdict> failedLimits(const Findings& findings) {
  std::vector<LimitVerdict> failed;
  std::copy_if(findings.limits.begin(), findings.limits.end(), std::back_inserter(failed),
               [](const LimitVerdict& limit) { return !limit.passed; });
  return failed;
}

void addStretches(Findings& findings, const Stretches& stretches) {
  findings.stretchesKept = stretches.kept;
  findings.stretchSeconds = static_cast<double>(stretches.lengthMicroseconds) / 1e6;
  findings.stretches = findStretches(stretches, findings.pacing);
  findings.stretchesLeftOut = stretches.leftOut;
  // Counts the runs that have a stretch by the places where the run number changes, which relies
  // on a run's stretches standing together. Runs 1, 1, 2, 4 count as 3; with `stretches.run` at 4,
  // one run is left out.
  std::uint64_t runsHeld = 0;
  for (std::size_t i = 0; i < stretches.list.size(); ++i) {
    runsHeld += i == 0 || stretches.list[i].run != stretches.list[i - 1].run ? 1U : 0U;
  }
  findings.stretchRunsLeftOut = stretches.run - runsHeld;
}

void keepTiles(Findings& findings, const Tiles& tiles) {
  findings.tilesKept = tiles.kept;
  findings.tileMicroseconds = tiles.lengthMicroseconds;
  findings.tiles = tilesOf(tiles);
  findings.tilesLeftOut = tiles.leftOut;
}

std::optional<Note> measuredBy(const LineCounts& counts) {
  constexpr std::string_view measuring = timing::startNote;
  // The first note that holds the phrase wins, wherever in its text it stands. What follows the
  // phrase is returned, with the note's place and next flush kept.
  for (const Note& note : counts.firstNotes) {
    const std::size_t at = note.text.find(measuring);
    if (at != std::string::npos) {
      return Note{note.where, note.text.substr(at + measuring.size()), note.nextFlush};
    }
  }
  return std::nullopt;
}

Report reportOf(const Summary& summary, std::vector<Input> inputs, const Limits& limits,
                const Stretches* stretches) {
  // The values are matched to the members of `Report` by position, so a member added there needs
  // its place here. The run before and the change start as none, and the five empty ones run from
  // `stopAfter` to `labels`.
  return {findFindings(summary, limits, stretches),
          std::nullopt,
          std::nullopt,
          std::move(inputs),
          {},
          {},
          {},
          {},
          {}};
}

}  // namespace analysis
