#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "analysis/input/report_line.h"
#include "summary/outputs.h"
#include "timing/timing.h"

// The CSV of the report lines as they are read: each row numbers its pass and its run across all
// inputs, and says how far its run has come.
namespace csv {

// Where the rows have come to.
struct Position {
  std::uint64_t passes = 0;
  std::uint64_t runs = 0;
  std::int64_t runMicroseconds = 0;  // how far the current run has come
};

// Rows on their way to a file, written out in blocks.
struct Rows {
  outputs::File* file = nullptr;
  std::string pending;
};

// Rows are written out in blocks of about this many bytes.
inline constexpr std::size_t block = std::size_t{1} << 16;

// Adds the row of a report line at `position`, which it moves on.
void addRow(Rows& rows, Position& position, const timing::PassFigures& figures,
            analysis::RunStart start);
// The same, appended to `rows`.
void appendRow(std::string& rows, Position& position, const timing::PassFigures& figures,
               analysis::RunStart start);

// Writes out what is pending.
void writeOut(Rows& rows);

// How many bytes the row of a report line at `position` takes, which it moves on as addRow does.
std::uint64_t rowLength(Position& position, const timing::PassFigures& figures,
                        analysis::RunStart start);

// How a stretch of report lines moves the run's time on, found without knowing where the run
// stood before it: what a piece of a file read apart gives the rows of the pieces after it.
struct RunTime {
  bool runStarts = false;       // a run starts in the stretch
  std::int64_t sinceStart = 0;  // then how far the last one has come at its end
  // Before a run starts: the flush intervals added up, and the least and greatest the sum was
  // on the way, 0 included; where a sum left 64 bits, it cannot be told.
  std::int64_t sum = 0;
  std::int64_t least = 0;
  std::int64_t most = 0;
  bool overflowed = false;
  // The flush interval of the last report line, where the run goes on from it, as a summary's
  // `lastFlush`; and whether there was a report line.
  std::optional<std::int64_t> lastFlush;
  bool reportLines = false;
};

void addToRunTime(RunTime& time, const timing::PassFigures& figures, analysis::RunStart start);

// Where the run's time stands after a stretch that `time` describes, from `before`; false where
// the stretch's sums, from there, would have been held at the 64-bit limits on the way.
bool runTimeAfter(const RunTime& time, std::int64_t before, std::int64_t& after);

}  // namespace csv
