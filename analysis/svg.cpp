#include <algorithm>
#include <cmath>
#include <limits>

#include "format.h"
#include "render.h"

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

}  // namespace analysis
