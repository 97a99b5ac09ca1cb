#include "analysis/statistics/bins.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/numerics/checked_math.h"

namespace analysis {
namespace {

// Counts every value into `bins`, whose low, width and number are set.
void fillBins(Bins& bins, const ValueCounts& counts) {
  counts.forEachValue([&](std::int64_t value, std::uint64_t count) {
    if (value < bins.low) {
      bins.below += count;
      return;
    }
    const std::uint64_t bin =
        (static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(bins.low)) / bins.width;
    if (bin < bins.counts.size()) {
      bins.counts[bin] += count;
    } else {
      bins.above += count;
    }
  });
}

// The least width at which `bins` bins cover the `span` + 1 values from one end of a span to the
// other, (span + 1) / bins rounded up: span + 1 may lie past 64 bits, and so may the width, held
// at the greatest.
std::uint64_t widthToCover(std::uint64_t span, std::uint64_t bins) {
  return saturatingAdd(span / bins, std::uint64_t{1});
}

}  // namespace

std::optional<std::uint64_t> roundStepAtLeast(std::uint64_t raw) {
  if (raw > greatestRoundStep) {
    return std::nullopt;
  }
  // Up to 10^19 the step is 1, 2 or 5 times one of 10^0 to 10^18, or 10^19 itself.
  std::uint64_t power = 1;
  for (int exponent = 0; exponent < 19; ++exponent, power *= 10) {
    for (const std::uint64_t factor : roundFactors) {
      if (factor * power >= raw) {
        return factor * power;
      }
    }
  }
  return greatestRoundStep;
}

double roundStepAtLeast(double raw) {
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const std::uint64_t factor : roundFactors) {
    if (raw <= static_cast<double>(factor) * power) {
      return static_cast<double>(factor) * power;
    }
  }
  return 10 * power;
}

Bins roundBins(const ValueCounts& counts, std::uint64_t wanted, std::int64_t upTo) {
  const std::int64_t low = percentile(counts, 5);
  const std::int64_t high = std::max(percentile(counts, 995), std::min(upTo, counts.highest()));
  Bins bins;
  const std::uint64_t span = static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low);
  bins.width = roundStepAtLeast(widthToCover(span, std::max<std::uint64_t>(wanted, 1)))
                   .value_or(greatestRoundStep);
  // The first edge is the multiple of the width at or below p0.5, where 64 bits hold it.
  const auto width = static_cast<std::int64_t>(std::min<std::uint64_t>(
      bins.width, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  const std::int64_t remainder = low % width;
  const auto down = static_cast<std::uint64_t>(remainder < 0 ? remainder + width : remainder);
  const std::uint64_t aboveLeast =
      static_cast<std::uint64_t>(low) -
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  bins.low =
      down <= aboveLeast ? static_cast<std::int64_t>(static_cast<std::uint64_t>(low) - down) : low;
  const std::uint64_t fromLow =
      static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(bins.low);
  bins.counts.assign(fromLow / bins.width + 1, 0);
  fillBins(bins, counts);
  return bins;
}
// The first value of a bin that holds values; bins are laid out in unsigned arithmetic, since
// they may span more than a signed number holds.
std::int64_t binStart(const Bins& bins, std::size_t bin) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(bins.low) + bin * bins.width);
}

// The last value of that bin, or `highest` where the bin reaches past it.
std::int64_t binEnd(const Bins& bins, std::size_t bin, std::int64_t highest) {
  const std::uint64_t fromLow =
      static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(bins.low);
  // Past 64 bits, the bin's end lies beyond any value.
  const std::uint64_t endFromLow =
      saturatingAdd(saturatingMultiply(bin, bins.width), bins.width - 1);
  return endFromLow >= fromLow
             ? highest
             : static_cast<std::int64_t>(static_cast<std::uint64_t>(bins.low) + endFromLow);
}

// Where a bin starts, as a coordinate: past the last bin it may lie beyond 64 bits.
double binEdge(const Bins& bins, std::size_t bin) {
  return static_cast<double>(bins.low) + static_cast<double>(bin) * static_cast<double>(bins.width);
}

}  // namespace analysis
