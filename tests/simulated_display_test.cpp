/*
 * Checks the simulated display through the calls its backend offers, against the real monotonic
 * clock. The blank times it reports are compared with counterNow, which has to use the same clock
 * and tick length as the backend.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <cstdint>

#include "platform/linux/backends.h"

// The simulated display: a 60 Hz vertical blank on a 10 MHz counter's time base.
namespace {

constexpr std::int64_t ticksPerFrame = 10000000 / 60;  // 166666.7, so 166666 or 166667

std::int64_t counterNow() {
  // Widened before multiplying, so the product is computed in 64 bits. For example, 1 s and
  // 500000000 ns give 10000000 + 5000000 = 15000000 ticks.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 10000000 + now.tv_nsec / 100;
}

TEST(SimulatedDisplay, CounterRunsAtTenMegahertzOnTheMonotonicClock) {
  const Backend simulated = startSimulatedDisplay();
  EXPECT_EQ(simulated.clock, CLOCK_MONOTONIC);
  EXPECT_EQ(simulated.nanosecondsPerTick, 100);
}

TEST(SimulatedDisplay, RefusesARecordOfTheWrongSize) {
  const DwmApi dwm = startSimulatedDisplay().dwm;
  DWM_TIMING_INFO record{};
  // One byte short. The 12345 is a marker that shows a refused call leaves the record as it was.
  record.cbSize = sizeof(DWM_TIMING_INFO) - 1;
  record.qpcVBlank = 12345;
  EXPECT_LT(dwm.DwmGetCompositionTimingInfo(nullptr, &record), 0);
  const std::uint64_t kept = record.qpcVBlank;  // a copy: the packed field may be misaligned
  EXPECT_EQ(kept, 12345U);
  EXPECT_LT(dwm.DwmGetCompositionTimingInfo(nullptr, nullptr), 0);
}

TEST(SimulatedDisplay, FlushReturnsAtTheNextVerticalBlank) {
  const DwmApi dwm = startSimulatedDisplay().dwm;
  DWM_TIMING_INFO record{};
  record.cbSize = sizeof(DWM_TIMING_INFO);
  ASSERT_EQ(dwm.DwmGetCompositionTimingInfo(nullptr, &record), 0);
  const std::uint64_t before = record.qpcVBlank;
  EXPECT_LE(before, static_cast<std::uint64_t>(counterNow()));

  for (int pass = 0; pass < 5; ++pass) {
    // Copied first, because the next timing call overwrites the same record.
    const std::uint64_t previous = record.qpcVBlank;
    dwm.DwmFlush();
    ASSERT_EQ(dwm.DwmGetCompositionTimingInfo(nullptr, &record), 0);
    const std::int64_t now = counterNow();
    // A later blank, a whole number of frames on; the counter read just after it.
    const auto step = static_cast<std::int64_t>(record.qpcVBlank - previous);
    // Rounds to the nearest frame: a step of 166667 gives (166667 + 83333) / 166666 = 1, while the
    // same blank reported again gives 0 and fails the next check.
    const std::int64_t frames = (step + ticksPerFrame / 2) / ticksPerFrame;
    EXPECT_GE(frames, 1);
    EXPECT_LE(step, frames * ticksPerFrame + 1);
    EXPECT_GE(step, frames * ticksPerFrame - 1);
    EXPECT_GE(now, static_cast<std::int64_t>(record.qpcVBlank));
    EXPECT_LT(now - static_cast<std::int64_t>(record.qpcVBlank), ticksPerFrame);
  }
}

}  // namespace
