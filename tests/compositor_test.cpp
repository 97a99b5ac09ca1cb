#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/report_lines.h"

// The probe against real display servers, each started by a fixture in a folder of its own
// (tests/servers/display-server): headless weston with two repaint windows, and Xvfb at a rate
// other than 60 Hz. Bounds follow from their timing and are loose.
namespace {

struct ProbeRun {
  int status = 0;
  std::vector<report::Figures> passes;
  std::vector<std::string> messages;  // standard error, a line each
};

// Runs the probe with `environment` until it has written `lines` lines (or has run a minute),
// then stops it as a user would.
ProbeRun runProbe(const std::vector<std::string>& environment, std::size_t lines) {
  const child::Output output = child::outputFiles("compositor");
  ProbeRun run;
  run.status =
      child::runUntilLines({{VBLANK_PROBE_PATH}, environment, ""}, output, lines, 600, SIGTERM);
  const report::Report report = report::parseReport(report::readFile(output.stdoutPath), "\n");
  EXPECT_TRUE(report.endsWithNewline);
  EXPECT_FALSE(report.badLine.has_value()) << "not a report line: [" << *report.badLine << "]";
  run.passes = report.passes;
  run.messages = report::splitLines(report::readFile(output.stderrPath), "\n").lines;
  return run;
}

// The environment that points the probe at the weston in `folder`, and nowhere else.
std::vector<std::string> weston(const std::string& folder) {
  return {"WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR=" + folder + "/runtime", "DISPLAY"};
}

std::string xvfbDisplay() { return report::readFile(XVFB_FOLDER "/display"); }

std::vector<std::int64_t> figureFrom(const std::vector<report::Figures>& passes,
                                     std::int64_t report::Figures::*figure) {
  std::vector<std::int64_t> values;
  for (std::size_t pass = 1; pass < passes.size(); ++pass) {  // the first counts from the origin
    values.push_back(passes[pass].*figure);
  }
  return values;
}

const std::regex waylandNote(
    R"(vblank-probe: measuring the Wayland compositor at wayland-0, clock CLOCK_[A-Z_]+)");

TEST(Weston, PacesTheProbeOnItsPasses) {
  const ProbeRun run = runProbe(weston(WESTON_EARLY_FOLDER), 60);
  ASSERT_EQ(run.messages.size(), 1U);
  EXPECT_TRUE(std::regex_match(run.messages[0], waylandNote)) << run.messages[0];
  ASSERT_GE(run.passes.size(), 60U);

  // One pass per blank: the medians of the two intervals agree, and each is a frame's length
  // of weston's cycle, well above nothing and well below a stall.
  const std::int64_t flush =
      report::median(figureFrom(run.passes, &report::Figures::flushInterval));
  const std::int64_t vsync =
      report::median(figureFrom(run.passes, &report::Figures::vblankInterval));
  EXPECT_NEAR(static_cast<double>(flush), static_cast<double>(vsync),
              0.1 * static_cast<double>(vsync));
  EXPECT_GT(vsync, 10000);
  EXPECT_LT(vsync, 50000);
  for (const std::int64_t adjustment : figureFrom(run.passes, &report::Figures::adjustment)) {
    EXPECT_GE(adjustment, 0);
    EXPECT_LT(adjustment, 2 * vsync);
  }
}

// Weston repaints its output a repaint window before each blank, and the frame callback comes
// with that repaint: a longer window moves the pass earlier in the frame, and the adjustment,
// measured from the blank before, down by about the difference.
TEST(Weston, AdjustmentFollowsTheRepaintWindow) {
  const auto medianAdjustment = [](const std::string& folder) {
    const ProbeRun run = runProbe(weston(folder), 60);
    return report::median(figureFrom(run.passes, &report::Figures::adjustment));
  };
  const std::int64_t early = medianAdjustment(WESTON_EARLY_FOLDER);  // repaint window 3 ms
  const std::int64_t late = medianAdjustment(WESTON_LATE_FOLDER);    // repaint window 12 ms
  EXPECT_NEAR(static_cast<double>(early - late), 9000.0, 3000.0) << early << " and " << late;
}

// A compositor that stops composing (here one that is stopped outright, as a hidden window
// would see it) is told after a second and again once passes resume; one that goes away ends
// the probe with a failure status, every line written whole.
TEST(Weston, TellsOfAPauseAndEndsWhenTheCompositorGoes) {
  const std::string folder = child::scratchFolder("weston-own").string();
  const child::Output serverOutput = child::outputFiles("weston-own");
  ASSERT_EQ(child::run({{DISPLAY_SERVER, "weston", folder, "7"}, {}, ""}, serverOutput), 0)
      << report::readFile(serverOutput.stderrPath);
  const pid_t server = std::stoi(report::readFile(folder + "/pid"));

  const child::Output output = child::outputFiles("weston-own-probe");
  const pid_t probe = child::start({{VBLANK_PROBE_PATH}, weston(folder), ""}, output);
  usleep(1000000);
  kill(server, SIGSTOP);
  usleep(2500000);
  kill(server, SIGCONT);
  usleep(1000000);
  kill(server, SIGKILL);
  int status = 0;
  for (int tenth = 0; tenth < 50 && waitpid(probe, &status, WNOHANG) != probe; ++tenth) {
    usleep(100000);
  }
  if (kill(probe, 0) == 0) {
    child::stop(probe, SIGKILL);
    FAIL() << "the probe went on without its compositor";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;

  const std::vector<std::string> messages =
      report::splitLines(report::readFile(output.stderrPath), "\n").lines;
  ASSERT_EQ(messages.size(), 4U) << report::readFile(output.stderrPath);
  EXPECT_TRUE(std::regex_match(messages[0], waylandNote)) << messages[0];
  EXPECT_EQ(messages[1],
            "vblank-probe: no composition pass for 1 s; is the probe's window hidden, or the "
            "output asleep?");
  EXPECT_EQ(messages[2], "vblank-probe: composition passes resumed");
  // Which of the two a killed compositor leaves depends on whether the probe was writing or
  // reading when its end of the socket went.
  EXPECT_TRUE(std::regex_match(
      messages[3], std::regex("vblank-probe: the Wayland compositor at wayland-0 has gone "
                              "\\((Broken pipe|Connection reset by peer)\\)")))
      << messages[3];
  const report::Report report = report::parseReport(report::readFile(output.stdoutPath), "\n");
  EXPECT_TRUE(report.endsWithNewline);
  EXPECT_FALSE(report.badLine.has_value());
  EXPECT_GE(report.passes.size(), 20U);
}

TEST(Xvfb, VsyncIntervalKeepsItsRate) {
  const ProbeRun run = runProbe({"WAYLAND_DISPLAY", "DISPLAY=" + xvfbDisplay()}, 61);
  ASSERT_EQ(run.messages.size(), 1U);
  EXPECT_EQ(run.messages[0], "vblank-probe: measuring the X server at " + xvfbDisplay() +
                                 " through Present, clock CLOCK_MONOTONIC");
  const std::vector<std::int64_t> vsync = figureFrom(run.passes, &report::Figures::vblankInterval);
  ASSERT_GE(vsync.size(), 60U);
  double sum = 0;
  for (const std::int64_t interval : vsync) {
    sum += static_cast<double>(interval);
  }
  EXPECT_NEAR(sum / static_cast<double>(vsync.size()), 1000000.0 / XVFB_RATE,
              0.02 * 1000000.0 / XVFB_RATE);
}

// Which display the probe measures, chosen once at start-up from where the desktop says it is.
struct Choice {
  std::string name;
  std::vector<std::string> environment;  // "XVFB" stands for the fixture's display
  std::string firstMessage;              // a regular expression
  bool measures;                         // false: it refuses, with no lines and status 1
};

void PrintTo(const Choice& choice, std::ostream* os) { *os << choice.name; }

class StartUp : public testing::TestWithParam<Choice> {};

TEST_P(StartUp, ChoosesWhatTheEnvironmentNames) {
  std::vector<std::string> environment = child::simulatedDisplay();
  for (const std::string& variable : GetParam().environment) {
    environment.push_back(variable == "DISPLAY=XVFB" ? "DISPLAY=" + xvfbDisplay() : variable);
  }
  const ProbeRun run = runProbe(environment, 3);
  ASSERT_FALSE(run.messages.empty());
  EXPECT_TRUE(std::regex_match(run.messages[0], std::regex(GetParam().firstMessage)))
      << run.messages[0];
  if (GetParam().measures) {
    EXPECT_EQ(run.messages.size(), 1U);
    EXPECT_GE(run.passes.size(), 3U);
  } else {
    EXPECT_EQ(run.messages.size(), 1U);
    EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
    EXPECT_TRUE(run.passes.empty());
  }
}

const std::string westonRuntime = "XDG_RUNTIME_DIR=" WESTON_EARLY_FOLDER "/runtime";

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUp,
    testing::Values(
        Choice{
            "Nothing",
            {},
            R"(vblank-probe: no compositor found \(WAYLAND_DISPLAY and DISPLAY unset\); measuring the simulated 60 Hz display)",
            true},
        Choice{"NoRuntimeFolder",
               {"XDG_RUNTIME_DIR"},
               R"(vblank-probe: no compositor found .*)",
               true},
        Choice{"DefaultWaylandSocket",
               {westonRuntime, "DISPLAY=XVFB"},
               R"(vblank-probe: measuring the Wayland compositor at wayland-0, .*)",
               true},
        Choice{
            "X",
            {"DISPLAY=XVFB"},
            R"(vblank-probe: measuring the X server at :\d+ through Present, clock CLOCK_MONOTONIC)",
            true},
        Choice{
            "StaleWayland",
            {"WAYLAND_DISPLAY=gone", "DISPLAY=XVFB"},
            R"(vblank-probe: cannot reach the Wayland compositor at gone \(WAYLAND_DISPLAY\): No such file or directory)",
            false},
        Choice{"StaleX",
               {"DISPLAY=:4000"},
               R"(vblank-probe: cannot reach the X server at :4000 \(DISPLAY\))",
               false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
