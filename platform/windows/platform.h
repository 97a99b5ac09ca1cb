#pragma once

// The real Windows services the probe uses. The counter functions and records come from the
// platform's own headers; the compositor's entry points are reached through pointers, because
// dwmapi.dll is taken from the system directory only (see loadDwmApi).

#include <windows.h>

#include <dwmapi.h>

#include "platform/write_result.h"
#include "timing/timing.h"

struct DwmApi {
  decltype(&::DwmFlush) DwmFlush;
  decltype(&::DwmGetCompositionTimingInfo) DwmGetCompositionTimingInfo;
};

// Loads dwmapi.dll from the system directory and resolves its two entry points. Where it
// cannot, it says so on standard error and ends the process with a failure status, as the
// system loader does for a missing import.
DwmApi loadDwmApi();

// Standard output, where the report lines go: its handle, written with WriteFile. The C
// runtime's printf to a pipe whose reader has gone reports success, so it cannot be used.
struct ReportOutput {
  HANDLE handle = nullptr;
  const char* failureReason = nullptr;  // why the last call below failed, in words
  char systemMessage[256] = {};         // the system's text for the error, when there is one
};

// Checks that standard output and standard error are open, and takes standard output's handle.
bool openReportOutput(ReportOutput& output);

// Writes the report line of `figures`, ending in CRLF as a text-mode print would: written
// whole, or a failure.
WriteResult writeReportLine(ReportOutput& output, const timing::PassFigures& figures);
