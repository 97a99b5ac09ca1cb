/*
 * Turns captured output into figures by cutting the text into lines and parsing each until one is
 * rejected, and supplies the file reading, frame counting and median that go with it.
 */
#include "tests/support/report_lines.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "analysis/input/report_line.h"

namespace report {

std::optional<Figures> parseLine(const std::string& line) {
  // A final "\r" would be taken as a CRLF ending; here the caller has cut the ending off.
  const analysis::ParsedLine parsed = analysis::parseReportLine(line);
  if (parsed.fault != analysis::LineFault::none || (!line.empty() && line.back() == '\r')) {
    return std::nullopt;
  }
  return parsed.figures;
}

// "a\nb" gives two lines and `endsWithNewline` false; empty text gives no lines and leaves it
// true. `newline` must not be empty, or `start` would never advance.
Split splitLines(const std::string& text, const std::string& newline) {
  Split split;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(newline, start);
    if (end == std::string::npos) {
      split.lines.push_back(text.substr(start));
      split.endsWithNewline = false;
      break;
    }
    split.lines.push_back(text.substr(start, end - start));
    start = end + newline.size();
  }
  return split;
}

Report parseReport(const std::string& text, const std::string& newline) {
  const Split split = splitLines(text, newline);
  Report report;
  report.endsWithNewline = split.endsWithNewline;
  for (const std::string& line : split.lines) {
    const auto figures = parseLine(line);
    if (!figures.has_value()) {
      report.badLine = line;
      break;
    }
    report.passes.push_back(*figures);
  }
  return report;
}

// Rounds to the nearest frame count, then checks the interval against it: 50000 gives 3, as it
// lies within 49998 to 50001, while 16670 rounds to 1 but exceeds 16667, giving -1. Negative
// intervals also give -1.
std::int64_t wholeFrames(std::int64_t interval) {
  const std::int64_t frames = (interval * 60 + 500000) / 1000000;
  return interval >= frames * 16666 && interval <= frames * 16667 ? frames : -1;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// `values` must not be empty. An even count yields the upper middle: 3 for 1, 2, 3, 4.
std::int64_t median(std::vector<std::int64_t> values) {
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

}  // namespace report
