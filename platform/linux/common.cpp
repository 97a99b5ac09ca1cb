#include "platform/linux/common.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

void endWithMessage(const char* format, ...) {
  std::fputs("vblank-probe: ", stderr);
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
