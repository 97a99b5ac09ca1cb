#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/backends.h"
#include "platform/linux/common.h"

namespace {

constexpr std::int64_t nanosecondsPerSecond = 1000000000;
constexpr std::int64_t nanosecondsPerTick = 100;  // a 10 MHz counter
constexpr std::int64_t ticksPerSecond = nanosecondsPerSecond / nanosecondsPerTick;
constexpr std::int64_t refreshRate = 60;

std::int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * nanosecondsPerSecond + now.tv_nsec;
}

std::int64_t counterNow() { return monotonicNs() / nanosecondsPerTick; }

// Vertical blank k falls on tick floor(k * ticksPerSecond / refreshRate), a grid that keeps
// the exact 60 Hz rate on a counter whose period is not a whole number of ticks.
std::int64_t vblankTick(std::int64_t index) { return index * ticksPerSecond / refreshRate; }

// The last k with vblankTick(k) <= tick.
std::int64_t lastVblankIndex(std::int64_t tick) {
  return (tick * refreshRate + refreshRate - 1) / ticksPerSecond;
}

// How long before the blank the sleep ends. A sleeping thread wakes tens of microseconds late
// (more from a deep idle state), which would be the stand-in's error in every adjustment; the
// last stretch is waited out on the clock instead, so the return comes at the blank itself.
constexpr std::int64_t spinNs = 200000;

HRESULT simulatedDwmFlush() {
  const std::int64_t nextVblank = vblankTick(lastVblankIndex(counterNow()) + 1);
  const std::int64_t deadlineNs = nextVblank * nanosecondsPerTick;
  const std::int64_t wakeNs = deadlineNs - spinNs;
  const timespec wake{static_cast<time_t>(wakeNs / nanosecondsPerSecond),
                      static_cast<long>(wakeNs % nanosecondsPerSecond)};
  // An absolute deadline: a wake-up after an interrupted sleep still aims at the same blank.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
  }
  while (monotonicNs() < deadlineNs) {
  }
  return succeeded;
}

HRESULT simulatedDwmGetCompositionTimingInfo(HWND, DWM_TIMING_INFO* timingInfo) {
  return fillTimingInfo(timingInfo,
                        static_cast<std::uint64_t>(vblankTick(lastVblankIndex(counterNow()))));
}

}  // namespace

Backend startSimulatedDisplay() {
  // The default 50 us of timer slack would blur every wake-up; ask for the kernel's finest.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  return Backend{DwmApi{simulatedDwmFlush, simulatedDwmGetCompositionTimingInfo}, CLOCK_MONOTONIC,
                 nanosecondsPerTick};
}
