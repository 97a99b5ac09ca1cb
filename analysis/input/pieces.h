#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "analysis/input/decoding.h"
#include "analysis/input/report_line.h"
#include "analysis/numerics/prefix_sum.h"
#include "timing/timing.h"

// Reading a file in pieces, each apart from the lines before it: where a piece's lines end, how
// its reader guesses at the runs it cannot see the start of and whether the guess held, and how
// its lines move their run's time on, which places the pieces after it. The reading itself, and
// adding the pieces up, are the program's and the summary's.
namespace analysis {

// How many bytes a code unit of the encoding takes: a line end is one.
std::uint64_t unitOf(Encoding encoding);

// Where the first line end in `bytes` from `from` on ends: the index of its last byte. The
// bytes start at a code unit's start, and `from` is one too.
std::size_t lineEndIn(std::string_view bytes, std::size_t from, Encoding encoding);

// A reader for a piece of an input that starts after its first byte, read without the lines
// before it.
RunReader pieceReader();

// Whether a piece that `piece` read apart was read as it would have been after the lines before
// it, which left `before`: else it must be read again from `before`.
bool guessHeld(const RunReader& piece, const RunReader& before);

// Where the lines before a piece left `before`, and `piece` read it with its guess held: the
// reader as it would stand had it read the piece after them, to read on with knowing its run.
RunReader carriedOn(const RunReader& before, const RunReader& piece);

// How a piece's report lines move their run's time on, found without knowing where the run
// stood before them: what places the pieces after it.
struct RunTime {
  bool runStarts = false;       // a run starts in the piece
  std::int64_t sinceStart = 0;  // then how far the last one has come at its end
  PrefixSum beforeRun;          // else the flush intervals added up
  // The flush interval of the last report line, where the run goes on from it, as a summary's
  // `lastFlush`; and whether there was a report line.
  std::optional<std::int64_t> lastFlush;
  bool reportLines = false;
};

// Moves `time` on by a report line that starts a run, or is a run's first under way.
void addRunStartToRunTime(RunTime& time, const timing::PassFigures& figures, RunStart start);

// Moves `time` on by a report line. Inline for an ordinary line, nearly every one, since the
// places of all the lines are found before they are read into their sinks.
inline void addToRunTime(RunTime& time, const timing::PassFigures& figures, RunStart start) {
  if (start != RunStart::no) [[unlikely]] {
    addRunStartToRunTime(time, figures, start);
    return;
  }
  time.reportLines = true;
  time.lastFlush = figures.flushInterval;
  if (time.runStarts) {
    time.sinceStart = saturatingAdd(time.sinceStart, timeTaken(figures.flushInterval));
  } else {
    addStep(time.beforeRun, timeTaken(figures.flushInterval));
  }
}

// Reads the lines of `piece`, text that `reader` reads on into, for their places alone: the
// reader moves on as readPiece moves it, and each report line moves `time` on as addToRunTime
// does and counts in `reportLines`, and each that starts a run in `runs`. An ordinary line too
// short to start a run, nearly every one, is read for its flush interval alone, and the lines of
// a stretch of them are added up at once.
void locateLines(RunReader& reader, std::string_view piece, RunTime& time,
                 std::uint64_t& reportLines, std::uint64_t& runs);

// Where the run's time stands after a piece that `time` describes, from `before`; false where
// the piece's sums, from there, would have been held at the 64-bit limits on the way.
bool runTimeAfter(const RunTime& time, std::int64_t before, std::int64_t& after);

}  // namespace analysis
