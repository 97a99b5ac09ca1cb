#include "platform/linux/common.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "timing/timing.h"

namespace {

// Made before the alarm is set, so that its handler only writes it.
char noAnswerMessage[256];
std::size_t noAnswerLength = 0;

void onNoAnswer(int) {
  const ssize_t written = write(STDERR_FILENO, noAnswerMessage, noAnswerLength);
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

void sayPassesStopped(QuietPasses& quiet) {
  std::fprintf(stderr,
               "%sno composition pass for 1 s; is the probe's window hidden, or the "
               "output asleep?\n",
               timing::notePrefix);
  quiet.told = true;
}

void sayPassesResumed(QuietPasses& quiet) {
  if (quiet.told) {
    std::fprintf(stderr, "%scomposition passes resumed\n", timing::notePrefix);
    quiet.told = false;
  }
}

void awaitStartAnswer(const char* server) {
  const int length =
      std::snprintf(noAnswerMessage, sizeof noAnswerMessage, "%s%s does not answer (%u s)\n",
                    timing::notePrefix, server, startAnswerSeconds);
  noAnswerLength = length > 0 ? std::min<std::size_t>(static_cast<std::size_t>(length),
                                                      sizeof noAnswerMessage - 1)
                              : 0;
  struct sigaction action {};
  action.sa_handler = onNoAnswer;
  sigemptyset(&action.sa_mask);
  sigaction(SIGALRM, &action, nullptr);
  alarm(startAnswerSeconds);
}

void startAnswered() {
  alarm(0);
  signal(SIGALRM, SIG_DFL);
}
