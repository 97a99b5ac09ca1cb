#include "analysis/accumulation/line_counts.h"

#include "analysis/input/pieces.h"

namespace analysis {

void addLineCounts(LineCounts& counts, const LineCounts& later, std::uint64_t lineOffset) {
  // A note at the end of the lines before is followed by the first pass of these.
  if (counts.noteWaits && later.leadingFlush) {
    counts.firstNotes.back().nextFlush = later.leadingFlush;
  }
  if (counts.reportLines == 0 && counts.notes == 0) {
    counts.leadingFlush = later.leadingFlush;
  }
  counts.noteWaits = later.notes > 0 ? later.noteWaits : counts.noteWaits && later.reportLines == 0;
  counts.reportLines += later.reportLines;
  counts.runs += later.runs;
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

bool addPieces(std::vector<Piece>& pieces, Summary& whole, LineCounts& counts,
               const ReadOn& readOn) {
  RunReader before;
  std::uint64_t linesBefore = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Piece& piece = pieces[i];
    const bool readAgain = !guessHeld(piece.reader, before);
    if (readAgain) {
      piece = Piece{};
      piece.reader.started = before.started;
      piece.reader.reached = before.reached;
      piece.reader.underWay = before.underWay;
      piece.reader.heldUp = before.heldUp;
    } else {
      addSummary(whole, piece.summary, linesBefore);
      piece.summary = {};
      piece.reader = carriedOn(before, piece.reader);
    }
    const bool read = piece.whole || readOn(i, readAgain, piece, whole, linesBefore);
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
