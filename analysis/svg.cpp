#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/format.h"
#include "analysis/render.h"

// The summary as a picture, an SVG document.
namespace analysis {
namespace {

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

// A tick's value as text: as many decimals as the step needs, and never in e-notation.
std::string tickLabel(double value, double step) {
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return decimal(std::abs(value) < step * 1e-6 ? 0.0 : value, decimals);
}

// The x axis shows time in the unit that suits its span: seconds, minutes or hours.
struct TimeUnit {
  double seconds;
  const char* name;
};
TimeUnit timeUnitFor(double seconds) {
  if (seconds >= 2 * 3600) {
    return {3600, "h"};
  }
  if (seconds >= 2 * 60) {
    return {60, "min"};
  }
  return {1, "s"};
}

// A duration for a person: "250 ms", "2.0 s", "3.5 min", "1.2 h".
std::string durationText(double microseconds) {
  const double seconds = microseconds / 1e6;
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

// The frame of a plot with its ticks; `xScale` divides the data's x for the labels.
void appendAxes(std::string& svg, const Plot& plot, const std::string& xLabel,
                const std::string& yLabel, double xScale = 1) {
  append(svg,
         "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.1f}' fill='none' stroke='#444'/>\n",
         plot.left, plot.top, plot.width, plot.height);
  const double xStep = tickStep((plot.xHigh - plot.xLow) / xScale, 8);
  for (const double x : ticks(plot.xLow / xScale, plot.xHigh / xScale, 8)) {
    const double at = plotX(plot, x * xScale);
    append(svg,
           "<line x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}' stroke='#444'/>"
           "<text x='{:.1f}' y='{:.1f}' text-anchor='middle'>{}</text>\n",
           at, plot.top + plot.height, at, plot.top + plot.height + 5, at,
           plot.top + plot.height + 18, tickLabel(x, xStep));
  }
  const double yStep = tickStep(plot.yHigh - plot.yLow, 6);
  for (const double y : ticks(plot.yLow, plot.yHigh, 6)) {
    const double at = plotY(plot, y);
    append(svg,
           "<line x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}' stroke='#ddd'/>"
           "<text x='{:.1f}' y='{:.1f}' text-anchor='end'>{}</text>\n",
           plot.left, at, plot.left + plot.width, at, plot.left - 6, at + 4, tickLabel(y, yStep));
  }
  append(svg, "<text x='{:.1f}' y='{:.1f}' text-anchor='middle'>{}</text>\n",
         plot.left + plot.width / 2, plot.top + plot.height + 34, xmlEscaped(xLabel));
  append(svg,
         "<text transform='translate({:.1f} {:.1f}) rotate(-90)' text-anchor='middle'>{}</text>\n",
         plot.left - 52, plot.top + plot.height / 2, xmlEscaped(yLabel));
}

// What falls in one pixel column of the timeline: the envelope of each interval, the events of
// its passes with the first line of each, and where its longest interval is.
struct ColumnEvents {
  std::uint64_t count = 0;
  bool atLeast = false;  // more may have gone uncounted
  LineRef first;
};

struct Column {
  bool used = false;
  std::int64_t minFlush = 0, maxFlush = 0, minVblank = 0, maxVblank = 0;
  std::uint64_t passes = 0;
  ColumnEvents late, skipped, repeats;
  LineValue longest;  // of either interval
};

void addEvents(ColumnEvents& events, const Reaching& found) {
  if (found.count == 0) {
    return;
  }
  events.first = events.count == 0 ? found.first : events.first;
  events.count += found.count;
  events.atLeast = events.atLeast || found.atLeast;
}

std::vector<Column> columnsOf(const Plot& plot, const Summary& summary, const Pacing& pacing) {
  std::vector<Column> columns(static_cast<std::size_t>(plot.width));
  for (const TimelineBucket& bucket : summary.timeline.buckets) {
    const double at = plotX(plot, bucket.startSeconds) - plot.left;
    Column& column =
        columns[std::min(columns.size() - 1, static_cast<std::size_t>(std::max(at, 0.0)))];
    const LineValue& longestFlush = bucket.longestFlush.values[0];
    const LineValue& longestVblank = bucket.longestVblank.values[0];
    const LineValue& longest =
        longestFlush.value >= longestVblank.value ? longestFlush : longestVblank;
    if (!column.used) {
      column.used = true;
      column.minFlush = bucket.minFlush;
      column.maxFlush = longestFlush.value;
      column.minVblank = bucket.minVblank;
      column.maxVblank = longestVblank.value;
      column.longest = longest;
    }
    column.minFlush = std::min(column.minFlush, bucket.minFlush);
    column.maxFlush = std::max(column.maxFlush, longestFlush.value);
    column.minVblank = std::min(column.minVblank, bucket.minVblank);
    column.maxVblank = std::max(column.maxVblank, longestVblank.value);
    column.longest = longest.value > column.longest.value ? longest : column.longest;
    column.passes += bucket.passes;
    if (pacing.lateJudged.threshold) {
      addEvents(column.late, reaching(bucket.longestFlush, *pacing.lateJudged.threshold));
    }
    if (pacing.skippedJudged.threshold) {
      addEvents(column.skipped, reaching(bucket.longestVblank, *pacing.skippedJudged.threshold));
    }
    addEvents(column.repeats, {bucket.repeats, false, bucket.firstRepeat});
  }
  return columns;
}

// The band from each column's least to its greatest value, as one closed path.
std::string envelope(const Plot& plot, const std::vector<Column>& columns,
                     std::int64_t Column::*low, std::int64_t Column::*high) {
  std::string path;
  std::vector<std::pair<double, double>> lower;
  for (std::size_t x = 0; x < columns.size(); ++x) {
    if (!columns[x].used) {
      continue;
    }
    const double at = plot.left + static_cast<double>(x) + 0.5;
    append(path, "{}{:.1f} {:.1f}", path.empty() ? "M" : "L", at,
           plotY(plot, static_cast<double>(columns[x].*high) / 1000) - 0.5);
    lower.emplace_back(at, plotY(plot, static_cast<double>(columns[x].*low) / 1000) + 0.5);
  }
  for (auto point = lower.rbegin(); point != lower.rend(); ++point) {
    append(path, "L{:.1f} {:.1f}", point->first, point->second);
  }
  return path + "Z";
}

void appendTimeline(std::string& svg, const Findings& findings,
                    const std::vector<std::string>& names) {
  const Summary& summary = *findings.summary;
  const Pacing& pacing = findings.pacing;
  // The y range follows the bulk of the values: up to four frames, or the 99.9th percentile
  // if higher; a stall beyond it is drawn as a mark at the edge with its length. Likewise
  // below, where a clock that went back gives negative intervals. Zero is always in view.
  const double frame = pacing.refresh.kind == Refresh::Kind::fixed
                           ? pacing.refresh.frameMicroseconds
                           : static_cast<double>(percentile(summary.vblankInterval, 500));
  const double capHigh =
      std::max({4.0 * frame, static_cast<double>(percentile(summary.flushInterval, 999)),
                static_cast<double>(percentile(summary.vblankInterval, 999))});
  const double capLow =
      std::min({static_cast<double>(percentile(summary.flushInterval, 1)),
                static_cast<double>(percentile(summary.vblankInterval, 1)), -capHigh});
  const double highest = static_cast<double>(
      std::max(summary.flushInterval.highest(), summary.vblankInterval.highest()));
  const double lowest = static_cast<double>(
      std::min(summary.flushInterval.lowest(), summary.vblankInterval.lowest()));
  // The threshold of late and skipped passes stays in view, with room above it.
  const std::optional<std::int64_t>& threshold = pacing.lateJudged.threshold;
  const double thresholdRoom = threshold ? static_cast<double>(*threshold) * 1.15 : 0.0;
  double yHigh = std::max({std::min(highest, capHigh), thresholdRoom, 0.0}) / 1000;
  double yLow = std::min(std::max(lowest, capLow), 0.0) / 1000;
  const double margin = std::max((yHigh - yLow) * 0.05, 0.001);
  yHigh += yHigh > 0 ? margin : 0;
  yLow -= yLow < 0 ? margin : 0;
  yHigh = above(yLow, yHigh);
  const double seconds = std::max(inSeconds(summary.timeline.elapsed), 1e-6);
  const Plot plot{80, 70, 840, 290, 0, seconds, yLow, yHigh};
  const TimeUnit unit = timeUnitFor(seconds);
  appendAxes(svg, plot, std::string("time since the first interval (") + unit.name + ")",
             "interval (ms)", unit.seconds);

  const std::vector<Column> columns = columnsOf(plot, summary, pacing);
  // Outlined as well as filled: where passes are fewer than columns, a lone pass's band has no
  // width, and its outline is what shows it. The flush interval is drawn over the vsync
  // interval, whose repeated blanks would otherwise hide it.
  append(svg,
         "<path d='{}' fill='#ff7f0e' fill-opacity='0.55' stroke='#ff7f0e' stroke-width='1' "
         "stroke-linejoin='round'/>\n",
         envelope(plot, columns, &Column::minVblank, &Column::maxVblank));
  append(svg,
         "<path d='{}' fill='#1f77b4' fill-opacity='0.55' stroke='#1f77b4' stroke-width='1' "
         "stroke-linejoin='round'/>\n",
         envelope(plot, columns, &Column::minFlush, &Column::maxFlush));
  if (threshold && static_cast<double>(*threshold) / 1000 < yHigh) {
    const double at = plotY(plot, static_cast<double>(*threshold) / 1000);
    append(svg,
           "<line x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}' stroke='#d62728' "
           "stroke-dasharray='6 4'/><text x='{:.1f}' y='{:.1f}' text-anchor='end' "
           "fill='#d62728'>{}, {} us</text>\n",
           plot.left, at, plot.left + plot.width, at, plot.left + plot.width - 4, at - 4,
           pacing.skippedJudged.threshold ? "late and skipped from 1.5 frames"
                                          : "late from 1.5 median flush intervals",
           *threshold);
  }

  // Where each run begins, with where its first line is; a name that would run into the one
  // before is left to the rule's tooltip.
  const auto& runStarts = summary.timeline.runStarts;
  double labelEnd = 0;
  for (std::size_t run = runStarts.size() > 1 ? 0 : runStarts.size(); run < runStarts.size();
       ++run) {
    const double at = plotX(plot, runStarts[run].startSeconds);
    const std::string name = xmlEscaped(describeLine(runStarts[run].where, names));
    append(svg,
           "<line x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}' stroke='#555' "
           "stroke-dasharray='2 3'><title>run {} from {}</title></line>\n",
           at, plot.top, at, plot.top + plot.height, run + 1, name);
    if (at + 3 >= labelEnd) {
      append(svg, "<text x='{:.1f}' y='{:.1f}' fill='#555' font-size='10'>{}</text>\n", at + 3,
             plot.top + plot.height - 6, name);
      labelEnd = at + 3 + 6.5 * static_cast<double>(name.size());
    }
  }

  // The events, a mark a column in a strip above the plot, so that a long log's events do not
  // cover its figures; their tooltips say how many events and from which line.
  const double strip = plot.top - 10;
  std::vector<std::size_t> beyond;
  for (std::size_t x = 0; x < columns.size(); ++x) {
    const Column& column = columns[x];
    if (!column.used) {
      continue;
    }
    const double at = plot.left + static_cast<double>(x) + 0.5;
    const auto mark = [&](const ColumnEvents& events, const char* colour, double offset,
                          const char* one, const char* many) {
      if (events.count == 0) {
        return;
      }
      append(svg,
             "<rect x='{:.1f}' y='{:.1f}' width='2' height='6' fill='{}'><title>{}{} {}, {} {}"
             "</title></rect>\n",
             at - 1, strip + offset, colour, events.atLeast ? "at least " : "", events.count,
             events.count == 1 ? one : many, events.atLeast ? "among them" : "the first at",
             xmlEscaped(describeLine(events.first, names)));
    };
    mark(column.late, "#d62728", -14, "late pass", "late passes");
    mark(column.skipped, "#9467bd", -7, "skipped vertical blank", "skipped vertical blanks");
    mark(column.repeats, "#2ca02c", 0, "repeated vertical blank", "repeated vertical blanks");
    if (static_cast<double>(std::max(column.maxFlush, column.maxVblank)) / 1000 > yHigh) {
      beyond.push_back(x);
    }
  }
  // Stalls beyond the scale: an arrow at the top edge of each such column, and the length of
  // the longest few written beside theirs.
  std::sort(beyond.begin(), beyond.end(), [&columns](std::size_t a, std::size_t b) {
    return std::max(columns[a].maxFlush, columns[a].maxVblank) >
           std::max(columns[b].maxFlush, columns[b].maxVblank);
  });
  for (std::size_t i = 0; i < beyond.size(); ++i) {
    const Column& column = columns[beyond[i]];
    const double at = plot.left + static_cast<double>(beyond[i]) + 0.5;
    const std::int64_t longest = std::max(column.maxFlush, column.maxVblank);
    append(svg, "<path d='M{:.1f} {:.1f}l-3 6h6z' fill='#333'><title>{} at {}</title></path>\n", at,
           plot.top + 1, durationText(static_cast<double>(longest)),
           xmlEscaped(describeLine(column.longest.where, names)));
    if (i < 5) {
      append(svg, "<text x='{:.1f}' y='{:.1f}' font-size='10'>\xE2\x86\x91 {}</text>\n", at + 4,
             plot.top + 18 + 11 * static_cast<double>(i),
             durationText(static_cast<double>(longest)));
    }
  }

  const char* legend[][2] = {{"#1f77b4", "flush interval"},
                             {"#ff7f0e", "vsync interval"},
                             {"#d62728", "late pass"},
                             {"#9467bd", "skipped vertical blank"},
                             {"#2ca02c", "repeated vertical blank"}};
  double x = plot.left;
  for (const auto& [colour, label] : legend) {
    append(svg,
           "<rect x='{:.1f}' y='{:.1f}' width='10' height='10' fill='{}'/>"
           "<text x='{:.1f}' y='{:.1f}'>{}</text>\n",
           x, plot.top + plot.height + 42, colour, x + 14, plot.top + plot.height + 51, label);
    x += 168;
  }
}

// A histogram of a figure, over `plot`'s place, with a heading.
void appendHistogram(std::string& svg, const ValueCounts& counts, double left, double top,
                     const std::string& heading, const std::string& axis) {
  const Bins bins = roundBins(counts, 30);
  std::uint64_t tallest = std::max<std::uint64_t>({1, bins.below, bins.above});
  for (const std::uint64_t count : bins.counts) {
    tallest = std::max(tallest, count);
  }
  const double low = static_cast<double>(bins.low);
  const double high = binEdge(bins, bins.counts.size());
  // Room above the tallest bar for the note of what lies outside the bins, where there is one.
  const double headroom = bins.below > 0 || bins.above > 0 ? 1.12 : 1.05;
  const Plot plot{
      left, top, 380, 180, low, above(low, high), 0, static_cast<double>(tallest) * headroom};
  append(svg, "<text x='{:.1f}' y='{:.1f}' font-weight='bold'>{}</text>\n", left, top - 10,
         xmlEscaped(heading));
  appendAxes(svg, plot, axis, "passes");
  for (std::size_t bin = 0; bin < bins.counts.size(); ++bin) {
    const double x0 = plotX(plot, binEdge(bins, bin));
    const double x1 = plotX(plot, binEdge(bins, bin + 1));
    const double y = plotY(plot, static_cast<double>(bins.counts[bin]));
    append(svg,
           "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.1f}' fill='#1f77b4'><title>{} to "
           "{}: {}</title></rect>\n",
           x0, y, std::max(x1 - x0 - 1, 0.5), plot.top + plot.height - y, binStart(bins, bin),
           binEnd(bins, bin, counts.highest()), bins.counts[bin]);
  }
  std::string outside;
  if (bins.below > 0) {
    outside += number(bins.below) + " below";
  }
  if (bins.above > 0) {
    outside += (outside.empty() ? "" : ", ") + number(bins.above) + " above";
  }
  if (!outside.empty()) {
    append(svg,
           "<text x='{:.1f}' y='{:.1f}' text-anchor='end' font-size='10'>{} the range "
           "shown</text>\n",
           left + plot.width - 4, top + 12, outside);
  }
}

// The headline figures, a row of them under the title.
void appendHeadline(std::string& svg, const Findings& findings) {
  const FrameRate& rate = findings.rate;
  const Pacing& pacing = findings.pacing;
  std::string line;
  if (rate.average) {
    append(line, "{:.2f} fps average, {:.2f} 1 % low, {:.2f} 0.1 % low", *rate.average,
           rate.low1Percent.value_or(0), rate.low01Percent.value_or(0));
  }
  const Refresh& refresh = pacing.refresh;
  if (refresh.kind == Refresh::Kind::fixed) {
    append(line, "{}{:.2f} Hz", line.empty() ? "" : "  \xC2\xB7  ", refresh.hz);
  } else if (refresh.kind == Refresh::Kind::varies) {
    append(line, "{}{:.0f} to {:.0f} Hz", line.empty() ? "" : "  \xC2\xB7  ", refresh.lowestHz,
           refresh.highestHz);
  }
  const auto counted = [](const Judged& judged, std::uint64_t count) {
    return judged.threshold ? number(count) : std::string("cannot be judged");
  };
  append(line, "  \xC2\xB7  late {}, skipped {}, repeated {}  \xC2\xB7  {}",
         counted(pacing.lateJudged, pacing.late.count),
         counted(pacing.skippedJudged, pacing.skipped.count), pacing.repeated.count,
         durationText(rate.seconds * 1e6));
  append(svg, "<text x='80' y='38'>{}</text>\n", line);
}

}  // namespace

std::string renderSvg(const Report& report) {
  const Findings& findings = report.findings;
  const Summary& summary = *findings.summary;
  std::string svg =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='700' viewBox='0 0 1000 700' "
      "font-family='sans-serif' font-size='12'>\n"
      "<rect width='1000' height='700' fill='white'/>\n";
  append(svg, "<text x='80' y='20' font-weight='bold'>{}: {} report lines</text>\n",
         xmlEscaped(inputsTitle(namesRead(report))), summary.passes);
  appendHeadline(svg, findings);
  if (!summary.timeline.buckets.empty()) {
    appendTimeline(svg, findings, inputNames(report));
    appendHistogram(svg, summary.flushInterval, 80, 470, "Flush interval", "flush interval (us)");
  }
  if (summary.adjustment.total() > 0) {
    appendHistogram(svg, summary.adjustment, 540, 470,
                    "Adjustment: from the vertical blank to the counter reading",
                    "adjustment (us)");
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace analysis
