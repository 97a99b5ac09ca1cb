#pragma once

#include <cstdint>

#include "platform/write_result.h"
#include "timing/timing.h"

// The Windows services the probe uses, as the Linux build provides them. They keep the
// platform's names and call shapes, so the probe loop reads the same on both:
//   DWM_TIMING_INFO, LARGE_INTEGER, HRESULT, HWND, FAILED, Sleep,
//   QueryPerformanceFrequency, QueryPerformanceCounter, DwmApi and loadDwmApi.
// Behind them is a real compositor (Wayland, or an X server through Present) or, where there
// is none, a simulated 60 Hz display; loadDwmApi chooses (see backends.h).

using HRESULT = std::int32_t;
using HWND = struct StandInWindow*;

constexpr bool FAILED(HRESULT result) { return result < 0; }

// A counter reading, signed 64-bit as the platform delivers it.
struct LARGE_INTEGER {
  std::int64_t QuadPart;
};

// The compositor's timing record: 292 bytes, packed. Only the size and the vertical-blank time
// carry meaning here; the rest is reserved.
#pragma pack(push, 1)
struct DWM_TIMING_INFO {
  std::uint32_t cbSize;
  std::uint8_t reservedBeforeVBlank[24];
  std::uint64_t qpcVBlank;
  std::uint8_t reservedAfterVBlank[256];
};
#pragma pack(pop)

// The compositor's entry points, as the probe reaches them: through pointers, as the Windows
// build does after loading its library from the system directory.
struct DwmApi {
  HRESULT (*DwmFlush)();
  HRESULT (*DwmGetCompositionTimingInfo)(HWND hwnd, DWM_TIMING_INFO* timingInfo);
};

// Connects to the compositor and returns its entry points; the counter is then the clock that
// the compositor's times are on.
DwmApi loadDwmApi();

int QueryPerformanceFrequency(LARGE_INTEGER* frequency);
int QueryPerformanceCounter(LARGE_INTEGER* count);

void Sleep(std::uint32_t milliseconds);

// Standard output, where the report lines go. On this platform it is the C library's stdout.
struct ReportOutput {
  const char* failureReason = nullptr;  // why the last call below failed, in words
};

// Checks that standard output and standard error are open. Called before anything else is
// opened, so that no file can take a closed one's place and receive the report by mistake.
bool openReportOutput(ReportOutput& output);

// Writes the report line of `figures` and flushes it: written whole, or a failure.
WriteResult writeReportLine(ReportOutput& output, const timing::PassFigures& figures);
