#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analysis/accumulation/stretches.h"
#include "analysis/accumulation/summary.h"
#include "analysis/accumulation/tiles.h"
#include "analysis/input/line_ref.h"
#include "analysis/input/report_line.h"
#include "tests/summary/fixture_logs.h"

// Logs read as the program reads them, for the tests of the layers from the accumulation up.
namespace fixture {

// Reads a log the way the program does: cut into pieces, each line parsed, the first report
// line of the input taken as its origin line.
struct ReadLog {
  analysis::Summary summary;
  analysis::Stretches stretches;  // of a minute, as the JSON has them
  analysis::Tiles tiles;
  std::vector<std::uint64_t> faultyLines;
  std::vector<analysis::LineFault> faults;
};

ReadLog readLog(const std::string& text, std::size_t pieceSize = 4096);

std::vector<std::uint64_t> lineNumbers(const std::vector<analysis::LineRef>& lines);

// Some passes of each pacing event, at known places in a steady log of `steadyWith`.
extern const std::vector<std::pair<std::size_t, Pass>> someOfEach;

// A probe's first line on a real machine: its intervals count from the counter's origin, so
// the flush interval less the vsync interval is the adjustment, give or take a microsecond.
std::string firstLine(std::int64_t adjustment, std::int64_t flush);

std::string steadyLines(std::size_t count, std::int64_t adjustment);

}  // namespace fixture
