#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <xcb/xcb.h>

#include "tests/support/child_process.h"
#include "tests/support/report_lines.h"
#include "timing/timing.h"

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

using child::linesIn;
using child::waitUntil;

// A display server of a test's own, of `kind`, in `folder`, stopped when the test ends however it
// ends.
struct OwnServer {
  std::string folder;
  pid_t pid;

  // With `clockOffset`, in a time namespace whose monotonic clock is that many seconds ahead.
  OwnServer(const std::string& kind, const std::string& serverFolder, const std::string& setting,
            const std::string& clockOffset = "")
      : folder(serverFolder) {
    const child::Output serverOutput = child::outputFiles(kind + "-own");
    EXPECT_EQ(
        child::run({{DISPLAY_SERVER, kind, folder, setting, clockOffset}, {}, ""}, serverOutput), 0)
        << report::readFile(serverOutput.stderrPath);
    pid = std::stoi(report::readFile(folder + "/pid"));
  }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;
  ~OwnServer() {
    child::run({{DISPLAY_SERVER, "stop", folder}, {}, ""}, child::outputFiles("own-stop"));
  }
};

// Once the probe writing to `output` has made 20 passes, stops `server` until the probe says so
// (its start note and this one), then lets it go on. Each step waits for what the one before it
// brings, within bounds far beyond its time.
void stallServer(pid_t server, const child::Output& output) {
  EXPECT_TRUE(waitUntil([&] { return linesIn(output.stdoutPath) >= 20; }, 10));
  kill(server, SIGSTOP);
  const bool told = waitUntil([&] { return linesIn(output.stderrPath) >= 2; }, 10);
  kill(server, SIGCONT);
  EXPECT_TRUE(told) << "no note while the server was stopped";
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

// The start note on weston: its clock, and what it states of the output its frames are on.
const std::regex waylandNote(
    R"(vblank-probe: measuring the Wayland compositor at wayland-0, clock CLOCK_[A-Z_]+; output without a name \(1024x640 at 60\.000 Hz\), stated refresh 16666\.666 us, flags none)");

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
  const OwnServer server("weston", child::scratchFolder("weston-own").string(), "7");
  const child::Output output = child::outputFiles("weston-own-probe");
  const pid_t probe = child::start({{VBLANK_PROBE_PATH}, weston(server.folder), ""}, output);
  stallServer(server.pid, output);
  EXPECT_TRUE(waitUntil([&] { return linesIn(output.stderrPath) >= 3; }, 10));
  kill(server.pid, SIGKILL);
  int status = 0;
  if (!waitUntil([&] { return waitpid(probe, &status, WNOHANG) == probe; }, 10)) {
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
  // Xvfb's one CRTC, whose mode states no rate.
  EXPECT_TRUE(std::regex_match(
      run.messages[0],
      std::regex("vblank-probe: measuring the X server at " + xvfbDisplay() +
                 " through Present, clock CLOCK_MONOTONIC; CRTC 0x[0-9a-f]+ \\(output screen, "
                 "320x240\\), no stated refresh")))
      << run.messages[0];
  const std::vector<std::int64_t> vsync = figureFrom(run.passes, &report::Figures::vblankInterval);
  ASSERT_GE(vsync.size(), 60U);
  double sum = 0;
  for (const std::int64_t interval : vsync) {
    sum += static_cast<double>(interval);
  }
  EXPECT_NEAR(sum / static_cast<double>(vsync.size()), 1000000.0 / XVFB_RATE,
              0.02 * 1000000.0 / XVFB_RATE);
}

// Primed before its first pass, the probe sees a new blank on each pass after the first, on
// weston at both repaint windows and on Xvfb.
class FirstPasses : public testing::TestWithParam<std::string> {};

std::vector<std::string> environmentFor(const std::string& server) {
  if (server == "xvfb") {
    return {"WAYLAND_DISPLAY", "DISPLAY=" + xvfbDisplay()};
  }
  return weston(server == "weston-early" ? WESTON_EARLY_FOLDER : WESTON_LATE_FOLDER);
}

TEST_P(FirstPasses, EachSeeANewBlank) {
  const ProbeRun run = runProbe(environmentFor(GetParam()), 11);
  ASSERT_GE(run.passes.size(), 11U);
  for (std::size_t pass = 1; pass <= 10; ++pass) {
    EXPECT_GT(run.passes[pass].vblankInterval, 0) << "line " << pass + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, FirstPasses,
                         testing::Values("weston-early", "weston-late", "xvfb"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                           return name;
                         });

// The CI gate as the README gives it, for bash under pipefail and for POSIX sh, on a healthy
// compositor: its status is the summary's, though the probe ends by SIGPIPE.
TEST(Gate, AsTheReadmeGivesItPassesOnAHealthyCompositor) {
  const std::string readme = report::readFile(README_PATH);
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"bash", "vblank-summary --stop-after 60s --max-late 0 < <(vblank-probe)"},
      {"sh", "vblank-probe | vblank-summary --stop-after 60s --max-late 0"}};
  const std::string path =
      "PATH=" + std::string(PROBE_FOLDER) + ":" + SUMMARY_FOLDER + ":" + std::getenv("PATH");
  for (const auto& [shell, form] : forms) {
    ASSERT_NE(readme.find("\n" + form + "  "), std::string::npos) << "not in the README: " << form;
    // A shorter run, and a limit a shared machine's missed frames cannot fail: a loaded one
    // makes the compositor itself late, and two of its passes may then share a blank.
    std::string command = form;
    command.replace(command.find("60s --max-late 0"), 16, "3s --max-p99-flush 1s");
    std::vector<std::string> environment = weston(WESTON_EARLY_FOLDER);
    environment.push_back(path);
    const child::Output output = child::outputFiles("gate");
    const std::vector<std::string> arguments =
        shell == "bash" ? std::vector<std::string>{"/bin/bash", "-eo", "pipefail", "-c", command}
                        : std::vector<std::string>{"/bin/sh", "-e", "-c", command};
    const int status = child::run({arguments, environment, ""}, output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << shell << ": " << command << ": status " << status << "\n"
        << report::readFile(output.stderrPath);
  }
}

// The README's first commands on Linux, run as they stand on weston from a folder that holds the
// build's tools where the README has them; the probe is stopped with Ctrl+C, as a user stops it.
TEST(Readme, GettingStartedOnLinuxRunsOnACompositor) {
  const std::string readme = report::readFile(README_PATH);
  const std::vector<std::string> commands = {"probe/vblank-probe > run.txt",
                                             "summary/vblank-summary run.txt",
                                             "summary/vblank-summary run.txt --html run.html"};
  for (const std::string& command : commands) {
    EXPECT_TRUE(readme.find("\n" + command + " ") != std::string::npos ||
                readme.find("\n" + command + "\n") != std::string::npos)
        << "not in the README: " << command;
  }
  const std::filesystem::path folder = child::scratchFolder("readme-start");
  std::filesystem::create_directory_symlink(PROBE_FOLDER, folder / "probe");
  std::filesystem::create_directory_symlink(SUMMARY_FOLDER, folder / "summary");
  const std::string script = "timeout -s INT 2 " + commands[0] + "; " + commands[1] +
                             " > summary.txt && " + commands[2] + " > /dev/null";
  const child::Output output = child::outputFiles("readme-start");
  const int status =
      child::run({{"/bin/sh", "-c", script}, weston(WESTON_EARLY_FOLDER), folder.string()}, output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                             << report::readFile(output.stderrPath);
  EXPECT_NE(report::readFile((folder / "summary.txt").string()).find("Refresh rate: "),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(folder / "run.html"));
}

// Sockets of a test's own, closed when it ends, and their files removed.
struct Sockets {
  std::vector<int> sockets;
  std::vector<std::string> files;

  Sockets() = default;
  Sockets(const Sockets&) = delete;
  Sockets& operator=(const Sockets&) = delete;
  ~Sockets() {
    for (const int socketFile : sockets) {
      close(socketFile);
    }
    for (const std::string& file : files) {
      unlink(file.c_str());
    }
  }

  // Binds a new socket to `address`, listening if `listening`: one that accepts connections,
  // and never answers them, or one that refuses them. Whether the address was free.
  template <typename Address>
  bool bindTo(const Address& address, socklen_t length, bool listening) {
    const int socketFile =
        socket(reinterpret_cast<const sockaddr&>(address).sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketFile < 0) {
      return false;
    }
    if (bind(socketFile, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
        (listening && listen(socketFile, 8) != 0)) {
      close(socketFile);
      return false;
    }
    sockets.push_back(socketFile);
    return true;
  }

  // Binds a Unix socket at `path`; a path that starts with a null character is an abstract name.
  bool bindUnix(const std::string& path, bool listening) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path));
    const bool bound = bindTo(
        address, static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size()), listening);
    if (bound && path.front() != '\0') {
      files.push_back(path);
    }
    return bound;
  }

  // Takes an X display number no server has, by binding both its Unix sockets (the abstract one
  // that clients try first, and the file); the number.
  int bindXDisplay(bool listening) {
    // X servers' sockets are in a folder that the first of them makes, anyone may write to.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) {
      chmod("/tmp/.X11-unix", 01777);
    }
    // Past those that servers started with -displayfd take, from 0 up.
    for (int display = 100; display < 10000; ++display) {
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
      if (!bindUnix(std::string(1, '\0') + path, listening)) {
        continue;
      }
      if (bindUnix(path, listening)) {
        return display;
      }
      close(sockets.back());
      sockets.pop_back();
    }
    return -1;
  }

  // Takes a free TCP port on 127.0.0.1, listening, that the kernel chooses: the X display
  // number it stands for (port 6000 and up, and the kernel's ports are far up); -1 if none.
  int bindXDisplayOnTcp() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!bindTo(address, length, true) ||
        getsockname(sockets.back(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return -1;
    }
    return ntohs(address.sin_port) - 6000;
  }
};

