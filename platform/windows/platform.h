#pragma once

// The real Windows services the probe uses. The counter functions and records come from the
// platform's own headers; the compositor's entry points are reached through pointers, because
// dwmapi.dll is taken from the system directory only (see loadDwmApi).

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <dwmapi.h>

struct DwmApi {
  decltype(&::DwmFlush) DwmFlush;
  decltype(&::DwmGetCompositionTimingInfo) DwmGetCompositionTimingInfo;
};

// Loads dwmapi.dll from the system directory and resolves its two entry points. Where it
// cannot, it says so on standard error and ends the process with a failure status, as the
// system loader does for a missing import.
DwmApi loadDwmApi();
