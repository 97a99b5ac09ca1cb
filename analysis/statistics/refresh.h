#pragma once

#include <cstdint>
#include <optional>

#include "analysis/statistics/value_counts.h"

// The display's frame, found from the vsync intervals: what late and skipped passes are
// measured by.
namespace analysis {

// The rule. F0 is the nearest-rank p5 of the vsync intervals above 0, so that a few stray short
// ones do not set it. An interval v keeps to the frame when v / F0 is within `frameTolerance` of a
// whole number k >= 1: a clock that ticks in whole milliseconds, as Xvfb's, puts 60 Hz at 16 and
// 17 ms, both one frame. Where at least `fixedShare` of the intervals keep to it, the refresh
// rate is fixed: 10^6 x (the sum of their k) / (the sum of their v). Each of those n intervals may
// have lost up to a microsecond to truncation (a 10 MHz counter's) or none (an X server's whole
// microseconds), so the true rate lies between 10^6 x (the sum of their k) / (the sum of their
// v + n) and that; the outputs give the range, its midpoint, and only the digits it supports.
// The frame and the thresholds are measured by the midpoint, which is within half a microsecond a
// frame of the truth for either kind of source. Else the rate varies, and is given as the range
// from p1 to p99 of 10^6 / v.
inline constexpr unsigned framePermille = 50;
inline constexpr double frameTolerance = 0.25;
inline constexpr double fixedShare = 0.9;
// A stretch of a run beside one whose refresh varies is judged by frames only where nearly all its
// intervals keep to them: one that a varying refresh takes part of would otherwise count that
// part's long frames late.
inline constexpr double stretchFixedShare = 0.98;

struct Refresh {
  enum class Kind {
    unknown,  // no vsync interval above 0: no vertical blank moved
    fixed,
    varies,
  };
  Kind kind = Kind::unknown;
  double hz = 0;                 // fixed: the refresh rate, the most it can be
  double leastHz = 0;            // fixed: the least it can be, every interval a microsecond short
  double frameMicroseconds = 0;  // fixed: its period at the range's midpoint
  double lowestHz = 0;           // varies: p1 of 10^6 / v
  double highestHz = 0;          // varies: p99 of 10^6 / v
};

Refresh findRefresh(const ValueCounts& vblank, double share = fixedShare);

// The midpoint of the range a fixed refresh rate lies in.
inline double midpointHz(const Refresh& refresh) { return (refresh.leastHz + refresh.hz) / 2; }

// `value` in whole frames of `frame` us, rounded to the nearest.
std::uint64_t wholeFrames(std::int64_t value, double frame);

// The least whole number of us that is at least 1.5 times `frame`, if it fits in 64 bits.
std::optional<std::int64_t> oneAndAHalf(double frame);

}  // namespace analysis
