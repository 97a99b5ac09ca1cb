#include "analysis/input/report_line.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "analysis/text/utf8.h"

namespace analysis {
namespace {

constexpr char adjustmentLabel[] = "Adjustment is: ";
constexpr char flushLabel[] = ", dwm flush interval: ";
constexpr char vblankLabel[] = ", vsync interval ";

// A label's length is known here, so that the compiler compares it in a few words rather than
// calling memcmp for every line.
template <std::size_t size>
inline bool skipText(const char*& at, const char* end, const char (&text)[size]) {
  constexpr std::size_t length = size - 1;
  if (static_cast<std::size_t>(end - at) < length || std::memcmp(at, text, length) != 0) {
    return false;
  }
  at += length;
  return true;
}

constexpr std::uint64_t powersOfTen[] = {1,      10,      100,      1000,     10000,
                                         100000, 1000000, 10000000, 100000000};

// A word of text with each digit as its value, 0 to 9, a byte each: the text's bytes less '0',
// bit by bit.
inline std::uint64_t digitValues(std::uint64_t word) { return word ^ 0x3030303030303030; }

// Of a word of `digitValues`, in the order a little-endian word holds the text: a byte that is
// not 0 for each byte that was not a digit. A byte was a digit where its high half is 0 and stays
// 0 with 6 added. A carry out of a byte comes only from one that was no digit, and goes only into
// bytes after it, which can then only look like no digit either.
inline std::uint64_t notDigitValues(std::uint64_t values) {
  return (values | (values + 0x0606060606060606)) & 0xF0F0F0F0F0F0F0F0;
}

// In a word of text: a byte that is not 0 for each byte that is not a digit.
inline std::uint64_t notDigitBytes(std::uint64_t word) { return notDigitValues(digitValues(word)); }

// How many bytes that were digits begin a word whose `notDigitValues` are `notDigits`, not 0.
inline std::size_t digitsFirst(std::uint64_t notDigits) {
  return static_cast<std::size_t>(std::countr_zero(notDigits)) / 8;
}

// The value of digits at the top of a word, one a byte and zeros below them, the lowest being
// the most significant: added up in pairs, fours and eights.
inline std::uint64_t valueOfTopDigits(std::uint64_t digits) {
  std::uint64_t value = (digits * 2561) >> 8;
  value = ((value & 0x00FF00FF00FF00FF) * 6553601) >> 16;
  return ((value & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
}

// The value of the `digits` digits (1 to 8) that begin `word`: moved to the top of the word.
inline std::uint64_t valueOfDigits(std::uint64_t word, std::size_t digits) {
  return valueOfTopDigits((word & 0x0F0F0F0F0F0F0F0F) << (8 * (8 - digits)));
}

// How many digits lead `word`, 0 to 8.
inline std::size_t leadingDigits(std::uint64_t word) {
  const std::uint64_t notDigits = notDigitBytes(word);
  return notDigits == 0 ? 8 : digitsFirst(notDigits);
}

// The digits that lead `word`: how many there are, with `size` moved on by them, as
// `size` * 10^digits + their value.
inline std::size_t addLeadingDigits(std::uint64_t word, std::uint64_t& size) {
  const std::size_t digits = leadingDigits(word);
  if (digits > 0) {
    size = size * powersOfTen[digits] + valueOfDigits(word, digits);
  }
  return digits;
}

// The eight bytes from `at` as a word, or where fewer are left before `end`, those left with
// zeros after them: taken from the eight that end there, which still lie within the line from
// `lineStart`, with the bytes before `at` shifted out.
inline std::uint64_t wordAt(const char* at, const char* end, const char* lineStart) {
  const auto left = static_cast<std::size_t>(end - at);
  std::uint64_t word = 0;
  if (left >= 8) {
    std::memcpy(&word, at, sizeof word);
  } else if (static_cast<std::size_t>(at - lineStart) >= 8 - left) {
    std::memcpy(&word, end - 8, sizeof word);
    word >>= 8 * (8 - left);
  } else {
    std::memcpy(&word, at, left);
  }
  return word;
}

// The digits from `at` on, eight at most, added up into `size` (modulo 2^64), and `at` moved past
// them; how many there were.
inline std::size_t addDigits(const char*& at, const char* end, const char* lineStart,
                             std::uint64_t& size) {
  if constexpr (std::endian::native != std::endian::little) {
    const char* first = at;
    for (; at < end && at - first < 8 && static_cast<unsigned char>(*at - '0') <= 9; ++at) {
      size = size * 10 + static_cast<unsigned char>(*at - '0');
    }
    return static_cast<std::size_t>(at - first);
  }
  const std::size_t digits = at < end ? addLeadingDigits(wordAt(at, end, lineStart), size) : 0;
  at += digits;
  return digits;
}

// The rest of a figure of eight digits or more, whose first digit is at `firstDigit`: the most a
// report line's figure has is 19.
LineFault readLongFigure(const char*& at, const char* end, const char* lineStart,
                         const char* firstDigit, bool negative, std::uint64_t size,
                         std::int64_t& figure) {
  while (addDigits(at, end, lineStart, size) == 8) {
  }
  if (*firstDigit == '0') {
    return LineFault::notReportLine;
  }
  // Up to 18 digits always fit.
  if (at - firstDigit <= 18) {
    figure = negative ? -static_cast<std::int64_t>(size) : static_cast<std::int64_t>(size);
    return LineFault::none;
  }
  // Longer figures are read again the careful way, built up negative, where the most negative
  // value fits too.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (const char* digit = firstDigit; digit < at; ++digit) {
    const int digitValue = *digit - '0';
    if (value < (lowest + digitValue) / 10) {
      return LineFault::outOfRange;
    }
    value = value * 10 - digitValue;
  }
  if (!negative) {
    // 2^63 has no positive counterpart.
    if (value == lowest) {
      return LineFault::outOfRange;
    }
    value = -value;
  }
  figure = value;
  return LineFault::none;
}

// Reads one figure at `at`, as "%lld" prints it, and moves `at` past it: false where it is not
// one, and `outOfRange` set where it has the shape of one but does not fit in 64 bits. Its
// shape is kept short, so that it is read inline, and the rare long figure apart.
inline bool readFigure(const char*& at, const char* end, const char* lineStart,
                       std::int64_t& figure, bool& outOfRange) {
  const bool negative = at < end && *at == '-';
  at += negative ? 1 : 0;
  const char* firstDigit = at;
  std::uint64_t size = 0;
  const std::size_t digits = addDigits(at, end, lineStart, size);
  if (digits == 8) {
    const LineFault fault = readLongFigure(at, end, lineStart, firstDigit, negative, size, figure);
    outOfRange = outOfRange || fault == LineFault::outOfRange;
    return fault != LineFault::notReportLine;
  }
  if (digits == 0 || (*firstDigit == '0' && (digits > 1 || negative))) {
    return false;
  }
  figure = negative ? -static_cast<std::int64_t>(size) : static_cast<std::int64_t>(size);
  return true;
}

// The eight bytes at `at` as a word.
inline std::uint64_t wordOf(const char* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// Moves `at` past `text`, which must be there; `at` has room for it.
template <std::size_t size>
inline bool skipRoomyText(const char*& at, const char (&text)[size]) {
  constexpr std::size_t length = size - 1;
  if (std::memcmp(at, text, length) != 0) {
    return false;
  }
  at += length;
  return true;
}

// Moves `at` past the sign of a figure, where it has one: whether it had.
inline bool skipSign(const char*& at) {
  const bool negative = *at == '-';
  at += negative ? 1 : 0;
  return negative;
}

// How many digits a figure of fewer than eight digits has, as "%lld" prints it, whose digits
// start the word of `digitValues` `values`, after a sign where `negative`; 0 where there is no
// such figure.
inline std::size_t quickFigureDigits(std::uint64_t values, bool negative) {
  const std::uint64_t notDigits = notDigitValues(values);
  // A first digit of 1 to 9, or a 0 alone with no sign; and no more than seven digits.
  const std::uint64_t first = values & 0xFF;
  if ((first - 1 >= 9 && (first != 0 || negative || (notDigits & 0xFF00) == 0)) || notDigits == 0) {
    return 0;
  }
  return digitsFirst(notDigits);
}

// Reads a figure of fewer than eight digits at `at` as "%lld" prints it, read as one word, and
// moves `at` past it; false where there is no such figure. `at` has room for a sign and a word.
inline bool readQuickFigure(const char*& at, std::int64_t& figure) {
  const bool negative = skipSign(at);
  const std::uint64_t values = digitValues(wordOf(at));
  const std::size_t digits = quickFigureDigits(values, negative);
  if (digits == 0) {
    return false;
  }
  const auto value = static_cast<std::int64_t>(valueOfTopDigits(values << (8 * (8 - digits))));
  figure = negative ? -value : value;
  at += digits;
  return true;
}

// Moves `at` past a figure as readQuickFigure reads it, without its value.
inline bool skipQuickFigure(const char*& at) {
  const bool negative = skipSign(at);
  const std::size_t digits = quickFigureDigits(digitValues(wordOf(at)), negative);
  at += digits;
  return digits != 0;
}

// The length of the line at `line` whose last figure ends at `at`: to its "\n", right there or
// after a "\r"; 0 where the line does not end there.
inline std::size_t quickLineLength(const char* line, const char* at) {
  const std::size_t length = static_cast<std::size_t>(at - line) + (*at == '\r' ? 1 : 0);
  return line[length] == '\n' ? length : 0;
}

}  // namespace

std::size_t readLineQuickly(const char* line, timing::PassFigures& figures) {
  if constexpr (std::endian::native != std::endian::little) {
    return 0;
  }
  // The longest line taken here reads no further than `quickLineRoom` bytes: a label, a sign and
  // a word of digits for each figure, and its line end.
  const char* at = line;
  if (!skipRoomyText(at, adjustmentLabel) || !readQuickFigure(at, figures.adjustment) ||
      !skipRoomyText(at, flushLabel) || !readQuickFigure(at, figures.flushInterval) ||
      !skipRoomyText(at, vblankLabel) || !readQuickFigure(at, figures.vblankInterval)) {
    return 0;
  }
  return quickLineLength(line, at);
}

std::size_t readFlushQuickly(const char* line, std::int64_t& flushInterval) {
  if constexpr (std::endian::native != std::endian::little) {
    return 0;
  }
  const char* at = line;
  if (!skipRoomyText(at, adjustmentLabel) || !skipQuickFigure(at) ||
      !skipRoomyText(at, flushLabel) || !readQuickFigure(at, flushInterval) ||
      !skipRoomyText(at, vblankLabel) || !skipQuickFigure(at)) {
    return 0;
  }
  return quickLineLength(line, at);
}

ParsedLine parseReportLine(std::string_view line) {
  const char* const lineStart = line.data();
  const char* at = lineStart;
  const char* end = lineStart + line.size();
  if (at != end && end[-1] == '\r') {
    --end;
  }
  ParsedLine parsed;
  timing::PassFigures& figures = parsed.figures;
  bool outOfRange = false;
  const bool shaped = skipText(at, end, adjustmentLabel) &&
                      readFigure(at, end, lineStart, figures.adjustment, outOfRange) &&
                      skipText(at, end, flushLabel) &&
                      readFigure(at, end, lineStart, figures.flushInterval, outOfRange) &&
                      skipText(at, end, vblankLabel) &&
                      readFigure(at, end, lineStart, figures.vblankInterval, outOfRange) &&
                      at == end;
  // One object returned on every path, so that it is built where the caller wants it.
  if (!shaped || outOfRange) {
    parsed.figures = {};
    const std::string_view text(lineStart, static_cast<std::size_t>(end - lineStart));
    parsed.fault = shaped                                   ? LineFault::outOfRange
                   : text.rfind(timing::notePrefix, 0) == 0 ? LineFault::note
                                                            : LineFault::notReportLine;
  }
  return parsed;
}

namespace {

constexpr std::int64_t restartedRunUs = std::int64_t{10} * 60 * 1000000;

}  // namespace

std::optional<std::int64_t> reportBlockedFor(std::string_view note) {
  if (!note.empty() && note.back() == '\r') {
    note.remove_suffix(1);
  }
  constexpr std::string_view prefix = timing::notePrefix;
  constexpr std::string_view start = timing::blockedWriteNote;
  constexpr std::string_view end = timing::blockedWriteNoteEnd;
  if (!note.starts_with(prefix) || !note.substr(prefix.size()).starts_with(start) ||
      !note.ends_with(end) || note.size() < prefix.size() + start.size() + end.size()) {
    return std::nullopt;
  }
  const std::string_view digits = note.substr(
      prefix.size() + start.size(), note.size() - prefix.size() - start.size() - end.size());
  // Digits as the probe prints a count: no sign, no leading zero, and within 64 bits as us.
  std::int64_t milliseconds = 0;
  const auto [last, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), milliseconds);
  if (digits.empty() || error != std::errc{} || last != digits.data() + digits.size() ||
      digits.front() == '-' || (digits.size() > 1 && digits.front() == '0') ||
      milliseconds > highestInt64 / 1000) {
    return std::nullopt;
  }
  return milliseconds * 1000;
}

std::uint64_t discardedFramesIn(std::string_view note) {
  note.remove_prefix(std::min(note.size(), sizeof timing::notePrefix - 1));
  if (!note.starts_with(timing::discardedFramesNote)) {
    return 0;
  }
  note.remove_prefix(sizeof timing::discardedFramesNote - 1);
  std::uint64_t frames = 0;
  const auto [end, error] = std::from_chars(note.data(), note.data() + note.size(), frames);
  return error == std::errc{} && end != note.data() + note.size() && *end == ' ' ? frames : 0;
}

std::optional<Statement> statementIn(std::string_view note) {
  if (!note.empty() && note.back() == '\r') {
    note.remove_suffix(1);
  }
  if (!note.starts_with(timing::notePrefix)) {
    return std::nullopt;
  }
  note.remove_prefix(sizeof timing::notePrefix - 1);
  Statement statement;
  statement.change = note.starts_with(timing::statementChangedNote);
  if (!statement.change && !note.starts_with(timing::startNote)) {
    return std::nullopt;
  }
  if (note.find(timing::noStatedRefresh) != std::string_view::npos) {
    return statement;
  }
  const std::size_t at = note.find(timing::statedRefreshText);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  // Whole nanoseconds, as "16666.667 us".
  note.remove_prefix(at + sizeof timing::statedRefreshText - 1);
  std::uint64_t microseconds = 0;
  std::uint64_t nanoseconds = 0;
  const char* const end = note.data() + note.size();
  const auto whole = std::from_chars(note.data(), end, microseconds);
  if (whole.ec != std::errc{} || end - whole.ptr < 4 || *whole.ptr != '.') {
    return std::nullopt;
  }
  const auto fraction = std::from_chars(whole.ptr + 1, whole.ptr + 4, nanoseconds);
  if (fraction.ec != std::errc{} || fraction.ptr != whole.ptr + 4 ||
      !std::string_view(fraction.ptr, static_cast<std::size_t>(end - fraction.ptr))
           .starts_with(timing::statedRefreshUnit) ||
      microseconds > highestInt64 / 1000) {
    return std::nullopt;
  }
  statement.periodNs = microseconds * 1000 + nanoseconds;
  return statement;
}

std::string noteText(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  line = line.substr(0, longestNote);
  line.remove_prefix(std::min(line.size(), sizeof timing::notePrefix - 1));
  return printableText(line);
}

bool looksLikeRunStart(const timing::PassFigures& figures) {
  // Only a line that passes the check modulo 2^64 is checked exactly, where no difference may
  // leave 64 bits.
  if (!mayLookLikeRunStart(figures)) {
    return false;
  }
  std::int64_t sinceBlank = 0;
  std::int64_t off = 0;
  return checkedSubtract(figures.flushInterval, figures.vblankInterval, sinceBlank) &&
         checkedSubtract(sinceBlank, figures.adjustment, off) && off >= -1 && off <= 1;
}

bool startsRunOnTheSameBoot(std::int64_t reached, const timing::PassFigures& figures) {
  return figures.flushInterval >= reached;
}

bool startsAfterRestart(const timing::PassFigures& figures) {
  return figures.flushInterval >= restartedRunUs;
}

void guessTakenAsOrdinary(RunReader& reader, const timing::PassFigures& figures) {
  RunGuess& guess = reader.guess;
  // It starts a run where flushInterval >= (how far the run had come before the piece) + the
  // piece's sum so far.
  std::int64_t margin = 0;
  if (checkedSubtract(figures.flushInterval, reader.reached, margin)) {
    guess.takenUpTo = std::max(guess.takenUpTo.value_or(margin), margin);
  } else {
    guess.overflowed = true;
  }
}

void placeAnyInRun(RunReader& reader, RunLine& line) {
  if (line.parsed.fault != LineFault::none) {
    if (line.parsed.fault == LineFault::note) {
      if (const std::optional<std::int64_t> wait = reportBlockedFor(line.text)) {
        reader.heldUp = wait;
      }
    }
    return;
  }
  const timing::PassFigures& figures = line.parsed.figures;
  reader.guess.reportLines = true;
  const bool fromOrigin = looksLikeRunStart(figures);
  if (!reader.started) {
    line.start = fromOrigin ? RunStart::input : RunStart::underWay;
    reader.underWay = !fromOrigin;
  }
  const bool couldStartRun = reader.started && fromOrigin;
  if (couldStartRun &&
      (startsAfterRestart(figures) ||
       (!reader.guessing && !reader.underWay && startsRunOnTheSameBoot(reader.reached, figures)))) {
    line.start = RunStart::appended;
    reader.underWay = false;
  }
  if (reader.heldUp) {
    if (!countsFromOrigin(line.start)) {
      line.heldUp = reader.heldUp;
    }
    reader.heldUp.reset();
  }
  if (countsFromOrigin(line.start)) {
    reader.reached = figures.flushInterval;
    reader.guessing = false;
  } else if (reader.guessing) {
    guessOn(reader, figures, couldStartRun);
  } else {
    reader.reached = saturatingAdd(reader.reached, figures.flushInterval);
  }
  reader.started = true;
}

const char* describeFault(LineFault fault) {
  switch (fault) {
    case LineFault::none:
      return "a report line";
    case LineFault::notReportLine:
      return "not a report line";
    case LineFault::outOfRange:
      return "a figure is outside signed 64 bits";
    case LineFault::partial:
      return "partial last line (no line end)";
    case LineFault::note:
      return "a note of the probe's";
  }
  return "not a report line";
}

}  // namespace analysis
