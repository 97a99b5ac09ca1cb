#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <limits>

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

// The newest blank a compositor reported, and what the probe gave from it. A backend takes
// every event that is waiting before its pass returns; its timing request then gives the most
// recent blank at that moment, as the Desktop Window Manager's timing does.
struct Blanks {
  std::uint64_t newestNs = 0;     // the newest presented or completed blank, on the backend's clock
  std::uint64_t newestCount = 0;  // its number on the compositor's counter (seq or MSC)
  std::uint64_t periodNs = 0;    // the refresh period the compositor states; 0 where it states none
  std::uint64_t givenNs = 0;     // the blank the last timing request gave
  std::uint64_t givenCount = 0;  // and its number
  bool carry = true;             // false for a pass whose wait was told as "no composition pass"
};

inline void takeBlank(Blanks& blanks, std::uint64_t blankNs, std::uint64_t count,
                      std::uint64_t periodNs) {
  blanks.newestNs = blankNs;
  blanks.newestCount = count;
  blanks.periodNs = periodNs;
}

// The most recent blank at `nowNs`: the newest reported one, carried forward by whole stated
// periods, as a display keeps its blanks while a compositor with no new frame reports none. Not
// across a pass whose wait was told as quiet, where the compositor may not have been composing,
// and never before the blank given last. Inline: it runs between the compositor's return and
// the counter reading.
inline std::uint64_t giveMostRecentBlank(Blanks& blanks, std::uint64_t nowNs) {
  std::uint64_t periods = 0;
  if (blanks.carry && blanks.periodNs != 0 && nowNs > blanks.newestNs) {
    periods = (nowNs - blanks.newestNs) / blanks.periodNs;
  }
  const std::uint64_t blankNs = blanks.newestNs + periods * blanks.periodNs;
  if (blankNs >= blanks.givenNs) {
    blanks.givenNs = blankNs;
    blanks.givenCount = blanks.newestCount + periods;
  }
  return blanks.givenNs;
}

// Whether a stated refresh period (0 where none is stated) changed enough to be told: by more
// than 0.1 %, or between stated and not.
inline bool statedRefreshChanged(std::uint64_t toldNs, std::uint64_t nowNs) {
  if (toldNs == 0 || nowNs == 0) {
    return toldNs != nowNs;
  }
  const std::uint64_t change = toldNs > nowNs ? toldNs - nowNs : nowNs - toldNs;
  return change > toldNs / 1000;
}

// Frames the compositor discarded, told at most once a second with the count since the last
// such note.
struct DiscardedFrames {
  std::int64_t sinceNote = 0;
  std::int64_t lastNoteMs = std::numeric_limits<std::int64_t>::min();
};
void sayDiscardedFrames(DiscardedFrames& discarded);

// Milliseconds on CLOCK_MONOTONIC, for the backends' own waits and notes.
std::int64_t monotonicMs();

// Ends the probe where the first blank `blankNs` cannot be on the counter's clock, read at
// `nowNs`: more than a second ahead of it, or further behind than a few refresh periods
// (`periodNs`, 0 where none is stated) and the `waitedNs` the first pass took. A blank a little
// behind stays valid: a compositor may stamp it with the display path's latency.
void checkSameClock(const char* server, std::uint64_t blankNs, std::uint64_t nowNs,
                    std::uint64_t periodNs, std::uint64_t waitedNs);

// Nanoseconds on `clock`.
std::uint64_t nowOn(clockid_t clock);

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
