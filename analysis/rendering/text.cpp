#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>

#include "analysis/rendering/format.h"
#include "analysis/rendering/render.h"
#include "analysis/text/utf8.h"
#include "analysis/text/wrap.h"

// The summary for a person, in lines of at most 80 columns.
namespace analysis {
namespace {

// The widest a line of the text summary is: a terminal's 80 columns.
constexpr std::size_t textWidth = 80;

// "1 blank", "2 blanks".
std::string counted(std::uint64_t count, const char* one, const char* many) {
  return number(count) + " " + (count == 1 ? one : many);
}

std::string wrapped(const std::string& paragraph, std::size_t indent, std::size_t firstIndent = 0) {
  return wrappedTo(paragraph, textWidth, indent, firstIndent);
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
    text += (i == 0 ? "" : ", ") + number(lines[i].line);
  }
  return text;
}

// Table of the three figures.

// The three figures side by side, a statistic a row: with a column each, the table fits in 80
// columns whatever the figures.
void appendTable(std::string& text, const Findings& findings) {
  std::vector<std::string> statistics = {"count", "min"};
  for (const ShownPercentile& shown : shownPercentiles) {
    statistics.push_back(shown.name);
  }
  statistics.insert(statistics.end(), {"max", "mean", "std dev"});
  std::vector<std::vector<std::string>> columns;
  for (const FigureStatistics& figure : findings.figures) {
    std::vector<std::string> column = {figure.name};
    if (figure.count == 0) {
      column.push_back("0");
      column.resize(statistics.size() + 1, "-");
    } else {
      column.insert(column.end(), {number(figure.count), number(figure.least)});
      for (const std::int64_t value : figure.percentiles) {
        column.push_back(number(value));
      }
      column.insert(column.end(), {number(figure.greatest), decimal(figure.spread.mean, 1),
                                   decimal(figure.spread.standardDeviation, 1)});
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
  for (const LineRef& where : summary.underWayLines.first) {
    text += wrapped(describeLine(where, names) +
                        ": the input begins in a run already under way; every line is a pass.",
                    2);
  }
  const std::size_t partsShown = std::min(summary.partStarts.first.size(), shownLines);
  for (std::size_t i = 0; i < partsShown; ++i) {
    text += wrapped(describeLine(summary.partStarts.first[i], names) +
                        ": the part taken begins here, past its run's first line; its first pass "
                        "follows none.",
                    2);
  }
  const std::uint64_t shown =
      summary.originLines.size() + summary.underWayLines.first.size() + partsShown;
  if (summary.runs > shown) {
    text += wrapped("... and " + counted(summary.runs - shown, "more run", "more runs") +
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

// Which figures come from binned values rather than exact counts, and how close they are; and
// which passes the figures hold that pacing leaves out.
void appendApproximations(std::string& text, const Findings& findings) {
  if (const std::uint64_t heldUp = heldUpPasses(findings); heldUp > 0) {
    const bool one = heldUp == 1;
    text += wrapped(
        fmt::format("The intervals' figures hold {} that came right after the probe's note "
                    "that writing the report blocked: {} the reader's wait, so the late passes "
                    "and the skipped blanks leave {} out as far as the {} explain{} {}, and the "
                    "lows and the p99 limit leave {} out.",
                    counted(heldUp, "pass", "passes"),
                    one ? "its intervals hold" : "their intervals hold", one ? "it" : "them",
                    one ? "wait its note stated" : "waits their notes stated", one ? "s" : "",
                    one ? "it" : "them", one ? "it" : "them"),
        2);
  }
  for (const FigureStatistics& figure : findings.figures) {
    if (!figure.exact) {
      text += wrapped(
          fmt::format("Approximate: the {} took too many distinct values to count each; values "
                      "outside 0 to {} us are counted in bins, so its percentiles, mean and "
                      "deviation are within {:.2f} % of the true ones (min and max are exact).",
                      figure.name, denseLimit - 1, binnedRelativeWidth / 2 * 100),
          2);
    }
  }
}

void appendEvent(std::string& text, const std::string& what, const PacingEvent& event,
                 const std::vector<std::string>& names, const std::string& more = "") {
  constexpr std::size_t nameWidth = 50;
  std::string line = "  " + what;
  const std::string count = fmt::format("{:8}", event.count);
  if (line.size() + 1 + count.size() > textWidth) {
    // A long name and a long count: the count under the name, in its column.
    text += line + '\n';
    line = std::string(nameWidth, ' ');
  }
  line += std::string(line.size() < nameWidth ? nameWidth - line.size() : 1, ' ') + count;
  if (!more.empty() && line.size() + 2 + more.size() <= textWidth) {
    line += "  " + more;
  } else if (!more.empty()) {
    text += line + '\n';
    line = std::string(6, ' ') + more;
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

std::string rateOrNone(const std::optional<double>& rate, const char* unit) {
  return rate ? decimal(*rate, 2) + " " + unit : std::string("-");
}

void appendRates(std::string& text, const Findings& findings) {
  const FrameRate& rate = findings.rate;
  text += "Run time: " + clockTime(rate.seconds) + " (the flush intervals added up)\n";
  text += wrapped("Frame rate: " + rateOrNone(rate.average, "fps") + " on average, " +
                      rateOrNone(rate.low1Percent, "fps") + " 1 % low, " +
                      rateOrNone(rate.low01Percent, "fps") + " 0.1 % low",
                  2);
  if (const std::optional<Jitter>& jitter = findings.jitter) {
    text += wrapped(
        fmt::format("Jitter: the flush interval changed by {} us on average from one "
                    "pass to the next, p99 {} us{}",
                    decimal(jitter->mean, 1), jitter->p99, jitter->exact ? "" : " (approximate)"),
        2);
  }
  const Pacing& pacing = findings.pacing;
  const Refresh& refresh = pacing.refresh;
  switch (refresh.kind) {
    case Refresh::Kind::unknown:
      text += std::string("Refresh rate: cannot be judged: ") + pacing.lateJudged.unjudged + "\n";
      break;
    case Refresh::Kind::fixed:
      text += "Refresh rate: " + decimal(refresh.hz, 2) + " Hz (a frame of " +
              decimal(refresh.frameMicroseconds, 1) + " us)\n";
      break;
    case Refresh::Kind::varies:
      text += wrapped("Refresh rate: varies, " + decimal(refresh.lowestHz, 2) + " to " +
                          decimal(refresh.highestHz, 2) +
                          " Hz (p1 to p99 of the vsync intervals); late passes are judged by the "
                          "median flush interval.",
                      2);
      break;
  }
}

// A count of events, or why it cannot be judged.
void appendJudged(std::string& text, const std::string& what, const Judged& judged,
                  const std::string& measure, const PacingEvent& event,
                  const std::vector<std::string>& names, const std::string& more = "") {
  if (!judged.threshold) {
    text += wrapped(what + ": cannot be judged: " + judged.unjudged, 4, 2);
    return;
  }
  appendEvent(text, what + " (" + measure + " >= " + number(*judged.threshold) + " us)", event,
              names, more);
}

void appendPacing(std::string& text, const Findings& findings,
                  const std::vector<std::string>& names) {
  const Pacing& pacing = findings.pacing;
  appendRates(text, findings);
  if (!pacing.intervals) {
    return;
  }
  text += "\nPacing events\n";
  appendEvent(text, "repeated vertical blanks (vsync interval 0)", pacing.repeated, names);
  appendEvent(text, "clock went back (a negative interval)", pacing.backwards, names);
  appendJudged(text, "skipped vertical blanks", pacing.skippedJudged, "vsync", pacing.skipped,
               names, counted(pacing.skippedBlanks, "blank", "blanks") + " skipped");
  appendJudged(text, "late passes", pacing.lateJudged, "flush interval", pacing.late, names);
  if (heldUpPasses(findings) > 0) {
    appendJudged(text, "late because the report was held up", pacing.lateJudged, "flush interval",
                 pacing.heldUp, names);
  }
}

void appendHistogram(std::string& text, const ValueCounts& counts) {
  if (counts.total() == 0) {
    return;
  }
  const Bins bins = roundBins(counts, 20);
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  if (bins.below > 0) {
    rows.emplace_back("below " + number(bins.low), bins.below);
  }
  for (std::size_t bin = 0; bin < bins.counts.size(); ++bin) {
    const std::int64_t start = binStart(bins, bin);
    const std::int64_t end = binEnd(bins, bin, counts.highest());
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
    countWidth = std::max(countWidth, number(count).size());
    tallest = std::max(tallest, count);
  }
  text += "\nFlush interval (us)\n";
  // The bars take what the labels and counts leave of the line; labels too wide to leave room
  // for them stand on a line of their own, above their bar.
  const bool labelsApart = 2 + labelWidth + 2 + 1 + countWidth + 20 > textWidth;
  const std::size_t used = (labelsApart ? 4 : 2 + labelWidth) + 2 + 1 + countWidth;
  const std::uint64_t barWidth = textWidth - used;
  for (const auto& [label, count] : rows) {
    // Any bin that holds a pass shows at least one mark.
    const std::uint64_t marks =
        count == 0 ? 0 : std::max<std::uint64_t>(1, count * barWidth / tallest);
    const std::string shown = number(count);
    text += labelsApart ? "  " + label + "\n    "
                        : "  " + std::string(labelWidth - label.size(), ' ') + label;
    text += " |" + std::string(marks, '#') + std::string(barWidth - marks, ' ') + " " +
            std::string(countWidth - shown.size(), ' ') + shown + '\n';
  }
}

// Each run's stretches, a row each, where --stretch asked for them.
void appendStretches(std::string& text, const Findings& findings, const std::string& asked) {
  text += "\nStretches of " + (asked == "run" ? std::string("a whole run") : asked) +
          " (--stretch), from each run's start\n";
  if (!findings.stretches.empty() && !findings.stretches.front().exact) {
    text += wrapped(
        "Approximate: the stretches held too many distinct values to count each; "
        "their p99, 1 % low and counts near the threshold are within 0.4 %.",
        2);
  }
  if (findings.stretchesLeftOut > 0) {
    text += wrapped(
        findings.stretchRunsLeftOut > 0
            ? fmt::format("{} passes of later runs are in no stretch, and {} none: the "
                          "stretches held as many as they can.",
                          findings.stretchesLeftOut,
                          counted(findings.stretchRunsLeftOut, "run has", "runs have"))
            : fmt::format("{} passes of later runs are in no stretch: the stretches held as many "
                          "as they can.",
                          findings.stretchesLeftOut),
        2);
  }
  std::uint64_t run = 0;
  for (const StretchFigures& stretch : findings.stretches) {
    if (stretch.run != run && stretch.lengthSeconds > findings.stretchSeconds &&
        findings.stretchSeconds > 0) {
      text += wrapped(fmt::format("Run {} is longer than {} stretches of {}: its stretches are "
                                  "{} long.",
                                  stretch.run, stretchesPerRun, asked,
                                  durationText(stretch.lengthSeconds * 1e6)),
                      2);
    }
    run = stretch.run;
  }
  const auto orDash = [](const auto& value, int places) {
    return value ? decimal(static_cast<double>(*value), places) : std::string("-");
  };
  append(text, "{:>4} {:>8} {:>9} {:>7} {:>7} {:>8} {:>7} {:>7} {:>7} {:>7}\n", "run", "start",
         "passes", "fps", "1% low", "p99 (us)", "jitter", "late", "skipped", "repeat");
  for (const StretchFigures& stretch : findings.stretches) {
    const std::string start = clockTime(stretch.startSeconds);
    append(text, "{:>4} {:>8} {:>9} {:>7} {:>7} {:>8} {:>7} {:>7} {:>7} {:>7}\n", stretch.run,
           start.substr(0, start.size() - 2), stretch.passes, orDash(stretch.fps, 2),
           orDash(stretch.low1Percent, 2), orDash(stretch.p99Flush, 0), orDash(stretch.jitter, 1),
           orDash(stretch.late, 0), orDash(stretch.skipped, 0), stretch.repeated);
  }
}

// A figure of one run in the comparison: as shown, and as a real or an integer to take the
// change from. Integers are kept exact, counts beyond 2^53 too, in an order-keeping key.
struct Cell {
  std::string shown = "-";
  std::optional<double> real;
  std::optional<std::uint64_t> ordered;
  bool signedKey = false;  // `ordered` is a signed integer's key
};

Cell realCell(const std::optional<double>& value, int places) {
  return value ? Cell{decimal(*value, places), value, std::nullopt} : Cell{};
}
Cell countCell(std::uint64_t count) { return {number(count), std::nullopt, count}; }
Cell integerCell(const std::optional<std::int64_t>& value) {
  if (!value) {
    return {};
  }
  // Signed values keep their order as unsigned ones with the sign bit flipped.
  return {number(*value), std::nullopt,
          static_cast<std::uint64_t>(*value) ^ (std::uint64_t{1} << 63), true};
}
Cell refreshCell(const Refresh& refresh) {
  if (refresh.kind == Refresh::Kind::varies) {
    return {"varies", std::nullopt, std::nullopt};
  }
  return realCell(
      refresh.kind == Refresh::Kind::fixed ? std::optional<double>(refresh.hz) : std::nullopt, 2);
}
// A count that could not be judged has none.
Cell judgedCell(const Judged& judged, std::uint64_t count) {
  return judged.threshold ? countCell(count) : Cell{};
}

std::string change(const Cell& before, const Cell& after, int places) {
  if (before.ordered && after.ordered) {
    if (*after.ordered == *before.ordered) {
      return "0";
    }
    return *after.ordered > *before.ordered ? "+" + number(*after.ordered - *before.ordered)
                                            : "-" + number(*before.ordered - *after.ordered);
  }
  if (before.real && after.real) {
    // A change that rounds to nothing is shown as none, without a sign.
    const double scale = std::pow(10.0, places);
    const double difference = std::round((*after.real - *before.real) * scale) / scale;
    return difference == 0 ? decimal(0.0, places) : fmt::format("{:+.{}f}", difference, places);
  }
  return "-";
}

// A cell's value as a real, for the change in percent and which side is better.
std::optional<double> realOf(const Cell& cell) {
  if (cell.ordered) {
    // Counts are unsigned; a signed integer's key has its sign bit flipped.
    return cell.signedKey ? static_cast<double>(
                                static_cast<std::int64_t>(*cell.ordered ^ (std::uint64_t{1} << 63)))
                          : static_cast<double>(*cell.ordered);
  }
  return cell.real;
}

std::string percentChange(const Cell& before, const Cell& after) {
  const std::optional<double> a = realOf(before);
  const std::optional<double> b = realOf(after);
  if (!a || !b || *a == 0) {
    return "-";
  }
  const double percent = std::round((*b - *a) / std::abs(*a) * 1000) / 10;
  if (percent >= 1000) {
    // Ten times as many or more reads better as a factor.
    const double factor = *b / *a;
    return factor < 1e9 ? fmt::format("x{:.0f}", factor) : fmt::format("x{:.1e}", factor);
  }
  return percent == 0 ? "0.0 %" : fmt::format("{:+.1f} %", percent);
}

// Which way a row's figure is better, where it has one.
enum class Better { neither, lower, higher };

// Which side is better, by the figures as shown: a change that rounds to nothing has none.
std::string betterSide(const Cell& before, const Cell& after, int places, Better better) {
  const double scale = std::pow(10.0, places);
  const std::optional<double> a = realOf(before);
  const std::optional<double> b = realOf(after);
  if (better == Better::neither || !a || !b || std::round(*a * scale) == std::round(*b * scale)) {
    return "";
  }
  return (*b < *a) == (better == Better::lower) ? "B" : "A";
}

// Events per minute of run, which compare runs of different lengths.
Cell perMinute(const Cell& count, double seconds) {
  if (!count.ordered || !(seconds > 0)) {
    return {};
  }
  return realCell(static_cast<double>(*count.ordered) * 60 / seconds, 2);
}

// Two runs side by side, before and after: a table of their headline figures and events, the
// change from one to the other, in percent, and which is better where one way is.
std::string comparison(const Findings& a, const Findings& b, const Report& report) {
  const auto percentileOf = [](const FigureStatistics& figure, unsigned permille) {
    return integerCell(shownPercentile(figure, permille));
  };
  const auto jitterMean = [](const Findings& findings) {
    return realCell(findings.jitter ? std::optional<double>(findings.jitter->mean) : std::nullopt,
                    1);
  };
  const auto jitterP99 = [](const Findings& findings) {
    return integerCell(findings.jitter ? std::optional<std::int64_t>(findings.jitter->p99)
                                       : std::nullopt);
  };
  struct Row {
    const char* what;
    Cell before, after;
    int places;
    Better better;
  };
  std::vector<Row> rows = {
      {"run time (s)", realCell(a.rate.seconds, 1), realCell(b.rate.seconds, 1), 1,
       Better::neither},
      {"frame rate (fps)", realCell(a.rate.average, 2), realCell(b.rate.average, 2), 2,
       Better::higher},
      {"1 % low (fps)", realCell(a.rate.low1Percent, 2), realCell(b.rate.low1Percent, 2), 2,
       Better::higher},
      {"0.1 % low (fps)", realCell(a.rate.low01Percent, 2), realCell(b.rate.low01Percent, 2), 2,
       Better::higher},
      {"refresh rate (Hz)", refreshCell(a.pacing.refresh), refreshCell(b.pacing.refresh), 2,
       Better::neither},
      {"flush interval p50 (us)", percentileOf(flushIntervalOf(a), 500),
       percentileOf(flushIntervalOf(b), 500), 0, Better::lower},
      {"flush interval p99 (us)", percentileOf(flushIntervalOf(a), 990),
       percentileOf(flushIntervalOf(b), 990), 0, Better::lower},
      {"flush interval p99.9 (us)", percentileOf(flushIntervalOf(a), 999),
       percentileOf(flushIntervalOf(b), 999), 0, Better::lower},
      {"jitter mean (us)", jitterMean(a), jitterMean(b), 1, Better::lower},
      {"jitter p99 (us)", jitterP99(a), jitterP99(b), 0, Better::lower},
      {"adjustment p50 (us)", percentileOf(adjustmentOf(a), 500),
       percentileOf(adjustmentOf(b), 500), 0, Better::neither},
      {"adjustment p99 (us)", percentileOf(adjustmentOf(a), 990),
       percentileOf(adjustmentOf(b), 990), 0, Better::neither},
  };
  // Each event's count, and its rate, which is what compares runs of different lengths.
  std::vector<std::tuple<const char*, Cell, Cell>> events = {
      {"late passes", judgedCell(a.pacing.lateJudged, a.pacing.late.count),
       judgedCell(b.pacing.lateJudged, b.pacing.late.count)},
      {"skipped vertical blanks", judgedCell(a.pacing.skippedJudged, a.pacing.skipped.count),
       judgedCell(b.pacing.skippedJudged, b.pacing.skipped.count)},
      {"repeated vertical blanks", countCell(a.pacing.repeated.count),
       countCell(b.pacing.repeated.count)},
      {"clock went back", countCell(a.pacing.backwards.count), countCell(b.pacing.backwards.count)},
  };
  if (heldUpPasses(a) > 0 || heldUpPasses(b) > 0) {
    events.emplace_back("late, the report held up",
                        judgedCell(a.pacing.lateJudged, a.pacing.heldUp.count),
                        judgedCell(b.pacing.lateJudged, b.pacing.heldUp.count));
  }
  for (const auto& [what, before, after] : events) {
    rows.push_back({what, before, after, 0, Better::neither});
    rows.push_back({"  per minute", perMinute(before, a.rate.seconds),
                    perMinute(after, b.rate.seconds), 2, Better::lower});
  }
  const Input& before = report.inputs.front();
  const Input& after = report.inputs.back();
  std::string text =
      wrapped("Before (A): " + before.name, 2) + wrapped("After (B): " + after.name, 2);
  if (!report.part.empty()) {
    text += wrapped("Each taken " + report.part + " of each run (--from, --to).", 2);
  }
  // Cut at the same length, the runs compare like with like, unless one was shorter.
  if (!report.stopAfter.empty()) {
    for (const auto& [input, findings, letter] :
         {std::tuple{&before, &a, "A"}, std::tuple{&after, &b, "B"}}) {
      if (!input->stopped) {
        text += wrapped(fmt::format("{} is shorter than the {} asked for (--stop-after): it holds "
                                    "{} s of data, so the two cover different lengths.",
                                    letter, report.stopAfter, decimal(findings->rate.seconds, 1)),
                        2);
      }
    }
  }
  text += "\n";
  append(text, "{:<25} {:>11} {:>11} {:>11} {:>10} {:>6}\n", "", "A", "B", "change", "%", "better");
  for (const Row& row : rows) {
    const std::string changed = change(row.before, row.after, row.places);
    const std::string percent = percentChange(row.before, row.after);
    const std::string better = betterSide(row.before, row.after, row.places, row.better);
    std::string line;
    if (std::max({row.before.shown.size(), row.after.shown.size(), changed.size()}) <= 11) {
      line = fmt::format("{:<25} {:>11} {:>11} {:>11} {:>10} {:>6}", row.what, row.before.shown,
                         row.after.shown, changed, percent, better);
    } else {
      // Integers of 64 bits take wider columns, on a line of their own.
      line = fmt::format("{}\n{:>2} {:>21} {:>21} {:>21} {:>10}", row.what, better,
                         row.before.shown, row.after.shown, changed, percent);
    }
    text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  return text;
}

// What each input's probe said it measured, and the first of its notes.
void appendNotes(std::string& text, const std::vector<Input>& inputs,
                 const std::vector<std::string>& names) {
  std::uint64_t notes = 0;
  for (const Input& input : inputs) {
    if (const std::optional<Note> measured = measuredBy(input.counts)) {
      text += wrapped(
          fmt::format("Measured ({}): {}.", describeLine(measured->where, names), measured->text),
          2);
    }
    notes += input.counts.notes;
  }
  if (notes == 0) {
    return;
  }
  text += fmt::format("The probe's notes ({}):\n", notes);
  std::uint64_t shown = 0;
  for (const Input& input : inputs) {
    for (const Note& note : input.counts.firstNotes) {
      if (shown++ < shownLines) {
        text += wrapped(
            describeLine(note.where, names) + ": " + note.text +
                (note.nextFlush ? " (the pass after it spans " +
                                      durationText(static_cast<double>(*note.nextFlush)) + ")"
                                : ""),
            4, 2);
      }
    }
  }
  if (notes > shownLines) {
    text +=
        fmt::format("  and {} more (the JSON has the first {})\n", notes - shownLines, keptNotes);
  }
}

}  // namespace

std::string renderText(const Report& report) {
  const Findings& findings = report.findings;
  std::string text;
  if (report.before) {
    text = comparison(*report.before, findings, report);
  } else {
    const Summary& summary = *findings.summary;
    const std::vector<std::string> names = inputNames(report);
    text += number(summary.passes) + " report lines from " + inputsTitle(namesRead(report)) + "\n";
    if (!report.part.empty()) {
      text += wrapped("Taken " + report.part + " of each run (--from, --to).", 2);
    }
    appendOrigins(text, summary, names);
    appendNotes(text, report.inputs, names);
    text += '\n';
    appendTable(text, findings);
    appendApproximations(text, findings);
    text += '\n';
    appendPacing(text, findings, names);
    appendHistogram(text, summary.flushInterval);
    if (!report.stretch.empty()) {
      appendStretches(text, findings, report.stretch);
    }
  }
  if (!findings.exceeded.empty()) {
    text += "\n" + renderLimits(findings.exceeded);
  }
  return text;
}

std::string renderLimits(const std::vector<LimitExceeded>& exceeded) {
  std::string text;
  for (const LimitExceeded& limit : exceeded) {
    std::string line = describeLimit(limit);
    line[0] = line[0] == 'l' ? 'L' : line[0];
    text += wrapped(line, 2);
  }
  return text;
}

std::string describeLimit(const LimitExceeded& limit) {
  if (!limit.value) {
    return fmt::format("--{} cannot be judged: {}", limit.option, limit.unjudged);
  }
  return fmt::format("limit exceeded: {} {}, at most {} (--{})", limit.what, *limit.value,
                     limit.allowed, limit.option);
}

}  // namespace analysis
