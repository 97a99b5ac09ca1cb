#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/accumulation/line_counts.h"
#include "analysis/accumulation/stretches.h"
#include "analysis/accumulation/summary.h"
#include "analysis/accumulation/tiles.h"
#include "analysis/judgement/comparison.h"
#include "analysis/judgement/limits.h"
#include "analysis/judgement/pacing.h"
#include "analysis/judgement/stretch_figures.h"
#include "analysis/statistics/value_counts.h"

// What every output shows of a summary, worked out once: each figure's statistics, the frame
// rate, the refresh rate, the pacing events and the limits' verdicts. The outputs only format it.
namespace analysis {

// A percentile that the outputs show of each figure.
struct ShownPercentile {
  const char* name;  // for a person
  const char* key;   // in the JSON
  unsigned permille;
};
inline constexpr std::array<ShownPercentile, 4> shownPercentiles{
    {{"p50", "p50", 500}, {"p90", "p90", 900}, {"p99", "p99", 990}, {"p99.9", "p99_9", 999}}};

// One figure's statistics. Those past `count` hold only where it is above 0.
struct FigureStatistics {
  const char* name = "";  // for a person: "flush interval"
  const char* key = "";   // in the JSON: "flush_interval_us"
  std::uint64_t count = 0;
  std::int64_t least = 0;
  std::int64_t greatest = 0;
  std::array<std::int64_t, shownPercentiles.size()> percentiles{};
  Moments spread;
  bool exact = true;
  // Of an interval: how many of its passes came right after the report was held up.
  std::optional<std::uint64_t> heldUp;
};

// The shown percentile `permille` of a figure; none where it has no values.
std::optional<std::int64_t> shownPercentile(const FigureStatistics& figure, unsigned permille);

// How unevenly the passes came: the change of the flush interval from one pass to the next in
// a run, as a magnitude. An evenly slow run has little; an uneven one at the same rate, much.
struct Jitter {
  std::uint64_t count = 0;  // changes: passes that follow another in their run
  double mean = 0;          // us
  std::int64_t p99 = 0;     // us
  bool exact = true;
};

struct Findings {
  const Summary* summary = nullptr;         // what they were found in, for the outputs that draw it
  std::array<FigureStatistics, 3> figures;  // the adjustment, the flush and the vsync interval
  FrameRate rate;
  std::optional<Jitter> jitter;  // none where no pass followed another
  Pacing pacing;
  // The longest flush intervals, the longest first, with their places (at most `worstPasses`).
  std::vector<PassPlace> worst;
  std::vector<LimitVerdict> limits;  // each limit asked for, in the order of --help
  // Each run's stretches, where they were kept (the JSON, --stretch, --stretches-csv).
  bool stretchesKept = false;
  double stretchSeconds = 0;  // as asked, 0 for one a run; a long run's are longer
  std::vector<StretchFigures> stretches;
  std::uint64_t stretchesLeftOut = 0;    // passes in stretches past the budget
  std::uint64_t stretchRunsLeftOut = 0;  // runs that have no stretch at all
  // The run's tiles, for the noise of a comparison, where kept (a comparison, the JSON).
  bool tilesKept = false;
  std::int64_t tileMicroseconds = 0;
  std::vector<Tile> tiles;
  std::uint64_t tilesLeftOut = 0;
};

// Whether every limit asked for passed; and those that did not, exceeded or not judged.
bool limitsPassed(const Findings& findings);
std::vector<LimitVerdict> failedLimits(const Findings& findings);

// Adds the figures of `stretches` to `findings`.
void addStretches(Findings& findings, const Stretches& stretches);

// Keeps the tiles of `tiles` in `findings`.
void keepTiles(Findings& findings, const Tiles& tiles);

// The findings of `summary`, judged by `limits`, its pacing stretch by stretch where `stretches`
// are given and kept.
Findings findFindings(const Summary& summary, const Limits& limits = {},
                      const Stretches* stretches = nullptr);

inline const FigureStatistics& adjustmentOf(const Findings& findings) {
  return findings.figures[0];
}
inline const FigureStatistics& flushIntervalOf(const Findings& findings) {
  return findings.figures[1];
}
// How many passes came right after the report was held up: in the figures, not in the pacing.
inline std::uint64_t heldUpPasses(const Findings& findings) {
  return flushIntervalOf(findings).heldUp.value_or(0);
}

// An input as the outputs name it: valid UTF-8, whether it was read, and what was read of it.
struct Input {
  std::string name;
  bool read = false;
  LineCounts counts;
  bool stopped = false;  // ended after the data asked for (--stop-after)
};

// What the outputs are made of: the findings of the run judged (the only one, or with --compare
// the run after) and, with --compare, of the run before; and every input given, in order.
struct Report {
  Findings findings;
  std::optional<Findings> before;
  std::optional<Comparison> change;  // of the run after from the run before
  std::vector<Input> inputs;
  std::string stopAfter;  // the data each input was to end after, as given; empty for all of it
  std::string part;       // the part of each run taken, "from 5s to 10s"; empty for all of it
  std::string stretch;    // the stretches' length asked for in the text (--stretch), as given
  // The page's data of each run, where the HTML page was asked for: the run before first.
  std::vector<std::string> pages;
  // The labels every metric carries (--label), names checked and values valid UTF-8, in order.
  std::vector<std::pair<std::string, std::string>> labels;
};

// What the probe said it measured, from the first of an input's notes that says so ("measuring
// the Wayland compositor at wayland-0, clock CLOCK_MONOTONIC"): "the Wayland compositor at
// wayland-0, clock CLOCK_MONOTONIC", with the note; none where no kept note says.
std::optional<Note> measuredBy(const LineCounts& counts);

// The report of one summary of `inputs`, judged by `limits`.
Report reportOf(const Summary& summary, std::vector<Input> inputs, const Limits& limits = {},
                const Stretches* stretches = nullptr);

}  // namespace analysis
