#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "fake_platform.h"
#include "probe_loop.h"
#include "report_lines.h"

namespace {

// Runs the probe on `script` in a child process, which the fake platform ends after the last
// scripted pass, and returns everything on its standard output: the platform's call log
// interleaved with the report lines.
std::vector<std::string> transcript(const FakeScript& script) {
  const child::Output output = child::outputFiles("probe-loop");
  const int status = child::runToEnd(
      [&script] {
        fakeScript = script;
        runTimingProbe();
      },
      output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(report::readFile(output.stderrPath), "");
  const report::Split split = report::splitLines(report::readFile(output.stdoutPath), "\n");
  EXPECT_TRUE(split.endsWithNewline);
  return split.lines;
}

const std::string setupCalls[] = {"[loadDwmApi]", "[QueryPerformanceFrequency]"};
const std::string passCalls[] = {"[DwmFlush]", "[DwmGetCompositionTimingInfo null cbSize=292]",
                                 "[QueryPerformanceCounter]"};

// The expected transcript: the setup calls, then per pass the three calls and the line.
std::vector<std::string> expected(const std::vector<std::string>& reportLines) {
  std::vector<std::string> lines(std::begin(setupCalls), std::end(setupCalls));
  for (const std::string& reportLine : reportLines) {
    lines.insert(lines.end(), std::begin(passCalls), std::end(passCalls));
    lines.push_back(reportLine);
  }
  return lines;
}

TEST(ProbeLoop, CallsInOrderAndWritesEachLineBeforeTheNextWait) {
  // The fake ends the process without flushing, so a line that was not flushed before the next
  // DwmFlush would be missing here or appear out of place.
  const FakeScript script{10000000,
                          {{true, 50000000000, 50000000123},
                           {true, 50000166667, 50000166900},
                           {true, 50000166667, 50000200000},
                           {true, 50000500000, 50000499000}}};
  EXPECT_EQ(transcript(script),
            expected({
                "Adjustment is: 12, dwm flush interval: 5000000012, vsync interval 5000000000",
                "Adjustment is: 23, dwm flush interval: 16677, vsync interval 16666",
                "Adjustment is: 3333, dwm flush interval: 3310, vsync interval 0",
                "Adjustment is: -100, dwm flush interval: 29900, vsync interval 33333",
            }));
}

TEST(ProbeLoop, FailedTimingRequestKeepsThePreviousRecord) {
  const FakeScript script{
      1000000, {{false, 999, 100}, {true, 1000, 1010}, {false, 2000, 2020}, {true, 3000, 3030}}};
  EXPECT_EQ(transcript(script),
            expected({
                // Before any request has succeeded the record's vertical-blank time is 0.
                "Adjustment is: 100, dwm flush interval: 100, vsync interval 0",
                "Adjustment is: 10, dwm flush interval: 910, vsync interval 1000",
                "Adjustment is: 1020, dwm flush interval: 1010, vsync interval 0",
                "Adjustment is: 30, dwm flush interval: 1010, vsync interval 2000",
            }));
}

TEST(ProbeLoop, ZeroFrequencyGivesZeroFigures) {
  const FakeScript script{0, {{true, 1000, 2000}, {true, 3000, 4000}}};
  const std::string zeros = "Adjustment is: 0, dwm flush interval: 0, vsync interval 0";
  EXPECT_EQ(transcript(script), expected({zeros, zeros}));
}

}  // namespace
