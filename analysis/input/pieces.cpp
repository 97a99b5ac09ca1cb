#include "analysis/input/pieces.h"

#include <algorithm>

#include "analysis/numerics/checked_math.h"

namespace analysis {

std::uint64_t unitOf(Encoding encoding) { return encoding == Encoding::utf8 ? 1 : 2; }

std::size_t lineEndIn(std::string_view bytes, std::size_t from, Encoding encoding) {
  if (encoding == Encoding::utf8) {
    return bytes.find('\n', from);
  }
  // A UTF-16 line end is the code unit 0x000A, at an even index: its low byte first, or last.
  const bool lowFirst = encoding == Encoding::utf16le;
  for (std::size_t at = bytes.find('\n', from); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    const std::size_t unit = lowFirst ? at : at - 1;
    if ((lowFirst ? at % 2 == 0 : at % 2 == 1) && unit + 1 < bytes.size() &&
        bytes[lowFirst ? at + 1 : at - 1] == '\0') {
      return unit + 1;
    }
  }
  return std::string_view::npos;
}

RunReader pieceReader() {
  RunReader reader;
  reader.started = true;
  reader.guessing = true;
  reader.guess.apart = true;
  return reader;
}

bool guessHeld(const RunReader& piece, const RunReader& before) {
  const RunGuess& guess = piece.guess;
  if (!guess.apart || !guess.reportLines) {
    return true;
  }
  // The piece's first pass came right after a note that the report was held up.
  if (!before.started || before.heldUp) {
    return false;
  }
  // A run already under way starts no run on the same boot, which is all the guess hung on.
  if (before.underWay) {
    return true;
  }
  // Read after the lines before, the run's reach would have gone from before.reached through
  // before.reached + each sum: those must all fit, so that no step was held at a limit.
  if (guess.overflowed || !fitsFrom(guess.reach, before.reached)) {
    return false;
  }
  return !guess.takenUpTo || before.reached > *guess.takenUpTo;
}

RunReader carriedOn(const RunReader& before, const RunReader& piece) {
  RunReader after = piece;
  if (!piece.guess.apart) {
    return after;
  }
  after.guessing = false;
  after.guess = {};
  if (!piece.guess.reportLines) {
    after.started = before.started;
    after.reached = before.reached;
    after.underWay = before.underWay;
    after.heldUp = piece.heldUp ? piece.heldUp : before.heldUp;
  } else if (piece.guessing) {
    after.underWay = before.underWay;
    after.reached = before.underWay ? 0 : before.reached + piece.reached;
  }
  return after;
}

void addRunStartToRunTime(RunTime& time, const timing::PassFigures& figures, RunStart start) {
  time.reportLines = true;
  time.runStarts = true;
  if (countsFromOrigin(start)) {
    time.lastFlush.reset();
    time.sinceStart = 0;
  } else {
    time.lastFlush = figures.flushInterval;
    time.sinceStart = timeTaken(figures.flushInterval);
  }
}

bool runTimeAfter(const RunTime& time, std::int64_t before, std::int64_t& after) {
  if (time.runStarts) {
    after = time.sinceStart;
    return true;
  }
  // Added one interval at a time, the time is held at a limit only where a sum from `before`
  // passes it; where none does, the whole sum is what the steps give.
  return sumFrom(time.beforeRun, before, after);
}

}  // namespace analysis
