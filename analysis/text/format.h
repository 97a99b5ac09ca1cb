#pragma once

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>

#include <fmt/format.h>

// Numbers, durations and times as text, as every output writes them.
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

// A figure known to lie between `least` and `most`, at their midpoint, with as many decimals (at
// most `mostPlaces`) as both ends agree on: 60.00 for 59.9988 to 60.0024, 144.0 for 143.999 to
// 144.009.
std::string decimalWithin(double least, double most, int mostPlaces = 4);

// A duration in microseconds for a person: "250 ms", "2.0 s", "3.5 min", "1.2 h".
std::string durationText(double microseconds);

// A time as h:mm:ss.s.
std::string clockTime(double seconds);

}  // namespace analysis
