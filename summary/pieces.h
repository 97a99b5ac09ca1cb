#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "report_line.h"
#include "summary.h"

// A regular file read in pieces on threads of their own: each piece is summarised apart, and the
// pieces' summaries are then added up in the order of the file.
namespace pieces {

// The piece of a file whose lines start in [begin, end), and how far it has been read.
struct Piece {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  // Set before the piece is read: the input's start for the first piece, pieceReader() for the
  // others, or the state the pieces before left, for one read again. Afterwards, as it stands.
  analysis::RunReader reader;
  analysis::Summary summary;  // what a reading on a thread of its own found
  std::uint64_t next = 0;     // where reading goes on
  bool skipping = false;      // to the first line that starts in the piece
  bool done = false;
  std::uint64_t reportLines = 0;
  std::uint64_t runs = 0;
  std::uint64_t faults = 0;  // lines that are not report lines
  std::vector<std::pair<analysis::LineRef, analysis::LineFault>> firstFaults;  // `shownLines`
  bool interrupted = false;
  int readError = 0;  // errno of a read that failed; the piece ends there
};

// Files shorter than this are read whole on one thread: threads would save no time that shows.
inline constexpr std::uint64_t smallestPiece = std::uint64_t{8} << 20;
// Threads that read one file, at most.
inline constexpr unsigned mostThreads = 8;
// What a piece read on its own thread may hold, at most: a piece of an ordinary 60 Hz log holds
// about two thirds of it. A piece whose values are too varied for that stops there, and the rest of
// it is read into the whole input's summary, so that the threads add little to what the summary
// holds whatever the log.
inline constexpr std::size_t pieceBudget = std::size_t{1} << 20;

// The piece [begin, end), not yet read; the first piece of a file starts at a line's start.
Piece unread(std::uint64_t begin, std::uint64_t end, bool first);

// The file from byte `start` to its end at `size`, cut into at most `threads` pieces, none
// shorter than `smallestPiece` unless the whole is, and ready to be read.
std::vector<Piece> cut(std::uint64_t start, std::uint64_t size, unsigned threads);

// Reads on in one piece of the input `input`, open as `file`, adding its lines to `into` with
// their line numbers moved on by `lineOffset`; `firstFaults` keep the piece's own. Within the
// budget, it stops once `into` holds more than `pieceBudget`, to go on later where it stopped.
void summarise(int file, std::size_t input, Piece& piece, analysis::Summary& into,
               std::uint64_t lineOffset, bool withinBudget);

}  // namespace pieces
