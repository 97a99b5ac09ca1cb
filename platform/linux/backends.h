#pragma once

#include <time.h>

#include <cstdint>

#include "platform/linux/platform.h"

// The compositors the Linux build can measure. Each gives the probe the same three things the
// Windows platform does: a wait for the compositor's next pass (DwmFlush), a record of its most
// recent vertical blank (DwmGetCompositionTimingInfo), and the clock both are read on.
struct Backend {
  DwmApi dwm;
  clockid_t clock;
  std::int64_t nanosecondsPerTick;  // the counter's tick on that clock
};

// Each start function connects to its compositor. It returns false where none is meant to be
// reached, and where one is meant to be but cannot be, it says so and ends the process.
bool startWayland(Backend& backend);
bool startX11(Backend& backend);
Backend startSimulatedDisplay();
