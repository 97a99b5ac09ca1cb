#pragma once

#include <cstddef>
#include <cstdint>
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

// Rows are written out in blocks of about this many bytes: threads writing their parts of one
// file take its lock in the kernel once a block, and spin there while another holds it; larger
// blocks, one a thread, would hold more of the memory a reading may take.
inline constexpr std::size_t block = std::size_t{1} << 18;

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

}  // namespace csv
