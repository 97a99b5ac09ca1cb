#include "analysis/judgement/findings.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace analysis {
namespace {

FigureStatistics statisticsOf(const char* name, const char* key, const ValueCounts& counts) {
  FigureStatistics figure;
  figure.name = name;
  figure.key = key;
  figure.count = counts.total();
  if (figure.count == 0) {
    return figure;
  }
  figure.least = counts.valueAtRank(1);
  figure.greatest = counts.valueAtRank(counts.total());
  for (std::size_t i = 0; i < shownPercentiles.size(); ++i) {
    figure.percentiles[i] = percentile(counts, shownPercentiles[i].permille);
  }
  figure.spread = moments(counts);
  figure.exact = counts.isExact();
  return figure;
}

// The limits that the run's pacing exceeds, and those it has nothing to be judged by.
std::vector<LimitExceeded> exceededLimits(const Findings& findings, const Limits& limits) {
  const Pacing& pacing = findings.pacing;
  std::vector<LimitExceeded> exceeded;
  const auto clamped = [](std::uint64_t count) {
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()));
  };
  const auto check = [&](const std::optional<std::uint64_t>& allowed, std::uint64_t count,
                         const char* unjudged, const char* option, const char* what) {
    if (allowed && unjudged != nullptr) {
      exceeded.push_back({option, what, std::nullopt, clamped(*allowed), unjudged});
    } else if (allowed && count > *allowed) {
      exceeded.push_back({option, what, clamped(count), clamped(*allowed)});
    }
  };
  const char* noIntervals = pacing.intervals ? nullptr : noIntervalRead;
  check(limits.maxLate, pacing.late.count, pacing.lateJudged.unjudged, "max-late", "late passes");
  check(limits.maxSkipped, pacing.skipped.count, pacing.skippedJudged.unjudged, "max-skipped",
        "skipped vertical blanks");
  check(limits.maxRepeated, pacing.repeated.count, noIntervals, "max-repeated",
        "repeated vertical blanks");
  check(limits.maxHeldUp, heldUpPasses(findings), nullptr, "max-held-up",
        "passes held up by the reader");
  if (limits.maxP99Flush) {
    // Judged without the passes after the report was held up, as the late passes are.
    const ValueCounts& paced = pacedFlushOf(*findings.summary);
    const std::optional<std::int64_t> p99 =
        paced.total() > 0 ? std::optional(percentile(paced, 990)) : std::nullopt;
    const char* what = "flush interval p99 (us)";
    if (!p99 || pacing.readerBehind) {
      // No pass is paced, for the reason that leaves the late passes unjudged.
      exceeded.push_back(
          {"max-p99-flush", what, std::nullopt, *limits.maxP99Flush, pacing.lateJudged.unjudged});
    } else if (*p99 > *limits.maxP99Flush) {
      exceeded.push_back({"max-p99-flush", what, *p99, *limits.maxP99Flush});
    }
  }
  return exceeded;
}

}  // namespace

std::optional<std::int64_t> shownPercentile(const FigureStatistics& figure, unsigned permille) {
  for (std::size_t i = 0; i < shownPercentiles.size(); ++i) {
    if (shownPercentiles[i].permille == permille && figure.count > 0) {
      return figure.percentiles[i];
    }
  }
  return std::nullopt;
}

Findings findFindings(const Summary& summary, const Limits& limits) {
  Findings findings;
  findings.summary = &summary;
  findings.figures = {statisticsOf("adjustment", "adjustment_us", summary.adjustment),
                      statisticsOf("flush interval", "flush_interval_us", summary.flushInterval),
                      statisticsOf("vsync interval", "vsync_interval_us", summary.vblankInterval)};
  findings.figures[1].heldUp = summary.heldUpFlush.values.total();
  findings.figures[2].heldUp = summary.heldUpVblank.values.total();
  findings.rate = findFrameRate(summary);
  if (summary.jitter.total() > 0) {
    findings.jitter = Jitter{summary.jitter.total(), moments(summary.jitter).mean,
                             percentile(summary.jitter, 990), summary.jitter.isExact()};
  }
  findings.pacing = findPacing(summary);
  findings.exceeded = exceededLimits(findings, limits);
  return findings;
}

void addStretches(Findings& findings, const Stretches& stretches) {
  findings.stretchesKept = stretches.kept;
  findings.stretchSeconds = static_cast<double>(stretches.lengthMicroseconds) / 1e6;
  findings.stretches = findStretches(stretches, findings.pacing.lateJudged.threshold,
                                     findings.pacing.skippedJudged.threshold);
  findings.stretchesLeftOut = stretches.leftOut;
  std::uint64_t runsHeld = 0;
  for (std::size_t i = 0; i < stretches.list.size(); ++i) {
    runsHeld += i == 0 || stretches.list[i].run != stretches.list[i - 1].run ? 1U : 0U;
  }
  findings.stretchRunsLeftOut = stretches.run - runsHeld;
}

std::optional<Note> measuredBy(const LineCounts& counts) {
  constexpr std::string_view measuring = "measuring ";
  for (const Note& note : counts.firstNotes) {
    const std::size_t at = note.text.find(measuring);
    if (at != std::string::npos) {
      return Note{note.where, note.text.substr(at + measuring.size()), note.nextFlush};
    }
  }
  return std::nullopt;
}

Report reportOf(const Summary& summary, std::vector<Input> inputs, const Limits& limits) {
  return {findFindings(summary, limits), std::nullopt, std::move(inputs), {}, {}, {}, {}};
}

}  // namespace analysis
