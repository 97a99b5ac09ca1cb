#include "probe_loop.h"

#include <cstddef>
#include <cstdio>

#include "platform.h"
#include "timing.h"

// The probe writes cbSize and reads qpcVBlank at these places, on every platform it builds for.
static_assert(sizeof(DWM_TIMING_INFO) == 292);
static_assert(offsetof(DWM_TIMING_INFO, cbSize) == 0);
static_assert(offsetof(DWM_TIMING_INFO, qpcVBlank) == 28);

void runTimingProbe() {
  const DwmApi dwm = loadDwmApi();

  // Zeroed, so that a pass whose timing request fails before any has succeeded reads a
  // vertical-blank time of 0 rather than whatever the stack held.
  DWM_TIMING_INFO dwmTimeInfo{};
  dwmTimeInfo.cbSize = sizeof(DWM_TIMING_INFO);
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  timing::CarriedValues carried{frequency.QuadPart, 0, 0};

  for (;;) {
    // Only the timing request runs between the compositor's return and the counter reading;
    // everything else comes after it, so it never shows in the figures.
    dwm.DwmFlush();
    dwm.DwmGetCompositionTimingInfo(nullptr, &dwmTimeInfo);
    LARGE_INTEGER qpcNow;
    QueryPerformanceCounter(&qpcNow);

    const timing::PassFigures figures =
        timing::stepPass(qpcNow.QuadPart, dwmTimeInfo.qpcVBlank, carried);
    // One formatted print straight into the output's buffer: formatting into a line of our own
    // first and copying that costs a quarter more instructions per pass.
    std::printf(timing::reportLineFormat, static_cast<long long>(figures.adjustment),
                static_cast<long long>(figures.flushInterval),
                static_cast<long long>(figures.vblankInterval));
    // The probe only ends by being killed; a line left in the buffer of a redirected output
    // would be lost with it, and a reader on a pipe would get lines in bursts.
    std::fflush(stdout);
  }
}