// A server that accepts the connection and never answers it ends the probe at start, each way
// a client reaches one. Each binds its sockets and gives the environment that points the probe
// at them, and what the probe calls that server.
struct Reached {
  std::vector<std::string> environment;
  std::string server;
};

struct SilentServer {
  std::string name;
  Reached (*bind)(Sockets& sockets);
};

void PrintTo(const SilentServer& server, std::ostream* os) { *os << server.name; }

Reached silentWayland(Sockets& sockets) {
  const std::string folder = child::privateFolder().string();
  sockets.bindUnix(folder + "/wayland-silent", true);
  return {{"WAYLAND_DISPLAY=wayland-silent", "XDG_RUNTIME_DIR=" + folder, "DISPLAY"},
          "the Wayland compositor at wayland-silent"};
}

Reached silentXUnix(Sockets& sockets) {
  const std::string display = ":" + std::to_string(sockets.bindXDisplay(true));
  return {{"WAYLAND_DISPLAY", "DISPLAY=" + display}, "the X server at " + display};
}

Reached silentXTcp(Sockets& sockets) {
  const std::string display = "127.0.0.1:" + std::to_string(sockets.bindXDisplayOnTcp());
  return {{"WAYLAND_DISPLAY", "DISPLAY=" + display}, "the X server at " + display};
}

class Silent : public testing::TestWithParam<SilentServer> {};

TEST_P(Silent, ServerEndsTheProbeAtStart) {
  Sockets sockets;
  const Reached reached = GetParam().bind(sockets);
  ASSERT_FALSE(sockets.sockets.empty()) << std::strerror(errno);
  const auto started = std::chrono::steady_clock::now();
  const ProbeRun run = runProbe(reached.environment, 1);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
  EXPECT_TRUE(run.passes.empty());
  ASSERT_EQ(run.messages.size(), 1U);
  EXPECT_EQ(run.messages[0], "vblank-probe: " + reached.server + " does not answer (5 s)");
  EXPECT_GE(seconds, 4.5);
  EXPECT_LT(seconds, 10.0);
}

INSTANTIATE_TEST_SUITE_P(Servers, Silent,
                         testing::Values(SilentServer{"WaylandSocket", silentWayland},
                                         SilentServer{"X11UnixSocket", silentXUnix},
                                         SilentServer{"X11Tcp", silentXTcp}),
                         [](const auto& info) { return info.param.name; });

