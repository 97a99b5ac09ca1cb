/*
 * Tells whether the blank between two intervals was stamped off, and shares their sum out again in
 * whole frames. A result of the first function other than 0 is what the second needs as `frames`:
 * it comes with a sum that fits and is at least 2.
 */
#include "analysis/accumulation/evened_blanks.h"

#include <algorithm>

#include "analysis/numerics/checked_math.h"

namespace analysis {

std::int64_t stampedFramesRarely(const std::int64_t* window) {
  const std::int64_t a = window[1];
  const std::int64_t b = window[2];
  const double frame = static_cast<double>(window[0]);
  const auto apart = [frame](std::int64_t value) {
    return std::fabs(static_cast<double>(value) - frame) > stampedApart * frame;
  };
  const auto within = [frame](double value, double frames) {
    return std::fabs(value - frames * frame) <= stampedWithin * frame;
  };
  std::int64_t sum = 0;
  if (!apart(a) || !apart(b) || !within(static_cast<double>(window[3]), 1) ||
      !within(static_cast<double>(window[4]), 1) || !checkedAdd(a, b, sum)) {
    return 0;
  }
  const double frames = std::round(static_cast<double>(sum) / frame);
  // The upper bound is checked on the double, so that the cast below stays in range.
  if (frames < 2 || frames > static_cast<double>(mostStampedFrames) ||
      !within(static_cast<double>(sum), frames)) {
    return 0;
  }
  return static_cast<std::int64_t>(frames);
}

// For a = 28000, b = 22003 and 3 frames, a's share is 1.68, rounded to 2: 16667 * 2 + 2 * 2 / 3 =
// 33335, which leaves 16668 for b.
EvenedPair evenedPair(std::int64_t a, std::int64_t b, std::int64_t frames) {
  const std::int64_t sum = a + b;  // stampedFrames found that it fits
  // a's share in whole frames, at least one each.
  const auto aFrames = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::llround(static_cast<double>(a) * static_cast<double>(frames) /
                                             static_cast<double>(sum))),
      1, frames - 1);
  // floor(sum * aFrames / frames), without the product.
  const std::int64_t evenedA = sum / frames * aFrames + sum % frames * aFrames / frames;
  return {evenedA, sum - evenedA};
}

}  // namespace analysis
