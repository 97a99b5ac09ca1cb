#include "analysis/input/report_line.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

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

// In a word of text, in the order a little-endian word holds it: a byte that is not 0 for each
// byte that is not a digit. A byte is a digit where its high half is 3 and stays 3 with 6 added:
// 0x30 to 0x39. A carry out of a byte comes only from one that is no digit, and goes only into
// bytes after it, which can then only look like no digit either.
inline std::uint64_t notDigitBytes(std::uint64_t word) {
  constexpr std::uint64_t highHalves = 0xF0F0F0F0F0F0F0F0;
  constexpr std::uint64_t threes = 0x3030303030303030;
  return ((word & highHalves) ^ threes) | (((word + 0x0606060606060606) & highHalves) ^ threes);
}

// The value of the `digits` digits (1 to 8) that begin `word`: moved to the top of the word,
// zeros before them, then added up in pairs, fours and eights, the first byte being the most
// significant digit.
inline std::uint64_t valueOfDigits(std::uint64_t word, std::size_t digits) {
  std::uint64_t value = (word & 0x0F0F0F0F0F0F0F0F) << (8 * (8 - digits));
  value = (value * 2561) >> 8;
  value = ((value & 0x00FF00FF00FF00FF) * 6553601) >> 16;
  return ((value & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
}

// How many digits lead `word`, 0 to 8.
inline std::size_t leadingDigits(std::uint64_t word) {
  const std::uint64_t notDigits = notDigitBytes(word);
  return static_cast<std::size_t>(notDigits == 0 ? 8 : std::countr_zero(notDigits) / 8);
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

// A figure of the quick reading: `digits` digits in `word` from its first byte, after a minus
// sign where `negative`, as "%lld" prints it: no leading zero, and no "-0".
inline bool quickFigure(std::uint64_t word, std::size_t digits, bool negative,
                        std::int64_t& figure) {
  if (digits == 0 || ((word & 0xFF) == '0' && (digits > 1 || negative))) {
    return false;
  }
  const auto value = static_cast<std::int64_t>(valueOfDigits(word, digits));
  figure = negative ? -value : value;
  return true;
}

// Reads the line as the probe writes nearly all of them: each figure of fewer than eight digits
// (the flush interval up to eight). The adjustment is read from the front and the vsync
// interval from the back, at once, and the flush interval in what lies between them, so that
// no figure waits for the one before it to be read. False where the line is not such a line;
// the careful reading then says what it is.
bool readQuickly(const char* line, std::size_t size, timing::PassFigures& figures) {
  constexpr std::size_t adjustmentLength = sizeof adjustmentLabel - 1;
  constexpr std::size_t flushLength = sizeof flushLabel - 1;
  constexpr std::size_t vblankLength = sizeof vblankLabel - 1;
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  }
  // The shortest report line, with a digit a figure: every word read below lies within it.
  if (size < adjustmentLength + flushLength + vblankLength + 3 ||
      std::memcmp(line, adjustmentLabel, adjustmentLength) != 0) {
    return false;
  }
  const bool adjustmentNegative = line[adjustmentLength] == '-';
  const char* adjustmentStart = line + adjustmentLength + (adjustmentNegative ? 1 : 0);
  const std::uint64_t adjustmentWord = wordOf(adjustmentStart);
  const std::size_t adjustmentDigits = leadingDigits(adjustmentWord);
  // The last eight bytes: the vsync interval's digits are those at its top.
  const std::uint64_t lastWord = wordOf(line + size - 8);
  const std::uint64_t lastNotDigits = notDigitBytes(lastWord);
  if (adjustmentDigits == 8 || lastNotDigits == 0) {
    return false;
  }
  const auto vblankDigits = static_cast<std::size_t>(std::countl_zero(lastNotDigits) / 8);
  const char* vblankStart = line + size - vblankDigits;
  const bool vblankNegative = vblankStart[-1] == '-';
  const char* flushStart = adjustmentStart + adjustmentDigits + flushLength;
  const char* flushEnd = vblankStart - (vblankNegative ? 1 : 0) - vblankLength;
  if (flushEnd < flushStart + 1 || flushEnd > flushStart + 9 ||
      std::memcmp(flushStart - flushLength, flushLabel, flushLength) != 0 ||
      std::memcmp(flushEnd, vblankLabel, vblankLength) != 0) {
    return false;
  }
  const bool flushNegative = *flushStart == '-';
  const char* flushDigitsStart = flushStart + (flushNegative ? 1 : 0);
  const auto flushDigits = static_cast<std::size_t>(flushEnd - flushDigitsStart);
  const std::uint64_t flushWord = wordOf(flushDigitsStart);
  // The vsync interval's digits moved to the front of a word of their own.
  const std::uint64_t vblankWord = vblankDigits == 0 ? 0 : lastWord >> (8 * (8 - vblankDigits));
  return flushDigits <= 8 && leadingDigits(flushWord) >= flushDigits &&
         quickFigure(adjustmentWord, adjustmentDigits, adjustmentNegative, figures.adjustment) &&
         quickFigure(flushWord, flushDigits, flushNegative, figures.flushInterval) &&
         quickFigure(vblankWord, vblankDigits, vblankNegative, figures.vblankInterval);
}

}  // namespace

ParsedLine parseReportLine(std::string_view line) {
  const char* const lineStart = line.data();
  const char* at = lineStart;
  const char* end = lineStart + line.size();
  if (at != end && end[-1] == '\r') {
    --end;
  }
  ParsedLine parsed;
  if (readQuickly(lineStart, static_cast<std::size_t>(end - lineStart), parsed.figures)) {
    return parsed;
  }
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

bool saysReportBlocked(std::string_view note) {
  note.remove_prefix(std::min(note.size(), sizeof timing::notePrefix - 1));
  return note.starts_with(timing::blockedWriteNote);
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

RunReader pieceReader() {
  RunReader reader;
  reader.started = true;
  reader.guessing = true;
  reader.guess.apart = true;
  return reader;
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
    reader.heldUp =
        reader.heldUp || (line.parsed.fault == LineFault::note && saysReportBlocked(line.text));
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
    line.heldUp = !countsFromOrigin(line.start);
    reader.heldUp = false;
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

bool guessHeld(const RunReader& piece, const RunReader& before) {
  const RunGuess& guess = piece.guess;
  if (!guess.apart || !guess.reportLines) {
    return true;
  }
  // The piece's first pass came right after a note that the report was held up.
  if (!before.started || before.heldUp) {
    return false;
  }
  // A run already under way starts no run on the same boot, which is all the guess hung on.
  if (before.underWay) {
    return true;
  }
  if (guess.overflowed) {
    return false;
  }
  // Read after the lines before, the run's reach would have gone from before.reached through
  // before.reached + each sum: those must all fit, so that no step was held at a limit.
  std::int64_t bound = 0;
  if (!checkedAdd(before.reached, guess.leastReached, bound) ||
      !checkedAdd(before.reached, guess.mostReached, bound)) {
    return false;
  }
  return !guess.takenUpTo || before.reached > *guess.takenUpTo;
}

RunReader carriedOn(const RunReader& before, const RunReader& piece) {
  RunReader after = piece;
  if (!piece.guess.apart) {
    return after;
  }
  after.guessing = false;
  after.guess = {};
  if (!piece.guess.reportLines) {
    after.started = before.started;
    after.reached = before.reached;
    after.underWay = before.underWay;
    after.heldUp = before.heldUp || piece.heldUp;
  } else if (piece.guessing) {
    after.underWay = before.underWay;
    after.reached = before.underWay ? 0 : before.reached + piece.reached;
  }
  return after;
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
