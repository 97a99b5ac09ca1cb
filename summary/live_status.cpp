#include "summary/live_status.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "summary/messages.h"
#include "summary/os/system.h"

namespace live {
namespace {

void show(Status& status, const analysis::Sink& sink) {
  if (status.onTerminal) {
    // Rewritten in place, fitted to the terminal's width and padded to it, so that no text of a
    // longer line before it is left over.
    const std::size_t width = os::terminalColumns(stderr) - 1;
    std::string line =
        analysis::takeStatusLine(status.window, sink.summary, &sink.stretches, width);
    line.resize(width, ' ');
    fmt::print(stderr, "\r{}", line);
  } else {
    // As wide as a message may be, for a log of standard error that a terminal shows later.
    fmt::print(stderr, "{}\n",
               analysis::takeStatusLine(status.window, sink.summary, &sink.stretches,
                                        messages::messageWidth));
  }
  std::fflush(stderr);
  status.linesSinceShown = 0;
  status.lastShown = std::chrono::steady_clock::now();
}

}  // namespace

Status start(bool shown) {
  Status status;
  status.shown = shown;
  status.onTerminal = shown && os::isTerminal(stderr);
  return status;
}

void addPass(Status& status, const timing::PassFigures& figures, const analysis::Sink& sink) {
  if (!status.shown) {
    return;
  }
  ++status.linesSinceShown;
  if (analysis::addToWindow(status.window, figures)) {
    show(status, sink);
  }
}

void showEachSecond(Status& status, const analysis::Sink& sink) {
  if (status.shown && status.linesSinceShown > 0 &&
      std::chrono::steady_clock::now() - status.lastShown >= std::chrono::seconds(1)) {
    show(status, sink);
  }
}

void finish(const Status& status) {
  if (status.onTerminal) {
    std::fputc('\n', stderr);
  }
}

}  // namespace live
