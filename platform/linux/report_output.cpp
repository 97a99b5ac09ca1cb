#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/platform.h"

bool openReportOutput(ReportOutput& output) {
  if (fcntl(STDOUT_FILENO, F_GETFL) < 0) {
    output.failureReason = "standard output is closed";
    return false;
  }
  if (fcntl(STDERR_FILENO, F_GETFL) < 0) {
    output.failureReason = "standard error is closed";
    return false;
  }
  return true;
}

WriteResult writeReportLine(ReportOutput& output, const timing::PassFigures& figures) {
  // One formatted print straight into the output's buffer: formatting into a line of our own
  // first and copying that costs a quarter more instructions per pass. The flush follows at
  // once: the probe only ends by being killed, and a line left in the buffer would be lost
  // with it. A write that fails in part fails the flush, so a checked flush is a checked line.
  if (std::printf(timing::reportLineFormat, static_cast<long long>(figures.adjustment),
                  static_cast<long long>(figures.flushInterval),
                  static_cast<long long>(figures.vblankInterval)) >= 0 &&
      std::fflush(stdout) == 0) {
    return WriteResult::written;
  }
  const int error = errno;
  if (error == EPIPE) {
    return WriteResult::readerGone;
  }
  output.failureReason = std::strerror(error);
  return WriteResult::failed;
}
