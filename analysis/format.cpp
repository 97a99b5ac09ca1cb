/*
 * Turns times, names and text from the inputs into strings for the outputs, and sorts a figure's
 * values into histogram bins. roundBins chooses the edges from percentiles before fillBins counts
 * into them; binStart, binEnd and binEdge then turn a bin's index back into values. Text is
 * handled byte by byte: printableText needs validUtf8 to have run first, while the JSON and markup
 * escapes pass bytes of 0x80 and up through unchanged. No state is kept between calls.
 */
#include "analysis/format.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "analysis/render.h"

namespace analysis {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Counts every value into `bins`, whose low, width and number are set.
void fillBins(Bins& bins, const ValueCounts& counts) {
  counts.forEachValue([&](std::int64_t value, std::uint64_t count) {
    if (value < bins.low) {
      bins.below += count;
      return;
    }
    // The value is at least `low` here, so the unsigned difference is exact even where a signed
    // one would overflow. With low -10 and width 5, the value 7 is 17 past low and falls in bin 3.
    const std::uint64_t bin =
        (static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(bins.low)) / bins.width;
    if (bin < bins.counts.size()) {
      bins.counts[bin] += count;
    } else {
      bins.above += count;
    }
  });
}

// A round width, 1, 2 or 5 times a power of ten, for about `wanted` bins over `span`.
std::uint64_t roundWidth(std::uint64_t span, std::uint64_t wanted) {
  // Rounded up without a sum that could overflow; `wanted` must not be 0. A span of 101 for 10
  // bins gives 11, and so a width of 20.
  const std::uint64_t raw = span / wanted + (span % wanted != 0 ? 1 : 0);
  for (std::uint64_t power = 1;; power *= 10) {
    for (const std::uint64_t factor : {1U, 2U, 5U}) {
      if (factor * power >= raw) {
        return factor * power;
      }
    }
    // Stops before `factor * power` could pass 64 bits: the last power tried is 10^18, and 10^19
    // still fits.
    if (power > std::numeric_limits<std::uint64_t>::max() / 100) {
      return power * 10;
    }
  }
}

}  // namespace

std::string clockTime(double seconds) {
  // Rounded to tenths once, before the split, so that a carry reaches every field: 59.96 s gives
  // 0:01:00.0, not 60 seconds. Negative times become 0.
  const auto tenths = static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 10));
  return fmt::format("{}:{:02}:{:02}.{}", tenths / 36000, tenths / 600 % 60, tenths / 10 % 60,
                     tenths % 10);
}

std::string durationText(double microseconds) {
  const double seconds = microseconds / 1e6;
  // The limits compare magnitudes, so that a negative duration gets the same unit as its positive
  // one. 90 s stays "90.0 s", while 150 s becomes "2.5 min".
  if (std::abs(seconds) < 1) {
    return fmt::format("{:.0f} ms", seconds * 1000);
  }
  if (std::abs(seconds) < 120) {
    return fmt::format("{:.1f} s", seconds);
  }
  if (std::abs(seconds) < 7200) {
    return fmt::format("{:.1f} min", seconds / 60);
  }
  return fmt::format("{:.1f} h", seconds / 3600);
}

std::string inputsTitle(const std::vector<std::string>& names) {
  std::string title;
  for (const std::string& name : names) {
    title += title.empty() ? "" : ", ";
    title += name;
  }
  return title;
}

Bins roundBins(const ValueCounts& counts, std::uint64_t wanted, std::int64_t upTo) {
  // Percentiles are asked for in thousandths: 5 is p0.5 and 995 is p99.5.
  const std::int64_t low = percentile(counts, 5);
  const std::int64_t high = std::max(percentile(counts, 995), std::min(upTo, counts.highest()));
  Bins bins;
  // The 1 added counts both ends: 0 to 99 is 100 values, which for 10 wanted bins gives a width of
  // 10.
  bins.width =
      roundWidth(static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1, wanted);
  // The first edge is the multiple of the width at or below p0.5, where 64 bits hold it.
  const auto width = static_cast<std::int64_t>(std::min<std::uint64_t>(
      bins.width, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  // `%` rounds toward zero, so a negative remainder is moved up by a width to make the edge go
  // down: for low -7 and width 5, -2 becomes 3 and the edge is -10.
  const std::int64_t remainder = low % width;
  const auto down = static_cast<std::uint64_t>(remainder < 0 ? remainder + width : remainder);
  const std::uint64_t aboveLeast =
      static_cast<std::uint64_t>(low) -
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  // Where the step down would pass the least 64-bit value, the edge stays at the percentile
  // itself, unrounded.
  bins.low =
      down <= aboveLeast ? static_cast<std::int64_t>(static_cast<std::uint64_t>(low) - down) : low;
  // Measured again from the rounded edge, so that `high` still lands in the last bin. This can
  // take one bin more than wanted: 3 to 102 at width 10 starts at 0 and needs 11.
  const std::uint64_t span =
      static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(bins.low);
  bins.counts.assign(span / bins.width + 1, 0);
  fillBins(bins, counts);
  return bins;
}
// The first value of a bin that holds values; bins are laid out in unsigned arithmetic, since
// they may span more than a signed number holds.
std::int64_t binStart(const Bins& bins, std::size_t bin) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(bins.low) + bin * bins.width);
}

