#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "analysis/rendering/format.h"
#include "analysis/rendering/render.h"

namespace analysis {
namespace {

// A row is written once per report line, millions of times for a long log, and its length is
// found once more before, so it is put together by hand: each number's digits counted first and
// then written two at a time from its end, rather than through a format.

// The two digits of each number below 100, side by side.
constexpr auto digitPairs = [] {
  std::array<char, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<char>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return pairs;
}();

// The powers of ten that fit in 64 bits.
constexpr auto powersOfTen = [] {
  std::array<std::uint64_t, 20> powers{};
  powers[0] = 1;
  for (std::size_t i = 1; i < powers.size(); ++i) {
    powers[i] = powers[i - 1] * 10;
  }
  return powers;
}();

// How many digits `value` takes, at least one: from its bits, 1233 / 4096 being just over
// log10(2), then told apart at the power of ten that bits cannot.
std::size_t digitsOf(std::uint64_t value) {
  const std::uint64_t atLeastOne = value | 1;
  const std::size_t belowDigits = static_cast<std::size_t>(std::bit_width(atLeastOne)) * 1233 >> 12;
  return belowDigits + (atLeastOne >= powersOfTen[belowDigits] ? 1 : 0);
}

// The magnitude of a signed value, which its most negative one has too.
std::uint64_t magnitudeOf(std::int64_t value) {
  return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

// What a row takes, either put into a buffer (`RowWriter`) or only counted (`RowCounter`), by
// the one layout of `lay`.
class RowWriter {
 public:
  explicit RowWriter(char* at) : at_(at) {}
  // `value` in `digits` digits, zeros leading where it has fewer.
  void digits(std::uint64_t value, std::size_t digits) {
    char* const start = at_;
    at_ += digits;
    char* at = at_;
    for (; at - start >= 2; value /= 100) {
      at -= 2;
      std::memcpy(at, &digitPairs[2 * (value % 100)], 2);
    }
    if (at != start) {
      *start = static_cast<char>('0' + value % 10);
    }
  }
  void mark(char c) { *at_++ = c; }
  char* end() const { return at_; }

 private:
  char* at_;
};

class RowCounter {
 public:
  void digits(std::uint64_t, std::size_t digits) { length_ += digits; }
  void mark(char) { ++length_; }
  std::size_t length() const { return length_; }

 private:
  std::size_t length_ = 0;
};

template <typename Row>
void number(Row& row, std::uint64_t value) {
  row.digits(value, digitsOf(value));
}

template <typename Row>
void number(Row& row, std::int64_t value) {
  if (value < 0) {
    row.mark('-');
  }
  number(row, magnitudeOf(value));
}

template <typename Row>
void lay(Row& row, std::uint64_t pass, const timing::PassFigures& figures, std::uint64_t run,
         std::int64_t runMicroseconds) {
  number(row, pass);
  row.mark(',');
  number(row, figures.adjustment);
  row.mark(',');
  number(row, figures.flushInterval);
  row.mark(',');
  number(row, figures.vblankInterval);
  row.mark(',');
  number(row, run);
  row.mark(',');
  // Seconds written exactly, as whole microseconds are: the whole seconds, then six digits.
  if (runMicroseconds < 0) {
    row.mark('-');
  }
  const std::uint64_t microseconds = magnitudeOf(runMicroseconds);
  number(row, microseconds / 1000000);
  row.mark('.');
  row.digits(microseconds % 1000000, 6);
  row.mark('\n');
}

}  // namespace

void appendCsvRow(std::string& text, std::uint64_t pass, const timing::PassFigures& figures,
                  std::uint64_t run, std::int64_t runMicroseconds) {
  char row[longestCsvRow];
  RowWriter writer(row);
  lay(writer, pass, figures, run, runMicroseconds);
  text.append(row, writer.end());
}

std::size_t csvRowLength(std::uint64_t pass, const timing::PassFigures& figures, std::uint64_t run,
                         std::int64_t runMicroseconds) {
  RowCounter counter;
  lay(counter, pass, figures, run, runMicroseconds);
  return counter.length();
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
