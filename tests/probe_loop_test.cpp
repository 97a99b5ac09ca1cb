/*
 * Runs the probe loop on scripted counter readings and call results and checks the exact text it
 * writes to both streams. Each test builds a FakeScript, transcript runs it in a child process and
 * reads the two output files back, and the test compares standard output with a list that
 * setupThen joins from one group of lines per pass. Platform calls and report lines share that
 * stream, so one comparison covers the figures, the calls and their order.
 */
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/probe_loop.h"
#include "tests/fake_platform/fake_platform.h"
#include "tests/support/child_process.h"
#include "tests/support/report_lines.h"

namespace {

using Lines = std::vector<std::string>;

struct Transcript {
  Lines stdoutLines;  // the platform's call log interleaved with the report lines
  Lines stderrLines;
};

// Runs the probe on `script` in a child process, which the fake platform ends after the last
// scripted pass, and returns what it wrote.
Transcript transcript(const FakeScript& script) {
  const child::Output output = child::outputFiles("probe-loop");
  const int status = child::runToEnd(
      [&script] {
        fakeScript = script;
        runTimingProbe();
      },
      output);
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which does not compile in a
  // function that returns a Transcript.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  const report::Split out = report::splitLines(report::readFile(output.stdoutPath), "\n");
  const report::Split err = report::splitLines(report::readFile(output.stderrPath), "\n");
  EXPECT_TRUE(out.endsWithNewline);
  // The first test expects no lines on standard error and still passes here, so an empty text has
  // to count as ending with a newline.
  EXPECT_TRUE(err.endsWithNewline);
  return {out.lines, err.lines};
}

const Lines setupCalls = {"[loadDwmApi]", "[QueryPerformanceFrequency]"};
const std::string flushCall = "[DwmFlush]";
// Compared as whole text, so a changed argument or record size fails the tests just as a changed
// order does.
const std::string timingCall = "[DwmGetCompositionTimingInfo null cbSize=292]";
const std::string counterCall = "[QueryPerformanceCounter]";
const std::string pause = "[Sleep 16]";

// The calls and the line of a good pass: the counter is read again once the line is written.
Lines goodPass(const std::string& reportLine) {
  return {flushCall, timingCall, counterCall, reportLine, counterCall};
}
// After a failed flush the timing call is left out, and the pass ends in a pause, which a good
// pass does not have.
const Lines failedFlush = {flushCall, counterCall, pause};
// The counter is read right after the timing call even when that call failed, and once more before
// the pause.
const Lines failedTiming = {flushCall, timingCall, counterCall, counterCall, pause};

// The DwmFlush that ends the process adds no line, so the list stops with the last scripted pass.
Lines setupThen(const std::vector<Lines>& passes) {
  Lines lines = setupCalls;
  for (const Lines& pass : passes) {
    lines.insert(lines.end(), pass.begin(), pass.end());
  }
  return lines;
}

TEST(ProbeLoop, CallsInOrderAndWritesEachLineBeforeTheNextWait) {
  // The fake ends the process without flushing, so a line that was not flushed before the next
  // DwmFlush would be missing here or appear out of place.
  const FakeScript script{10000000,
                          {{50000000000, 50000000123},
                           {50000166667, 50000166900},
                           {50000166667, 50000200000},
                           {50000500000, 50000499000}}};
  const Transcript run = transcript(script);
  // Ten ticks are a microsecond here, and fractions are cut off. In the second pass the adjustment
  // is 233 ticks, so 23; the flush interval is 50000166900 - 50000000123 = 166777 ticks, so 16677.
  // The third repeats a blank, giving a vsync interval of 0, and the fourth reads the counter 1000
  // ticks before its blank, giving -100.
  EXPECT_EQ(
      run.stdoutLines,
      setupThen({
          goodPass("Adjustment is: 12, dwm flush interval: 5000000012, vsync interval 5000000000"),
          goodPass("Adjustment is: 23, dwm flush interval: 16677, vsync interval 16666"),
          goodPass("Adjustment is: 3333, dwm flush interval: 3310, vsync interval 0"),
          goodPass("Adjustment is: -100, dwm flush interval: 29900, vsync interval 33333"),
      }));
  EXPECT_EQ(run.stderrLines, Lines{});
}

// Both have the top bit set, which marks an HRESULT as a failure. The second is one whose note
// adds a reason in parentheses.
constexpr HRESULT unspecifiedFailure = static_cast<HRESULT>(0x80004005U);
constexpr HRESULT compositionDisabled = static_cast<HRESULT>(0x80263001U);

TEST(ProbeLoop, FailedCallsPrintNoLineAndTheNextLineSpansTheGap) {
  // A 1 MHz counter, so that ticks are microseconds.
  const FakeScript script{1000000,
                          {
                              {999, 100, 0, unspecifiedFailure},
                              {1000, 1010},
                              {0, 1500000, compositionDisabled},
                              {1599990, 1600000, 0, unspecifiedFailure},
                              {1700000, 1700050},
                              // Within a second of the last note: counted, not told.
                              {0, 1800000, compositionDisabled},
                              {1816666, 1816700},
                          }};
  const Transcript run = transcript(script);
  // A failed pass leaves the base of the intervals alone: the fifth pass counts from the second,
  // 1700050 - 1010 = 1699040, and not from the failure at 1600000.
  EXPECT_EQ(run.stdoutLines,
            setupThen({
                failedTiming,
                // Before it, no pass had figures: the intervals count from the origin.
                goodPass("Adjustment is: 10, dwm flush interval: 1010, vsync interval 1000"),
                failedFlush,
                failedTiming,
                goodPass("Adjustment is: 50, dwm flush interval: 1699040, vsync interval 1699000"),
                failedFlush,
                goodPass("Adjustment is: 34, dwm flush interval: 116650, vsync interval 116666"),
            }));
  // The failure at 1600000 gets no note of its own but is counted, hence 2 failed passes. The one
  // at 1800000 was not told, so no note of a recovery follows it either.
  EXPECT_EQ(run.stderrLines,
            (Lines{"vblank-probe: DwmGetCompositionTimingInfo failed with HRESULT 0x80004005; "
                   "no lines until it succeeds",
                   "vblank-probe: the compositor answers again after 1 failed pass; the next "
                   "line's intervals span it",
                   "vblank-probe: DwmFlush failed with HRESULT 0x80263001 (desktop composition "
                   "is disabled); no lines until it succeeds",
                   "vblank-probe: the compositor answers again after 2 failed passes; the next "
                   "line's intervals span them"}));
}

// A write lasts from the counter reading before it to the one after, and is told when over 50 ms.
// The last pass comes more than a second after the previous note, so only its length, exactly 50
// ms, keeps it quiet. Intervals run between the readings taken before each write: 94000 - 17000 =
// 77000 includes the 60000 ticks of the blocked one.
TEST(ProbeLoop, ABlockedWriteIsToldAtMostOnceASecond) {
  const FakeScript script{1000000,
                          {
                              {990, 1000},
                              {16990, 17000, 0, 0, 60000},
                              {93990, 94000, 0, 0, 70000},  // within the second: not told
                              {1099990, 1100000, 0, 0, 51000},
                              {2299990, 2300000, 0, 0, 50000},  // not over the threshold
                          }};
  const Transcript run = transcript(script);
  EXPECT_EQ(run.stdoutLines,
            setupThen({
                goodPass("Adjustment is: 10, dwm flush interval: 1000, vsync interval 990"),
                goodPass("Adjustment is: 10, dwm flush interval: 16000, vsync interval 16000"),
                goodPass("Adjustment is: 10, dwm flush interval: 77000, vsync interval 77000"),
                goodPass("Adjustment is: 10, dwm flush interval: 1006000, vsync interval 1006000"),
                goodPass("Adjustment is: 10, dwm flush interval: 1200000, vsync interval 1200000"),
            }));
  const std::string thatWait = " ms; the next line's intervals include that wait";
  EXPECT_EQ(run.stderrLines, (Lines{"vblank-probe: writing the report blocked for 60" + thatWait,
                                    "vblank-probe: writing the report blocked for 51" + thatWait}));
}

// With no frequency there is nothing to divide by, so the figures are 0 although the readings move
// on by 2000 ticks. A child killed by a signal would fail the exit check in transcript.
TEST(ProbeLoop, ZeroFrequencyGivesZeroFigures) {
  const FakeScript script{0, {{1000, 2000}, {3000, 4000}}};
  const std::string zeros = "Adjustment is: 0, dwm flush interval: 0, vsync interval 0";
  EXPECT_EQ(transcript(script).stdoutLines, setupThen({goodPass(zeros), goodPass(zeros)}));
}

}  // namespace
