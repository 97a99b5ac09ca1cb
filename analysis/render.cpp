#include "render.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

#include "value_counts.h"

namespace analysis {
namespace {

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void appendf(std::string& text, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  char buffer[256];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    text.append(buffer, static_cast<std::size_t>(length));
  } else if (length > 0) {
    const std::size_t start = text.size();
    text.resize(start + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data() + start, static_cast<std::size_t>(length) + 1, format, again);
    text.resize(start + static_cast<std::size_t>(length));
  }
  va_end(again);
  va_end(arguments);
}

std::string number(std::int64_t value) {
  std::string text;
  appendf(text, "%lld", static_cast<long long>(value));
  return text;
}

std::string unsignedNumber(std::uint64_t value) {
  std::string text;
  appendf(text, "%llu", static_cast<unsigned long long>(value));
  return text;
}

std::string decimal(double value, int places) {
  std::string text;
  appendf(text, "%.*f", places, value);
  return text;
}

// The widest a line of the text summary is: a terminal's 80 columns.
constexpr std::size_t textWidth = 80;

// "1 blank", "2 blanks".
std::string counted(std::uint64_t count, const char* one, const char* many) {
  return unsignedNumber(count) + " " + (count == 1 ? one : many);
}

// `paragraph` broken at spaces into lines of at most `textWidth` columns, the first indented by
// `firstIndent` spaces and the rest by `indent`. A word longer than a line stands on its own.
std::string wrapped(const std::string& paragraph, std::size_t indent, std::size_t firstIndent = 0) {
  std::string text;
  std::string line(firstIndent, ' ');
  bool lineHasWord = false;
  std::size_t at = 0;
  while (at < paragraph.size()) {
    std::size_t end = paragraph.find(' ', at);
    end = end == std::string::npos ? paragraph.size() : end;
    const std::string word = paragraph.substr(at, end - at);
    if (lineHasWord && line.size() + 1 + word.size() > textWidth) {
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

// "line 7" or "lines 7, 9" for one input; "a.txt:7, b.txt:2" for several.
std::string lineList(const std::vector<LineRef>& lines, const std::vector<std::string>& names) {
  if (names.size() > 1 || lines.size() == 1) {
    std::string text;
    for (const LineRef& where : lines) {
      text += text.empty() ? "" : ", ";
      text += describeLine(where, names);
    }
    return text;
  }
  std::string text = "lines ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += (i == 0 ? "" : ", ") + unsignedNumber(lines[i].line);
  }
  return text;
}

// Names, quantities and the like in SVG text: the characters XML gives a meaning.
std::string xmlEscaped(const std::string& text) {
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

std::string inputsTitle(const std::vector<std::string>& names) {
  std::string title;
  for (const std::string& name : names) {
    title += title.empty() ? "" : ", ";
    title += name;
  }
  return title;
}

// Table of the three figures.

struct Row {
  std::string figure;
  const ValueCounts* counts;
};

// The three figures side by side, a statistic a row: with a column each, the table fits in 80
// columns whatever the figures.
void appendTable(std::string& text, const Summary& summary) {
  const Row rows[] = {{"adjustment", &summary.adjustment},
                      {"flush interval", &summary.flushInterval},
                      {"vsync interval", &summary.vblankInterval}};
  const std::vector<std::string> statistics = {"count", "min", "p50",  "p90",    "p99",
                                               "p99.9", "max", "mean", "std dev"};
  std::vector<std::vector<std::string>> columns;
  for (const Row& row : rows) {
    const ValueCounts& counts = *row.counts;
    std::vector<std::string> column = {row.figure};
    if (counts.total == 0) {
      column.push_back("0");
      column.resize(statistics.size() + 1, "-");
    } else {
      const Moments spread = moments(counts);
      column.insert(column.end(), {unsignedNumber(counts.total), number(valueAtRank(counts, 1)),
                                   number(percentile(counts, 500)), number(percentile(counts, 900)),
                                   number(percentile(counts, 990)), number(percentile(counts, 999)),
                                   number(valueAtRank(counts, counts.total)),
                                   decimal(spread.mean, 1), decimal(spread.standardDeviation, 1)});
    }
    columns.push_back(column);
  }
  const std::size_t labelWidth = 9;
  std::vector<std::size_t> widths;
  for (const auto& column : columns) {
    std::size_t width = 0;
    for (const std::string& cell : column) {
      width = std::max(width, cell.size());
    }
    widths.push_back(width);
  }
  for (std::size_t line = 0; line <= statistics.size(); ++line) {
    // The statistic's name aligned left, the numbers right.
    const std::string label = line == 0 ? "(us)" : statistics[line - 1];
    text += label + std::string(labelWidth - label.size(), ' ');
    for (std::size_t column = 0; column < columns.size(); ++column) {
      const std::string& cell = columns[column][line];
      text += std::string(widths[column] - cell.size() + 2, ' ') + cell;
    }
    text += '\n';
  }
}

void appendOrigins(std::string& text, const Summary& summary,
                   const std::vector<std::string>& names) {
  for (const OriginLine& origin : summary.originLines) {
    const std::string where = describeLine(origin.where, names);
    const std::string start =
        origin.appended
            ? where + ": a new run starts; its first line counts from the counter's origin"
            : "First line of a run (" + where + ") counts from the counter's origin";
    text += wrapped(start + ": flush interval " + number(origin.figures.flushInterval) + " us (" +
                        decimal(static_cast<double>(origin.figures.flushInterval) / 1e6, 1) +
                        " s), vsync interval " + number(origin.figures.vblankInterval) +
                        " us; only its adjustment is counted.",
                    2);
  }
  if (summary.runs > summary.originLines.size()) {
    text += wrapped(
        "... and " + counted(summary.runs - summary.originLines.size(), "more run", "more runs") +
            ", each with such a first line.",
        2);
  }
  if (summary.appendedRuns > 0) {
    text += wrapped(counted(summary.appendedRuns, "run was", "runs were") +
                        " appended to an input after another run: a first line in the middle of "
                        "an input starts a new run.",
                    2);
  }
}

// Which figures come from binned values rather than exact counts, and how close they are.
void appendApproximations(std::string& text, const Summary& summary) {
  const Row rows[] = {{"adjustment", &summary.adjustment},
                      {"flush interval", &summary.flushInterval},
                      {"vsync interval", &summary.vblankInterval}};
  for (const Row& row : rows) {
    if (!isExact(*row.counts)) {
      std::string note;
      appendf(note,
              "Approximate: the %s took too many distinct values to count each; values outside "
              "0 to %lld us are counted in bins, so its percentiles, mean and deviation are "
              "within %.2f %% of the true ones (min and max are exact).",
              row.figure.c_str(), static_cast<long long>(denseLimit - 1),
              binnedRelativeWidth / 2 * 100);
      text += wrapped(note, 2);
    }
  }
}

void appendEvent(std::string& text, const std::string& what, const PacingEvent& event,
                 const std::vector<std::string>& names, const std::string& more = "") {
  constexpr std::size_t nameWidth = 50;
  std::string line = "  " + what;
  line += std::string(line.size() < nameWidth ? nameWidth - line.size() : 1, ' ');
  appendf(line, "%8llu", static_cast<unsigned long long>(event.count));
  if (!more.empty()) {
    line += "  " + more;
  }
  std::string lines;
  if (!event.firstLines.empty()) {
    const std::vector<LineRef> shown(
        event.firstLines.begin(),
        event.firstLines.begin() +
            static_cast<std::ptrdiff_t>(std::min(event.firstLines.size(), shownLines)));
    lines = (event.count > shown.size() ? "first at " : "at ") + lineList(shown, names);
  } else if (event.count > 0 && !event.linesKnown) {
    lines = "(lines not kept: the log's values were too varied)";
  }
  // The lines go after the count where they fit, and on a line of their own where they do not.
  if (!lines.empty() && line.size() + 2 + lines.size() <= textWidth) {
    text += line + "  " + lines + '\n';
  } else {
    text += line + '\n';
    if (!lines.empty()) {
      text += wrapped(lines, 8, 6);
    }
  }
}

// h:mm:ss.s
std::string clockTime(double seconds) {
  const auto tenths = static_cast<std::uint64_t>(std::llround(std::max(seconds, 0.0) * 10));
  std::string text;
  appendf(text, "%llu:%02llu:%02llu.%llu", static_cast<unsigned long long>(tenths / 36000),
          static_cast<unsigned long long>(tenths / 600 % 60),
          static_cast<unsigned long long>(tenths / 10 % 60),
          static_cast<unsigned long long>(tenths % 10));
  return text;
}

std::string rateOrNone(const std::optional<double>& rate, const char* unit) {
  return rate ? decimal(*rate, 2) + " " + unit : std::string("-");
}

void appendRates(std::string& text, const Summary& summary, const Pacing& pacing) {
  const FrameRate rate = findFrameRate(summary);
  text += "Run time: " + clockTime(rate.seconds) + " (the flush intervals added up)\n";
  text += "Frame rate: " + rateOrNone(rate.average, "fps") + " on average, " +
          rateOrNone(rate.low1Percent, "fps") + " 1 % low, " +
          rateOrNone(rate.low01Percent, "fps") + " 0.1 % low\n";
  if (!pacing.medianVblank) {
    text += "Refresh rate: unknown (no vsync intervals)\n";
    return;
  }
  const std::int64_t frame = *pacing.medianVblank;
  const std::optional<double> refresh = refreshRate(summary, frame);
  if (refresh) {
    text += "Refresh rate: " + rateOrNone(refresh, "Hz") + " (median vsync interval " +
            number(frame) + " us)\n";
  } else {
    text += "Refresh rate: unknown (median vsync interval " + number(frame) + " us)\n";
  }
}

void appendPacing(std::string& text, const Summary& summary,
                  const std::vector<std::string>& names) {
  const Pacing pacing = findPacing(summary);
  appendRates(text, summary, pacing);
  if (!pacing.medianVblank) {
    return;
  }
  const std::int64_t frame = *pacing.medianVblank;
  text += "\nPacing events\n";
  appendEvent(text, "repeated vertical blanks (vsync interval 0)", pacing.repeated, names);
  appendEvent(text, "clock went back (a negative interval)", pacing.backwards, names);
  if (frame <= 0) {
    text += "  skipped vertical blanks and late passes: not found without a positive frame\n";
    return;
  }
  if (!pacing.threshold) {
    text +=
        "  skipped vertical blanks and late passes: none can be, 1.5 frames is beyond 64 "
        "bits\n";
    return;
  }
  const std::string bound = number(*pacing.threshold) + " us";
  appendEvent(text, "skipped vertical blanks (vsync >= " + bound + ")", pacing.skipped, names,
              counted(pacing.skippedBlanks, "blank", "blanks") + " skipped");
  appendEvent(text, "late passes (flush interval >= " + bound + ")", pacing.late, names);
}

// Bins of [low, low + width * bins) over a figure; `below` and `above` count what lies before
// the first bin and past the last.
struct Bins {
  std::int64_t low = 0;
  std::uint64_t width = 1;
  std::vector<std::uint64_t> counts;
  std::uint64_t below = 0;
  std::uint64_t above = 0;
};

// Counts every value into `bins`, whose low, width and number are set.
void fillBins(Bins& bins, const ValueCounts& counts) {
  forEachValue(counts, [&](std::int64_t value, std::uint64_t count) {
    if (value < bins.low) {
      bins.below += count;
      return;
    }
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
  const std::uint64_t raw = span / wanted + (span % wanted != 0 ? 1 : 0);
  for (std::uint64_t power = 1;; power *= 10) {
    for (const std::uint64_t factor : {1U, 2U, 5U}) {
      if (factor * power >= raw) {
        return factor * power;
      }
    }
    if (power > std::numeric_limits<std::uint64_t>::max() / 100) {
      return power * 10;
    }
  }
}

// Bins of round edges over where the values are, p0.5 to p99.5, so that a few outliers neither
// squeeze the rest into one bin nor leave most bins empty; what lies outside is counted apart.
Bins roundBins(const ValueCounts& counts, std::uint64_t wanted) {
  const std::int64_t low = percentile(counts, 5);
  const std::int64_t high = percentile(counts, 995);
  Bins bins;
  bins.width =
      roundWidth(static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(low) + 1, wanted);
  // The first edge is the multiple of the width at or below p0.5, where 64 bits hold it.
  const auto width = static_cast<std::int64_t>(std::min<std::uint64_t>(
      bins.width, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
  const std::int64_t remainder = low % width;
  const auto down = static_cast<std::uint64_t>(remainder < 0 ? remainder + width : remainder);
  const std::uint64_t aboveLeast =
      static_cast<std::uint64_t>(low) -
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::min());
  bins.low =
      down <= aboveLeast ? static_cast<std::int64_t>(static_cast<std::uint64_t>(low) - down) : low;
  const std::uint64_t span =
      static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(bins.low);
  bins.counts.assign(span / bins.width + 1, 0);
  fillBins(bins, counts);
  return bins;
}

// Bins from the least value to the given percentile, so that a few stalls do not squeeze the
// rest into one bin; what lies beyond is counted apart.
Bins binFigure(const ValueCounts& counts, std::size_t binCount, unsigned highPermille) {
  Bins bins;
  bins.low = valueAtRank(counts, 1);
  const std::int64_t high = percentile(counts, highPermille);
  // The span in unsigned arithmetic: high - low may not fit in a signed number.
  const std::uint64_t span =
      static_cast<std::uint64_t>(high) - static_cast<std::uint64_t>(bins.low);
  bins.width = span / binCount + 1;
  bins.counts.assign(std::min<std::uint64_t>(binCount, span / bins.width + 1), 0);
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
  const std::uint64_t endFromLow = bin * bins.width + (bins.width - 1);
  return endFromLow >= fromLow
             ? highest
             : static_cast<std::int64_t>(static_cast<std::uint64_t>(bins.low) + endFromLow);
}

// Where a bin starts, as a coordinate: past the last bin it may lie beyond 64 bits.
double binEdge(const Bins& bins, std::size_t bin) {
  return static_cast<double>(bins.low) + static_cast<double>(bin) * static_cast<double>(bins.width);
}

void appendHistogram(std::string& text, const ValueCounts& counts) {
  if (counts.total == 0) {
    return;
  }
  const Bins bins = roundBins(counts, 20);
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  if (bins.below > 0) {
    rows.emplace_back("below " + number(bins.low), bins.below);
  }
  for (std::size_t bin = 0; bin < bins.counts.size(); ++bin) {
    const std::int64_t start = binStart(bins, bin);
    const std::int64_t end = binEnd(bins, bin, counts.highest);
    rows.emplace_back(start == end ? number(start) : number(start) + " - " + number(end),
                      bins.counts[bin]);
  }
  if (bins.above > 0) {
    rows.emplace_back(number(binStart(bins, bins.counts.size())) + " or more", bins.above);
  }
  std::size_t labelWidth = 0;
  std::size_t countWidth = 0;
  std::uint64_t tallest = 1;
  for (const auto& [label, count] : rows) {
    labelWidth = std::max(labelWidth, label.size());
    countWidth = std::max(countWidth, unsignedNumber(count).size());
    tallest = std::max(tallest, count);
  }
  text += "\nFlush interval (us)\n";
  // The bars take what the labels and counts leave of the line.
  const std::size_t used = 2 + labelWidth + 2 + 1 + countWidth;
  const std::uint64_t barWidth = used + 10 < textWidth ? textWidth - used : 10;
  for (const auto& [label, count] : rows) {
    // Any bin that holds a pass shows at least one mark.
    const std::uint64_t marks =
        count == 0 ? 0 : std::max<std::uint64_t>(1, count * barWidth / tallest);
    const std::string shown = unsignedNumber(count);
    text += "  " + std::string(labelWidth - label.size(), ' ') + label + " |" +
            std::string(marks, '#') + std::string(barWidth - marks, ' ') + " " +
            std::string(countWidth - shown.size(), ' ') + shown + '\n';
  }
}

// SVG drawing.

// A round step for about `wanted` ticks over `span`: 1, 2 or 5 times a power of ten.
double tickStep(double span, int wanted) {
  if (!(span > 0)) {
    return 1;
  }
  const double raw = span / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (raw <= factor * power) {
      return factor * power;
    }
  }
  return 10 * power;
}

// The round values in [low, high] at about `wanted` ticks. They are counted, not stepped: far
// from 0, adding a small step may not change a double.
std::vector<double> ticks(double low, double high, int wanted) {
  const double step = tickStep(high - low, wanted);
  const double first = std::ceil(low / step) * step;
  std::vector<double> values;
  for (int tick = 0; tick <= 2 * wanted + 4; ++tick) {
    const double value = first + tick * step;
    if (value > high + step * 1e-9) {
      break;
    }
    values.push_back(value);
  }
  return values;
}

struct Plot {
  double left, top, width, height;  // the plotting area, in SVG units
  double xLow, xHigh, yLow, yHigh;  // the data that it spans
};

// The upper end of a range that starts at `low` and should reach `high`, at least one unit, and
// at least one representable step, above `low`: far from 0 a double cannot tell low + 1 apart.
double above(double low, double high) {
  return std::max({high, low + 1, std::nextafter(low, std::numeric_limits<double>::infinity())});
}

double plotX(const Plot& plot, double x) {
  return plot.left + (x - plot.xLow) / (plot.xHigh - plot.xLow) * plot.width;
}

double plotY(const Plot& plot, double y) {
  const double clamped = std::clamp(y, plot.yLow, plot.yHigh);
  return plot.top + plot.height - (clamped - plot.yLow) / (plot.yHigh - plot.yLow) * plot.height;
}

void appendAxes(std::string& svg, const Plot& plot, const std::string& xLabel,
                const std::string& yLabel) {
  appendf(svg, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='none' stroke='#444'/>\n",
          plot.left, plot.top, plot.width, plot.height);
  for (const double x : ticks(plot.xLow, plot.xHigh, 8)) {
    const double at = plotX(plot, x);
    appendf(svg,
            "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#444'/>"
            "<text x='%.1f' y='%.1f' text-anchor='middle'>%g</text>\n",
            at, plot.top + plot.height, at, plot.top + plot.height + 5, at,
            plot.top + plot.height + 18, x);
  }
  for (const double y : ticks(plot.yLow, plot.yHigh, 6)) {
    const double at = plotY(plot, y);
    appendf(svg,
            "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#ddd'/>"
            "<text x='%.1f' y='%.1f' text-anchor='end'>%g</text>\n",
            plot.left, at, plot.left + plot.width, at, plot.left - 6, at + 4, y);
  }
  appendf(svg, "<text x='%.1f' y='%.1f' text-anchor='middle'>%s</text>\n",
          plot.left + plot.width / 2, plot.top + plot.height + 36, xmlEscaped(xLabel).c_str());
  appendf(svg,
          "<text transform='translate(%.1f %.1f) rotate(-90)' text-anchor='middle'>%s</text>\n",
          plot.left - 52, plot.top + plot.height / 2, xmlEscaped(yLabel).c_str());
}

std::string polyline(const Plot& plot, const std::vector<TimelineBucket>& buckets,
                     std::int64_t TimelineBucket::*field) {
  std::string points;
  for (const TimelineBucket& bucket : buckets) {
    appendf(points, "%.1f,%.1f ", plotX(plot, bucket.startSeconds),
            plotY(plot, static_cast<double>(bucket.*field) / 1000));
  }
  return points;
}

void appendTimeline(std::string& svg, const Summary& summary, const Pacing& pacing) {
  const auto& buckets = summary.timeline.buckets;
  std::int64_t highest = 0;
  std::int64_t lowest = 0;
  for (const TimelineBucket& bucket : buckets) {
    highest = std::max({highest, bucket.maxFlush, bucket.maxVblank});
    lowest = std::min({lowest, bucket.minFlush, bucket.minVblank});
  }
  // A long stall would flatten every other pass into the axis: the scale stops at four frames
  // (or the 99.9th percentile, if higher) and higher values are drawn at the top edge; likewise
  // below, where a clock that went back gives negative intervals. Zero is always in view.
  const std::int64_t frame = pacing.medianVblank.value_or(0);
  const double capHigh = std::max({4.0 * static_cast<double>(frame),
                                   static_cast<double>(percentile(summary.flushInterval, 999)),
                                   static_cast<double>(percentile(summary.vblankInterval, 999))});
  const double capLow =
      std::min({static_cast<double>(percentile(summary.flushInterval, 1)),
                static_cast<double>(percentile(summary.vblankInterval, 1)), -capHigh});
  double yHigh = std::max(std::min(static_cast<double>(highest), capHigh), 0.0) / 1000;
  double yLow = std::min(std::max(static_cast<double>(lowest), capLow), 0.0) / 1000;
  const double margin = std::max((yHigh - yLow) * 0.05, 0.001);
  yHigh += yHigh > 0 ? margin : 0;
  yLow -= yLow < 0 ? margin : 0;
  yHigh = above(yLow, yHigh);
  const Plot plot{80,   50,   840, 300, 0, std::max(summary.timeline.elapsedSeconds, 1e-6),
                  yLow, yHigh};
  appendAxes(svg, plot, "time since the first interval (s)", "interval (ms)");
  appendf(svg, "<polyline fill='none' stroke='#1f77b4' points='%s'/>\n",
          polyline(plot, buckets, &TimelineBucket::maxFlush).c_str());
  appendf(svg, "<polyline fill='none' stroke='#1f77b4' stroke-opacity='0.5' points='%s'/>\n",
          polyline(plot, buckets, &TimelineBucket::minFlush).c_str());
  appendf(svg, "<polyline fill='none' stroke='#ff7f0e' points='%s'/>\n",
          polyline(plot, buckets, &TimelineBucket::maxVblank).c_str());
  appendf(svg, "<polyline fill='none' stroke='#ff7f0e' stroke-opacity='0.5' points='%s'/>\n",
          polyline(plot, buckets, &TimelineBucket::minVblank).c_str());

  // The marks follow the events' own rule, as the text counts them.
  const bool marked = pacing.threshold.has_value();
  const std::int64_t threshold = pacing.threshold.value_or(0);
  for (const TimelineBucket& bucket : buckets) {
    const double x = plotX(plot, bucket.startSeconds);
    if (marked && bucket.maxFlush >= threshold) {
      appendf(svg,
              "<path d='M%.1f %.1fl-5 -9h10z' fill='#d62728'><title>late pass</title></path>\n", x,
              plotY(plot, static_cast<double>(bucket.maxFlush) / 1000));
    }
    if (marked && bucket.maxVblank >= threshold) {
      appendf(svg,
              "<circle cx='%.1f' cy='%.1f' r='4' fill='#9467bd'><title>skipped vertical "
              "blank</title></circle>\n",
              x, plotY(plot, static_cast<double>(bucket.maxVblank) / 1000));
    }
    if (bucket.repeats > 0) {
      appendf(svg,
              "<rect x='%.1f' y='%.1f' width='7' height='7' fill='#2ca02c'><title>repeated "
              "vertical blank</title></rect>\n",
              x - 3.5, plotY(plot, 0) - 3.5);
    }
  }
  const char* legend[][2] = {{"#1f77b4", "flush interval"},
                             {"#ff7f0e", "vsync interval"},
                             {"#d62728", "late pass"},
                             {"#9467bd", "skipped vertical blank"},
                             {"#2ca02c", "repeated vertical blank"}};
  double x = plot.left;
  for (const auto& [colour, label] : legend) {
    appendf(
        svg,
        "<rect x='%.1f' y='28' width='12' height='12' fill='%s'/><text x='%.1f' y='38'>%s</text>\n",
        x, colour, x + 16, label);
    x += 170;
  }
}

void appendAdjustmentHistogram(std::string& svg, const Summary& summary) {
  const Bins bins = binFigure(summary.adjustment, 40, 999);
  std::uint64_t tallest = 1;
  for (const std::uint64_t count : bins.counts) {
    tallest = std::max(tallest, count);
  }
  const double low = static_cast<double>(bins.low);
  const double high = binEdge(bins, bins.counts.size());
  const Plot plot{80, 430, 840, 220, low, above(low, high), 0, static_cast<double>(tallest) * 1.05};
  appendf(svg,
          "<text x='80' y='415' font-weight='bold'>Adjustment: how long after the vertical blank "
          "the counter was read</text>\n");
  appendAxes(svg, plot, "adjustment (\xC2\xB5s)", "passes");
  for (std::size_t bin = 0; bin < bins.counts.size(); ++bin) {
    const double x0 = plotX(plot, binEdge(bins, bin));
    const double x1 = plotX(plot, binEdge(bins, bin + 1));
    const double y = plotY(plot, static_cast<double>(bins.counts[bin]));
    appendf(svg, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='#1f77b4'/>\n", x0, y,
            std::max(x1 - x0 - 1, 0.5), plot.top + plot.height - y);
  }
  if (bins.above > 0) {
    appendf(svg,
            "<text x='920' y='445' text-anchor='end'>%llu passes above the 99.9th percentile not "
            "shown</text>\n",
            static_cast<unsigned long long>(bins.above));
  }
}

}  // namespace

std::string describeLine(const LineRef& where, const std::vector<std::string>& inputNames) {
  if (inputNames.size() > 1 && where.input < inputNames.size()) {
    return inputNames[where.input] + ":" + unsignedNumber(where.line);
  }
  return "line " + unsignedNumber(where.line);
}

std::string renderSummary(const Summary& summary, const std::vector<std::string>& inputNames,
                          const std::vector<std::string>& namesRead) {
  std::string text;
  text += unsignedNumber(summary.passes) + " report lines from " + inputsTitle(namesRead) + "\n";
  appendOrigins(text, summary, inputNames);
  text += '\n';
  appendTable(text, summary);
  appendApproximations(text, summary);
  text += '\n';
  appendPacing(text, summary, inputNames);
  appendHistogram(text, summary.flushInterval);
  return text;
}

std::string renderSvg(const Summary& summary, const std::vector<std::string>& namesRead) {
  std::string svg =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='720' viewBox='0 0 1000 720' "
      "font-family='sans-serif' font-size='12'>\n"
      "<rect width='1000' height='720' fill='white'/>\n";
  appendf(svg, "<text x='80' y='18' font-weight='bold'>%s: %llu report lines</text>\n",
          xmlEscaped(inputsTitle(namesRead)).c_str(),
          static_cast<unsigned long long>(summary.passes));
  const Pacing pacing = findPacing(summary);
  if (!summary.timeline.buckets.empty()) {
    appendTimeline(svg, summary, pacing);
  }
  if (summary.adjustment.total > 0) {
    appendAdjustmentHistogram(svg, summary);
  }
  svg += "</svg>\n";
  return svg;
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
    bool ok = length != 0 && at + length <= text.size();
    for (std::size_t i = 1; ok && i < length; ++i) {
      ok = (byte(at + i) & 0xC0) == 0x80;
      code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (ok) {
      valid.append(text.substr(at, length));
      at += length;
    } else {
      valid += "\xEF\xBF\xBD";  // U+FFFD, for the one byte that cannot start a character here
      ++at;
    }
  }
  return valid;
}

std::string csvRow(std::uint64_t pass, const timing::PassFigures& figures, std::uint64_t run,
                   std::int64_t runMicroseconds) {
  // Seconds written exactly, as whole microseconds are.
  const std::uint64_t size = runMicroseconds < 0 ? 0 - static_cast<std::uint64_t>(runMicroseconds)
                                                 : static_cast<std::uint64_t>(runMicroseconds);
  std::string row;
  appendf(row, "%llu,%lld,%lld,%lld,%llu,%s%llu.%06llu\n", static_cast<unsigned long long>(pass),
          static_cast<long long>(figures.adjustment), static_cast<long long>(figures.flushInterval),
          static_cast<long long>(figures.vblankInterval), static_cast<unsigned long long>(run),
          runMicroseconds < 0 ? "-" : "", static_cast<unsigned long long>(size / 1000000),
          static_cast<unsigned long long>(size % 1000000));
  return row;
}

bool addToWindow(LiveWindow& window, const timing::PassFigures& figures) {
  window.flushIntervals.push_back(figures.flushInterval);
  const std::int64_t step = std::max<std::int64_t>(figures.flushInterval, 0);
  window.microseconds = step > std::numeric_limits<std::int64_t>::max() - window.microseconds
                            ? std::numeric_limits<std::int64_t>::max()
                            : window.microseconds + step;
  return window.microseconds >= 1000000 || window.flushIntervals.size() >= windowPassLimit;
}

std::string takeStatusLine(LiveWindow& window, const Summary& summary) {
  std::vector<std::int64_t>& flush = window.flushIntervals;
  const auto percentileOfWindow = [&flush](unsigned permille) {
    const auto rank = static_cast<std::ptrdiff_t>(nearestRank(flush.size(), permille));
    std::nth_element(flush.begin(), flush.begin() + rank - 1, flush.end());
    return static_cast<long long>(flush[static_cast<std::size_t>(rank - 1)]);
  };
  // The events so far cost a walk over the distinct values outside the common range. Where
  // those are many, they are found again only once the log has grown by a sixty-fourth, so
  // that a status line each second of data costs little however varied the log.
  constexpr std::size_t fewValues = 1024;
  const auto few = [](const ValueCounts& counts) {
    return isExact(counts) && counts.outside.size() <= fewValues;
  };
  const bool quick = few(summary.flushInterval) && few(summary.vblankInterval);
  if (quick || summary.passes >= window.soFarPasses + window.soFarPasses / 64 + 1) {
    window.soFar = findPacing(summary, false);
    window.soFarPasses = summary.passes;
  }
  const double seconds = static_cast<double>(window.microseconds) / 1e6;
  std::string line;
  appendf(line, "%8.0f s  ", summary.timeline.elapsedSeconds);
  if (seconds > 0) {
    appendf(line, "%7.2f Hz", static_cast<double>(flush.size()) / seconds);
  } else {
    appendf(line, "%7s Hz", "-");
  }
  if (!flush.empty()) {
    appendf(line, "  flush p50 %lld us  p99 %lld us", percentileOfWindow(500),
            percentileOfWindow(990));
  }
  appendf(line, "  skipped %llu  late %llu",
          static_cast<unsigned long long>(window.soFar.skipped.count),
          static_cast<unsigned long long>(window.soFar.late.count));
  flush.clear();
  window.microseconds = 0;
  return line;
}

}  // namespace analysis
