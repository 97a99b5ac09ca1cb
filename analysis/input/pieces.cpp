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

namespace {

// Ordinary lines read for their places alone, not yet added up: they follow one another, each
// a report line too short to start a run, of a flush interval no less than 0.
struct OrdinaryLines {
  std::uint64_t lines = 0;
  std::int64_t flushes = 0;  // added up: fewer than a buffer's lines, each under a second
  std::int64_t lastFlush = 0;
};

// Sums that ordinary lines may be added to at once: far enough below the 64-bit limit that no
// line of the buffer's could reach it, so that one sum is what a step a line gives.
constexpr std::int64_t roomForOrdinary = std::int64_t{1} << 62;

// Whether the lines after where `reader` and `time` stand may be added up as ordinary ones: a
// report line has started the input, no note has held the next pass up, and no sum is near its
// limit.
bool takesOrdinaryLines(const RunReader& reader, const RunTime& time) {
  // A guessing reader's reach is its guess's sum.
  return reader.started && !reader.heldUp && reader.reached < roomForOrdinary &&
         time.sinceStart < roomForOrdinary && time.beforeRun.sum < roomForOrdinary;
}

// Moves `reader` and `time` on by `ordinary` as its lines would have, one at a time: no step is
// negative and no sum reaches its limit, so each sum's least stays and its most is its end.
void addOrdinaryLines(RunReader& reader, RunTime& time, std::uint64_t& reportLines,
                      OrdinaryLines& ordinary) {
  if (ordinary.lines == 0) {
    return;
  }
  reader.splitter.lineNumber += ordinary.lines;
  reader.guess.reportLines = true;
  if (reader.guessing) {
    addStep(reader.guess.reach, ordinary.flushes);
    reader.reached = reader.guess.reach.sum;
  } else {
    reader.reached += ordinary.flushes;
  }
  reportLines += ordinary.lines;
  time.reportLines = true;
  time.lastFlush = ordinary.lastFlush;
  if (time.runStarts) {
    time.sinceStart += ordinary.flushes;
  } else {
    addStep(time.beforeRun, ordinary.flushes);
  }
  ordinary = {};
}

}  // namespace

void locateLines(RunReader& reader, std::string_view piece, RunTime& time,
                 std::uint64_t& reportLines, std::uint64_t& runs) {
  const auto onLine = [&](const RunLine& line) {
    if (line.parsed.fault == LineFault::none) {
      ++reportLines;
      runs += line.start == RunStart::no ? 0 : 1;
      addToRunTime(time, line.parsed.figures, line.start);
    }
  };
  // The rest of a line begun in the piece before.
  if (!reader.splitter.pending.empty()) {
    const std::size_t end = piece.find('\n');
    const std::size_t rest = end == std::string_view::npos ? piece.size() : end + 1;
    readPiece(reader, piece.substr(0, rest), onLine);
    piece.remove_prefix(rest);
  }
  OrdinaryLines ordinary;
  // A line still pending took the whole piece, which leaves none to read on.
  bool takesOrdinary = takesOrdinaryLines(reader, time);
  while (piece.size() >= quickLineRoom) {
    if (takesOrdinary) {
      std::int64_t flush = 0;
      const std::size_t length = quickLineEnd(piece.data());
      if (readFlushQuickly(piece.data(), flush) == length && flush >= 0 && flush < originFlushUs)
          [[likely]] {
        ++ordinary.lines;
        ordinary.flushes += flush;
        ordinary.lastFlush = flush;
        piece.remove_prefix(length + 1);
        continue;
      }
    }
    // Any other line, after those before it, is read the general way.
    addOrdinaryLines(reader, time, reportLines, ordinary);
    const std::size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      break;
    }
    readPiece(reader, piece.substr(0, end + 1), onLine);
    piece.remove_prefix(end + 1);
    takesOrdinary = takesOrdinaryLines(reader, time);
  }
  addOrdinaryLines(reader, time, reportLines, ordinary);
  readPiece(reader, piece, onLine);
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
