#include <charconv>
#include <cstddef>
#include <cstdint>

#include "analysis/rendering/format.h"
#include "analysis/rendering/render.h"

namespace analysis {
namespace {

// The longest row: six numbers of at most 20 digits, a sign each, five commas, the point of the
// seconds and the line end.
constexpr std::size_t rowCapacity = 6 * 21 + 5 + 1 + 1;

// `value` in digits at `at`, and where they end: a row is written in plain digits, once per
// report line, so it is put together by hand rather than through a format.
template <typename Integer>
char* put(char* at, Integer value) {
  return std::to_chars(at, at + 21, value).ptr;
}

// The row in `row`, and its length.
std::size_t formatRow(char (&row)[rowCapacity], std::uint64_t pass,
                      const timing::PassFigures& figures, std::uint64_t run,
                      std::int64_t runMicroseconds) {
  char* at = row;
  at = put(at, pass);
  *at++ = ',';
  at = put(at, figures.adjustment);
  *at++ = ',';
  at = put(at, figures.flushInterval);
  *at++ = ',';
  at = put(at, figures.vblankInterval);
  *at++ = ',';
  at = put(at, run);
  *at++ = ',';
  // Seconds written exactly, as whole microseconds are: the whole seconds, then six digits.
  const std::uint64_t size = runMicroseconds < 0 ? 0 - static_cast<std::uint64_t>(runMicroseconds)
                                                 : static_cast<std::uint64_t>(runMicroseconds);
  if (runMicroseconds < 0) {
    *at++ = '-';
  }
  at = put(at, size / 1000000);
  *at++ = '.';
  std::uint64_t fraction = size % 1000000;
  for (std::size_t digit = 6; digit-- > 0; fraction /= 10) {
    at[digit] = static_cast<char>('0' + fraction % 10);
  }
  at += 6;
  *at++ = '\n';
  return static_cast<std::size_t>(at - row);
}

}  // namespace

void appendCsvRow(std::string& text, std::uint64_t pass, const timing::PassFigures& figures,
                  std::uint64_t run, std::int64_t runMicroseconds) {
  char row[rowCapacity];
  text.append(row, formatRow(row, pass, figures, run, runMicroseconds));
}

std::size_t csvRowLength(std::uint64_t pass, const timing::PassFigures& figures, std::uint64_t run,
                         std::int64_t runMicroseconds) {
  char row[rowCapacity];
  return formatRow(row, pass, figures, run, runMicroseconds);
}

}  // namespace analysis

namespace analysis {

std::string renderStretchesCsv(const Report& report) {
  std::string csv(stretchesCsvHeader);
  const auto orEmpty = [](const auto& value) {
    return value ? fmt::to_string(*value) : std::string();
  };
  for (const StretchFigures& stretch : report.findings.stretches) {
    append(csv, "{},{},{},{},{},{},{},{},{},{},{},{}\n", stretch.run, stretch.startSeconds,
           stretch.lengthSeconds > 0 ? fmt::to_string(stretch.lengthSeconds) : std::string(),
           stretch.firstLine.line, stretch.passes, orEmpty(stretch.fps),
           orEmpty(stretch.low1Percent), orEmpty(stretch.p99Flush), orEmpty(stretch.jitter),
           orEmpty(stretch.late), orEmpty(stretch.skipped), stretch.repeated);
  }
  return csv;
}

}  // namespace analysis
