/*
 * Turns times, durations and ranges of figures into short text, picking the unit or the number of
 * decimals from the value.
 */
#include "analysis/text/format.h"

#include <algorithm>
#include <cmath>

namespace analysis {

std::string clockTime(double seconds) {
  // Rounding to tenths before splitting lets a carry reach every field: 59.96 s is 600 tenths, so
  // 0:01:00.0. Negative times count as zero.
  const auto tenths = static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 10));
  return fmt::format("{}:{:02}:{:02}.{}", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                     tenths % 10);
}

std::string decimalWithin(double least, double most, int mostPlaces) {
  int places = mostPlaces;
  // At zero places the loop stops even if the ends still differ.
  while (places > 0 && decimal(least, places) != decimal(most, places)) {
    --places;
  }
  return decimal((least + most) / 2, places);
}

std::string durationText(double microseconds) {
  const double seconds = microseconds / 1e6;
  if (std::abs(seconds) < 1) {
    return fmt::format("{:.0f} ms", seconds * 1000);
  }
  if (std::abs(seconds) < 120) {
    return fmt::format("{:.1f} s", seconds);
  }
  if (std::abs(seconds) < 7200) {
    return fmt::format("{:.1f} min", seconds / 60);
  }
  return fmt::format("{:.1f} h", seconds / 3600);
}

}  // namespace analysis
