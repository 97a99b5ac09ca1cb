#include "timing/timing.h"

#include <cstdio>
#include <limits>

namespace timing {
namespace {

constexpr std::uint64_t microsecondsPerSecond = 1000000;

// |value| as an unsigned number; exact for the most negative value too.
std::uint64_t magnitude(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  return value < 0 ? 0 - bits : bits;
}

// floor(remainder * 1000000 / divisor) for remainder < divisor. For a divisor above about 1.8e13
// the product could overflow, and there is no portable 128-bit type, so there it multiplies in
// base 2 and keeps the running product reduced modulo `divisor`. Every intermediate value stays
// below 2 * divisor, which fits because divisor <= 2^63.
std::uint64_t scaledFraction(std::uint64_t remainder, std::uint64_t divisor) {
  if (divisor <= std::numeric_limits<std::uint64_t>::max() / microsecondsPerSecond) {
    return remainder * microsecondsPerSecond / divisor;
  }
  std::uint64_t quotient = 0;
  std::uint64_t rest = 0;
  for (int bit = 19; bit >= 0; --bit) {  // 1000000 < 2^20
    quotient <<= 1;
    rest <<= 1;
    if (rest >= divisor) {
      rest -= divisor;
      quotient += 1;
    }
    if ((microsecondsPerSecond >> bit) & 1U) {
      rest += remainder;
      if (rest >= divisor) {
        rest -= divisor;
        quotient += 1;
      }
    }
  }
  return quotient;
}

}  // namespace

std::int64_t ticksToMicroseconds(std::int64_t ticks, const std::int64_t& frequency) {
  if (frequency == 0) {
    return 0;
  }
  // Work on magnitudes so that truncation toward zero is plain unsigned division, then put the
  // sign back. Splitting into whole seconds and a remainder keeps every product in range:
  // ticks * 1000000 / f == (ticks / f) * 1000000 + (ticks % f) * 1000000 / f.
  const bool negative = (ticks < 0) != (frequency < 0);
  const std::uint64_t tickCount = magnitude(ticks);
  const std::uint64_t ticksPerSecond = magnitude(frequency);
  const std::uint64_t wholeSeconds = tickCount / ticksPerSecond;
  const std::uint64_t fraction = scaledFraction(tickCount % ticksPerSecond, ticksPerSecond);

  const std::uint64_t limit = negative ? magnitude(std::numeric_limits<std::int64_t>::min())
                                       : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
  if (wholeSeconds > (limit - fraction) / microsecondsPerSecond) {
    return negative ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  const std::uint64_t microseconds = wholeSeconds * microsecondsPerSecond + fraction;
  // The conversion back is modular, so 2^63 comes back as the most negative value.
  return static_cast<std::int64_t>(negative ? 0 - microseconds : microseconds);
}

PassFigures stepPass(std::int64_t qpcNow, std::uint64_t qpcVBlank, CarriedValues& carried) {
  // Counter differences wrap modulo 2^64 and are read as signed, whatever the operands' types.
  const auto now = static_cast<std::uint64_t>(qpcNow);
  const auto difference = [](std::uint64_t later, std::uint64_t earlier) {
    return static_cast<std::int64_t>(later - earlier);
  };

  PassFigures figures;
  figures.adjustment = ticksToMicroseconds(difference(now, qpcVBlank), carried.frequency);
  figures.flushInterval = ticksToMicroseconds(
      difference(now, static_cast<std::uint64_t>(carried.previousNow)), carried.frequency);
  carried.previousNow = qpcNow;
  figures.vblankInterval = ticksToMicroseconds(
      difference(qpcVBlank, static_cast<std::uint64_t>(carried.prevVsync)), carried.frequency);
  carried.prevVsync = static_cast<std::int64_t>(qpcVBlank);
  return figures;
}

std::size_t formatReportLine(const PassFigures& figures, char (&line)[reportLineCapacity]) {
  const int length = std::snprintf(line, reportLineCapacity, reportLineFormat,
                                   static_cast<long long>(figures.adjustment),
                                   static_cast<long long>(figures.flushInterval),
                                   static_cast<long long>(figures.vblankInterval));
  return static_cast<std::size_t>(length);
}

std::size_t formatStatedRefresh(std::uint64_t periodNs, char (&text)[statedRefreshCapacity]) {
  const int length =
      periodNs == 0
          ? std::snprintf(text, statedRefreshCapacity, "%s", noStatedRefresh)
          : std::snprintf(text, statedRefreshCapacity, "%s%llu.%03llu%s", statedRefreshText,
                          static_cast<unsigned long long>(periodNs / 1000),
                          static_cast<unsigned long long>(periodNs % 1000), statedRefreshUnit);
  return static_cast<std::size_t>(length);
}

}  // namespace timing
