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

// How long without a composition pass before the probe says so.
inline constexpr int quietPassMs = 1000;

// Whether the probe has said that passes stopped, so that it says so once, and once that they
// resumed.
struct QuietPasses {
  bool told = false;
};
void sayPassesStopped(QuietPasses& quiet);
void sayPassesResumed(QuietPasses& quiet);

// A server that accepts the connection and never answers it would hold the probe at start for
// ever: from here until startAnswered(), `startAnswerSeconds` end it with "`server` does not
// answer".
inline constexpr unsigned startAnswerSeconds = 5;
void awaitStartAnswer(const char* server);
void startAnswered();
