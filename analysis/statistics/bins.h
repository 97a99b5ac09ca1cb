#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "analysis/statistics/value_counts.h"

// A figure's values in bins of round widths, for its histograms, and the round steps that the
// bins and every axis of a picture keep to.
namespace analysis {

// Round steps are 1, 2 or 5 times a power of ten.
inline constexpr std::array<std::uint64_t, 3> roundFactors{1, 2, 5};

// The greatest round step that 64 bits hold, 10^19.
inline constexpr std::uint64_t greatestRoundStep = 10'000'000'000'000'000'000U;

// The least round step at or above `raw`, exact; none past `greatestRoundStep`, where 64 bits
// hold no round step as great.
std::optional<std::uint64_t> roundStepAtLeast(std::uint64_t raw);
// The same for a span above 0 of a picture's axis.
double roundStepAtLeast(double raw);

// Bins of [low, low + width * bins) over a figure; `below` and `above` count what lies before
// the first bin and past the last.
struct Bins {
  std::int64_t low = 0;
  std::uint64_t width = 1;
  std::vector<std::uint64_t> counts;
  std::uint64_t below = 0;
  std::uint64_t above = 0;
};

// Bins of round edges over where the values are, p0.5 to p99.5, so that a few outliers neither
// squeeze the rest into one bin nor leave most bins empty; what lies outside is counted apart.
// Past p99.5 they reach on up to `upTo`, or to the greatest value if less: a picture whose
// counts are on a log scale shows the tail there. At most `wanted` + 1 bins (at least one
// wanted), and two of `greatestRoundStep` where one bin would have to span more.
Bins roundBins(const ValueCounts& counts, std::uint64_t wanted,
               std::int64_t upTo = std::numeric_limits<std::int64_t>::min());

// A histogram's counts go on a log scale where a bin that holds values is under 1/this of the
// tallest, so that rare values stay in sight.
inline constexpr std::uint64_t logScaleRatio = 20;

// The first value of a bin that holds values; bins are laid out in unsigned arithmetic, since
// they may span more than a signed number holds.
std::int64_t binStart(const Bins& bins, std::size_t bin);

// The last value of that bin, or `highest` where the bin reaches past it.
std::int64_t binEnd(const Bins& bins, std::size_t bin, std::int64_t highest);

// Where a bin starts, as a coordinate: past the last bin it may lie beyond 64 bits.
double binEdge(const Bins& bins, std::size_t bin);

}  // namespace analysis
