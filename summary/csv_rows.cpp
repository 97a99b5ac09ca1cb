#include "summary/csv_rows.h"

#include <algorithm>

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

void addToRunTime(RunTime& time, const timing::PassFigures& figures, analysis::RunStart start) {
  time.reportLines = true;
  time.lastFlush = analysis::countsFromOrigin(start)
                       ? std::nullopt
                       : std::optional<std::int64_t>(figures.flushInterval);
  if (analysis::countsFromOrigin(start)) {
    time.runStarts = true;
    time.sinceStart = 0;
  } else if (start == analysis::RunStart::underWay) {
    time.runStarts = true;
    time.sinceStart = figures.flushInterval;
  } else if (time.runStarts) {
    time.sinceStart = analysis::saturatingAdd(time.sinceStart, figures.flushInterval);
  } else if (!time.overflowed) {
    time.overflowed = !analysis::checkedAdd(time.sum, figures.flushInterval, time.sum);
    time.least = std::min(time.least, time.sum);
    time.most = std::max(time.most, time.sum);
  }
}

bool runTimeAfter(const RunTime& time, std::int64_t before, std::int64_t& after) {
  if (time.runStarts) {
    after = time.sinceStart;
    return true;
  }
  // Added one interval at a time, the time is held at a limit only where a sum from `before`
  // passes it; where none does, the whole sum is what the steps give.
  std::int64_t bound = 0;
  return !time.overflowed && analysis::checkedAdd(before, time.least, bound) &&
         analysis::checkedAdd(before, time.most, bound) &&
         analysis::checkedAdd(before, time.sum, after);
}

}  // namespace csv
