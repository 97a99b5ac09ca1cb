#pragma once

#include <time.h>

#include <cstdint>

#include "platform/linux/platform.h"

// What the backends and the file that chooses among them share: the platform's results, the
// timing record they fill, and the way the probe ends where a compositor cannot be measured.

inline constexpr HRESULT succeeded = 0;
// What the platform returns for a bad record.
inline constexpr HRESULT invalidArgument = -2147024809;

// Fills a timing record with the vertical-blank time, where it is one: the platform checks the
// record's size before it fills it. Inline, since it runs between the compositor's return and
// the counter reading.
inline HRESULT fillTimingInfo(DWM_TIMING_INFO* timingInfo, std::uint64_t qpcVBlank) {
  if (timingInfo == nullptr || timingInfo->cbSize != sizeof(DWM_TIMING_INFO)) {
    return invalidArgument;
  }
  timingInfo->qpcVBlank = qpcVBlank;
  return succeeded;
}

// Says on standard error that the probe cannot go on, and ends it with a failure status.
[[noreturn]] void endWithMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The name of a clock, for the line that says what a run measures.
const char* clockName(clockid_t clock);
