#include <time.h>

#include <cerrno>
#include <cstdio>

#include "platform/linux/backends.h"
#include "platform/linux/platform.h"
#include "timing/timing.h"

namespace {

// The chosen backend's clock, which QueryPerformanceCounter reads. It is set once, by
// loadDwmApi, before the probe reads the counter's frequency; until then, nanoseconds on
// CLOCK_MONOTONIC.
Backend chosen{DwmApi{}, CLOCK_MONOTONIC, 1};

}  // namespace

// The one place the backend is chosen: a Wayland compositor where Wayland clients would find
// one, else an X server where DISPLAY names one, else the simulated display.
DwmApi loadDwmApi() {
  if (!startWayland(chosen) && !startX11(chosen)) {
    std::fprintf(stderr,
                 "%sno compositor found (WAYLAND_DISPLAY and DISPLAY unset); "
                 "%sthe simulated 60 Hz display\n",
                 timing::notePrefix, timing::startNote);
    chosen = startSimulatedDisplay();
  }
  return chosen.dwm;
}

int QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  frequency->QuadPart = 1000000000 / chosen.nanosecondsPerTick;
  return 1;
}

int QueryPerformanceCounter(LARGE_INTEGER* count) {
  timespec now{};
  clock_gettime(chosen.clock, &now);
  count->QuadPart =
      (std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec) / chosen.nanosecondsPerTick;
  return 1;
}

void Sleep(std::uint32_t milliseconds) {
  timespec left{static_cast<time_t>(milliseconds / 1000),
                static_cast<long>(milliseconds % 1000) * 1000000};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}
