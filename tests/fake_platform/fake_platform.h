#pragma once

#include <cstdint>
#include <vector>

#include "platform/linux/platform.h"

// A scripted platform for running the probe loop under test. It speaks the stand-in's types,
// answers each call from `fakeScript`, and logs every call to standard output unbuffered, so the
// log interleaves with the probe's own lines exactly as far as the probe has flushed them.
// At the start of the pass after the last scripted one, DwmFlush ends the process at once,
// without flushing anything, the way the probe is ended from outside.

// One pass's answers. The counter reads `qpcNow` until the report line is written, and
// `writeTicks` later after that.
struct FakePass {
  std::uint64_t qpcVBlank = 0;
  std::int64_t qpcNow = 0;
  HRESULT flushResult = 0;
  HRESULT timingResult = 0;
  std::int64_t writeTicks = 0;
};

struct FakeScript {
  std::int64_t frequency = 0;
  std::vector<FakePass> passes;
};

// Set before runTimingProbe is started.
extern FakeScript fakeScript;
