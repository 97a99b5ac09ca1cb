/*
 * Answers the platform calls from fakeScript and logs them to standard output as bracketed lines.
 * Each flush moves on to the next scripted pass, which the timing and counter calls then read. A
 * flush after the last pass ends the process with status 0, unlogged.
 */
#include "tests/fake_platform/fake_platform.h"

#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/linux/platform.h"

FakeScript fakeScript;

namespace {

std::size_t passesStarted = 0;
std::size_t counterReadsThisPass = 0;

void logCall(const std::string& entry) {
  const std::string line = "[" + entry + "]\n";
  // Written directly because _exit flushes no stdio buffers, so buffered lines would be lost.
  if (write(STDOUT_FILENO, line.data(), line.size()) < 0) {
    _exit(3);
  }
}

// Before the first pass there is nothing scripted to answer with.
const FakePass& currentPass() {
  static const FakePass beforeFirstPass;
  // passesStarted is already incremented when a pass runs, so pass 1 reads passes[0].
  return passesStarted == 0 ? beforeFirstPass : fakeScript.passes[passesStarted - 1];
}

HRESULT fakeDwmFlush() {
  if (passesStarted == fakeScript.passes.size()) {
    _exit(0);
  }
  ++passesStarted;
  counterReadsThisPass = 0;
  logCall("DwmFlush");
  return currentPass().flushResult;
}

HRESULT fakeDwmGetCompositionTimingInfo(HWND hwnd, DWM_TIMING_INFO* timingInfo) {
  logCall(std::string("DwmGetCompositionTimingInfo ") + (hwnd == nullptr ? "null" : "window") +
          " cbSize=" + std::to_string(timingInfo->cbSize));
  // The caller must set cbSize first; on a mismatch qpcVBlank stays untouched.
  if (timingInfo->cbSize != sizeof(DWM_TIMING_INFO)) {
    return -1;
  }
  if (FAILED(currentPass().timingResult)) {
    return currentPass().timingResult;
  }
  timingInfo->qpcVBlank = currentPass().qpcVBlank;
  return 0;
}

}  // namespace

DwmApi loadDwmApi() {
  logCall("loadDwmApi");
  return DwmApi{fakeDwmFlush, fakeDwmGetCompositionTimingInfo};
}

int QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  logCall("QueryPerformanceFrequency");
  frequency->QuadPart = fakeScript.frequency;
  return 1;
}

int QueryPerformanceCounter(LARGE_INTEGER* count) {
  logCall("QueryPerformanceCounter");
  // With qpcNow 1000 and writeTicks 50, successive reads in one pass give 1000, 1050, 1050.
  count->QuadPart =
      currentPass().qpcNow + (counterReadsThisPass > 0 ? currentPass().writeTicks : 0);
  ++counterReadsThisPass;
  return 1;
}

void Sleep(std::uint32_t milliseconds) { logCall("Sleep " + std::to_string(milliseconds)); }
