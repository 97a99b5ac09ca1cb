#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "timing/timing.h"

// Reading the probe's output back, for the tests that run the real program.
namespace report {

using Figures = timing::PassFigures;

// The figures of one line (without its newline) if it matches the report format exactly.
std::optional<Figures> parseLine(const std::string& line);

struct Split {
  std::vector<std::string> lines;  // each without its newline
  bool endsWithNewline = true;     // false where text follows the last newline
};

// Splits `text` at every `newline`, which must be the only line ending in it.
Split splitLines(const std::string& text, const std::string& newline);

// The report lines of a run's output, read up to the first line that is not one.
struct Report {
  std::vector<Figures> passes;
  std::optional<std::string> badLine;  // the first line that does not match, if any
  bool endsWithNewline = true;
};
Report parseReport(const std::string& text, const std::string& newline);

// How many 60 Hz frames `interval` microseconds is, or -1 where it is not a whole number of
// them. One frame is 16666.7 us; a counter's grid rounds each to 16666 or 16667.
std::int64_t wholeFrames(std::int64_t interval);

std::string readFile(const std::string& path);

// The value in the middle of `values` once sorted.
std::int64_t median(std::vector<std::int64_t> values);

}  // namespace report