// A default socket left behind by a compositor that has ended is passed over for good: the
// probe measures the next display past the wait it gave the compositor at start.
TEST(StartUp, PassesOverALeftBehindSocketForGood) {
  const std::string runtime = child::scratchFolder("left-behind").string();
  const int socketFile = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/wayland-0", runtime.c_str());
  ASSERT_EQ(bind(socketFile, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(socketFile);  // the socket's file stays, with no one to answer it
  // Longer than that wait (5 s): 6 s of the simulated display's 60 passes a second.
  const ProbeRun run = runProbe({"WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR=" + runtime}, 360);
  EXPECT_GE(run.passes.size(), 360U);
  ASSERT_EQ(run.messages.size(), 1U);
  EXPECT_TRUE(std::regex_match(run.messages[0], std::regex("vblank-probe: no compositor found .*")))
      << run.messages[0];
}

// An X server stopped for a while is told after a second, and again once it resumes; every line
// is whole.
TEST(Xvfb, TellsOfAPause) {
  const OwnServer server("xvfb", child::scratchFolder("xvfb-own").string(), "60");
  const std::string display = report::readFile(server.folder + "/display");
  const child::Output output = child::outputFiles("xvfb-own-probe");
  const pid_t probe =
      child::start({{VBLANK_PROBE_PATH}, {"WAYLAND_DISPLAY", "DISPLAY=" + display}, ""}, output);
  stallServer(server.pid, output);
  const std::size_t passesBefore = linesIn(output.stdoutPath);
  EXPECT_TRUE(waitUntil([&] { return linesIn(output.stdoutPath) >= passesBefore + 30; }, 10));
  child::stop(probe, SIGTERM);

  const std::vector<std::string> messages =
      report::splitLines(report::readFile(output.stderrPath), "\n").lines;
  ASSERT_EQ(messages.size(), 3U) << report::readFile(output.stderrPath);
  EXPECT_EQ(messages[1],
            "vblank-probe: no composition pass for 1 s; is the probe's window hidden, or the "
            "output asleep?");
  EXPECT_EQ(messages[2], "vblank-probe: composition passes resumed");
  const report::Report report = report::parseReport(report::readFile(output.stdoutPath), "\n");
  EXPECT_TRUE(report.endsWithNewline);
  EXPECT_FALSE(report.badLine.has_value());
}

// The probe held up on its own side while its compositor goes on: its reader stopped (the pipe
// full), or the probe itself stopped (SIGSTOP). The line that held the stall gives the most
// recent blank when the counter was read, so the jump in blanks is on that line, as on Windows;
// the line after it is an ordinary pass, never a queued event taken for a new one, and no line
// repeats a blank that did not happen.
struct Stall {
  std::string name;
  std::string server;  // "weston" or "xvfb", each of the test's own
  enum Hold {
    readerStops,
    probeStops,
    busyLoops
  } hold;            // busy loops: four, of a higher
                     // priority, on the probe's processor
  bool nonBlocking;  // the probe's output made non-blocking by the one it shares it with
  int stalls;
  int stallMs;
};

void PrintTo(const Stall& stall, std::ostream* os) { *os << stall.name; }

class Stalls : public testing::TestWithParam<Stall> {};

TEST_P(Stalls, GiveTheMostRecentBlankOnTheLineThatHeldThem) {
  const Stall& stall = GetParam();
  const bool onX = stall.server == "xvfb";
  const OwnServer server(stall.server, child::scratchFolder(stall.name).string(),
                         onX ? std::to_string(XVFB_RATE) : "7");
  const std::vector<std::string> environment =
      onX ? std::vector<std::string>{"WAYLAND_DISPLAY",
                                     "DISPLAY=" + report::readFile(server.folder + "/display")}
          : weston(server.folder);
  // A frame's longest time: weston's headless output presents about every 25 ms, Xvfb at its
  // rate.
  const std::int64_t frameUs = onX ? 1000000 / XVFB_RATE : 25000;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  if (stall.nonBlocking) {
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
  }
  const child::Output errors = child::outputFiles(stall.name);
  const pid_t probe = fork();
  if (probe == 0) {
    dup2(ends[1], STDOUT_FILENO);
    const int errorFile = open(errors.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(errorFile, STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    child::applyEnvironment(environment);
    execl(VBLANK_PROBE_PATH, VBLANK_PROBE_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  std::string log;
  const auto lines = [&] {
    return static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
  };
  const auto readUntilLines = [&](std::size_t wanted) {
    return waitUntil(
        [&] {
          char buffer[4096];
          for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
            log.append(buffer, static_cast<std::size_t>(got));
          }
          return lines() >= wanted;
        },
        20);
  };
  for (int held = 0; held < stall.stalls; ++held) {
    EXPECT_TRUE(readUntilLines(lines() + 20));
    if (stall.hold == Stall::busyLoops) {
      cpu_set_t processor;
      CPU_ZERO(&processor);
      CPU_SET(static_cast<std::size_t>(sched_getcpu()), &processor);
      sched_setaffinity(probe, sizeof processor, &processor);
      std::vector<pid_t> loops;
      for (int loop = 0; loop < 4; ++loop) {
        loops.push_back(fork());
        if (loops.back() == 0) {
          sched_setaffinity(0, sizeof processor, &processor);
          static_cast<void>(nice(-10));
          for (;;) {
          }
        }
      }
      usleep(static_cast<useconds_t>(stall.stallMs) * 1000);
      for (const pid_t loop : loops) {
        child::stop(loop, SIGKILL);
      }
    } else if (stall.hold == Stall::readerStops) {
      // Left unread, the pipe fills within a second of lines, and the probe's write blocks.
      const int pipeSize = fcntl(ends[0], F_GETPIPE_SZ);
      EXPECT_TRUE(waitUntil(
          [&] {
            int unread = 0;
            return ioctl(ends[0], FIONREAD, &unread) == 0 && unread > pipeSize - 128;
          },
          10));
      usleep(static_cast<useconds_t>(stall.stallMs) * 1000);
      readUntilLines(lines());  // what waited in the pipe, which lets the blocked write go
    } else {
      kill(probe, SIGSTOP);
      usleep(static_cast<useconds_t>(stall.stallMs) * 1000);
      kill(probe, SIGCONT);
    }
  }
  EXPECT_TRUE(readUntilLines(lines() + 30));
  child::stop(probe, SIGTERM);
  close(ends[0]);
  log.erase(log.rfind('\n') + 1);
  const report::Report report = report::parseReport(log, "\n");
  ASSERT_FALSE(report.badLine.has_value());
  const std::vector<report::Figures>& passes = report.passes;

  // A reader's stop is counted from when the pipe was nearly full, a line or so before the
  // write blocked: a probe that a loaded machine holds back may take several frames to write that
  // line (a 2 s stop once held the probe for 1.93 s). A quarter of the stop still stands far
  // beyond any pass that was not held.
  const std::int64_t heldUs = std::int64_t{stall.stallMs} * 1000 -
                              (stall.hold == Stall::readerStops ? stall.stallMs * 250 : 0);
  int held = 0;
  for (std::size_t pass = 1; pass < passes.size(); ++pass) {
    const report::Figures& line = passes[pass];
    const std::string where =
        "line " + std::to_string(pass + 1) + ": " + std::to_string(line.adjustment) + ", " +
        std::to_string(line.flushInterval) + ", " + std::to_string(line.vblankInterval);
    // Weston, its repaint loop idle after a stall, may compose the next frame at once, within
    // the blank of the pass before: only there may a blank repeat.
    if (onX || line.flushInterval >= frameUs) {
      EXPECT_GT(line.vblankInterval, 0) << where;
    }
    EXPECT_GE(line.adjustment, 0) << where;
    EXPECT_LT(line.adjustment, frameUs) << where;
    if (line.flushInterval >= heldUs) {
      ++held;
      ASSERT_LT(pass + 1, passes.size());
      const report::Figures& next = passes[pass + 1];
      // The next line has a blank of its own, and not the jump a line late.
      EXPECT_LT(next.vblankInterval, 3 * frameUs) << where;
    }
  }
  if (stall.hold != Stall::busyLoops) {
    EXPECT_GE(held, stall.stalls) << log;
  }
  if (stall.hold == Stall::readerStops) {
    EXPECT_NE(report::readFile(errors.stderrPath).find(timing::blockedWriteNote), std::string::npos)
        << report::readFile(errors.stderrPath);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stalls,
    testing::Values(Stall{"WestonReaderStops", "weston", Stall::readerStops, false, 1, 2000},
                    Stall{"WestonNonBlockingReaderStops", "weston", Stall::readerStops, true, 1,
                          2000},
                    Stall{"WestonProbeStopsBriefly", "weston", Stall::probeStops, false, 5, 40},
                    Stall{"WestonProbeStops", "weston", Stall::probeStops, false, 1, 3000},
                    Stall{"WestonBusyLoops", "weston", Stall::busyLoops, false, 1, 2000},
                    Stall{"XvfbReaderStops", "xvfb", Stall::readerStops, false, 1, 2000},
                    Stall{"XvfbNonBlockingReaderStops", "xvfb", Stall::readerStops, true, 1, 2000},
                    Stall{"XvfbProbeStopsBriefly", "xvfb", Stall::probeStops, false, 5, 40},
                    Stall{"XvfbProbeStops", "xvfb", Stall::probeStops, false, 1, 3000},
                    Stall{"XvfbBusyLoops", "xvfb", Stall::busyLoops, false, 1, 2000}),
    [](const auto& info) { return info.param.name; });

// A server on a clock that is not the probe's, as in another time namespace (or on another
// machine, over ssh -X), is refused before the first line, with a message that says so.
struct ForeignClock {
  std::string name;
  std::string server;
  std::string offsetSeconds;
  std::string firstIs;  // what the message gives as the first blank's distance from now
};

void PrintTo(const ForeignClock& clock, std::ostream* os) { *os << clock.name; }

class ForeignClocks : public testing::TestWithParam<ForeignClock> {};

TEST_P(ForeignClocks, AreRefusedBeforeTheFirstLine) {
  if (child::run({{"/usr/bin/unshare", "--time", "--fork", "--monotonic=1", "true"}, {}, ""},
                 child::outputFiles("unshare")) != 0) {
    GTEST_SKIP() << "a server in a time namespace of its own needs root and unshare --time";
  }
  const ForeignClock& clock = GetParam();
  const bool onX = clock.server == "xvfb";
  const OwnServer server(clock.server, child::scratchFolder(clock.name).string(), onX ? "60" : "7",
                         clock.offsetSeconds);
  const std::string display = onX ? report::readFile(server.folder + "/display") : "";
  const ProbeRun run =
      runProbe(onX ? std::vector<std::string>{"WAYLAND_DISPLAY", "DISPLAY=" + display}
                   : weston(server.folder),
               1);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 1) << run.status;
  EXPECT_TRUE(run.passes.empty());
  ASSERT_EQ(run.messages.size(), 1U);
  const std::string named =
      onX ? "the X server at " + display : std::string("the Wayland compositor at wayland-0");
  EXPECT_TRUE(std::regex_match(
      run.messages[0],
      std::regex("vblank-probe: " + named +
                 " gives blanks on a clock that is not this machine's "
                 "\\(the first is " +
                 clock.firstIs +
                 "\\.\\d{3} s from now\\): it runs on another "
                 "machine or in another time namespace; measure on the machine that shows the "
                 "desktop")))
      << run.messages[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignClocks,
                         testing::Values(ForeignClock{"XvfbAhead", "xvfb", "1000", "(999|1000)"},
                                         ForeignClock{"XvfbBehind", "xvfb", "-1000", "-(999|1000)"},
                                         ForeignClock{"WestonAhead", "weston", "1000",
                                                      "(999|1000)"}),
                         [](const auto& info) { return info.param.name; });

// Another X client that ends the probe's window, the only one on a server of the test's own:
// destroying it, or killing the client that made it (as xkill does). Whether it found one.
bool endProbeWindow(const std::string& display, bool destroy) {
  xcb_connection_t* client = xcb_connect(display.c_str(), nullptr);
  bool found = false;
  if (xcb_connection_has_error(client) == 0) {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(client)).data->root;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(client, xcb_query_tree(client, root), nullptr);
    if (tree != nullptr) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int child = 0; child < xcb_query_tree_children_length(tree); ++child) {
        if (destroy) {
          xcb_destroy_window(client, children[child]);
        } else {
          xcb_kill_client(client, children[child]);
        }
        found = true;
      }
      std::free(tree);
    }
    // A round trip, so that the requests are carried out before the test goes on.
    std::free(xcb_get_input_focus_reply(client, xcb_get_input_focus(client), nullptr));
  }
  xcb_disconnect(client);
  return found;
}

// The probe's window ended by another X client ends the probe, with a message that names what
// happened, every line whole.
struct WindowEnd {
  std::string name;
  bool destroy;
  std::string message;  // after "vblank-probe: ", where DISPLAY stands for the server's
};

void PrintTo(const WindowEnd& end, std::ostream* os) { *os << end.name; }

class WindowEnds : public testing::TestWithParam<WindowEnd> {};

TEST_P(WindowEnds, EndTheProbeSayingWhatHappened) {
  const OwnServer server("xvfb", child::scratchFolder(GetParam().name).string(), "60");
  const std::string display = report::readFile(server.folder + "/display");
  const child::Output output = child::outputFiles(GetParam().name);
  const pid_t probe =
      child::start({{VBLANK_PROBE_PATH}, {"WAYLAND_DISPLAY", "DISPLAY=" + display}, ""}, output);
  EXPECT_TRUE(waitUntil([&] { return linesIn(output.stdoutPath) >= 20; }, 10));
  EXPECT_TRUE(endProbeWindow(display, GetParam().destroy));
  int status = 0;
  if (!waitUntil([&] { return waitpid(probe, &status, WNOHANG) == probe; }, 10)) {
    child::stop(probe, SIGKILL);
    FAIL() << "the probe went on without its window";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "wait status " << status;
  const std::vector<std::string> messages =
      report::splitLines(report::readFile(output.stderrPath), "\n").lines;
  ASSERT_EQ(messages.size(), 2U) << report::readFile(output.stderrPath);
  std::string expected = "vblank-probe: " + GetParam().message;
  expected.replace(expected.find("DISPLAY"), 7, display);
  EXPECT_EQ(messages[1], expected);
  const report::Report report = report::parseReport(report::readFile(output.stdoutPath), "\n");
  EXPECT_TRUE(report.endsWithNewline);
  EXPECT_FALSE(report.badLine.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowEnds,
    testing::Values(
        WindowEnd{"Destroyed", true,
                  "the probe's window on the X server at DISPLAY was destroyed by another client"},
        WindowEnd{"ClientKilled", false,
                  "the X server at DISPLAY closed the probe's connection (another client killed "
                  "it, as xkill does)"}),
    [](const auto& info) { return info.param.name; });

// A log of both of the probe's streams in one pipe (`> run.txt 2>&1`), whose reader stalls and
// whose compositor stops for a while: the summary lists the probe's notes at their lines, takes
// none of them for a fault, names what was measured, and reads the same from a file and a pipe.
TEST(Notes, ALogOfBothStreamsHasTheProbesNotesAtTheirLines) {
  const OwnServer server("weston", child::scratchFolder("weston-notes").string(), "7");
  const std::string& folder = server.folder;
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // A small pipe, so that a reader that stalls holds the probe up within a second of lines.
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  const pid_t probe = fork();
  if (probe == 0) {
    dup2(ends[1], STDOUT_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    child::applyEnvironment(weston(folder));
    execl(VBLANK_PROBE_PATH, VBLANK_PROBE_PATH, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ends[1]);
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  std::string log;
  // Reads what the probe wrote until `done`, within bounds far beyond its time.
  const auto readUntil = [&](const auto& done) {
    return waitUntil(
        [&] {
          char buffer[4096];
          for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
            log.append(buffer, static_cast<std::size_t>(got));
          }
          return done();
        },
        10);
  };
  const auto has = [&](const char* text) { return log.find(text) != std::string::npos; };
  const auto linesAfter = [&](const char* text, std::size_t lines) {
    const std::size_t at = log.find(text);
    return at != std::string::npos &&
           static_cast<std::size_t>(
               std::count(log.begin() + static_cast<long>(at), log.end(), '\n')) > lines;
  };
  EXPECT_TRUE(readUntil([&] { return linesAfter("vblank-probe: measuring", 20); }));
  // Left unread, the pipe fills until a line no longer fits, which blocks the probe's write; a
  // second more, far beyond what the probe tells of (50 ms), and it says so once it goes through.
  const int pipeSize = fcntl(ends[0], F_GETPIPE_SZ);
  const int longestLine = 128;  // more than any report line holds
  EXPECT_TRUE(waitUntil(
      [&] {
        int unread = 0;
        return ioctl(ends[0], FIONREAD, &unread) == 0 && unread > pipeSize - longestLine;
      },
      10));
  usleep(1000000);
  EXPECT_TRUE(readUntil([&] { return linesAfter("writing the report blocked", 20); }));
  kill(server.pid, SIGSTOP);
  const bool quiet = readUntil([&] { return has("no composition pass for 1 s"); });
  kill(server.pid, SIGCONT);
  EXPECT_TRUE(quiet);
  EXPECT_TRUE(readUntil([&] { return linesAfter("composition passes resumed", 20); }));
  kill(probe, SIGINT);
  EXPECT_TRUE(readUntil([&] { return waitpid(probe, nullptr, WNOHANG) == probe; }));
  close(ends[0]);
  // A line the interrupt cut is no note; the log ends at its last whole line.
  log.erase(log.rfind('\n') + 1);
  { std::ofstream(folder + "/run.txt", std::ios::binary) << log; }

  const std::string summary = std::string(SUMMARY_FOLDER) + "/vblank-summary";
  const child::Output fromFile = child::outputFiles("notes-file");
  ASSERT_EQ(child::run({{summary, "run.txt", "--json", "-"}, {}, folder}, fromFile), 0)
      << report::readFile(fromFile.stderrPath);
  const std::string json = report::readFile(fromFile.stdoutPath);
  EXPECT_NE(json.find("\"bad_lines\": 0,"), std::string::npos) << json;
  EXPECT_TRUE(std::regex_search(
      json,
      std::regex(
          "\"measured\": \"the Wayland compositor at wayland-0, clock [A-Z_]+; output [^\"]+\"")))
      << json;
  // Each note listed is the line of the log at its place, without its prefix.
  const std::vector<std::string> lines = report::splitLines(log, "\n").lines;
  const std::regex note(R"re(\{"input": 0, "line": (\d+), "text": "([^"]*)")re");
  std::size_t notes = 0;
  for (auto found = std::sregex_iterator(json.begin(), json.end(), note);
       found != std::sregex_iterator(); ++found, ++notes) {
    const std::size_t line = std::stoul((*found)[1]);
    ASSERT_LE(line, lines.size());
    EXPECT_EQ(lines[line - 1], "vblank-probe: " + (*found)[2].str());
  }
  EXPECT_GE(notes, 4U) << json;
  // The gap the compositor's stop left is named with the note that it resumed: a second or more.
  std::smatch gap;
  ASSERT_TRUE(std::regex_search(
      json, gap, std::regex(R"re("composition passes resumed", "next_flush_us": (\d+))re")))
      << json;
  EXPECT_GE(std::stoll(gap[1]), 1000000);
  // The pass after the write that blocked waited for this test, not for the compositor: it is
  // late because the report was held up, and not among the late passes.
  std::smatch heldUp;
  ASSERT_TRUE(std::regex_search(
      json, heldUp,
      std::regex(
          R"re("held_up": \{"count": 1, "threshold_us": \d+, "lines": \[\{"input": 0, "line": (\d+)\}\]\})re")))
      << json;
  const std::size_t heldUpLine = std::stoul(heldUp[1]);
  ASSERT_GE(heldUpLine, 2U);
  EXPECT_TRUE(lines[heldUpLine - 2].starts_with("vblank-probe: writing the report blocked for "))
      << lines[heldUpLine - 2];
  std::smatch late;
  ASSERT_TRUE(
      std::regex_search(json, late, std::regex(R"re("late": \{[^}]*"lines": \[[^\]]*\])re")))
      << json;
  EXPECT_EQ(late.str().find("\"line\": " + std::to_string(heldUpLine) + "}"), std::string::npos)
      << late.str();
  EXPECT_NE(json.find("\"held_up_passes\": 1,"), std::string::npos) << json;
  const child::Output fromPipe = child::outputFiles("notes-pipe");
  ASSERT_EQ(child::run({{"/bin/sh", "-c", "cat run.txt | \"$0\" --json -", summary}, {}, folder},
                       fromPipe),
            0);
  std::string piped = report::readFile(fromPipe.stdoutPath);
  piped.replace(piped.find("\"standard input\""), 16, "\"run.txt\"");
  EXPECT_EQ(piped, json);
}

// A log the probe writes of both its streams (`> run.txt 2>&1`) on each of the tests' servers,
// of 40 passes at least: the summary shows the refresh its start note states (weston's 60 Hz
// output; none for Xvfb's CRTC, whose mode states no rate) beside the measured one, in the text
// and the JSON, for its one run, with no change.
TEST(StatedRefresh, IsShownBesideTheMeasuredOneFromTheProbesOwnLog) {
  struct Case {
    std::string server;
    std::vector<std::string> environment;
    std::string text;
    std::string json;
  };
  const std::vector<Case> cases = {
      {"weston", weston(WESTON_EARLY_FOLDER),
       "Stated refresh (line 1): 16666.666 us, 60.000 Hz; measured: ",
       R"( "stated": [{"input": 0, "run": 1, "line": 1, "stated_refresh_us": 16666.666, )"
       R"("changes": []}],)"},
      {"Xvfb",
       {"WAYLAND_DISPLAY", "DISPLAY=" + xvfbDisplay()},
       "Stated refresh (line 1): none; measured: ",
       R"( "stated": [{"input": 0, "run": 1, "line": 1, "stated_refresh_us": null, )"
       R"("changes": []}],)"}};
  // Ended as a service manager ends it once the log holds 40 passes, bounded at 30 s (a shell
  // without job control starts it with Ctrl+C ignored).
  const std::string script =
      "\"$0\" > run.txt 2>&1 & probe=$!; for _ in $(seq 600); do "
      "[ \"$(grep -c '^Adjustment' run.txt)\" -ge 40 ] && break; sleep 0.05; done; "
      "kill -TERM $probe; wait $probe; "
      "\"$1\" run.txt > summary.txt && \"$1\" run.txt --json - > summary.json";
  const std::string summary = std::string(SUMMARY_FOLDER) + "/vblank-summary";
  for (const Case& run : cases) {
    const std::filesystem::path folder = child::scratchFolder("stated-" + run.server);
    const child::Output output = child::outputFiles("stated-" + run.server);
    const int status = child::run(
        {{"/bin/sh", "-c", script, VBLANK_PROBE_PATH, summary}, run.environment, folder.string()},
        output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << run.server << ": status " << status << "\n"
        << report::readFile(output.stderrPath);
    const std::string text = report::readFile((folder / "summary.txt").string());
    const std::string json = report::readFile((folder / "summary.json").string());
    EXPECT_NE(text.find(run.text), std::string::npos) << run.server << "\n" << text;
    EXPECT_NE(json.find(run.json), std::string::npos) << run.server << "\n" << json;
    EXPECT_NE(json.find("\"bad_lines\": 0,"), std::string::npos) << run.server << "\n" << json;
  }
}

// X11: a RandR change of the CRTC that shows the probe's window is noted when it comes, and the
// summary says where in the run it came. On an Xvfb of the test's own, whose RandR neither makes
// modes nor switches them: a screen too small for its CRTC's mode (`xrandr --fb`) turns the
// CRTC off before the resize is refused, and Present goes on at the server's own pace.
TEST(StatedRefresh, AChangedCrtcIsNotedAndShownWhereItCameInTheRun) {
  const OwnServer server("xvfb", child::scratchFolder("xvfb-randr").string(), "30");
  const std::string display = report::readFile(server.folder + "/display");
  const std::string script =
      "\"$0\" > run.txt 2>&1 & probe=$!; "
      "passes() { grep -c '^Adjustment' run.txt; }; "
      "for _ in $(seq 600); do [ \"$(passes)\" -ge 20 ] && break; sleep 0.05; done; "
      "xrandr --fb 300x200 2> /dev/null; "
      "for _ in $(seq 600); do grep -q 'now states' run.txt && [ \"$(passes)\" -ge 40 ] && break; "
      "sleep 0.05; done; "
      "kill -TERM $probe; wait $probe; \"$1\" run.txt --json - > summary.json";
  const std::filesystem::path folder = child::scratchFolder("stated-randr");
  const child::Output output = child::outputFiles("stated-randr");
  const int status = child::run({{"/bin/sh", "-c", script, VBLANK_PROBE_PATH,
                                  std::string(SUMMARY_FOLDER) + "/vblank-summary"},
                                 {"WAYLAND_DISPLAY", "DISPLAY=" + display},
                                 folder.string()},
                                output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                             << report::readFile(output.stderrPath);
  const std::vector<std::string> lines =
      report::splitLines(report::readFile((folder / "run.txt").string()), "\n").lines;
  const std::string json = report::readFile((folder / "summary.json").string());
  std::smatch change;
  ASSERT_TRUE(std::regex_search(
      json, change,
      std::regex(
          R"re("stated": \[\{"input": 0, "run": 1, "line": 1, "stated_refresh_us": null, )re"
          R"re("changes": \[\{"line": (\d+), "time_in_run_s": ([0-9.]+), "stated_refresh_us": )re"
          R"re(null, "text": "the display now states no CRTC that RandR names, no stated )re"
          R"re(refresh"\}\]\}\])re")))
      << json;
  const std::size_t line = std::stoul(change[1]);
  ASSERT_LE(line, lines.size());
  EXPECT_EQ(lines[line - 1],
            "vblank-probe: the display now states no CRTC that RandR names, no stated refresh");
  // Twenty passes or more at 30 Hz came before it: over half a second into the run.
  EXPECT_GT(std::stod(change[2]), 0.5) << json;
}

// Asks the window of the X server at `display` titled `title` to close, as a window manager
// does for its user (WM_DELETE_WINDOW), until it has gone, within seconds far beyond its time.
// Whether there was one, and it went.
bool closeWindowTitled(const std::string& display, const std::string& title) {
  xcb_connection_t* client = xcb_connect(display.c_str(), nullptr);
  const auto atom = [&](const std::string& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        client, xcb_intern_atom(client, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr);
    xcb_atom_t found = XCB_ATOM_NONE;
    if (reply != nullptr) {
      found = reply->atom;
    }
    std::free(reply);
    return found;
  };
  // The window of that title, or none; weston names its windows in UTF-8, as _NET_WM_NAME.
  const xcb_atom_t titleAtom = atom("_NET_WM_NAME");
  const auto windowTitled = [&] {
    xcb_window_t found = XCB_NONE;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(client)).data->root;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(client, xcb_query_tree(client, root), nullptr);
    for (int child = 0; tree != nullptr && child < xcb_query_tree_children_length(tree); ++child) {
      const xcb_window_t window = xcb_query_tree_children(tree)[child];
      xcb_get_property_reply_t* name = xcb_get_property_reply(
          client, xcb_get_property(client, 0, window, titleAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
          nullptr);
      if (name != nullptr &&
          std::string(static_cast<const char*>(xcb_get_property_value(name)),
                      static_cast<std::size_t>(xcb_get_property_value_length(name))) == title) {
        found = window;
      }
      std::free(name);
    }
    std::free(tree);
    return found;
  };
  // Gone, else asked once more: a request may come while the compositor is busy elsewhere.
  const auto gone = [&] {
    const xcb_window_t window = windowTitled();
    if (window == XCB_NONE) {
      return true;
    }
    xcb_client_message_event_t close{};
    close.response_type = XCB_CLIENT_MESSAGE;
    close.format = 32;
    close.window = window;
    close.type = atom("WM_PROTOCOLS");
    close.data.data32[0] = atom("WM_DELETE_WINDOW");
    xcb_send_event(client, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&close));
    xcb_flush(client);
    return false;
  };
  const bool closed =
      xcb_connection_has_error(client) == 0 && windowTitled() != XCB_NONE && waitUntil(gone, 5);
  xcb_disconnect(client);
  return closed;
}

// The probe on weston with two outputs on an Xvfb of the test's own, the output that shows its
// window (the first) closed after 20 passes, as a user closes one of a nested compositor's
// windows; ended once 20 lines follow the note of the move. Its log of both streams, to its last
// whole line, is `folder`/run.txt; its lines are returned.
std::vector<std::string> runWithOutputClosed(const std::filesystem::path& folder) {
  const OwnServer nested("weston-nested", child::scratchFolder("weston-nested").string(), "2");
  const std::string log = (folder / "run.txt").string();
  const pid_t probe =
      child::start({{"/bin/sh", "-c", "exec \"$0\" > run.txt 2>&1", VBLANK_PROBE_PATH},
                    weston(nested.folder),
                    folder.string()},
                   child::outputFiles("nested-probe"));
  const auto passes = [&] {
    const std::string text = report::readFile(log);
    std::size_t count = 0;
    for (std::size_t at = text.find("Adjustment is: "); at != std::string::npos;
         at = text.find("Adjustment is: ", at + 1)) {
      ++count;
    }
    return count;
  };
  EXPECT_TRUE(waitUntil([&] { return passes() >= 20; }, 10));
  EXPECT_TRUE(closeWindowTitled(report::readFile(nested.folder + "/display"),
                                "Weston Compositor - screen0"));
  const std::string changed = std::string(timing::notePrefix) + timing::statementChangedNote;
  EXPECT_TRUE(waitUntil(
      [&] {
        const std::string text = report::readFile(log);
        const std::size_t at = text.find(changed);
        return at != std::string::npos &&
               std::count(text.begin() + static_cast<long>(at), text.end(), '\n') > 20;
      },
      10));
  child::stop(probe, SIGTERM);
  std::string text = report::readFile(log);
  text.erase(text.rfind('\n') + 1);
  { std::ofstream(log, std::ios::binary) << text; }
  return report::splitLines(text, "\n").lines;
}

// The summary's JSON of `folder`/run.txt.
std::string summaryJsonOf(const std::filesystem::path& folder) {
  const child::Output read = child::outputFiles("nested-summary");
  EXPECT_EQ(child::run({{std::string(SUMMARY_FOLDER) + "/vblank-summary", "run.txt", "--json", "-"},
                        {},
                        folder.string()},
                       read),
            0)
      << report::readFile(read.stderrPath);
  return report::readFile(read.stdoutPath);
}

// Wayland: the output that shows the probe's window closed under it. The probe goes on, on the
// other output, notes the move, and the summary places the change in its run.
TEST(NestedWeston, AClosedOutputIsNotedAndPlacedInTheRun) {
  const std::filesystem::path folder = child::scratchFolder("nested-run");
  const std::vector<std::string> lines = runWithOutputClosed(folder);
  const std::string json = summaryJsonOf(folder);
  EXPECT_NE(json.find("\"bad_lines\": 0,"), std::string::npos) << json;
  std::smatch change;
  ASSERT_TRUE(std::regex_search(
      json, change,
      std::regex(
          R"re("stated": \[\{"input": 0, "run": 1, "line": 1, "stated_refresh_us": )re"
          R"re(16666\.666, "changes": \[\{"line": (\d+), "time_in_run_s": ([0-9.]+), )re"
          R"re("stated_refresh_us": 16666\.666, "text": "the display now states output )re")))
      << json;
  const std::size_t line = std::stoul(change[1]);
  ASSERT_LE(line, lines.size());
  EXPECT_TRUE(
      lines[line - 1].starts_with(std::string(timing::notePrefix) + timing::statementChangedNote))
      << lines[line - 1];
  // Twenty passes came before the close.
  EXPECT_GT(std::stod(change[2]), 0.2) << json;
}

// A discarded frame on a real compositor: closing the output that shows the probe's window
// discards the frame in flight there, where one is, which depends on when in the frame the close
// comes (two runs of three, or so): the run is made again, on a fresh server, until one is, and
// twenty runs are far beyond it. The pass of the discarded frame still prints its line, with the
// most recent blank rather than a repeat of one long gone; the note says so; and the summary
// counts the frame.
TEST(NestedWeston, ADiscardedFrameIsNotedAndMakesNoRepeatedBlank) {
  const std::string discarded = std::string(timing::notePrefix) + timing::discardedFramesNote;
  const auto isNote = [&](const std::string& line) { return line.starts_with(discarded); };
  std::filesystem::path folder;
  std::vector<std::string> lines;
  for (int run = 0; run < 20 && std::none_of(lines.begin(), lines.end(), isNote); ++run) {
    folder = child::scratchFolder("nested-discard");
    lines = runWithOutputClosed(folder);
  }
  const auto note = std::find_if(lines.begin(), lines.end(), isNote);
  ASSERT_NE(note, lines.end()) << "no run of twenty had a frame discarded";
  EXPECT_EQ(*note, discarded +
                       "1 frame since the last such note; their passes' lines give the "
                       "most recent blank");
  // The note follows the line of the pass whose frame was discarded: neither it nor the next
  // repeats a blank that happened, one that came a stated period or more before the counter
  // was read. Weston may send the moved window's next frame callback at once, a second pass
  // within the same refresh, whose blank is rightly the one before.
  constexpr std::int64_t statedPeriodUs = 16667;
  ASSERT_GT(note - lines.begin(), 1);
  ASSERT_LT(note + 1, lines.end());
  for (const std::string& line : {*(note - 1), *(note + 1)}) {
    const report::Report pass = report::parseReport(line + "\n", "\n");
    ASSERT_EQ(pass.passes.size(), 1U) << line;
    EXPECT_TRUE(pass.passes[0].vblankInterval > 0 || pass.passes[0].adjustment < statedPeriodUs)
        << line;
  }
  const std::string json = summaryJsonOf(folder);
  EXPECT_NE(json.find("\"bad_lines\": 0,"), std::string::npos) << json;
  EXPECT_NE(json.find("\"discarded_frames\": 1}"), std::string::npos) << json;
}

// A reader that goes (`| head -n 5`) ends the probe by SIGPIPE, as any pipeline's writer, with
// nothing said beyond the start note.
TEST(Weston, EndsQuietlyWhenItsReaderGoes) {
  const child::Output output = child::outputFiles("reader-gone");
  const int status = child::run(
      {{"/bin/bash", "-c",
        std::string(VBLANK_PROBE_PATH) + " | head -n 5 > /dev/null; exit ${PIPESTATUS[0]}"},
       weston(WESTON_EARLY_FOLDER),
       ""},
      output);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE) << status;
  const std::vector<std::string> messages =
      report::splitLines(report::readFile(output.stderrPath), "\n").lines;
  ASSERT_EQ(messages.size(), 1U) << report::readFile(output.stderrPath);
  EXPECT_TRUE(std::regex_match(messages[0], waylandNote)) << messages[0];
}

// A shell that never shows the probe's window (weston's in-vehicle shell, with no controller
// to place it) gives no frame: the probe says so, as it waits, and writes no line.
TEST(StartUp, SaysWhenTheShellDoesNotShowTheWindow) {
  const OwnServer server("weston-ivi", child::scratchFolder("weston-ivi").string(), "7");
  const child::Output output = child::outputFiles("weston-ivi");
  const pid_t probe = child::start({{VBLANK_PROBE_PATH}, weston(server.folder), ""}, output);
  const bool told = waitUntil([&] { return linesIn(output.stderrPath) >= 1; }, 10);
  child::stop(probe, SIGTERM);
  ASSERT_TRUE(told);
  EXPECT_EQ(report::readFile(output.stderrPath),
            "vblank-probe: the Wayland compositor at wayland-0 has not shown the probe's window "
            "in 1 s; its shell may not show ordinary windows (as kiosk and in-vehicle shells may "
            "not)\n");
  EXPECT_EQ(linesIn(output.stdoutPath), 0U);
}

// An X server that refuses the probe's authorisation: the server's reason is in the probe's
// message, and nothing of libxcb's own reaches standard error. With the server's cookie, the
// same server is measured.
TEST(StartUp, SaysWhyAnXServerRefusedTheConnection) {
  const OwnServer server("xvfb-auth", child::scratchFolder("xvfb-auth").string(), "60");
  const std::string display = report::readFile(server.folder + "/display");
  const std::string noCookies = (child::scratchFolder("no-cookies") / "Xauthority").string();
  { std::ofstream{noCookies}; }
  const ProbeRun refused =
      runProbe({"WAYLAND_DISPLAY", "DISPLAY=" + display, "XAUTHORITY=" + noCookies}, 1);
  EXPECT_TRUE(WIFEXITED(refused.status) && WEXITSTATUS(refused.status) == 1) << refused.status;
  EXPECT_TRUE(refused.passes.empty());
  ASSERT_EQ(refused.messages.size(), 1U);
  EXPECT_EQ(refused.messages[0], "vblank-probe: the X server at " + display +
                                     " refused the connection: Authorization required, but no "
                                     "authorization protocol specified (DISPLAY, XAUTHORITY)");
  const ProbeRun measured = runProbe(
      {"WAYLAND_DISPLAY", "DISPLAY=" + display, "XAUTHORITY=" + server.folder + "/auth"}, 3);
  EXPECT_GE(measured.passes.size(), 3U);
}

// Which display the probe measures, chosen once at start-up from where the desktop says it is.
struct Choice {
  std::string name;
  // "XVFB" stands for the fixture's display, "XSOCKET" for its socket, and "NONE" for a display
  // where no server is
  std::vector<std::string> environment;
  std::string firstMessage;  // a regular expression, with the same stand-ins
  bool measures;             // false: it refuses, with no lines and status 1
};

void PrintTo(const Choice& choice, std::ostream* os) { *os << choice.name; }

class StartUp : public testing::TestWithParam<Choice> {};

TEST_P(StartUp, ChoosesWhatTheEnvironmentNames) {
  // Its sockets bound and not listening, no one else's server takes it meanwhile.
  Sockets noServer;
  const std::string noDisplay = std::to_string(noServer.bindXDisplay(false));
  std::vector<std::string> environment = child::simulatedDisplay();
  const std::vector<std::pair<std::string, std::string>> standIns = {
      {"XSOCKET", "/tmp/.X11-unix/X" + xvfbDisplay().substr(1)},
      {"XVFB", xvfbDisplay()},
      {"NONE", ":" + noDisplay}};
  const auto filledIn = [&](std::string text) {
    for (const auto& [standIn, value] : standIns) {
      if (const std::size_t at = text.find(standIn); at != std::string::npos) {
        text.replace(at, standIn.size(), value);
      }
    }
    return text;
  };
  for (const std::string& variable : GetParam().environment) {
    environment.push_back(filledIn(variable));
  }
  const ProbeRun run = runProbe(environment, 3);
  ASSERT_FALSE(run.messages.empty());
  const std::string firstMessage = filledIn(GetParam().firstMessage);
  EXPECT_TRUE(std::regex_match(run.messages[0], std::regex(firstMessage))) << run.messages[0];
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
            R"(vblank-probe: measuring the X server at :\d+ through Present, clock CLOCK_MONOTONIC; CRTC .*)",
            true},
        Choice{
            "StaleWayland",
            {"WAYLAND_DISPLAY=gone", "DISPLAY=XVFB"},
            R"(vblank-probe: cannot reach the Wayland compositor at gone \(WAYLAND_DISPLAY\): No such file or directory)",
            false},
        Choice{"StaleX",
               {"DISPLAY=NONE"},
               R"(vblank-probe: cannot reach the X server at NONE \(DISPLAY\))",
               false},
        Choice{"NoSuchScreen",
               {"DISPLAY=XVFB.1"},
               R"(vblank-probe: the X server at XVFB\.1 has no such screen \(DISPLAY\))",
               false},
        Choice{"NotADisplayName",
               {"DISPLAY=no:such:display"},
               R"(vblank-probe: DISPLAY=no:such:display does not name an X display)",
               false},
        Choice{
            "NotAWaylandCompositor",
            {"WAYLAND_DISPLAY=XSOCKET", "DISPLAY=XVFB"},
            R"(vblank-probe: what listens at XSOCKET \(WAYLAND_DISPLAY\) is not a Wayland compositor: it did not answer the first request)",
            false},
        Choice{
            "NoRuntimeFolderForWayland",
            {"WAYLAND_DISPLAY=wayland-0", "XDG_RUNTIME_DIR", "DISPLAY=XVFB"},
            R"(vblank-probe: cannot reach the Wayland compositor at wayland-0 \(WAYLAND_DISPLAY\): XDG_RUNTIME_DIR, the folder that holds its socket, is not set)",
            false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
