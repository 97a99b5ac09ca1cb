#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/accumulation/line_counts.h"
#include "analysis/accumulation/summary.h"
#include "summary/csv_rows.h"

// A regular file read in pieces on threads of their own: each piece is summarised apart, and the
// pieces' summaries are then added up in the order of the file.
namespace pieces {

// The bytes of a file whose lines start in [begin, end), and how far they have been read.
struct Extent {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint64_t next = 0;  // where reading goes on
  bool skipping = false;   // to the first line that starts in the piece
  bool done = false;
  bool interrupted = false;
  int readError = 0;    // errno of a read that failed; the piece ends there
  bool shrank = false;  // the file ended before the extent did: it was cut short while read
  // With a CSV: how the run's time moves on over the piece, as it was read.
  csv::RunTime runTime;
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
// A piece counts values below this in arrays, a quarter of a MiB a figure; larger ones, such as a
// 30 Hz log's, one by one. Were its arrays as large as the whole's, a piece of values spread over
// a quarter of a second would hold 6 MiB before its budget could stop it.
inline constexpr std::int64_t pieceDenseValues = std::int64_t{1} << 15;

// The file from byte `start` to its end at `size`, cut into at most `threads` extents, none
// shorter than `smallestPiece` unless the whole is.
std::vector<Extent> cut(std::uint64_t start, std::uint64_t size, unsigned threads);

// How reading an input in pieces ended: whole, or at a read error (its errno), or because the
// file shrank while it was read, or else at an interrupt.
struct Outcome {
  bool whole = false;
  int readError = 0;
  bool shrank = false;
};

// Where the CSV of the report lines goes, and where its rows have come to.
struct CsvRows {
  csv::Rows& rows;
  csv::Position& position;
};

// Reads input `input`, open as the regular file `file`, in `extents`, on threads of their own,
// and adds what they hold to `summary` and `counts`. A file that grows meanwhile is read to where
// the extents end; one that shrinks below that, at any time until the reading ends, is a failure.
// With `csvRows`, the input's rows are then written from the pieces too, each on a thread of its
// own where it can be, in order.
Outcome read(int file, std::size_t input, std::vector<Extent> extents, analysis::Summary& summary,
             analysis::LineCounts& counts, const std::optional<CsvRows>& csvRows);

}  // namespace pieces
