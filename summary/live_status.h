#pragma once

#include <chrono>
#include <cstdint>

#include "analysis/accumulation/sink.h"
#include "analysis/rendering/live.h"
#include "timing/timing.h"

// The status line that --live shows on standard error while the inputs are read, as progress
// is shown, so that standard output holds the summary alone.
namespace live {

struct Status {
  bool shown = false;       // --live
  bool onTerminal = false;  // rewritten in place, rather than a line each
  analysis::LiveWindow window;
  std::uint64_t linesSinceShown = 0;
  std::chrono::steady_clock::time_point lastShown = std::chrono::steady_clock::now();
};

Status start(bool shown);

// Takes a pass that is not the first line of a run, and shows the status once a second of data
// has come.
void addPass(Status& status, const timing::PassFigures& figures, const analysis::Sink& sink);

// Shows the status where a second of the wall clock has gone by with lines but without a second
// of data (intervals of 0, say), so that it still shows how far the reading has come.
void showEachSecond(Status& status, const analysis::Sink& sink);

// Ends the line that a terminal's status was written on.
void finish(const Status& status);

}  // namespace live
