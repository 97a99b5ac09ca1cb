#pragma once

#include <cstdint>
#include <limits>
#include <string>

// What the tests of the layers from the input up write as text of their own: report lines of
// figures written as given, misshapen ones too, and the figures at the ends of 64 bits.
namespace fixture {

inline constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

inline const std::string lead = "Adjustment is: ";
inline const std::string flushLabel = ", dwm flush interval: ";
inline const std::string vsyncLabel = ", vsync interval ";

// A report line of the figures' text as given, without its line end.
inline std::string lineOf(const std::string& a, const std::string& f, const std::string& v) {
  return lead + a + flushLabel + f + vsyncLabel + v;
}

// U+FFFD, which stands in a note for each byte that is not text.
inline const std::string replaced = "\xEF\xBF\xBD";

}  // namespace fixture
