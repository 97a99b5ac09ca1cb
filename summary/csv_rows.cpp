/*
 * Numbers report lines and turns them into CSV rows, or only measures them. Both ways move the
 * caller's position on first, so the first row is pass 1, and lines must come in order, once each.
 */
#include "summary/csv_rows.h"

#include "analysis/rendering/render.h"

namespace csv {
namespace {

void moveOn(Position& position, const timing::PassFigures& figures, analysis::RunStart start) {
  ++position.passes;
  position.runs += start == analysis::RunStart::no ? 0 : 1;
  position.runMicroseconds =
      analysis::timeInRun(start, position.runMicroseconds, figures.flushInterval);
}

}  // namespace

void appendRow(std::string& rows, Position& position, const timing::PassFigures& figures,
               analysis::RunStart start) {
  moveOn(position, figures, start);
  analysis::appendCsvRow(rows, position.passes, figures, position.runs, position.runMicroseconds);
}

void addRow(Rows& rows, Position& position, const timing::PassFigures& figures,
            analysis::RunStart start) {
  appendRow(rows.pending, position, figures, start);
  // Checked after appending, so a block ends on a whole row; what remains below the limit waits
  // for the caller's last writeOut.
  if (rows.pending.size() >= block) {
    writeOut(rows);
  }
}

std::uint64_t rowLength(Position& position, const timing::PassFigures& figures,
                        analysis::RunStart start) {
  moveOn(position, figures, start);
  return analysis::csvRowLength(position.passes, figures, position.runs, position.runMicroseconds);
}

void writeOut(Rows& rows) {
  rows.file->write(rows.pending);
  rows.pending.clear();
}

}  // namespace csv
