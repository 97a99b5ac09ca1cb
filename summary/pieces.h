#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/accumulation/line_counts.h"
#include "analysis/accumulation/sink.h"
#include "analysis/accumulation/summary.h"
#include "analysis/input/decoding.h"
#include "analysis/input/pieces.h"
#include "summary/csv_rows.h"
#include "summary/spool.h"

// A regular file read in pieces on threads of their own: each piece is summarised apart, and the
// pieces' summaries are then added up in the order of the file.
namespace pieces {

// The bytes of a file whose lines start in [begin, end), and how far they have been read. Each
// on a cache line of its own, as `analysis::Piece` is: locating a piece moves its run time on
// with every line, on a thread of its own.
struct alignas(64) Extent {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t next = 0;                                  // where reading goes on
  analysis::Encoding encoding = analysis::Encoding::utf8;  // of the bytes from `begin` on
  bool skipping = false;  // to the first line that starts in the piece
  bool done = false;
  bool interrupted = false;
  int readError = 0;    // errno of a read that failed; the piece ends there
  bool shrank = false;  // the file ended before the extent did: it was cut short while read
  // How the run's time moves on over the piece, as it was read, where that was asked for.
  analysis::RunTime runTime;
};

// Files shorter than this are read whole on one thread: threads would save no time that shows.
inline constexpr std::uint64_t smallestPiece = std::uint64_t{8} << 20;
// Threads that read one file, at most. Its lines are placed in their runs, so each piece holds,
// besides its summary, its own stretches, the noise's tiles and the passes kept for episodes,
// each up to the whole's budget, so that the pieces add up to what one reading gives. Their
// stretches together hold up to this many times their budget, each piece's up to the budget
// itself, at which they bin as one reading's would. Six pieces, each held to a smaller share,
// stopped at it in an ordinary long log, whose rest was then read on one thread, and took the
// all-different log past 32 MiB.
inline constexpr unsigned mostThreads = 4;
// Threads that find where the pieces start, at most: each holds no more than a reader, so they
// may be more than the pieces, each piece located in parts of its own. Locating is
// half of what reading a placed piece takes, and it holds up every piece until it ends.
inline constexpr unsigned mostLocatingThreads = 12;
// A piece is located in parts no shorter than this.
inline constexpr std::uint64_t smallestLocatedPart = std::uint64_t{1} << 20;
// What a piece read on its own thread may hold, at most: a piece of an ordinary 60 Hz log holds
// about two thirds of it. A piece whose values are too varied for that stops there, and the rest of
// it is read into the whole input's summary, so that the threads add little to what the summary
// holds whatever the log.
inline constexpr std::size_t pieceBudget = std::size_t{1} << 20;
// A piece counts values below this in arrays, a quarter of a MiB a figure; larger ones, such as a
// 30 Hz log's, one by one. Were its arrays as large as the whole's, a piece of values spread over
// a quarter of a second would hold 6 MiB before its budget could stop it.
inline constexpr std::int64_t pieceDenseValues = std::int64_t{1} << 15;

// The file from byte `start` to its end at `size`, in `encoding` from there on, cut into at most
// `threads` extents at code units' starts, none shorter than `smallestPiece` unless the whole is.
std::vector<Extent> cut(std::uint64_t start, std::uint64_t size, unsigned threads,
                        analysis::Encoding encoding = analysis::Encoding::utf8);

// How reading an input in pieces ended: whole, or at a read error (its errno), or because the
// file shrank while it was read, or else at an interrupt.
struct Outcome {
  bool whole = false;
  int readError = 0;
  bool shrank = false;
};

// Where the lines of an input read in pieces go, each line in its place in its run: the run's
// sink, the input's counts, its page's spool where the page is kept, and the CSV where it is
// written (only where every line is taken, so that each row's place is known beforehand).
struct Placing {
  analysis::Sink& sink;
  analysis::LineCounts& counts;
  const analysis::Taking& taking;
  spool::Spool* spool = nullptr;
  csv::Rows* csv = nullptr;
  csv::Position* csvPosition = nullptr;
};

// How reading an input in pieces, each line in its place, ended: as `Outcome` tells, and where the
// place of a piece's lines in their run could not be told (a run time past 64 bits), not at all:
// the input is then to be read line by line.
struct PlacedOutcome {
  Outcome outcome;
  bool unplaced = false;
};

// Reads input `input`, open as the regular file `file`, in `extents`, on threads of their own:
// first to find where each piece starts in its run, then again, each piece into a sink of its own
// from there; adds the pieces' sinks to `placing.sink` in order, and then writes the CSV's rows,
// each located part's at its place. Where the data taken reaches the stop in a piece, that piece
// is read again into the run's sink, to the stop, and the pieces after it are not taken. A file
// that grows meanwhile is read to where the extents end; one that shrinks below that, at any time
// until the reading ends, is a failure.
PlacedOutcome readPlaced(int file, std::size_t input, std::vector<Extent> extents,
                         const Placing& placing);

}  // namespace pieces