// The last value of that bin, or `highest` where the bin reaches past it.
std::int64_t binEnd(const Bins& bins, std::size_t bin, std::int64_t highest) {
  const std::uint64_t fromLow =
      static_cast<std::uint64_t>(highest) - static_cast<std::uint64_t>(bins.low);
  // Ends are compared as distances from `low`, since the end itself may lie past the signed range;
  // `highest` must not be below `low`. With low 0 and width 10, bin 2 ends at 29, or at 25 if that
  // is the highest.
  const std::uint64_t endFromLow = bin * bins.width + (bins.width - 1);
  return endFromLow >= fromLow
             ? highest
             : static_cast<std::int64_t>(static_cast<std::uint64_t>(bins.low) + endFromLow);
}

// Where a bin starts, as a coordinate: past the last bin it may lie beyond 64 bits.
double binEdge(const Bins& bins, std::size_t bin) {
  return static_cast<double>(bins.low) + static_cast<double>(bin) * static_cast<double>(bins.width);
}

std::vector<std::string> inputNames(const Report& report) {
  std::vector<std::string> names;
  for (const Input& input : report.inputs) {
    names.push_back(input.name);
  }
  return names;
}

// Leaves out unread inputs, so positions here may differ from those in `report.inputs`; inputNames
// keeps them all.
std::vector<std::string> namesRead(const Report& report) {
  std::vector<std::string> names;
  for (const Input& input : report.inputs) {
    if (input.read) {
      names.push_back(input.name);
    }
  }
  return names;
}

std::string describeLine(const LineRef& where, const std::vector<std::string>& inputNames) {
  // A name is given only where there are several inputs to tell apart; an index past the names
  // falls back to the line number alone.
  if (inputNames.size() > 1 && where.input < inputNames.size()) {
    return inputNames[where.input] + ":" + number(where.line);
  }
  return "line " + number(where.line);
}

std::string validUtf8(std::string_view text) {
  std::string valid;
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char lead = byte(at);
    // The length a lead byte announces, and the least value it may encode (no overlong forms).
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    std::uint32_t code = length == 1   ? lead
                         : length == 2 ? lead & 0x1Fu
                         : length == 3 ? lead & 0x0Fu
                                       : lead & 0x07u;
    // Checked before the loop, which would otherwise read past the end of a character cut short.
    bool ok = length != 0 && at + length <= text.size();
    for (std::size_t i = 1; ok && i < length; ++i) {
      ok = (byte(at + i) & 0xC0) == 0x80;
      code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Also refuses surrogates and codes past U+10FFFF. The bytes E0 80 80 decode to 0, under the
    // 0x800 that three bytes must reach, so each is replaced.
    ok = ok && code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (ok) {
      valid.append(text.substr(at, length));
      at += length;
    } else {
      valid += replacementCharacter;  // for the one byte that cannot start a character here
      // Moving on by one byte keeps good text after a broken character: E2 82 41 gives two
      // replacements and then "A".
      ++at;
    }
  }
  return valid;
}

std::string printableText(std::string_view text) {
  const std::string valid = validUtf8(text);
  std::string printable;
  printable.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size(); ++at) {
    // Reading `at + 1` below stays in range, because validUtf8 leaves no lead byte without its
    // second. Nor can 0xC2 be met inside a character, as continuation bytes end at 0xBF.
    const auto byte = static_cast<unsigned char>(valid[at]);
    // In valid UTF-8, 0xC2 leads a character of two bytes: U+0080 to U+009F are the C1 controls.
    const bool c1 = byte == 0xC2 && static_cast<unsigned char>(valid[at + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      printable += replacementCharacter;
      // Skips the control's second byte, which alone would be invalid UTF-8.
      at += c1 ? 1 : 0;
    } else {
      printable += valid[at];
    }
  }
  return printable;
}

// Fills lines greedily, with width counted in bytes and the indent included. "aa bb cc" at width 5
// without indents gives "aa bb" and "cc". An empty paragraph still gives one line, of its indent.
std::string wrappedTo(const std::string& paragraph, std::size_t width, std::size_t indent,
                      std::size_t firstIndent) {
  std::string text;
  std::string line(firstIndent, ' ');
  bool lineHasWord = false;
  std::size_t at = 0;
  while (at < paragraph.size()) {
    std::size_t end = paragraph.find(' ', at);
    end = end == std::string::npos ? paragraph.size() : end;
    const std::string word = paragraph.substr(at, end - at);
    // A line with no word yet is never broken, so a word longer than the width stands on its own
    // line, running over, rather than after an empty one.
    if (lineHasWord && line.size() + 1 + word.size() > width) {
      text += line + '\n';
      line = std::string(indent, ' ') + word;
    } else {
      line += (lineHasWord ? " " : "") + word;
    }
    lineHasWord = true;
    at = end + 1;
  }
  return text + line + '\n';
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        // Cast first, since where char is signed, bytes of 0x80 and up are negative and would pass
        // for control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
          append(out, "\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// One pass over the original characters, so that the "&" of an entity just written is not escaped
// again. Tabs and line ends become '?' too.
std::string markupText(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 at all.
        escaped += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return escaped;
}

}  // namespace analysis
