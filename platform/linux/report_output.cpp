#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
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
  // Written with write(2), not stdio: on an output that is non-blocking (O_NONBLOCK, set by
  // whoever shares the pipe) stdio drops what a full pipe did not take. Here a line written in
  // part goes on from where it stopped once the output takes more, waited for as a blocking
  // write waits, so that the loop times and notes both alike.
  char line[timing::reportLineCapacity];
  const std::size_t length = timing::formatReportLine(figures, line);
  std::size_t written = 0;
  while (written < length) {
    const ssize_t wrote = write(STDOUT_FILENO, line + written, length - written);
    if (wrote >= 0) {
      written += static_cast<std::size_t>(wrote);
      continue;
    }
    const int error = errno;
    if (error == EINTR) {
      continue;
    }
    if (error == EAGAIN || error == EWOULDBLOCK) {
      pollfd writable{STDOUT_FILENO, POLLOUT, 0};
      if (poll(&writable, 1, -1) < 0 && errno != EINTR) {
        output.failureReason = std::strerror(errno);
        return WriteResult::failed;
      }
      continue;
    }
    if (error == EPIPE) {
      return WriteResult::readerGone;
    }
    output.failureReason = std::strerror(error);
    return WriteResult::failed;
  }
  return WriteResult::written;
}
