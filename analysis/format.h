#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/summary.h"
#include "analysis/value_counts.h"

// What the summary's outputs share: formatting numbers into text, and binning a figure for its
// histograms. Internal to the analysis library.
namespace analysis {

// Appends `format` with `arguments` to `text`, as {fmt} formats them.
template <typename... Arguments>
void append(std::string& text, fmt::format_string<Arguments...> format, Arguments&&... arguments) {
  fmt::format_to(std::back_inserter(text), format, std::forward<Arguments>(arguments)...);
}

inline std::string number(std::int64_t value) { return fmt::to_string(value); }
inline std::string number(std::uint64_t value) { return fmt::to_string(value); }
inline std::string decimal(double value, int places) {
  return fmt::format("{:.{}f}", value, places);
}

// A duration in microseconds for a person: "250 ms", "2.0 s", "3.5 min", "1.2 h".
std::string durationText(double microseconds);

// A time as h:mm:ss.s.
std::string clockTime(double seconds);

// The names of the inputs, joined for a heading.
std::string inputsTitle(const std::vector<std::string>& names);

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
// counts are on a log scale shows the tail there.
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

// `text` as a JSON string, quoted and escaped.
std::string jsonString(const std::string& text);

// Names, quantities and the like in the text of SVG or HTML: the characters XML gives a meaning
// escaped, and control characters, which XML 1.0 does not allow, as '?'.
std::string markupText(const std::string& text);

}  // namespace analysis
