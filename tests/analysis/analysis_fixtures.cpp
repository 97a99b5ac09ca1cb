/*
 * Turns log text into accumulated results for tests, and builds log text to feed in. Reading goes
 * piece by piece through one reader, whose callback passes each well-formed line to the summary,
 * the stretches and the tiles in turn. These share a running time of the current run, so lines
 * must arrive in log order.
 */
#include "tests/analysis/analysis_fixtures.h"

#include <string_view>

namespace fixture {

using analysis::LineFault;

// `pieceSize` must be above zero, or the loop over a non-empty text never advances.
ReadLog readLog(const std::string& text, std::size_t pieceSize) {
  ReadLog read;
  read.stretches.kept = true;
  read.tiles.kept = true;
  std::int64_t runMicroseconds = 0;
  analysis::RunReader reader;
  const auto take = [&](const analysis::RunLine& line) {
    // A probe's note carries a fault too, so it is listed here and leaves the run's time
    // untouched.
    if (line.parsed.fault != LineFault::none) {
      read.faultyLines.push_back(line.lineNumber);
      read.faults.push_back(line.parsed.fault);
      return;
    }
    // Taken before `runMicroseconds` moves on, since the stretches and tiles need the time as it
    // stood before this line.
    const std::int64_t runBefore = line.start == analysis::RunStart::underWay ? 0 : runMicroseconds;
    runMicroseconds =
        analysis::timeInRun(line.start, runMicroseconds, line.parsed.figures.flushInterval);
    analysis::addPass(read.summary, line.parsed.figures, {0, line.lineNumber}, line.start,
                      line.heldUp);
    analysis::addToStretches(read.stretches, line.parsed.figures, {0, line.lineNumber}, line.start,
                             runBefore, false, line.heldUp);
    analysis::addToTiles(read.tiles, line.parsed.figures, line.start, runBefore, false,
                         line.heldUp.has_value());
  };
  for (std::size_t at = 0; at < text.size(); at += pieceSize) {
    analysis::readPiece(reader, std::string_view(text).substr(at, pieceSize), take);
  }
  // The reader may still hold a last line without a line end, so `take` must outlive the loop.
  analysis::finishRun(reader, take);
  return read;
}

std::vector<std::uint64_t> lineNumbers(const std::vector<analysis::LineRef>& lines) {
  std::vector<std::uint64_t> numbers;
  for (const analysis::LineRef& where : lines) {
    numbers.push_back(where.line);
  }
  return numbers;
}

// Places stand ten apart, so no two events touch.
const std::vector<std::pair<std::size_t, Pass>> someOfEach = {
    {8, Pass::repeated}, {18, Pass::repeated}, {28, Pass::repeated},   {38, Pass::skipOne},
    {48, Pass::skipTwo}, {58, Pass::late},     {68, Pass::almostLate}, {78, Pass::late},
    {88, Pass::late},    {98, Pass::late},     {108, Pass::late},      {118, Pass::late}};

// For 5 and 1000000 the vsync interval is 999994, so the difference is 6, one above the
// adjustment.
std::string firstLine(std::int64_t adjustment, std::int64_t flush) {
  return "Adjustment is: " + std::to_string(adjustment) +
         ", dwm flush interval: " + std::to_string(flush) + ", vsync interval " +
         std::to_string(flush - adjustment - 1) + "\n";
}

// Each line ends in a newline, so results can be joined; a count of zero gives an empty text.
std::string steadyLines(std::size_t count, std::int64_t adjustment) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += "Adjustment is: " + std::to_string(adjustment) +
            ", dwm flush interval: 16667, vsync interval 16667\n";
  }
  return text;
}

}  // namespace fixture
