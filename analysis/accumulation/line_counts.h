#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/accumulation/summary.h"
#include "analysis/input/report_line.h"

// Reading the lines of an input into a summary, whole or in pieces read apart and then added up
// in order, as if the input had been read line by line.
namespace analysis {

// One of the probe's own notes, without its prefix, and where it was read; with the flush
// interval of the pass after it, which spans what the note tells of (a wait, a gap).
struct Note {
  LineRef where;
  std::string text;
  std::optional<std::int64_t> nextFlush;
};
// How many notes are kept: the text shows the first `shownLines`, the JSON all these.
inline constexpr std::size_t keptNotes = 100;

// A note that says what the display states of its refresh: the start note, or a note that the
// statement changed during a run; where it was read, and with its text as a note's is kept.
struct StatedNote {
  LineRef where;
  Statement statement;
  std::string text;
  std::uint64_t runsBefore = 0;  // the probe's runs that started in the input before it
  // How far the run under way had come at the note, in us, on the run's one time (`timeInRun`).
  std::int64_t runMicroseconds = 0;
};
// How many such notes are kept: each run's start note and its changes, shown all.
inline constexpr std::size_t keptStatedNotes = 100;

// What was read of an input, or of a piece of one: its lines, and which were not report lines.
// Line numbers here are the reader's own, counted from where it started.
struct LineCounts {
  std::uint64_t reportLines = 0;
  std::uint64_t runs = 0;
  std::uint64_t faults = 0;  // lines that are neither report lines nor the probe's notes
  bool underWay = false;     // the input begins in a run already under way
  std::vector<std::pair<LineRef, LineFault>> firstFaults;  // the first `shownLines`
  std::uint64_t notes = 0;
  // The frames the probe's notes say the compositor discarded, counted from every note, not
  // only from those kept.
  std::uint64_t discardedFrames = 0;
  std::vector<Note> firstNotes;         // the first `keptNotes`
  std::vector<StatedNote> statedNotes;  // the first `keptStatedNotes`
  // The probe's runs (not the parts --from starts), and how far the run of the last report line
  // had come, as `timeInRun` gives it; in lines that begin in a run under way, from their first
  // line until a run starts.
  std::uint64_t probeRuns = 0;
  std::int64_t runMicroseconds = 0;
  bool noteWaits = false;  // the last line taken was a kept note, with no pass after it yet
  // The flush interval of the first report line, where it is a pass that no note came before: a
  // piece read apart gives it to a note at the end of the piece before.
  std::optional<std::int64_t> leadingFlush;
};

// Moves the probe's run on by a report line, taken or not (a part left out, --from).
inline void moveRunOn(LineCounts& counts, const RunLine& line) {
  counts.runMicroseconds =
      timeInRun(line.start, counts.runMicroseconds, line.parsed.figures.flushInterval);
  counts.probeRuns += line.start == RunStart::no ? 0 : 1;
}

// Takes one line of input `input`: a report line goes into `summary` with its line number moved on
// by `lineOffset`, and every line into `counts`. Inline: it is called for every line.
inline void takeLine(Summary& summary, LineCounts& counts, const RunLine& line, std::size_t input,
                     std::uint64_t lineOffset) {
  if (line.parsed.fault == LineFault::note) {
    counts.discardedFrames += discardedFramesIn(line.text);
    if (counts.statedNotes.size() < keptStatedNotes) {
      if (const std::optional<Statement> statement = statementIn(line.text)) {
        counts.statedNotes.push_back({{input, line.lineNumber},
                                      *statement,
                                      noteText(line.text),
                                      counts.probeRuns,
                                      counts.runMicroseconds});
      }
    }
    if (counts.notes++ < keptNotes) {
      counts.firstNotes.push_back({{input, line.lineNumber}, noteText(line.text), std::nullopt});
      counts.noteWaits = true;
    }
    return;
  }
  if (line.parsed.fault != LineFault::none) {
    ++counts.faults;
    if (counts.firstFaults.size() < shownLines) {
      counts.firstFaults.emplace_back(LineRef{input, line.lineNumber}, line.parsed.fault);
    }
    return;
  }
  addPass(summary, line.parsed.figures, {input, line.lineNumber + lineOffset}, line.start,
          line.heldUp);
  if (!countsFromOrigin(line.start)) {
    if (counts.noteWaits) {
      counts.firstNotes.back().nextFlush = line.parsed.figures.flushInterval;
    } else if (counts.reportLines == 0 && counts.notes == 0) {
      counts.leadingFlush = line.parsed.figures.flushInterval;
    }
  }
  counts.noteWaits = false;
  moveRunOn(counts, line);
  ++counts.reportLines;
  counts.runs += line.start == RunStart::no ? 0 : 1;
  counts.underWay = counts.underWay || line.start == RunStart::underWay;
}

// What one run of the probe's notes say the display states: the refresh its start note states,
// and where it changed during the run.
struct StatedRun {
  std::uint64_t run = 0;  // its place among the input's runs, from 0
  std::optional<StatedNote> start;
  std::vector<StatedNote> changes;
};
// The input's stated notes by run, in order; a change before any start note in its run stands
// in a run with no start. A change before the input's first report line is the first run's.
std::vector<StatedRun> statedRuns(const LineCounts& counts);

// Adds `later`, read after the lines counted in `counts`, its line numbers moved on by
// `lineOffset`.
void addLineCounts(LineCounts& counts, const LineCounts& later, std::uint64_t lineOffset);

// A piece of an input, read apart from the lines before it. Each on a cache line of its own:
// pieces read side by side on several processors each write theirs at every line.
struct alignas(64) Piece {
  // Before it is read: RunReader{} for the input's first piece, pieceReader() for the others.
  RunReader reader;
  Summary summary;
  LineCounts counts;
  // Read to its end; else it stopped, at the budget of what it may hold, and is read on once the
  // lines before it are added up.
  bool whole = false;
};

// Reads on in piece `index` from where `piece.reader` stands, taking its lines into `into` with
// their line numbers moved on by `lineOffset`, and into `piece.counts`. `fromStart` where the
// piece is to be read again from its start, its reader set to go on from the lines before. Returns
// false where the reading cannot go on (an interrupt, a read error).
using ReadOn = std::function<bool(std::size_t index, bool fromStart, Piece& piece, Summary& into,
                                  std::uint64_t lineOffset)>;

// Adds the pieces of one input, each read apart, to `whole` and `counts`, in order: a piece
// whose reading hung on the lines before it, and guessed wrong, is read again knowing them; one
// that stopped at its budget is read on from there. Returns false where `readOn` did; the pieces
// after that one are not added.
bool addPieces(std::vector<Piece>& pieces, Summary& whole, LineCounts& counts,
               const ReadOn& readOn);

}  // namespace analysis
