/*
 * Builds the summary's JSON by joining strings. `renderJson` first has the pacing and the frame
 * rate worked out from the summary, then appends the sections in a fixed order, while the small
 * functions above it return one finished JSON value apiece. `renderComparisonJson` calls it once
 * for either run and sets both documents inside an outer object. No state is kept between calls.
 */
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "render.h"
#include "summary.h"
#include "value_counts.h"

// The summary as JSON. Integers are written exactly, whatever their size; other figures as
// decimals that read back to the same double; what cannot be had is null.
namespace analysis {
namespace {

// Bytes of 0x20 and above, other than the quote and the backslash, are copied unchanged, so the
// result is valid UTF-8 only where `text` is.
std::string quoted(const std::string& text) {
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
        // The cast matters where `char` is signed: the byte 0xC3 would be -61 there, pass for a
        // control character and break up a UTF-8 sequence.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string integer(std::int64_t value) { return std::to_string(value); }
std::string integer(std::uint64_t value) { return std::to_string(value); }

std::string real(double value) {
  // JSON has no spelling for infinity or NaN, and printing one would make the whole document
  // unreadable to a parser.
  if (!std::isfinite(value)) {
    return "null";
  }
  // The longest text is that of a number such as -1.7976931348623157e+308, 24 characters and the
  // terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

std::string realOrNull(const std::optional<double>& value) { return value ? real(*value) : "null"; }

std::string figure(const ValueCounts& counts) {
  // Without values there is no rank 1 to ask for. The keys stay the same, so a reader need not
  // treat an empty figure apart.
  if (counts.total() == 0) {
    return "{\"count\": 0, \"min\": null, \"p50\": null, \"p90\": null, \"p99\": null, "
           "\"p99_9\": null, \"max\": null, \"mean\": null, \"stddev\": null, \"exact\": true}";
  }
  const Moments spread = moments(counts);
  // Percentiles are asked for in thousandths, so 999 is p99.9. Ranks count from 1, which makes the
  // last rank the total.
  std::string text =
      "{\"count\": " + integer(counts.total()) + ", \"min\": " + integer(counts.valueAtRank(1)) +
      ", \"p50\": " + integer(percentile(counts, 500)) +
      ", \"p90\": " + integer(percentile(counts, 900)) +
      ", \"p99\": " + integer(percentile(counts, 990)) +
      ", \"p99_9\": " + integer(percentile(counts, 999)) +
      ", \"max\": " + integer(counts.valueAtRank(counts.total())) +
      ", \"mean\": " + real(spread.mean) + ", \"stddev\": " + real(spread.standardDeviation);
  // The key `relative_error` is there only for binned counts, and is half a bin's relative width.
  text += counts.isExact()
              ? ", \"exact\": true}"
              : ", \"exact\": false, \"relative_error\": " + real(binnedRelativeWidth / 2) + "}";
  return text;
}

std::string lines(const std::vector<LineRef>& where) {
  std::string text = "[";
  for (const LineRef& line : where) {
    // `text` starts as the bracket alone, so a size above 1 means an entry came before. The
    // conversion of `line.input` picks one overload of `integer`, and its braces refuse a
    // narrowing type.
    text += (text.size() > 1 ? ", " : "") + std::string("{\"input\": ") +
            integer(std::uint64_t{line.input}) + ", \"line\": " + integer(line.line) + "}";
  }
  return text + "]";
}

// `more` goes in right after the count, so it must bring its own leading comma, as the skipped
// blanks do.
std::string event(const PacingEvent& found, const std::string& more = "") {
  return "{\"count\": " + integer(found.count) + more + ", \"lines\": " + lines(found.firstLines) +
         "}";
}

}  // namespace

std::string renderJson(const Summary& summary, const std::vector<InputStats>& inputs,
                       const std::vector<LimitExceeded>& exceeded) {
  const Pacing pacing = findPacing(summary);
  const FrameRate rate = findFrameRate(summary);
  std::string json = "{\"version\": 1,\n \"inputs\": [";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    json += (i == 0 ? "" : ", ") + std::string("{\"name\": ") + quoted(inputs[i].name) +
            ", \"report_lines\": " + integer(inputs[i].reportLines) +
            ", \"bad_lines\": " + integer(inputs[i].badLines) +
            ", \"runs\": " + integer(inputs[i].runs) + "}";
  }
  // Without a median interval both `refresh_hz` and `frame_us` are null, and `refreshRate` is not
  // called.
  const std::optional<std::int64_t> frame = pacing.medianVblank;
  json += "],\n \"duration_s\": " + real(rate.seconds) +
          ", \"refresh_hz\": " + realOrNull(frame ? refreshRate(summary, *frame) : std::nullopt) +
          ", \"frame_us\": " + (frame ? integer(*frame) : "null") + ",\n";
  json += " \"figures\": {\"adjustment_us\": " + figure(summary.adjustment) +
          ",\n             \"flush_interval_us\": " + figure(summary.flushInterval) +
          ",\n             \"vsync_interval_us\": " + figure(summary.vblankInterval) + "},\n";
  json += " \"fps\": {\"average\": " + realOrNull(rate.average) +
          ", \"low_1pct\": " + realOrNull(rate.low1Percent) +
          ", \"low_0_1pct\": " + realOrNull(rate.low01Percent) + "},\n";
  json += " \"events\": {\"repeated\": " + event(pacing.repeated) + ",\n            \"skipped\": " +
          event(pacing.skipped, ", \"blanks\": " + integer(pacing.skippedBlanks)) +
          ",\n            \"late\": " + event(pacing.late) +
          ",\n            \"backwards\": " + event(pacing.backwards) + "},\n";
  json += " \"limits\": {\"passed\": " + std::string(exceeded.empty() ? "true" : "false") +
          ", \"exceeded\": [";
  for (std::size_t i = 0; i < exceeded.size(); ++i) {
    json += (i == 0 ? "" : ", ") + std::string("{\"limit\": ") + quoted(exceeded[i].option) +
            ", \"value\": " + integer(exceeded[i].value) +
            ", \"allowed\": " + integer(exceeded[i].allowed) + "}";
  }
  // The line end is part of what `renderComparisonJson` relies on: it removes exactly one
  // character.
  return json + "]}}\n";
}

std::string renderComparisonJson(const Summary& before, const std::vector<InputStats>& beforeInput,
                                 const Summary& after, const std::vector<InputStats>& afterInput,
                                 const std::vector<LimitExceeded>& exceeded) {
  const auto nested = [](std::string document) {
    document.pop_back();  // its line end
    return document;
  };
  // The limits exceeded go to the run after. The run before gets an empty list, so its own
  // `limits` always read as passed.
  return "{\"version\": 1,\n \"before\": " + nested(renderJson(before, beforeInput, {})) +
         ",\n \"after\": " + nested(renderJson(after, afterInput, exceeded)) + "}\n";
}

}  // namespace analysis
