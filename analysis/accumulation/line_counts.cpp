/*
 * Adds up what was read of an input in pieces, in order, and sorts its stated notes by run.
 * `addPieces` carries the reader's state and the lines so far from piece to piece, reads on or
 * again where needed, and has `addLineCounts` join the counts. That join depends on the order of
 * its steps: several read the totals of the lines before, which later steps overwrite.
 */
#include "analysis/accumulation/line_counts.h"

#include "analysis/input/pieces.h"

namespace analysis {

void addLineCounts(LineCounts& counts, const LineCounts& later, std::uint64_t lineOffset) {
  // A note at the end of the lines before is followed by the first pass of these.
  if (counts.noteWaits && later.leadingFlush) {
    // Done before `later`'s notes are appended, while `back()` is still the note that waits.
    counts.firstNotes.back().nextFlush = later.leadingFlush;
  }
  if (counts.reportLines == 0 && counts.notes == 0) {
    counts.leadingFlush = later.leadingFlush;
  }
  // The wait outlasts `later` only if that holds neither a note nor a report line.
  counts.noteWaits = later.notes > 0 ? later.noteWaits : counts.noteWaits && later.reportLines == 0;
  // A stated note before the first run that starts in `later` is in the run the lines before
  // left under way.
  for (const StatedNote& note : later.statedNotes) {
    // A note 2000000 us into `later`, with no run started there, after lines that came to 5000000,
    // stands at 7000000. So this loop must run before `runMicroseconds` and `probeRuns` are moved
    // on.
    if (counts.statedNotes.size() < keptStatedNotes) {
      counts.statedNotes.push_back(
          {{note.where.input, note.where.line + lineOffset},
           note.statement,
           note.text,
           counts.probeRuns + note.runsBefore,
           note.runsBefore == 0 ? saturatingAdd(counts.runMicroseconds, note.runMicroseconds)
                                : note.runMicroseconds});
    }
  }
  counts.runMicroseconds = later.probeRuns > 0
                               ? later.runMicroseconds
                               : saturatingAdd(counts.runMicroseconds, later.runMicroseconds);
  counts.reportLines += later.reportLines;
  counts.runs += later.runs;
  counts.probeRuns += later.probeRuns;
  counts.faults += later.faults;
  counts.underWay = counts.underWay || later.underWay;
  for (const auto& [where, fault] : later.firstFaults) {
    if (counts.firstFaults.size() < shownLines) {
      counts.firstFaults.emplace_back(LineRef{where.input, where.line + lineOffset}, fault);
    }
  }
  counts.notes += later.notes;
  counts.discardedFrames += later.discardedFrames;
  for (const Note& note : later.firstNotes) {
    if (counts.firstNotes.size() < keptNotes) {
      counts.firstNotes.push_back(
          {{note.where.input, note.where.line + lineOffset}, note.text, note.nextFlush});
    }
  }
}

// `runsBefore` is 0 at the first run's start note and 1 at a change after its first line: both
// give run 0. A second start note for the same run opens an entry of its own, so that neither is
// lost.
std::vector<StatedRun> statedRuns(const LineCounts& counts) {
  std::vector<StatedRun> runs;
  for (const StatedNote& note : counts.statedNotes) {
    // A start note comes before its run's first line; a change, after a line of its run.
    const std::uint64_t run =
        note.statement.change && note.runsBefore > 0 ? note.runsBefore - 1 : note.runsBefore;
    if (runs.empty() || runs.back().run != run || (!note.statement.change && runs.back().start)) {
      runs.push_back({run, std::nullopt, {}});
    }
    if (note.statement.change) {
      runs.back().changes.push_back(note);
    } else {
      runs.back().start = note;
    }
  }
  return runs;
}

bool addPieces(std::vector<Piece>& pieces, Summary& whole, LineCounts& counts,
               const ReadOn& readOn) {
  RunReader before;
  std::uint64_t linesBefore = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece& piece = pieces[i];
    const bool readAgain = !guessHeld(piece.reader, before);
    if (readAgain) {
      // Drops all that was read on the wrong guess. `whole` is false again, so `readOn` is called
      // below.
      piece = Piece{};
      piece.reader.started = before.started;
      piece.reader.reached = before.reached;
      piece.reader.underWay = before.underWay;
      piece.reader.heldUp = before.heldUp;
    } else {
      // Added before `readOn`, which takes further lines straight into `whole`; emptied, as its
      // lines are now held there.
      addSummary(whole, piece.summary, linesBefore);
      piece.summary = {};
      piece.reader = carriedOn(before, piece.reader);
    }
    const bool read = piece.whole || readOn(i, readAgain, piece, whole, linesBefore);
    // Added even where the reading stopped, so that the counts cover the lines already taken.
    addLineCounts(counts, piece.counts, linesBefore);
    if (!read) {
      return false;
    }
    before = piece.reader;
    linesBefore += piece.reader.splitter.lineNumber;
  }
  return true;
}

}  // namespace analysis
