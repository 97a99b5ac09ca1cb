#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/rendering/format.h"
#include "analysis/rendering/render.h"

// The summary as a picture, an SVG document.
namespace analysis {
namespace {

// SVG drawing.

// A round step for about `wanted` ticks over `span`: 1, 2 or 5 times a power of ten.
double tickStep(double span, int wanted) { return span > 0 ? roundStepAtLeast(span / wanted) : 1; }

// An axis is labelled at three values at least, so that a reader can tell its scale.
constexpr std::size_t leastTicks = 3;

// The round values in [low, high] at about `wanted` ticks, and their step: a finer step where the
// round one leaves fewer than `leastTicks` in the range. They are counted, not stepped: far from
// 0, adding a small step may not change a double.
struct TickValues {
  double step = 1;
  std::vector<double> values;
};
TickValues ticks(double low, double high, int wanted) {
  TickValues found;
  // A fifth of the step always leaves five ticks or more in the range.
  for (const int finer : {1, 2, 5}) {
    const int count = wanted * finer;
    found = {tickStep(high - low, count), {}};
    const double first = std::ceil(low / found.step) * found.step;
    for (int tick = 0; tick <= 2 * count + 4; ++tick) {
      const double value = first + tick * found.step;
      if (value > high + found.step * 1e-9) {
        break;
      }
      found.values.push_back(value);
    }
    if (found.values.size() >= leastTicks) {
      break;
    }
  }
  return found;
}

struct Plot {
  double left, top, width, height;  // the plotting area, in SVG units
  double xLow, xHigh, yLow, yHigh;  // the data that it spans
  bool logY = false;                // y on a log scale, over a range above 0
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
  const double share = plot.logY
                           ? std::log10(clamped / plot.yLow) / std::log10(plot.yHigh / plot.yLow)
                           : (clamped - plot.yLow) / (plot.yHigh - plot.yLow);
  return plot.top + plot.height - share * plot.height;
}

// A tick's value as text: as many decimals as the step needs, and never in e-notation.
std::string tickLabel(double value, double step) {
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  return decimal(std::abs(value) < step * 1e-6 ? 0.0 : value, decimals);
}

// Milliseconds from whole microseconds, as the pictures show every interval.
double inMs(double microseconds) { return microseconds / 1000; }
// The upper end of a range in ms from `low` that should reach `high`: at least a microsecond
// wide, and some width however far from 0 it lies.
double aboveMs(double low, double high) {
  return std::max(
      {high, low + inMs(1), std::nextafter(low, std::numeric_limits<double>::infinity())});
}
std::string msText(double microseconds) { return decimal(inMs(microseconds), 2) + " ms"; }

// A tick on an axis: where it is, in the data's terms, and its label.
struct Tick {
  double value;
  std::string label;
};

std::vector<Tick> roundTicks(double low, double high, int wanted) {
  const TickValues found = ticks(low, high, wanted);
  std::vector<Tick> labelled;
  for (const double value : found.values) {
    labelled.push_back({value, tickLabel(value, found.step)});
  }
  return labelled;
}

// The ticks of a log scale over [low, high], above 0: each power of ten, and its 2 and 5 times
// too where there are fewer than `leastTicks` powers.
std::vector<Tick> decadeTicks(double low, double high) {
  const double firstExponent = std::floor(std::log10(low));
  // Bounded whatever the values: 64-bit microseconds span 19 decades in ms above a microsecond.
  const double decades = std::min(std::ceil(std::log10(high)) - firstExponent, 24.0);
  std::vector<Tick> powers, steps;
  for (double exponent = firstExponent; exponent <= firstExponent + decades; ++exponent) {
    const double power = std::pow(10.0, exponent);
    for (const std::uint64_t factor : roundFactors) {
      const double value = static_cast<double>(factor) * power;
      if (value >= low && value <= high) {
        (factor == 1 ? powers : steps).push_back({value, tickLabel(value, power)});
      }
    }
  }
  if (powers.size() >= leastTicks) {
    return powers;
  }
  powers.insert(powers.end(), steps.begin(), steps.end());
  std::sort(powers.begin(), powers.end(),
            [](const Tick& a, const Tick& b) { return a.value < b.value; });
  return powers;
}

// Ticks of time on a clock's steps, labelled m:ss or h:mm:ss as the span needs; a span under a
// minute in seconds. The unit goes in the axis's title.
struct TimeAxis {
  std::vector<Tick> ticks;
  const char* unit;
};
TimeAxis timeAxis(double seconds) {
  if (seconds < 60) {
    return {roundTicks(0, seconds, 8), "s"};
  }
  constexpr double steps[] = {5,   10,   15,   30,   60,    120,   300,   600,
                              900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
  double step = 0;
  for (const double candidate : steps) {
    if (seconds / candidate <= 8) {
      step = candidate;
      break;
    }
  }
  // Past eight days, whole days on a round step.
  step = step > 0 ? step : tickStep(seconds / 86400, 8) * 86400;
  const bool hours = seconds >= 3600;
  TimeAxis axis{{}, hours ? "h:mm:ss" : "m:ss"};
  for (double tick = 0; tick <= 8; ++tick) {
    const double value = tick * step;
    if (value > seconds) {
      break;
    }
    const auto whole = static_cast<std::uint64_t>(std::llround(value));
    axis.ticks.push_back(
        {value, hours ? fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60)
                      : fmt::format("{}:{:02}", whole / 60, whole % 60)});
  }
  return axis;
}

void appendFrame(std::string& svg, const Plot& plot) {
  append(svg,
         "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.1f}' fill='none' stroke='#444'/>\n",
         plot.left, plot.top, plot.width, plot.height);
}

// Ticks along the bottom; their labels only where `labelled`, so that stacked tracks share one.
void appendXTicks(std::string& svg, const Plot& plot, const std::vector<Tick>& xTicks,
                  bool labelled) {
  for (const Tick& tick : xTicks) {
    const double at = plotX(plot, tick.value);
    append(svg, "<line x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}' stroke='#444'/>", at,
           plot.top + plot.height, at, plot.top + plot.height + 5);
    if (labelled) {
      append(svg, "<text x='{:.1f}' y='{:.1f}' text-anchor='middle'>{}</text>", at,
             plot.top + plot.height + 18, tick.label);
    }
    svg += '\n';
  }
}

void appendYTicks(std::string& svg, const Plot& plot, const std::vector<Tick>& yTicks) {
  for (const Tick& tick : yTicks) {
    const double at = plotY(plot, tick.value);
    append(svg,
           "<line x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}' stroke='#ddd'/>"
           "<text x='{:.1f}' y='{:.1f}' text-anchor='end'>{}</text>\n",
           plot.left, at, plot.left + plot.width, at, plot.left - 6, at + 4, tick.label);
  }
}

void appendYTitle(std::string& svg, const Plot& plot, const std::string& title) {
  append(svg,
         "<text transform='translate({:.1f} {:.1f}) rotate(-90)' text-anchor='middle'>{}</text>\n",
         plot.left - 52, plot.top + plot.height / 2, markupText(title));
}

// Text kept readable over the data by a white outline drawn beneath it.
constexpr const char* halo = "stroke='white' stroke-width='3' paint-order='stroke'";

// What falls in one pixel column of the timeline: its buckets added up.
struct Column {
  std::uint64_t passes = 0;
  std::uint64_t repeats = 0;
  double startSeconds = 0;
  LineRef firstLine, lastLine, firstRepeat;
  std::size_t firstBucket = 0, endBucket = 0;  // the buckets it adds up
  LineValue greatestFlush, greatestVblank;
};

std::vector<Column> columnsOf(const Plot& plot, const Timeline& timeline) {
  std::vector<Column> columns(static_cast<std::size_t>(plot.width));
  for (std::size_t i = 0; i < timeline.buckets.size(); ++i) {
    const TimelineBucket& bucket = timeline.buckets[i];
    const double at = plotX(plot, bucket.startSeconds) - plot.left;
    Column& column =
        columns[std::min(columns.size() - 1, static_cast<std::size_t>(std::max(at, 0.0)))];
    if (column.passes == 0) {
      column.startSeconds = bucket.startSeconds;
      column.firstLine = bucket.firstLine;
      column.greatestFlush = bucket.greatestFlush;
      column.greatestVblank = bucket.greatestVblank;
      column.firstBucket = i;
    }
    column.endBucket = i + 1;
    column.firstRepeat = column.repeats > 0 ? column.firstRepeat : bucket.firstRepeat;
    column.repeats += bucket.repeats;
    column.passes += bucket.passes;
    column.lastLine = bucket.lastLine;
    if (bucket.greatestFlush.value > column.greatestFlush.value) {
      column.greatestFlush = bucket.greatestFlush;
    }
    if (bucket.greatestVblank.value > column.greatestVblank.value) {
      column.greatestVblank = bucket.greatestVblank;
    }
  }
  return columns;
}

// A figure's values in a column, its buckets' added up: made for one column at a time, so that
// drawing takes little beside what the timeline holds.
template <typename Figure>
Tally columnTally(const Timeline& timeline, const Column& column, Figure figureOf) {
  Tally tally;
  for (std::size_t i = column.firstBucket; i < column.endBucket; ++i) {
    tally = mergedTallies(tally, figureOf(timeline.buckets[i]));
  }
  return tally;
}

// A figure of a bucket's passes, with the tallies it is in.
template <Tally IntervalTallies::*figure>
const Tally& intervalOf(const TimelineBucket& bucket) {
  return bucket.tallies.*figure;
}
const Tally& bucketAdjustment(const TimelineBucket& bucket) { return bucket.adjustment; }

// A column's passes that count by `judged`, and the first: each bucket's records in turn. The
// passes after the report was held up (`heldUp`, and what they were beyond their waits,
// `beyondWait`) count as far as their notes' waits do not explain them.
Reaching reachingInColumn(const Timeline& timeline, const Column& column, const Tally& tally,
                          const Tally& (*heldUp)(const TimelineBucket&),
                          const Tally& (*beyondWait)(const TimelineBucket&),
                          std::vector<LineValue> TimelineBucket::*records,
                          std::vector<LineValue> TimelineBucket::*heldUpRecords,
                          const Judged& judged) {
  Reaching found = countedAsEvents(judged, tally, columnTally(timeline, column, heldUp),
                                   columnTally(timeline, column, beyondWait), {}, timeline.binned);
  for (std::size_t i = column.firstBucket; i < column.endBucket; ++i) {
    const TimelineBucket& bucket = timeline.buckets[i];
    const LineRef paced = reaching({}, bucket.*records, false, *judged.threshold).first;
    const LineRef held = reaching({}, bucket.*heldUpRecords, false, judged.heldUpFrom).first;
    if (paced != LineRef{} || held != LineRef{}) {
      found.first = paced == LineRef{} ? held : held == LineRef{} ? paced : std::min(paced, held);
      break;
    }
  }
  return found;
}

// A column's passes of an event judged stretch by stretch: those of its lines, and the first.
Reaching placedInColumn(const std::vector<LineRef>& lines, const Column& column) {
  const auto from = std::lower_bound(lines.begin(), lines.end(), column.firstLine);
  const auto to = std::upper_bound(from, lines.end(), column.lastLine);
  return {static_cast<std::uint64_t>(to - from), false, from == to ? LineRef{} : *from};
}

// A column's passes of an event, as `judged` judged them: by its tallies against one threshold,
// or, stretch by stretch, among the event's lines.
Reaching eventInColumn(const Timeline& timeline, const Column& column, const Tally& tally,
                       const PacingEvent& event, const Judged& judged, bool flush) {
  if (judged.byStretch) {
    return event.everyLine ? placedInColumn(*event.everyLine, column) : Reaching{};
  }
  if (!judged.threshold) {
    return {};
  }
  return flush
             ? reachingInColumn(timeline, column, tally, intervalOf<&IntervalTallies::heldUpFlush>,
                                intervalOf<&IntervalTallies::heldUpFlushBeyondWait>,
                                &TimelineBucket::flushRecords, &TimelineBucket::heldUpFlushRecords,
                                judged)
             : reachingInColumn(timeline, column, tally, intervalOf<&IntervalTallies::heldUpVblank>,
                                intervalOf<&IntervalTallies::heldUpVblankBeyondWait>,
                                &TimelineBucket::vblankRecords,
                                &TimelineBucket::heldUpVblankRecords, judged);
}

// The nearest-rank percentile of a column's tally; a bin stands for its middle.
// How wide the bin of a tally's entry is.
using BinWidth = std::int64_t (*)(std::int64_t);
std::int64_t exactWidth(std::int64_t) { return 1; }

double percentileOf(const Tally& tally, std::uint64_t passes, unsigned permille, BinWidth width) {
  const std::optional<Tallied> entry = tallyPercentile(tally, passes, permille);
  return entry
             ? static_cast<double>(entry->value) + static_cast<double>(width(entry->value) - 1) / 2
             : 0;
}

// A figure's spread in a column: its p1, p50 and p99, and its least and greatest.
struct Spread {
  double p1 = 0, p50 = 0, p99 = 0, least = 0, greatest = 0;
};
Spread spreadOf(const Tally& tally, std::uint64_t passes, BinWidth width, double greatest) {
  const double least = static_cast<double>(tally.front().value);
  // A bin's middle may lie past the greatest value in it.
  const auto at = [&](unsigned permille) {
    return std::clamp(percentileOf(tally, passes, permille, width), least,
                      std::max(least, greatest));
  };
  return {at(10), at(500), at(990), least, greatest};
}

// A column's spread where it is drawn: from column `x`, `span` columns wide, up to the next
// column that holds passes; at a low rate a bucket's passes cover more than a column.
struct Placed {
  std::size_t x;
  std::size_t span;
  Spread spread;
};

struct Track {
  Plot plot;
  const char* colour;  // of the band; its p50 line is darker
  const char* line;
};

// A band between two of a column's values, as one closed path; each column at least a pixel
// wide, so that a lone column still shows.
std::string band(const Plot& plot, const std::vector<Placed>& spreads, double Spread::*low,
                 double Spread::*high) {
  std::string path;
  for (const auto& [x, span, spread] : spreads) {
    const double top =
        std::min(plotY(plot, inMs(spread.*high)), plotY(plot, inMs(spread.*low)) - 1);
    append(path, "{}{:.1f} {:.1f}H{:.1f}", path.empty() ? "M" : "L",
           plot.left + static_cast<double>(x), top, plot.left + static_cast<double>(x + span));
  }
  for (auto placed = spreads.rbegin(); placed != spreads.rend(); ++placed) {
    append(path, "L{:.1f} {:.1f}H{:.1f}", plot.left + static_cast<double>(placed->x + placed->span),
           plotY(plot, inMs(placed->spread.*low)), plot.left + static_cast<double>(placed->x));
  }
  return path + "Z";
}

// A track's figure over time: the least to greatest faint, p1 to p99 as a band, the p50 a line.
void appendSpreads(std::string& svg, const Track& track, const std::vector<Placed>& spreads) {
  const Plot& plot = track.plot;
  append(svg, "<path d='{}' fill='{}' fill-opacity='0.18'/>\n",
         band(plot, spreads, &Spread::least, &Spread::greatest), track.colour);
  append(svg, "<path d='{}' fill='{}' fill-opacity='0.5'/>\n",
         band(plot, spreads, &Spread::p1, &Spread::p99), track.colour);
  std::string line;
  for (const auto& [x, span, spread] : spreads) {
    append(line, "{}{:.1f} {:.1f}H{:.1f}", line.empty() ? "M" : "L",
           plot.left + static_cast<double>(x), plotY(plot, inMs(spread.p50)),
           plot.left + static_cast<double>(x + span));
  }
  append(svg, "<path d='{}' fill='none' stroke='{}' stroke-width='1.5'/>\n", line, track.line);
}

// Stalls beyond a track's scale: an arrow at the top edge of each such column, and the lengths
// of the longest few beside theirs, the longest first, each where it runs into no other: to the
// right of its arrow, or to the left where the track ends first.
void appendBeyond(std::string& svg, const Plot& plot,
                  std::vector<std::pair<std::size_t, LineValue>> beyond,
                  const std::vector<std::string>& names) {
  std::sort(beyond.begin(), beyond.end(), [](const auto& a, const auto& b) {
    return a.second.value != b.second.value ? a.second.value > b.second.value : a.first < b.first;
  });
  std::vector<std::pair<double, double>> taken;
  for (const auto& [x, longest] : beyond) {
    const double at = plot.left + static_cast<double>(x) + 0.5;
    const std::string length = durationText(static_cast<double>(longest.value));
    append(svg, "<path d='M{:.1f} {:.1f}l-3 6h6z' fill='#333'><title>{} at {}</title></path>\n", at,
           plot.top + 1, length, markupText(describeLine(longest.where, names)));
    const double labelWidth = 7 * static_cast<double>(length.size() + 2);
    const bool right = at + 4 + labelWidth <= plot.left + plot.width;
    const double start = right ? at + 4 : at - 4 - labelWidth;
    const double end = start + labelWidth;
    const bool free = std::none_of(taken.begin(), taken.end(), [&](const auto& span) {
      return start < span.second + 4 && span.first < end + 4;
    });
    if (free && taken.size() < 6 && start >= plot.left) {
      taken.emplace_back(start, end);
      append(svg,
             "<text x='{:.1f}' y='{:.1f}' font-size='10' text-anchor='{}' {}>\xE2\x86\x91 "
             "{}</text>\n",
             right ? start : end, plot.top + 16, right ? "start" : "end", halo, length);
    }
  }
}

void appendThreshold(std::string& svg, const Plot& plot, std::int64_t threshold,
                     const std::string& label) {
  if (inMs(static_cast<double>(threshold)) >= plot.yHigh) {
    return;
  }
  const double at = plotY(plot, inMs(static_cast<double>(threshold)));
  append(svg,
         "<line x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}' stroke='#d62728' "
         "stroke-dasharray='6 4'/><text x='{:.1f}' y='{:.1f}' text-anchor='end' fill='#d62728' "
         "font-size='11' {}>{}</text>\n",
         plot.left, at, plot.left + plot.width, at, plot.left + plot.width - 4, at - 4, halo,
         markupText(label));
}

// An event's count in a column for a person: exact, or about where binned values leave doubt.
std::string eventText(const Reaching& found, std::uint64_t passes, const char* what,
                      const std::vector<std::string>& names) {
  if (found.count == 0) {
    return fmt::format("{}: {}0", what, found.about ? "about " : "");
  }
  return fmt::format("{}: {}{} ({:.1f} %), the first at {}", what, found.about ? "about " : "",
                     found.count,
                     100.0 * static_cast<double>(found.count) / static_cast<double>(passes),
                     markupText(describeLine(found.first, names)));
}

// A column's count of an event for its tooltip, or why it has none.
std::string columnEventText(const Reaching& found, const PacingEvent& event, const Judged& judged,
                            std::uint64_t passes, const char* what, const char* unjudgedWhat,
                            const std::vector<std::string>& names) {
  if (!isJudged(judged)) {
    return std::string(unjudgedWhat) + ": cannot be judged";
  }
  if (judged.byStretch && !event.everyLine) {
    return std::string(what) + ": too many to place in columns";
  }
  return eventText(found, passes, what, names);
}

// An event's share of all passes for the strip's rows, in two significant digits: "0.94 %",
// "0.0053 %", "12 %"; "none", and "< 0.0001 %" for the rarer.
std::string eventShare(bool judged, std::uint64_t count, std::uint64_t passes) {
  if (!judged) {
    return "not judged";
  }
  if (count == 0 || passes == 0) {
    return "none";
  }
  const double percent = 100.0 * static_cast<double>(count) / static_cast<double>(passes);
  if (percent < 0.0001) {
    return "< 0.0001 %";
  }
  const int decimals = std::clamp(1 - static_cast<int>(std::floor(std::log10(percent))), 0, 4);
  return decimal(percent, decimals) + " %";
}

constexpr const char* flushColour = "#1f77b4";
constexpr const char* flushLine = "#08306b";
constexpr const char* vblankColour = "#ff7f0e";
constexpr const char* vblankLine = "#7f2704";
constexpr const char* adjustmentColour = "#8c564b";
constexpr const char* adjustmentLine = "#3b1f1a";
constexpr const char* lateColour = "#d62728";
constexpr const char* skippedColour = "#9467bd";
constexpr const char* repeatedColour = "#2ca02c";
constexpr const char* varyingColour = "#efe6d2";  // behind the tracks, where the refresh varies

// Where the timeline's parts are drawn.
constexpr double stripTop = 52;
constexpr double stripRow = 12;  // each event's row: its bar's height is the share of passes
constexpr double leastBar = 2;   // an event's bar at its thinnest, in pixels, each way
constexpr double plotLeft = 80;
constexpr double plotWidth = 840;

// The y range of the intervals follows the bulk of the values: up to four frames, or the 99.9th
// percentile if higher; a stall beyond it is drawn as a mark at the edge with its length.
// Likewise below, where a clock that went back gives negative intervals. Zero is always in view,
// and so is the threshold of late and skipped passes, with room above it.
std::pair<double, double> intervalRange(const Summary& summary, const Pacing& pacing) {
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
  const std::optional<std::int64_t>& threshold = pacing.lateJudged.threshold;
  const double thresholdRoom = threshold ? static_cast<double>(*threshold) * 1.15 : 0.0;
  double yHigh = inMs(std::max({std::min(highest, capHigh), thresholdRoom, 0.0}));
  double yLow = inMs(std::min(std::max(lowest, capLow), 0.0));
  const double margin = std::max((yHigh - yLow) * 0.05, 0.001);
  yHigh += yHigh > 0 ? margin : 0;
  yLow -= yLow < 0 ? margin : 0;
  return {yLow, above(yLow, yHigh)};
}

// The probe's notes in a row of their own under the events, each a tick where it was read, with
// its text as its tooltip.
void appendNotes(std::string& svg, const Plot& plot, const Timeline& timeline,
                 const std::vector<Input>& inputs, const std::vector<std::string>& names) {
  const double top = stripTop + 3 * (stripRow + 2);
  bool any = false;
  for (const Input& input : inputs) {
    for (const Note& note : input.counts.firstNotes) {
      // At the start of the bucket whose passes come after it, or at the end.
      const auto after = std::partition_point(
          timeline.buckets.begin(), timeline.buckets.end(),
          [&](const TimelineBucket& bucket) { return bucket.lastLine < note.where; });
      const double at = after == timeline.buckets.end() ? plot.left + plot.width
                                                        : plotX(plot, after->startSeconds);
      append(svg,
             "<rect x='{:.1f}' y='{:.1f}' width='3' height='{:.1f}' fill='#333'><title>{}: "
             "{}</title></rect>\n",
             at - 1.5, top, stripRow, markupText(describeLine(note.where, names)),
             markupText(note.text));
      any = true;
    }
  }
  if (any) {
    append(svg, "<text x='{:.1f}' y='{:.1f}' text-anchor='end' font-size='10'>notes</text>\n",
           plotLeft - 6, top + stripRow - 2);
  }
}

// The stretches whose refresh varies, shaded behind the interval tracks, from the column of each
// one's first line to that of the next stretch's: their late passes are judged against the
// passes before them. Tells whether any was drawn.
bool appendVaryingStretches(std::string& svg, const Plot& top, const Plot& bottom,
                            const Findings& findings) {
  if (!findings.pacing.lateJudged.byStretch) {
    return false;
  }
  const Timeline& timeline = findings.summary->timeline;
  const auto xAtLine = [&](LineRef line) {
    const auto at =
        std::partition_point(timeline.buckets.begin(), timeline.buckets.end(),
                             [&](const TimelineBucket& bucket) { return bucket.lastLine < line; });
    return at == timeline.buckets.end() ? top.left + top.width : plotX(top, at->startSeconds);
  };
  const std::vector<StretchFigures>& stretches = findings.stretches;
  bool any = false;
  for (const auto& [i, end] : varyingRanges(stretches)) {
    const double from = xAtLine(stretches[i].firstLine);
    const double to =
        end + 1 < stretches.size() ? xAtLine(stretches[end + 1].firstLine) : top.left + top.width;
    append(svg,
           "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.1f}' fill='{}'><title>run {}, "
           "{} to {}: the refresh varies; late passes are those {}, and skipped blanks are not "
           "judged</title></rect>\n",
           from, top.top, std::max(to - from, leastBar), bottom.top + bottom.height - top.top,
           varyingColour, stretches[i].run, clockTime(stretches[i].startSeconds),
           clockTime(endSeconds(stretches[end])), againstNeighboursText());
    any = true;
  }
  return any;
}

// The adjustment's track over the columns' p1 to p99, with a margin: on a log scale where they
// span a decade or more above 0, so that the usual adjustments are not pressed into a line by a
// few far ones.
Plot adjustmentPlot(double low, double high, double seconds) {
  if (low > 0 && high >= 10 * low) {
    return {plotLeft, 520, plotWidth, 90, 0, seconds, low / 1.25, high * 1.25, true};
  }
  const double margin = std::max((high - low) * 0.15, 0.05);
  return {plotLeft, 520,     plotWidth,    90,
          0,        seconds, low - margin, aboveMs(low - margin, high + margin)};
}

void appendTimeline(std::string& svg, const Findings& findings, const std::vector<Input>& inputs,
                    const std::vector<std::string>& names) {
  const Summary& summary = *findings.summary;
  const Timeline& timeline = summary.timeline;
  const Pacing& pacing = findings.pacing;
  const double seconds = std::max(inSeconds(timeline.elapsed), 1e-6);
  const auto [yLow, yHigh] = intervalRange(summary, pacing);
  const Track flushTrack{
      {plotLeft, 110, plotWidth, 230, 0, seconds, yLow, yHigh}, flushColour, flushLine};
  const Track vblankTrack{
      {plotLeft, 360, plotWidth, 140, 0, seconds, yLow, yHigh}, vblankColour, vblankLine};
  const std::vector<Column> columns = columnsOf(flushTrack.plot, timeline);
  const BinWidth width = timeline.binned ? binWidth : exactWidth;

  std::vector<Placed> flushSpreads, vblankSpreads, adjustmentSpreads;
  std::vector<std::pair<Reaching, Reaching>> lateAndSkipped;
  double adjustmentLow = std::numeric_limits<double>::max();
  double adjustmentHigh = std::numeric_limits<double>::lowest();
  for (std::size_t x = 0; x < columns.size(); ++x) {
    const Column& column = columns[x];
    if (column.passes == 0) {
      continue;
    }
    std::size_t span = 1;
    while (x + span < columns.size() && columns[x + span].passes == 0) {
      ++span;
    }
    const Tally flush = columnTally(timeline, column, intervalOf<&IntervalTallies::flush>);
    const Tally vblank = columnTally(timeline, column, intervalOf<&IntervalTallies::vblank>);
    const Tally adjustment = columnTally(timeline, column, bucketAdjustment);
    flushSpreads.push_back(
        {x, span,
         spreadOf(flush, column.passes, width, static_cast<double>(column.greatestFlush.value))});
    vblankSpreads.push_back(
        {x, span,
         spreadOf(vblank, column.passes, width, static_cast<double>(column.greatestVblank.value))});
    const std::int64_t lastBin = adjustment.back().value;
    const Spread adjustmentSpread = spreadOf(
        adjustment, column.passes, adjustmentBinWidth,
        static_cast<double>(lastBin) + static_cast<double>(adjustmentBinWidth(lastBin) - 1));
    adjustmentSpreads.push_back({x, span, adjustmentSpread});
    adjustmentLow = std::min(adjustmentLow, inMs(adjustmentSpread.p1));
    adjustmentHigh = std::max(adjustmentHigh, inMs(adjustmentSpread.p99));
    lateAndSkipped.emplace_back(
        eventInColumn(timeline, column, flush, pacing.late, pacing.lateJudged, true),
        eventInColumn(timeline, column, vblank, pacing.skipped, pacing.skippedJudged, false));
  }
  const Track adjustmentTrack{adjustmentPlot(adjustmentLow, adjustmentHigh, seconds),
                              adjustmentColour, adjustmentLine};

  const TimeAxis axis = timeAxis(seconds);
  const std::pair<const Track*, const char*> tracks[] = {{&flushTrack, "flush interval (ms)"},
                                                         {&vblankTrack, "vsync interval (ms)"},
                                                         {&adjustmentTrack, "adjustment (ms)"}};
  for (const auto& [track, title] : tracks) {
    const Plot& plot = track->plot;
    appendFrame(svg, plot);
    appendYTicks(svg, plot,
                 plot.logY ? decadeTicks(plot.yLow, plot.yHigh)
                           : roundTicks(plot.yLow, plot.yHigh, plot.height > 200 ? 6 : 3));
    appendYTitle(svg, plot, title);
    appendXTicks(svg, plot, axis.ticks, track == &adjustmentTrack);
  }
  const Plot& bottom = adjustmentTrack.plot;
  append(svg,
         "<text x='{:.1f}' y='{:.1f}' text-anchor='middle'>time since the first interval "
         "({})</text>\n",
         bottom.left + bottom.width / 2, bottom.top + bottom.height + 34, axis.unit);

  const bool anyVarying = appendVaryingStretches(svg, flushTrack.plot, vblankTrack.plot, findings);
  appendSpreads(svg, vblankTrack, vblankSpreads);
  appendSpreads(svg, flushTrack, flushSpreads);
  appendSpreads(svg, adjustmentTrack, adjustmentSpreads);
  if (bottom.logY) {
    // Said over the track: its title has no room for more.
    append(svg, "<text x='{:.1f}' y='{:.1f}' font-size='10' fill='#555' {}>log scale</text>\n",
           bottom.left + 4, bottom.top + 11, halo);
  }
  const char* where = pacing.lateJudged.byStretch ? " where the refresh is fixed" : "";
  if (const std::optional<std::int64_t> late = pacing.lateJudged.threshold) {
    appendThreshold(
        svg, flushTrack.plot, *late,
        fmt::format("late from 1.5 frames{}, {}", where, msText(static_cast<double>(*late))));
  }
  if (const std::optional<std::int64_t> skipped = pacing.skippedJudged.threshold) {
    appendThreshold(svg, vblankTrack.plot, *skipped,
                    fmt::format("a blank skipped from 1.5 frames{}, {}", where,
                                msText(static_cast<double>(*skipped))));
  }

  // Where each run begins, through every track; a name that would run into the one before is
  // left to the rule's tooltip.
  const auto& runStarts = timeline.runStarts;
  double labelEnd = 0;
  for (std::size_t run = runStarts.size() > 1 ? 0 : runStarts.size(); run < runStarts.size();
       ++run) {
    const double at = plotX(flushTrack.plot, runStarts[run].startSeconds);
    const std::string name = markupText(describeLine(runStarts[run].where, names));
    append(svg,
           "<line x1='{:.1f}' y1='{:.1f}' x2='{:.1f}' y2='{:.1f}' stroke='#555' "
           "stroke-dasharray='2 3'><title>run {} from {}</title></line>\n",
           at, flushTrack.plot.top, at, bottom.top + bottom.height, run + 1, name);
    if (at + 3 >= labelEnd) {
      append(svg, "<text x='{:.1f}' y='{:.1f}' fill='#555' font-size='10' {}>{}</text>\n", at + 3,
             flushTrack.plot.top + flushTrack.plot.height - 6, halo, name);
      labelEnd = at + 3 + 6.5 * static_cast<double>(name.size());
    }
  }

  appendNotes(svg, flushTrack.plot, timeline, inputs, names);
  // The events in a strip above the tracks, a row each, so that a long log's events do not
  // cover its figures: a column's bar is as tall as the share of its passes with the event, and
  // at least `leastBar` each way, so that one late pass in many shows; the row's share of all
  // passes, at its end, says how rare they are.
  const char* rows[][2] = {
      {"late", lateColour}, {"skipped", skippedColour}, {"repeated", repeatedColour}};
  const std::string shares[] = {
      eventShare(isJudged(pacing.lateJudged), pacing.late.count, summary.flushInterval.total()),
      eventShare(isJudged(pacing.skippedJudged), pacing.skipped.count,
                 summary.vblankInterval.total()),
      eventShare(true, pacing.repeated.count, summary.vblankInterval.total())};
  for (std::size_t row = 0; row < std::size(rows); ++row) {
    const double top = stripTop + static_cast<double>(row) * (stripRow + 2);
    append(svg,
           "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.1f}' fill='#f4f4f4'/>"
           "<text x='{:.1f}' y='{:.1f}' text-anchor='end' font-size='10'>{}</text>"
           "<text x='{:.1f}' y='{:.1f}' font-size='10' fill='#555'>{}</text>\n",
           plotLeft, top, plotWidth, stripRow, plotLeft - 6, top + stripRow - 2, rows[row][0],
           plotLeft + plotWidth + 6, top + stripRow - 2, shares[row]);
  }
  // Each column's figures and events in a tooltip over every track, drawn last so that it is
  // on top.
  std::vector<std::pair<std::size_t, LineValue>> flushBeyond, vblankBeyond;
  std::string tooltips;
  for (std::size_t i = 0; i < flushSpreads.size(); ++i) {
    const std::size_t x = flushSpreads[i].x;
    const std::size_t span = flushSpreads[i].span;
    const Column& column = columns[x];
    const auto& [late, skipped] = lateAndSkipped[i];
    const Reaching repeated{column.repeats, false, column.firstRepeat};
    const double at = plotLeft + static_cast<double>(x);
    const Reaching* events[] = {&late, &skipped, &repeated};
    for (std::size_t row = 0; row < std::size(events); ++row) {
      if (events[row]->count == 0) {
        continue;
      }
      const double share =
          static_cast<double>(events[row]->count) / static_cast<double>(column.passes);
      const double height = std::max(leastBar, share * stripRow);
      const double top = stripTop + static_cast<double>(row) * (stripRow + 2) + stripRow - height;
      const double width = std::max(leastBar, static_cast<double>(span));
      append(svg, "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.2f}' fill='{}'/>\n",
             std::min(at, plotLeft + plotWidth - width), top, width, height, rows[row][1]);
    }
    if (inMs(static_cast<double>(column.greatestFlush.value)) > yHigh) {
      flushBeyond.emplace_back(x, column.greatestFlush);
    }
    if (inMs(static_cast<double>(column.greatestVblank.value)) > yHigh) {
      vblankBeyond.emplace_back(x, column.greatestVblank);
    }
    const auto figure = [](const char* name, const Spread& spread) {
      return fmt::format("{}: p50 {}, p99 {}, {} to {}", name, msText(spread.p50),
                         msText(spread.p99), msText(spread.least), msText(spread.greatest));
    };
    append(
        tooltips,
        "<rect x='{:.1f}' y='{:.1f}' width='{}' height='{:.1f}' fill='#fff' fill-opacity='0'>"
        "<title>{}, {} to {}: {} passes\n{}\n{}\n{}\n{}\n{}\n{}</title></rect>\n",
        at, stripTop, span, bottom.top + bottom.height - stripTop, clockTime(column.startSeconds),
        markupText(describeLine(column.firstLine, names)),
        markupText(describeLine(column.lastLine, names)), column.passes,
        figure("flush interval", flushSpreads[i].spread),
        figure("vsync interval", vblankSpreads[i].spread),
        figure("adjustment", adjustmentSpreads[i].spread),
        columnEventText(late, pacing.late, pacing.lateJudged, column.passes, "late passes",
                        "late passes", names),
        columnEventText(skipped, pacing.skipped, pacing.skippedJudged, column.passes,
                        "passes that skipped a vertical blank", "skipped vertical blanks", names),
        eventText(repeated, column.passes, "repeated vertical blanks", names));
  }
  appendBeyond(svg, flushTrack.plot, flushBeyond, names);
  appendBeyond(svg, vblankTrack.plot, vblankBeyond, names);

  // The legend: each track's colours, and what a bar in the strip means.
  const double legendTop = bottom.top + bottom.height + 48;
  double x = plotLeft;
  const auto swatch = [&](double top, const char* colour, double opacity, const char* label) {
    append(svg,
           "<rect x='{:.1f}' y='{:.1f}' width='10' height='10' fill='{}' fill-opacity='{}'/>"
           "<text x='{:.1f}' y='{:.1f}'>{}</text>\n",
           x, top, colour, opacity, x + 14, top + 9, label);
    x += 24 + 6.2 * static_cast<double>(std::string_view(label).size());
  };
  swatch(legendTop, flushColour, 0.5, "flush interval");
  swatch(legendTop, vblankColour, 0.5, "vsync interval");
  swatch(legendTop, adjustmentColour, 0.5, "adjustment");
  append(svg,
         "<text x='{:.1f}' y='{:.1f}' fill='#555'>line: p50 of a pixel column, band: p1 to p99, "
         "faint: least to greatest</text>\n",
         x, legendTop + 9);
  x = plotLeft;
  swatch(legendTop + 16, lateColour, 1, "late pass");
  swatch(legendTop + 16, skippedColour, 1, "skipped vertical blank");
  swatch(legendTop + 16, repeatedColour, 1, "repeated vertical blank");
  append(svg,
         "<text x='{:.1f}' y='{:.1f}' fill='#555'>bar height: the share of the column's passes"
         "</text>\n",
         x, legendTop + 9 + 16);
  if (anyVarying) {
    x = plotLeft;
    swatch(legendTop + 32, varyingColour, 1,
           "the refresh varies: late passes against the passes before them");
  }
  svg += tooltips;
}

// A count on an axis, short enough to leave room for the axis's title: 400k, 2.5M.
std::string countLabel(double count) {
  const auto shortened = [](double value, const char* unit) {
    return fmt::format("{:g}{}", value, unit);
  };
  return count >= 1e6   ? shortened(count / 1e6, "M")
         : count >= 1e3 ? shortened(count / 1e3, "k")
                        : shortened(count, "");
}

// A histogram of a figure in ms, with a heading. Its counts are on a log scale where, on a
// linear one, a bin that holds passes would be too short to see beside the tallest.
void appendHistogram(std::string& svg, const ValueCounts& counts, double left, double top,
                     const std::string& heading, const std::string& axis,
                     std::int64_t upTo = std::numeric_limits<std::int64_t>::min()) {
  const Bins bins = roundBins(counts, 60, upTo);
  std::uint64_t tallest = 1;
  std::uint64_t shortest = std::numeric_limits<std::uint64_t>::max();
  for (const std::uint64_t count : bins.counts) {
    tallest = std::max(tallest, count);
    shortest = count > 0 ? std::min(shortest, count) : shortest;
  }
  constexpr double height = 170;
  const bool logScale = shortest < tallest / logScaleRatio;
  // On the log scale a bin of one pass is as tall as a linear bin of two would be over one.
  const auto scaled = [logScale](std::uint64_t count) {
    return logScale ? std::log10(static_cast<double>(count)) + 0.3 : static_cast<double>(count);
  };
  const double low = static_cast<double>(bins.low);
  const double high = aboveMs(inMs(low), inMs(binEdge(bins, bins.counts.size())));
  // Room above the tallest bar for the note of what lies outside the bins, where there is one.
  const double headroom = bins.below > 0 || bins.above > 0 ? 1.14 : 1.05;
  const Plot plot{left, top, 380, height, inMs(low), high, 0, scaled(tallest) * headroom};
  append(svg, "<text x='{:.1f}' y='{:.1f}' font-weight='bold'>{}</text>\n", left, top - 10,
         markupText(heading));
  appendFrame(svg, plot);
  std::vector<Tick> yTicks;
  if (logScale) {
    for (std::uint64_t power = 1; power <= tallest; power *= 10) {
      yTicks.push_back({scaled(power), countLabel(static_cast<double>(power))});
      if (power > std::numeric_limits<std::uint64_t>::max() / 10) {
        break;
      }
    }
  } else {
    for (const double value : ticks(0, plot.yHigh, 5).values) {
      yTicks.push_back({value, countLabel(value)});
    }
  }
  appendYTicks(svg, plot, yTicks);
  appendYTitle(svg, plot, logScale ? "passes (log scale)" : "passes");
  appendXTicks(svg, plot, roundTicks(plot.xLow, plot.xHigh, 6), true);
  append(svg, "<text x='{:.1f}' y='{:.1f}' text-anchor='middle'>{}</text>\n",
         plot.left + plot.width / 2, plot.top + plot.height + 34, markupText(axis));
  for (std::size_t bin = 0; bin < bins.counts.size(); ++bin) {
    if (bins.counts[bin] == 0) {
      continue;
    }
    const double x0 = plotX(plot, inMs(binEdge(bins, bin)));
    const double x1 = plotX(plot, inMs(binEdge(bins, bin + 1)));
    const double y = plotY(plot, scaled(bins.counts[bin]));
    append(svg,
           "<rect x='{:.1f}' y='{:.1f}' width='{:.1f}' height='{:.1f}' fill='{}'><title>{:.3f} to "
           "{:.3f} ms: {} passes</title></rect>\n",
           x0, y, std::max(x1 - x0 - 1, 0.5), plot.top + plot.height - y, flushColour,
           inMs(static_cast<double>(binStart(bins, bin))),
           inMs(static_cast<double>(binEnd(bins, bin, counts.highest()))), bins.counts[bin]);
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
    // The lows leave out the passes after the report was held up, so they can be missing alone.
    const auto low = [](const std::optional<double>& fps) {
      return fps ? decimal(*fps, 2) : std::string("-");
    };
    append(line, "{:.2f} fps average, {} 1 % low, {} 0.1 % low", *rate.average,
           low(rate.low1Percent), low(rate.low01Percent));
  }
  const Refresh& refresh = pacing.refresh;
  if (refresh.kind == Refresh::Kind::fixed) {
    append(line, "{}{} Hz", line.empty() ? "" : "  \xC2\xB7  ", fixedRefreshHz(refresh));
  } else if (refresh.kind == Refresh::Kind::varies) {
    append(line, "{}{:.0f} to {:.0f} Hz", line.empty() ? "" : "  \xC2\xB7  ", refresh.lowestHz,
           refresh.highestHz);
  }
  // In the strip's words, short enough that the row keeps within the picture's width.
  const auto counted = [](const Judged& judged, std::uint64_t count) {
    return isJudged(judged) ? number(count) : std::string("not judged");
  };
  append(line, "  \xC2\xB7  late {}, skipped {}, repeated {}",
         counted(pacing.lateJudged, pacing.late.count),
         counted(pacing.skippedJudged, pacing.skipped.count), pacing.repeated.count);
  if (heldUpPasses(findings) > 0) {
    append(line, ", {} held up", heldUpPasses(findings));
  }
  append(line, "  \xC2\xB7  {}", durationText(rate.seconds * 1e6));
  append(svg, "<text x='80' y='38'>{}</text>\n", line);
}

}  // namespace

std::string renderSvg(const Report& report) {
  const Findings& findings = report.findings;
  const Summary& summary = *findings.summary;
  std::string svg =
      "<?xml version='1.0' encoding='UTF-8'?>\n"
      "<svg xmlns='http://www.w3.org/2000/svg' width='1000' height='950' viewBox='0 0 1000 950' "
      "font-family='sans-serif' font-size='12'>\n"
      "<rect width='1000' height='950' fill='white'/>\n";
  append(svg, "<text x='80' y='20' font-weight='bold'>{}: {} report lines</text>\n",
         markupText(inputsTitle(namesRead(report))), summary.passes);
  appendHeadline(svg, findings);
  if (!summary.timeline.buckets.empty()) {
    appendTimeline(svg, findings, report.inputs, inputNames(report));
    const double shownUpTo = intervalRange(summary, findings.pacing).second * 1000;
    appendHistogram(
        svg, summary.flushInterval, 80, 730, "Flush interval", "flush interval (ms)",
        shownUpTo < 9e18 ? static_cast<std::int64_t>(shownUpTo) : summary.flushInterval.highest());
  }
  if (summary.adjustment.total() > 0) {
    appendHistogram(svg, summary.adjustment, 540, 730,
                    "Adjustment: from the vertical blank to the counter reading",
                    "adjustment (ms)");
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace analysis
