/*
 * Helpers for the Linux backends: they read clocks, write notes to standard error and end the
 * process where measuring cannot go on. The limit on a server's first answer rests on static state
 * that awaitStartAnswer fills, the SIGALRM handler reads and startAnswered releases, so those two
 * calls belong in that order around the connection. The notes about frames and passes keep their
 * state in the structs the caller passes in.
 */
#include "platform/linux/common.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "timing/timing.h"

namespace {

// Made before the alarm is set, so that its handler only writes it, to a standard error of its
// own: a backend may catch what a library writes to standard error meanwhile.
char noAnswerMessage[256];
std::size_t noAnswerLength = 0;
int noAnswerFile = STDERR_FILENO;

void onNoAnswer(int) {
  // Only async-signal-safe calls are allowed here, hence write and _exit instead of stdio and
  // exit. The process ends with a failure even if the write does not succeed.
  const ssize_t written = write(noAnswerFile, noAnswerMessage, noAnswerLength);
  static_cast<void>(written);
  _exit(EXIT_FAILURE);
}

}  // namespace

void endWithMessage(const char* format, ...) {
  std::fputs(timing::notePrefix, stderr);
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  std::fputc('\n', stderr);
  // Ends at once, without running exit handlers or static destructors.
  std::_Exit(EXIT_FAILURE);
}

const char* clockName(clockid_t clock) {
  switch (clock) {
    case CLOCK_MONOTONIC:
      return "CLOCK_MONOTONIC";
    case CLOCK_MONOTONIC_RAW:
      return "CLOCK_MONOTONIC_RAW";
    case CLOCK_REALTIME:
      return "CLOCK_REALTIME";
    case CLOCK_BOOTTIME:
      return "CLOCK_BOOTTIME";
    default:
      return "an unnamed clock";
  }
}

std::int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

std::uint64_t nowOn(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000000 +
         static_cast<std::uint64_t>(now.tv_nsec);
}

void sayDiscardedFrames(DiscardedFrames& discarded) {
  const std::int64_t nowMs = monotonicMs();
  // The minimum value means no note was given yet; testing it first keeps the subtraction from
  // overflowing. An early return leaves the count standing, so the next note includes these
  // frames.
  if (discarded.sinceNote == 0 ||
      (discarded.lastNoteMs != std::numeric_limits<std::int64_t>::min() &&
       nowMs - discarded.lastNoteMs < 1000)) {
    return;
  }
  std::fprintf(stderr,
               "%s%s%lld frame%s since the last such note; their passes' lines give the most "
               "recent blank\n",
               timing::notePrefix, timing::discardedFramesNote,
               static_cast<long long>(discarded.sinceNote), discarded.sinceNote == 1 ? "" : "s");
  discarded.sinceNote = 0;
  discarded.lastNoteMs = nowMs;
}

void checkSameClock(const char* server, std::uint64_t blankNs, std::uint64_t nowNs,
                    std::uint64_t periodNs, std::uint64_t waitedNs) {
  constexpr std::uint64_t aheadLimitNs = 1000000000;
  // Where no period is stated, that of a 20 Hz display, slower than any the probe measures.
  constexpr std::uint64_t unstatedPeriodNs = 50000000;
  constexpr std::uint64_t periodsBehind = 4;
  // At a stated 16666667 ns the limit is 66666668 ns plus the wait; with no stated period it is
  // 200 ms plus the wait.
  const std::uint64_t behindLimitNs =
      periodsBehind * (periodNs != 0 ? periodNs : unstatedPeriodNs) + waitedNs;
  // The times are unsigned, so each comparison comes before its subtraction, which would otherwise
  // wrap to a huge difference.
  const bool ahead = blankNs > nowNs && blankNs - nowNs > aheadLimitNs;
  const bool behind = blankNs < nowNs && nowNs - blankNs > behindLimitNs;
  if (ahead || behind) {
    const double offsetSeconds = ahead ? static_cast<double>(blankNs - nowNs) / 1e9
                                       : -static_cast<double>(nowNs - blankNs) / 1e9;
    endWithMessage(
        "%s gives blanks on a clock that is not this machine's (the first is %.3f s from now): "
        "it runs on another machine or in another time namespace; measure on the machine that "
        "shows the desktop",
        server, offsetSeconds);
  }
}

void sayPassesStopped(QuietPasses& quiet) {
  std::fprintf(stderr,
               "%sno composition pass for 1 s; is the probe's window hidden, or the "
               "output asleep?\n",
               timing::notePrefix);
  // While this is set, the Wayland wait polls without a timeout, so the note is not repeated.
  quiet.told = true;
}

void sayPassesResumed(QuietPasses& quiet) {
  if (quiet.told) {
    std::fprintf(stderr, "%scomposition passes resumed\n", timing::notePrefix);
    quiet.told = false;
  }
}

void awaitStartAnswer(const char* server) {
  const std::string prefix = timing::notePrefix;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, " does not answer (%u s)\n", startAnswerSeconds);
  // A name too long for the message is shortened in its middle, so that the message stays
  // whole, with its line end.
  std::string name = server;
  const std::size_t room = sizeof noAnswerMessage - 1 - prefix.size() - std::strlen(suffix);
  if (name.size() > room) {
    constexpr char elided[] = "...";
    // With room for 100 characters and a name of 150, 97 are kept: the first 48 and the last 49,
    // around the three dots.
    const std::size_t kept = room - (sizeof elided - 1);
    name = name.substr(0, kept / 2) + elided + name.substr(name.size() - (kept - kept / 2));
  }
  const std::string message = prefix + name + suffix;
  std::memcpy(noAnswerMessage, message.data(), message.size());
  noAnswerLength = message.size();
  // The duplicate is numbered 3 or higher, so it never takes a standard stream's place, and it
  // still reaches the original output if descriptor 2 is redirected later.
  noAnswerFile = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (noAnswerFile < 0) {
    noAnswerFile = STDERR_FILENO;
  }
  struct sigaction action {};
  action.sa_handler = onNoAnswer;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(startAnswerSeconds);
}

void startAnswered() {
  // The alarm is cancelled first: with the default action restored, a late SIGALRM would kill the
  // process without the message.
  alarm(0);
  signal(SIGALRM, SIG_DFL);
  if (noAnswerFile != STDERR_FILENO) {
    close(noAnswerFile);
    noAnswerFile = STDERR_FILENO;
  }
}
