#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/report_lines.h"

// The built probe, on the simulated 60 Hz display and 10 MHz counter. Bounds are loose and
// follow from the display: a frame is 16666.7 us, and a busy machine may miss one now and then.
namespace {

const std::string simulatedNote =
    "vblank-probe: no compositor found (WAYLAND_DISPLAY and DISPLAY unset); measuring the "
    "simulated 60 Hz display\n";

constexpr double frameUs = 1000000.0 / 60.0;

std::int64_t monotonicUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

class EndToEnd : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(EndToEnd, PrintsOneFlushedLinePerFrame) {
  child::Launch launch;
  launch.arguments = {VBLANK_PROBE_PATH};
  launch.arguments.insert(launch.arguments.end(), GetParam().begin(), GetParam().end());
  launch.environment = child::simulatedDisplay();
  const child::Output output = child::outputFiles("end-to-end");

  // A second of lines, looked at as they come, within a bound far beyond it. Nothing waits in a
  // buffer: between two looks the file gains no more lines than blanks went by and one pass
  // written late, just before the next blank, where a buffer's would come many at once.
  const std::int64_t startedUs = monotonicUs();
  const pid_t probe = child::start(launch, output);
  std::size_t linesSeen = 0;
  std::int64_t lookedUs = startedUs;
  EXPECT_TRUE(child::waitUntil(
      [&] {
        const std::int64_t lookingUs = monotonicUs();
        const std::size_t lines = child::linesIn(output.stdoutPath);
        const double framesSince = static_cast<double>(monotonicUs() - lookedUs) / frameUs;
        EXPECT_LE(static_cast<double>(lines - linesSeen), framesSince + 2)
            << linesSeen << " lines, then " << lines;
        linesSeen = lines;
        lookedUs = lookingUs;
        return lines >= 60;
      },
      60));
  const int status = child::stop(probe, SIGTERM);
  const std::int64_t stoppedUs = monotonicUs();
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "wait status " << status;
  EXPECT_EQ(report::readFile(output.stderrPath), simulatedNote);

  const report::Report run = report::parseReport(report::readFile(output.stdoutPath), "\n");
  EXPECT_TRUE(run.endsWithNewline);
  ASSERT_FALSE(run.badLine.has_value()) << "not a report line: [" << *run.badLine << "]";
  const std::vector<report::Figures>& passes = run.passes;

  // Nor when the probe is killed: the file holds about one line for every frame from its first
  // pass, however long it took to start. The first pass may have woken up to a frame after its
  // blank, so one blank more than the frames counted from it may have passed.
  ASSERT_FALSE(passes.empty());
  const double frames = static_cast<double>(stoppedUs - passes.front().flushInterval) / frameUs;
  ASSERT_GE(static_cast<double>(passes.size()), frames / 2) << frames << " frames";
  ASSERT_LE(static_cast<double>(passes.size()), frames + 2) << frames << " frames";

  // The first line counts from the counter's origin, the machine's monotonic clock.
  EXPECT_GE(passes.front().flushInterval, startedUs);
  EXPECT_LE(passes.front().flushInterval, stoppedUs);
  EXPECT_LE(passes.front().vblankInterval, passes.front().flushInterval);
  EXPECT_GT(passes.front().vblankInterval, startedUs - 2 * static_cast<std::int64_t>(frameUs));

  std::vector<std::int64_t> adjustments;
  std::vector<std::int64_t> flushIntervals;
  for (std::size_t pass = 1; pass < passes.size(); ++pass) {
    const report::Figures& figures = passes[pass];
    EXPECT_GE(report::wholeFrames(figures.vblankInterval), 1) << "line " << pass + 1;
    EXPECT_GE(figures.adjustment, 0) << "line " << pass + 1;
    EXPECT_LT(figures.adjustment, frameUs) << "line " << pass + 1;
    adjustments.push_back(figures.adjustment);
    flushIntervals.push_back(figures.flushInterval);
  }
  // Each wake-up aims at a vertical blank, so the typical one is well within a frame of it.
  EXPECT_LT(report::median(adjustments), frameUs / 4);
  EXPECT_GT(report::median(flushIntervals), frameUs / 2);
  EXPECT_LT(report::median(flushIntervals), frameUs * 3 / 2);
}

// Whatever is on the command line, the probe runs the same.
INSTANTIATE_TEST_SUITE_P(CommandLines, EndToEnd,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"--help", "-n", "5", "out.txt"}));

// Where the report cannot go, the probe ends at once with a failure status rather than measuring
// for nobody. A reader that has gone is the ordinary end of a piped run, so it is not told.
struct OutputCase {
  std::string name;
  std::vector<std::string> arguments;  // "probe" stands for the built probe
  std::string stdoutPath;              // empty: a file of the test's own
  int exitStatus;
  std::string stderrText;
};

void PrintTo(const OutputCase& outputCase, std::ostream* os) { *os << outputCase.name; }

class UnwritableOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(UnwritableOutput, EndsTheProbe) {
  const OutputCase& outputCase = GetParam();
  child::Launch launch;
  launch.environment = child::simulatedDisplay();
  for (const std::string& argument : outputCase.arguments) {
    launch.arguments.push_back(argument == "probe" ? VBLANK_PROBE_PATH : argument);
  }
  child::Output output = child::outputFiles("unwritable");
  if (!outputCase.stdoutPath.empty()) {
    output.stdoutPath = outputCase.stdoutPath;
  }
  const int status = child::run(launch, output);
  ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
  EXPECT_EQ(WEXITSTATUS(status), outputCase.exitStatus);
  EXPECT_EQ(report::readFile(output.stderrPath), outputCase.stderrText);
}

const std::string bashPipe =
    R"(trap "$1" PIPE; "$0" | head -n 1 > /dev/null; exit "${PIPESTATUS[0]}")";

INSTANTIATE_TEST_SUITE_P(
    Cases, UnwritableOutput,
    testing::Values(
        OutputCase{
            "FullDisk",
            {"probe"},
            "/dev/full",
            1,
            simulatedNote + "vblank-probe: cannot write the report: No space left on device\n"},
        OutputCase{"ClosedStdout",
                   {"/bin/sh", "-c", R"(exec "$0" >&-)", "probe"},
                   "",
                   1,
                   "vblank-probe: cannot write the report: standard output is closed\n"},
        // The shell gives 128 + the signal's number for a process that a signal ended.
        OutputCase{"ReaderGone",
                   {"/bin/bash", "-c", bashPipe, "probe", "-"},
                   "",
                   128 + SIGPIPE,
                   simulatedNote},
        OutputCase{"ReaderGoneSigpipeIgnored",
                   {"/bin/bash", "-c", bashPipe, "probe", ""},
                   "",
                   1,
                   simulatedNote}),
    [](const auto& info) { return info.param.name; });

}  // namespace
