#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/accumulation/stretches.h"
#include "analysis/input/line_ref.h"
#include "analysis/judgement/pacing.h"

// What each stretch of a run tells, judged by the thresholds of the whole log.
namespace analysis {

// A stretch's figures, as the outputs show them. Exact where its values were counted one by
// one; where binned, the p99, the 1 % low and the counts near a threshold are within half a bin
// (under 0.4 %).
struct StretchFigures {
  std::uint64_t run = 0;
  double startSeconds = 0;   // in its run
  double lengthSeconds = 0;  // 0 for the whole run; a run's last, where shorter, its passes' time
  LineRef firstLine;
  std::uint64_t passes = 0;
  double seconds = 0;  // its flush intervals added up
  std::optional<double> fps;
  std::optional<double> low1Percent;  // without the passes after the report was held up
  std::optional<std::int64_t> p99Flush;
  std::optional<double> jitter;          // the mean change from one pass to the next
  std::optional<std::uint64_t> late;     // none where the count cannot be judged; likewise
  std::optional<std::uint64_t> skipped;  // likewise, both
  std::uint64_t repeated = 0;
  bool exact = true;
  // How its late passes were judged: by frames, or, where its refresh varies in a log judged
  // stretch by stretch, against the passes before them.
  bool byFrames = true;
  Refresh::Kind refresh = Refresh::Kind::unknown;  // its own, or the log's where judged as one
};

// Where a stretch ends in its run: a whole run's, where its passes' time does.
inline double endSeconds(const StretchFigures& stretch) {
  return stretch.startSeconds +
         (stretch.lengthSeconds > 0 ? stretch.lengthSeconds : stretch.seconds);
}

// The stretches not judged by frames, each run of them that follow one another in a run as the
// indices of its first and last: where the outputs say and shade that the refresh varies.
std::vector<std::pair<std::size_t, std::size_t>> varyingRanges(
    const std::vector<StretchFigures>& stretches);

// Each stretch's figures, its late and skipped passes judged as `pacing` judged them: by the
// whole log's thresholds or stretch by stretch, the held-up passes as far as their notes' waits
// explain them, as every output judges them.
std::vector<StretchFigures> findStretches(const Stretches& stretches, const Pacing& pacing);

}  // namespace analysis
