/*
 * Decides from the vsync intervals whether the display refreshes at a fixed rate, and measures
 * other times by the resulting frame. `findRefresh` takes a low percentile as a trial frame, sums
 * the intervals near whole multiples of it, and falls back to a range of rates when too few are.
 * `wholeFrames` and `oneAndAHalf` then work from a frame period in microseconds.
 */
#include "analysis/statistics/refresh.h"

#include <cmath>
#include <limits>

namespace analysis {
namespace {

// The value of rank `rank` among the values above 0, counting from 1.
std::int64_t positiveAtRank(const ValueCounts& counts, std::uint64_t positives,
                            std::uint64_t rank) {
  // Values of 0 or less come first in ascending order and are skipped: with 10 values, 7 of them
  // positive, rank 1 is the fourth.
  return counts.valueAtRank(counts.total() - positives + rank);
}

}  // namespace

Refresh findRefresh(const ValueCounts& vblank, double share) {
  Refresh refresh;
  const std::uint64_t positives = vblank.total() == 0 ? 0 : vblank.countAtLeast(1);
  if (positives == 0) {
    return refresh;
  }
  const double first =
      static_cast<double>(positiveAtRank(vblank, positives, nearestRank(positives, framePermille)));
  double frames = 0;
  double microseconds = 0;
  std::uint64_t kept = 0;
  vblank.forEachValue([&](std::int64_t value, std::uint64_t count) {
    if (value <= 0) {
      return;
    }
    const double ratio = static_cast<double>(value) / first;
    const double whole = std::round(ratio);
    // Without `whole >= 1`, an interval of 0.2 of the trial frame would pass, being within the
    // tolerance of 0.
    if (whole >= 1 && std::fabs(ratio - whole) <= frameTolerance) {
      kept += count;
      frames += whole * static_cast<double>(count);
      microseconds += static_cast<double>(value) * static_cast<double>(count);
    }
  });
  if (static_cast<double>(kept) >= share * static_cast<double>(positives)) {
    refresh.kind = Refresh::Kind::fixed;
    // One interval of 16000 and two of 17000 make 3 frames in 50000 us, so 60 Hz; `leastHz`
    // divides by 50003 instead.
    refresh.hz = 1e6 * frames / microseconds;
    refresh.leastHz = 1e6 * frames / (microseconds + static_cast<double>(kept));
    // `midpointHz` reads `hz` and `leastHz`, so both must be set first.
    refresh.frameMicroseconds = 1e6 / midpointHz(refresh);
    return refresh;
  }
  refresh.kind = Refresh::Kind::varies;
  // Rate is the inverse of the interval, so the long p99 interval gives the lowest rate.
  refresh.lowestHz =
      1e6 / static_cast<double>(positiveAtRank(vblank, positives, nearestRank(positives, 990)));
  refresh.highestHz =
      1e6 / static_cast<double>(positiveAtRank(vblank, positives, nearestRank(positives, 10)));
  return refresh;
}

std::uint64_t wholeFrames(std::int64_t value, double frame) {
  const double frames = std::round(static_cast<double>(value) / frame);
  // Written as a negation so that NaN also ends here; the bound lies just under 2^64, past which
  // the cast would be undefined.
  if (!(frames < 1.8e19)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return frames <= 0 ? 0 : static_cast<std::uint64_t>(frames);
}

std::optional<std::int64_t> oneAndAHalf(double frame) {
  // A period found as a quotient can come out a hair above its true value, which must not put
  // the bound a microsecond higher (16666.666... x 1.5 is 25000).
  const double exact = frame * 1.5;
  const double nearest = std::round(exact);
  // A frame of 16667 gives 25000.5, which is no rounding error and goes up to 25001.
  const double bound = std::fabs(exact - nearest) <= 1e-9 * exact ? nearest : std::ceil(exact);
  if (!(bound < 9.2e18)) {  // a little below 2^63
    return std::nullopt;
  }
  return static_cast<std::int64_t>(bound);
}

}  // namespace analysis
