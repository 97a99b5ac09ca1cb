#include "probe/probe_loop.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

// The platform the build chose (platform/windows, platform/linux, or the tests' scripted one),
// found on the include path its target gives.
#include "platform.h"
#include "timing/timing.h"

// The probe writes cbSize and reads qpcVBlank at these places, on every platform it builds for.
static_assert(sizeof(DWM_TIMING_INFO) == 292);
static_assert(offsetof(DWM_TIMING_INFO, cbSize) == 0);
static_assert(offsetof(DWM_TIMING_INFO, qpcVBlank) == 28);

namespace {

// A failing compositor may return at once; waiting about a frame keeps the probe from spinning.
constexpr std::uint32_t failedPassPauseMs = 16;
// A write that takes longer than this was held up by the reader, not by the compositor.
constexpr std::int64_t blockedWriteUs = 50000;
// Notes on standard error about the same kind of trouble come at most this often.
constexpr std::int64_t noteSpacingUs = 1000000;

// What the probe has said on standard error, so that trouble that lasts is told once, not on
// every pass. Times are counter readings; `never` stands for no note yet.
struct Notes {
  static constexpr std::int64_t never = std::numeric_limits<std::int64_t>::min();
  bool failureTold = false;       // a failed call was named and its end is still to be told
  std::int64_t failedPasses = 0;  // passes without a line since the compositor was last fine
  std::int64_t lastFailureQpc = never;
  std::int64_t lastBlockedQpc = never;
};

// Microseconds between two counter readings, their difference taken modulo 2^64 as the
// figures' are.
std::int64_t elapsedUs(std::int64_t earlierQpc, std::int64_t laterQpc,
                       const std::int64_t& frequency) {
  const auto ticks = static_cast<std::uint64_t>(laterQpc) - static_cast<std::uint64_t>(earlierQpc);
  return timing::ticksToMicroseconds(static_cast<std::int64_t>(ticks), frequency);
}

bool noteIsDue(std::int64_t lastQpc, std::int64_t qpcNow, const std::int64_t& frequency) {
  return lastQpc == Notes::never || elapsedUs(lastQpc, qpcNow, frequency) >= noteSpacingUs;
}

[[noreturn]] void endProbe(const ReportOutput& output, WriteResult result) {
  // A reader that has gone is how a piped run ordinarily ends: nothing to say about it.
  if (result != WriteResult::readerGone) {
    std::fprintf(stderr, "%scannot write the report: %s\n", timing::notePrefix,
                 output.failureReason);
  }
  // Not exit(): it would flush the output again, and could add half a line to what is written.
  std::_Exit(EXIT_FAILURE);
}

// A pass whose compositor call failed has no figures: none are printed, and the carried values
// stay those of the last good pass, so the next line's intervals span the gap.
void skipFailedPass(const char* call, HRESULT result, Notes& notes, const std::int64_t& frequency) {
  LARGE_INTEGER qpcFailed;
  QueryPerformanceCounter(&qpcFailed);
  ++notes.failedPasses;
  if (!notes.failureTold && noteIsDue(notes.lastFailureQpc, qpcFailed.QuadPart, frequency)) {
    const auto code = static_cast<unsigned long>(static_cast<std::uint32_t>(result));
    std::fprintf(stderr, "%s%s failed with HRESULT 0x%08lX%s; no lines until it succeeds\n",
                 timing::notePrefix, call, code,
                 code == 0x80263001UL ? " (desktop composition is disabled)" : "");
    notes.failureTold = true;
    notes.lastFailureQpc = qpcFailed.QuadPart;
  }
  Sleep(failedPassPauseMs);
}

void noteGoodPass(Notes& notes) {
  if (notes.failureTold) {
    const bool one = notes.failedPasses == 1;
    std::fprintf(stderr,
                 "%sthe compositor answers again after %lld failed pass%s; the next "
                 "line's intervals span %s\n",
                 timing::notePrefix, static_cast<long long>(notes.failedPasses), one ? "" : "es",
                 one ? "it" : "them");
    notes.failureTold = false;
    notes.failedPasses = 0;
  }
}

void noteWriteTime(std::int64_t qpcNow, std::int64_t qpcWritten, Notes& notes,
                   const std::int64_t& frequency) {
  const std::int64_t writeUs = elapsedUs(qpcNow, qpcWritten, frequency);
  if (writeUs > blockedWriteUs && noteIsDue(notes.lastBlockedQpc, qpcWritten, frequency)) {
    std::fprintf(stderr, "%s%s%lld%s\n", timing::notePrefix, timing::blockedWriteNote,
                 static_cast<long long>(writeUs / 1000), timing::blockedWriteNoteEnd);
    notes.lastBlockedQpc = qpcWritten;
  }
}

}  // namespace

void runTimingProbe() {
  // First, before anything is opened that could take a closed output's place.
  ReportOutput output;
  if (!openReportOutput(output)) {
    endProbe(output, WriteResult::failed);
  }
  const DwmApi dwm = loadDwmApi();

  DWM_TIMING_INFO dwmTimeInfo{};
  dwmTimeInfo.cbSize = sizeof(DWM_TIMING_INFO);
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  timing::CarriedValues carried{frequency.QuadPart, 0, 0};
  Notes notes;

  for (;;) {
    // Only the timing request runs between the compositor's return and the counter reading;
    // everything else comes after it, so it never shows in the figures.
    const HRESULT flushResult = dwm.DwmFlush();
    if (FAILED(flushResult)) {
      skipFailedPass("DwmFlush", flushResult, notes, carried.frequency);
      continue;
    }
    const HRESULT timingResult = dwm.DwmGetCompositionTimingInfo(nullptr, &dwmTimeInfo);
    LARGE_INTEGER qpcNow;
    QueryPerformanceCounter(&qpcNow);
    if (FAILED(timingResult)) {
      skipFailedPass("DwmGetCompositionTimingInfo", timingResult, notes, carried.frequency);
      continue;
    }

    const timing::PassFigures figures =
        timing::stepPass(qpcNow.QuadPart, dwmTimeInfo.qpcVBlank, carried);
    noteGoodPass(notes);
    const WriteResult written = writeReportLine(output, figures);
    if (written != WriteResult::written) {
      endProbe(output, written);
    }
    LARGE_INTEGER qpcWritten;
    QueryPerformanceCounter(&qpcWritten);
    noteWriteTime(qpcNow.QuadPart, qpcWritten.QuadPart, notes, carried.frequency);
  }
}
