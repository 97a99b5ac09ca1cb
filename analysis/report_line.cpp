#include "analysis/report_line.h"

#include <algorithm>
#include <limits>

namespace analysis {
namespace {

constexpr std::string_view adjustmentLabel = "Adjustment is: ";
constexpr std::string_view flushLabel = ", dwm flush interval: ";
constexpr std::string_view vblankLabel = ", vsync interval ";

bool skipText(std::string_view& rest, std::string_view text) {
  if (rest.substr(0, text.size()) != text) {
    return false;
  }
  rest.remove_prefix(text.size());
  return true;
}

// Reads one figure off the front of `rest`, as "%lld" prints it. The value is built up negative,
// where the most negative value fits too.
LineFault readFigure(std::string_view& rest, std::int64_t& figure) {
  std::size_t at = 0;
  const bool negative = !rest.empty() && rest[0] == '-';
  if (negative) {
    ++at;
  }
  // The digits are added up as they are found; up to 18 of them always fit.
  const std::size_t firstDigit = at;
  std::uint64_t size = 0;
  for (; at < rest.size(); ++at) {
    const auto digit = static_cast<unsigned char>(rest[at] - '0');
    if (digit > 9) {
      break;
    }
    size = size * 10 + digit;
  }
  const std::size_t digits = at - firstDigit;
  if (digits == 0 || (digits > 1 && rest[firstDigit] == '0') ||
      (negative && rest[firstDigit] == '0')) {
    return LineFault::notReportLine;
  }
  // Longer figures are read again the careful way, built up negative, where the most negative
  // value fits too.
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  bool fits = true;
  if (digits <= 18) {
    value = negative ? -static_cast<std::int64_t>(size) : static_cast<std::int64_t>(size);
  } else {
    for (std::size_t i = firstDigit; i < at; ++i) {
      const int digit = rest[i] - '0';
      if (value < (lowest + digit) / 10) {
        fits = false;
        break;
      }
      value = value * 10 - digit;
    }
    if (fits && !negative) {
      // 2^63 has no positive counterpart.
      if (value == lowest) {
        fits = false;
      } else {
        value = -value;
      }
    }
  }
  rest.remove_prefix(at);
  if (!fits) {
    return LineFault::outOfRange;
  }
  figure = value;
  return LineFault::none;
}

}  // namespace

ParsedLine parseReportLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  ParsedLine parsed;
  LineFault range = LineFault::none;
  const auto figure = [&](std::int64_t& value) {
    const LineFault fault = readFigure(line, value);
    if (fault == LineFault::outOfRange) {
      range = fault;
    }
    return fault != LineFault::notReportLine;
  };
  const bool shaped = skipText(line, adjustmentLabel) && figure(parsed.figures.adjustment) &&
                      skipText(line, flushLabel) && figure(parsed.figures.flushInterval) &&
                      skipText(line, vblankLabel) && figure(parsed.figures.vblankInterval) &&
                      line.empty();
  if (!shaped) {
    return {{}, LineFault::notReportLine};
  }
  if (range != LineFault::none) {
    return {{}, range};
  }
  return parsed;
}

namespace {

// a - b, where it fits in 64 bits.
bool difference(std::int64_t a, std::int64_t b, std::int64_t& result) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  if ((b < 0 && a > highest + b) || (b > 0 && a < lowest + b)) {
    return false;
  }
  result = a - b;
  return true;
}

// a + b, where it fits in 64 bits.
bool sum(std::int64_t a, std::int64_t b, std::int64_t& result) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  if ((b > 0 && a > highest - b) || (b < 0 && a < lowest - b)) {
    return false;
  }
  result = a + b;
  return true;
}

constexpr std::int64_t restartedRunUs = std::int64_t{10} * 60 * 1000000;

}  // namespace

bool looksLikeRunStart(const timing::PassFigures& figures) {
  std::int64_t sinceBlank = 0;
  std::int64_t off = 0;
  return difference(figures.flushInterval, figures.vblankInterval, sinceBlank) &&
         difference(sinceBlank, figures.adjustment, off) && off >= -1 && off <= 1;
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

void guessOn(RunReader& reader, const timing::PassFigures& figures, bool couldStartRun) {
  RunGuess& guess = reader.guess;
  std::int64_t margin = 0;
  if (couldStartRun) {
    // It starts a run where flushInterval >= (how far the run had come before the piece) +
    // the piece's sum so far.
    if (difference(figures.flushInterval, reader.reached, margin)) {
      guess.takenUpTo = std::max(guess.takenUpTo.value_or(margin), margin);
    } else {
      guess.overflowed = true;
    }
  }
  if (!sum(reader.reached, figures.flushInterval, reader.reached)) {
    guess.overflowed = true;
    return;
  }
  guess.leastReached = std::min(guess.leastReached, reader.reached);
  guess.mostReached = std::max(guess.mostReached, reader.reached);
}

bool guessHeld(const RunReader& piece, const RunReader& before) {
  const RunGuess& guess = piece.guess;
  if (!guess.apart || !guess.reportLines) {
    return true;
  }
  if (!before.started || guess.overflowed) {
    return false;
  }
  // Read after the lines before, the run's reach would have gone from before.reached through
  // before.reached + each sum: those must all fit, so that no step was held at a limit.
  std::int64_t bound = 0;
  if (!sum(before.reached, guess.leastReached, bound) ||
      !sum(before.reached, guess.mostReached, bound)) {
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
  } else if (piece.guessing) {
    after.reached = before.reached + piece.reached;
  }
  return after;
}

std::int64_t advanced(std::int64_t reached, std::int64_t step) {
  constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
  if (step > 0 && reached > highest - step) {
    return highest;
  }
  if (step < 0 && reached < lowest - step) {
    return lowest;
  }
  return reached + step;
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
  }
  return "not a report line";
}

}  // namespace analysis
