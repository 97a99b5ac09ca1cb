/*
 * Judges the change from run A to run B. `figuresOf` reads a run's figures from its findings, and
 * `pooledFiguresOf` gives the bootstrap a function that works out the same figures from pooled
 * tiles, which yields their noise. `compareRuns` joins the two into an interval and a verdict per
 * figure, and `judgedMaxWorse` holds those intervals against the limits asked for. Values travel
 * in vectors indexed by `Figure`. `compareRuns` leaves `Comparison::limits` empty, so the verdicts
 * of `judgedMaxWorse` must be stored there before `maxWorsePassed` has anything to check.
 */
#include "analysis/judgement/comparison.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "analysis/judgement/findings.h"
#include "analysis/numerics/checked_math.h"

namespace analysis {
namespace {

constexpr double microsecondsPerMinute = 6e7;

// Which of `comparedFigures` each entry is: the figures found of a run, and from tiles pooled.
enum Figure : std::size_t {
  // The order must match `comparedFigures`, since the values serve as indices into it: `low01` is
  // 2, and entry 2 there is the 0.1 % low. A figure added to one needs its place in the other.
  frameRate,
  low1,
  low01,
  p50,
  p99,
  p999,
  jitterMean,
  jitterP99,
  lateRate,
  skippedRate,
  repeatedRate
};
// Meant for the three flush percentiles alone: any other figure would come out as 999.
constexpr unsigned percentileOf(std::size_t figure) {
  return figure == p50 ? 500U : figure == p99 ? 990U : 999U;
}

// Three events in 90 s give 3 * 6e7 / 9e7 = 2 a minute. A length of 0 gives none instead of a
// division by zero.
std::optional<double> perMinute(std::uint64_t count, double microseconds) {
  return microseconds > 0
             ? std::optional(static_cast<double>(count) * microsecondsPerMinute / microseconds)
             : std::nullopt;
}

// A run's figures as the outputs show them.
std::vector<std::optional<double>> figuresOf(const Findings& findings) {
  // Entries start as none, and one left so makes `compareRuns` report the figure as missing.
  std::vector<std::optional<double>> values(comparedFigureCount);
  const FrameRate& rate = findings.rate;
  const Pacing& pacing = findings.pacing;
  const double microseconds = rate.seconds * 1e6;
  values[frameRate] = rate.average;
  values[low1] = rate.low1Percent;
  values[low01] = rate.low01Percent;
  for (const std::size_t figure : {p50, p99, p999}) {
    // The permille asked for must be among `shownPercentiles`, or the figure would be missing from
    // every run.
    if (const auto value = shownPercentile(flushIntervalOf(findings), percentileOf(figure))) {
      values[figure] = static_cast<double>(*value);
    }
  }
  if (findings.jitter) {
    values[jitterMean] = findings.jitter->mean;
    values[jitterP99] = static_cast<double>(findings.jitter->p99);
  }
  // Judged stretch by stretch, the events have no one threshold that the tiles' noise could be
  // found by.
  if (pacing.lateJudged.threshold && !pacing.lateJudged.byStretch) {
    values[lateRate] = perMinute(pacing.late.count, microseconds);
  }
  if (pacing.skippedJudged.threshold && !pacing.skippedJudged.byStretch) {
    values[skippedRate] = perMinute(pacing.skipped.count, microseconds);
  }
  // Without intervals the rate stays none, so that a count of 0 is not taken for a measured
  // absence of repeats.
  if (pacing.intervals) {
    values[repeatedRate] = perMinute(pacing.repeated.count, microseconds);
  }
  return values;
}

// The same figures of tiles pooled, by the run's own thresholds.
PooledFigures pooledFiguresOf(const Pacing& pacing) {
  // The thresholds are copied into the function returned, which therefore does not depend on
  // `pacing` living on. They stay the same for every draw, so the spread found is that of the
  // passes and not of a shifting threshold.
  const std::optional<std::int64_t> late = pacing.lateJudged.threshold;
  const std::optional<std::int64_t> skipped = pacing.skippedJudged.threshold;
  return [late, skipped](const Pooled& pooled) {
    std::vector<std::optional<double>> values(comparedFigureCount);
    if (pooled.microseconds > 0) {
      values[frameRate] = 1e6 * static_cast<double>(pooled.passes) / pooled.microseconds;
    }
    // The low is the rate over the k longest intervals: if k is 10 and they add up to 500000 us,
    // it is 1e6 * 10 / 500000 = 20 fps. An empty pool or a sum of 0 gives none.
    const auto low = [&pooled](unsigned permille) -> std::optional<double> {
      const std::uint64_t k = nearestRank(pooled.flush.total, permille);
      const double sum = pooledSumOfLargest(pooled.flush, k);
      return pooled.flush.total > 0 && sum > 0 ? std::optional(1e6 * static_cast<double>(k) / sum)
                                               : std::nullopt;
    };
    values[low1] = low(10);
    values[low01] = low(1);
    for (const std::size_t figure : {p50, p99, p999}) {
      values[figure] = pooledPercentile(pooled.flush, percentileOf(figure));
    }
    if (pooled.changes > 0) {
      values[jitterMean] = pooled.changeSum / static_cast<double>(pooled.changes);
    }
    values[jitterP99] = pooledPercentile(pooled.jitter, 990);
    // A run judged stretch by stretch may still get a value here. It goes unused, because
    // `figuresOf` left the figure out and `compareRuns` looks at that first.
    if (late) {
      values[lateRate] = perMinute(pooledCountAtLeast(pooled.flush, *late), pooled.microseconds);
    }
    if (skipped) {
      values[skippedRate] =
          perMinute(pooledCountAtLeast(pooled.vblank, *skipped), pooled.microseconds);
    }
    values[repeatedRate] = perMinute(pooled.repeats, pooled.microseconds);
    return values;
  };
}

// How finely a run's tiles keep a figure: half a bin, which no draw of them can show. Exact for
// the means and the rates.
double resolutionOf(std::size_t figure, double value) {
  const auto halfBin = [](double microseconds) {
    return static_cast<double>(tileBinWidth(tileBin(saturatingTruncate(microseconds)))) / 2;
  };
  switch (figure) {
    case low1:
    case low01: {
      // A low is a rate, but the bins are of intervals, so the interval's relative error is
      // carried over to the rate. At 50 fps the interval is 20000 us; were half a bin 100 us, the
      // low would be known to 50 * 100 / 20000 = 0.25 fps.
      const double interval = 1e6 / value;
      return value * halfBin(interval) / interval;
    }
    case p50:
    case p99:
    case p999:
    case jitterP99:
      return halfBin(value);
    default:
      return 0;
  }
}

// Why runs too short to tell their noise cannot be judged, naming each.
std::string tooShort(const Findings& before, const Findings& after) {
  std::vector<std::string> runs;
  for (const auto& [letter, findings] : {std::pair{"A", &before}, std::pair{"B", &after}}) {
    const std::size_t blocks = blocksOf(findings->tiles.size());
    if (blocks < leastBlocks) {
      runs.push_back(fmt::format("{} has {} block{}", letter, blocks, blocks == 1 ? "" : "s"));
    }
  }
  // The empty string tells `compareRuns` that both runs have blocks enough, which it checks before
  // it reads their noise.
  if (runs.empty()) {
    return "";
  }
  return fmt::format(
      "{} of {:g} s, too few to tell {} noise: at least {} are needed, about {:.0f} "
      "s of each run",
      fmt::join(runs, " and "),
      static_cast<double>(tileMicroseconds * std::int64_t{tilesPerBlock}) / 1e6,
      runs.size() == 1 ? "its" : "their", leastBlocks, secondsToJudge());
}

// Why run `letter` lacks a figure, for a person.
std::string missingWhy(std::size_t figure, const Findings& findings, const char* letter) {
  const Pacing& pacing = findings.pacing;
  // Only the late and the skipped rate have a judgement with a reason of its own; other figures
  // get the plain sentence at the end.
  const Judged* judged = figure == lateRate      ? &pacing.lateJudged
                         : figure == skippedRate ? &pacing.skippedJudged
                                                 : nullptr;
  // Being judged by stretch comes first. Otherwise the reason may be null, and the plain sentence
  // is used then too.
  const char* why = judged == nullptr ? nullptr
                    : judged->byStretch
                        ? "it is judged stretch by stretch where the refresh varies, and no one "
                          "threshold gives its run-to-run noise"
                        : judged->unjudged;
  if (why != nullptr) {
    return fmt::format("{}'s {} cannot be judged: {}", letter, comparedFigures[figure].name, why);
  }
  return fmt::format("{} has no {}", letter, comparedFigures[figure].name);
}

}  // namespace

double secondsToJudge() {
  return static_cast<double>(tileMicroseconds) / 1e6 * static_cast<double>(tilesPerBlock) *
         static_cast<double>(leastBlocks);
}

std::optional<double> worstChange(const ComparedFigure& figure) {
  if (!figure.low || !figure.high) {
    return std::nullopt;
  }
  // The worse end is the low one where higher is better, with its sign turned so that worse is
  // positive. An interval from -3 to 1 fps gives 3, one from -200 to 50 us gives 50.
  return figure.kind->higherIsBetter ? -*figure.low : *figure.high;
}

// Works in two passes over the figures, because the width of the intervals depends on how many
// figures can be judged, which is known only after the first.
Comparison compareRuns(const Findings& before, const Findings& after) {
  Comparison comparison;
  const std::vector<std::optional<double>> a = figuresOf(before);
  const std::vector<std::optional<double>> b = figuresOf(after);
  const auto noiseA = blockBootstrap(before.tiles, pooledFiguresOf(before.pacing));
  const auto noiseB = blockBootstrap(after.tiles, pooledFiguresOf(after.pacing));
  const std::string why = tooShort(before, after);
  // An entry is set just for the figures that can be judged, and the second pass skips the rest by
  // it.
  std::vector<std::optional<double>> deviation(comparedFigureCount);
  for (std::size_t i = 0; i < comparedFigureCount; ++i) {
    ComparedFigure figure;
    figure.kind = &comparedFigures[i];
    figure.before = a[i];
    figure.after = b[i];
    if (a[i] && b[i]) {
      figure.difference = *b[i] - *a[i];
      if (*a[i] != 0) {
        figure.ratio = *b[i] / *a[i];
      }
    }
    // The order of these tests matters: the noise is dereferenced only once both runs are known to
    // be long enough.
    if (!figure.difference) {
      // Names the run that lacks the figure, and A where both do.
      figure.unjudged = missingWhy(i, a[i] ? after : before, a[i] ? "B" : "A");
    } else if (!why.empty()) {
      figure.unjudged = why;
    } else if (!(*noiseA)[i].deviation || !(*noiseB)[i].deviation) {
      figure.unjudged = "its noise could not be found";
    } else {
      // The runs are taken as independent, so their variances add: deviations of 3 and 4 give 5.
      const double da = *(*noiseA)[i].deviation;
      const double db = *(*noiseB)[i].deviation;
      deviation[i] = std::sqrt(da * da + db * db);
      ++comparison.judged;
    }
    comparison.figures.push_back(std::move(figure));
  }
  // Leaves `overall` as unjudged and keeps the division below from dividing by zero.
  if (comparison.judged == 0) {
    return comparison;
  }
  // Bonferroni's share of the level: each interval misses at most its part of 1 % .
  const double missed = (1 - comparisonLevel) / static_cast<double>(comparison.judged);
  // The miss is split between the two tails. With 11 figures judged, `missed` is 0.01 / 11, about
  // 0.00091, and the quantile at 0.99955 is about 3.32 deviations.
  comparison.deviations = normalQuantile(1 - missed / 2);
  bool better = false;
  bool worse = false;
  for (std::size_t i = 0; i < comparedFigureCount; ++i) {
    ComparedFigure& figure = comparison.figures[i];
    if (!deviation[i]) {
      continue;
    }
    // The two runs' half bins are added in full, not as squares, since both may be off in the
    // directions that widen the difference.
    figure.resolution = resolutionOf(i, *figure.before) + resolutionOf(i, *figure.after);
    const double half = comparison.deviations * *deviation[i] + figure.resolution;
    figure.low = *figure.difference - half;
    figure.high = *figure.difference + half;
    // A verdict needs the whole interval on one side of 0; an end at exactly 0 is still within
    // noise. For p99, an interval from 30 to 70 us is higher where lower is better, so it is
    // worse.
    if (*figure.low > 0 || *figure.high < 0) {
      const bool higher = *figure.low > 0;
      figure.verdict = higher == figure.kind->higherIsBetter ? Verdict::better : Verdict::worse;
    } else {
      figure.verdict = Verdict::withinNoise;
    }
    better = better || figure.verdict == Verdict::better;
    worse = worse || figure.verdict == Verdict::worse;
  }
  // Speaks for the judged figures alone: one left unjudged does not keep the result from being
  // better or no difference.
  comparison.overall = better && worse ? Overall::mixed
                       : better        ? Overall::better
                       : worse         ? Overall::worse
                                       : Overall::noDifference;
  return comparison;
}

// The match is exact, and the index returned also fits `Comparison::figures`.
std::optional<std::size_t> comparedFigureNamed(std::string_view key) {
  for (std::size_t i = 0; i < comparedFigureCount; ++i) {
    if (key == comparedFigures[i].key) {
      return i;
    }
  }
  return std::nullopt;
}

// Gives one verdict per limit, in the order given. A limit passes or fails only where the interval
// or the measured change settles it; between the two it is unjudged, which does not pass either.
std::vector<MaxWorseVerdict> judgedMaxWorse(const Comparison& comparison, double seconds,
                                            const std::vector<MaxWorse>& limits) {
  std::vector<MaxWorseVerdict> verdicts;
  for (const MaxWorse& limit : limits) {
    const ComparedFigure& figure = comparison.figures[limit.figure];
    const std::string option = "--max-worse " + limit.given;
    const auto unjudged = [&](std::string said) {
      verdicts.push_back({option, false, false, std::move(said)});
    };
    const auto failed = [&](std::string said) {
      verdicts.push_back({option, false, true, std::move(said)});
    };
    // Past this test the difference, both values and the interval's ends are set, so the code
    // below dereferences them unchecked.
    if (figure.verdict == Verdict::unjudged) {
      unjudged(fmt::format("{} cannot be judged: {}", option, figure.unjudged));
      continue;
    }
    if (limit.percent && *figure.before == 0) {
      unjudged(
          fmt::format("{} cannot be judged: the run before's {} is 0, of which no "
                      "change is a percentage; give the amount in {}",
                      option, figure.kind->name, figure.kind->unit));
      continue;
    }
    // The change and the interval's worse end as worse is counted: in the unit, or in percent.
    const double scale = limit.percent ? 100 / std::abs(*figure.before) : 1;
    const double sign = figure.kind->higherIsBetter ? -1 : 1;
    // Positive means worse whatever the figure: a frame rate from 60 to 57, judged in percent,
    // gives -1 * -3 * 100 / 60 = 5.
    const double worse = sign * *figure.difference * scale;
    const double worstEnd = *worstChange(figure) * scale;
    const std::string unit = limit.percent ? " %" : std::string(" ") + figure.kind->unit;
    // The worse end must be within the limit, not just the measured change, so a noisy run cannot
    // pass by luck of its middle value.
    if (worstEnd <= limit.amount) {
      // An interval wholly on the better side has a negative worse end, which is shown as 0.00.
      verdicts.push_back(
          {option, true, true,
           fmt::format("{}: passed, B's {} at worst {:.2f}{} worse, within its noise", option,
                       figure.kind->name, std::max(worstEnd, 0.0), unit)});
      continue;
    }
    if (worse > limit.amount) {
      failed(fmt::format("{}: B's {} is worse by {:.2f}{}, more than {:g}{}", option,
                         figure.kind->name, worse, unit, limit.amount, unit));
      continue;
    }
    // The interval narrows as the square root of the runs' length, all but its bins' part.
    const double binned = figure.resolution * scale;
    // The worse end is the change plus the half width, so taking away the change and the bins'
    // part leaves the noise alone.
    const double noise = worstEnd - worse - binned;
    const double room = limit.amount - worse - binned;
    // The bins' part does not shrink with length, so once it fills the space up to the limit no
    // longer run can help.
    if (room <= 0) {
      unjudged(fmt::format(
          "{}: B's {} is {:+.2f}{} worse, and a run's tiles keep it to {:.2f}{} either way: no run "
          "shows it within {:g}{}",
          option, figure.kind->name, worse, unit, binned, unit, limit.amount, unit));
      continue;
    }
    // To bring the noise down to the room left, the length grows by the square of their ratio: 60
    // s with a noise of 4 and a room of 2 needs 60 * 2 * 2 = 240 s.
    const double longer = seconds * (noise / room) * (noise / room);
    unjudged(fmt::format(
        "{}: B's {} is {:+.2f}{} worse, but within its run-to-run noise it may be {:.2f}{} "
        "worse, more than {:g}{}: runs of about {:.0f} s each would show whether it is within it",
        option, figure.kind->name, worse, unit, worstEnd, unit, limit.amount, unit,
        std::ceil(longer)));
  }
  return verdicts;
}

bool maxWorsePassed(const Comparison& comparison) {
  // With no limits this is true.
  return std::all_of(comparison.limits.begin(), comparison.limits.end(),
                     [](const MaxWorseVerdict& limit) { return limit.passed; });
}

}  // namespace analysis
