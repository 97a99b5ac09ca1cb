/*
 * Builds the plain-text form of a report as one string, either for the figures of one set of logs
 * or for two runs side by side. renderText chooses the form, then hands the same string to one
 * append function after another, so the order of those calls is the order a reader sees. Prose
 * goes through wrapped, while tables and bars work out their own column widths against the same
 * limit. The findings are only read here: where a figure is absent or was not judged, the text
 * shows a dash, a question mark or the stated reason. In a comparison, cells carry both the shown
 * text and an exact value, from which changes and percentages are taken.
 */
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
  // Only exactly 1 takes the singular, so 0 gives "0 blanks". Callers may put a verb in the two
  // forms too, as in "run was" and "runs were".
  return number(count) + " " + (count == 1 ? one : many);
}

// Callers join the results directly, with no newline of their own between paragraphs, so each
// result has to end its own last line.
std::string wrapped(const std::string& paragraph, std::size_t indent, std::size_t firstIndent = 0) {
  return wrappedTo(paragraph, textWidth, indent, firstIndent);
}

// Table of the three figures.

// The three figures side by side, a statistic a row: with a column each, the table fits in 80
// columns whatever the figures.
void appendTable(std::string& text, const Findings& findings) {
  // The labels must stay in the order in which the cells are pushed below: count, min, the
  // percentiles, max, mean, deviation. A label added here without its cell, or the other way
  // round, shifts the rows or makes the printing loop read past a column's end.
  std::vector<std::string> statistics = {"count", "min"};
  for (const ShownPercentile& shown : shownPercentiles) {
    statistics.push_back(shown.name);
  }
  statistics.insert(statistics.end(), {"max", "mean", "std dev"});
  std::vector<std::vector<std::string>> columns;
  for (const FigureStatistics& figure : findings.figures) {
    // Cell 0 is the column's heading, so a column holds one cell more than there are statistics.
    std::vector<std::string> column = {figure.name};
    if (figure.count == 0) {
      column.push_back("0");
      // A figure without values shows a count of 0 and a dash for the rest. The resize brings the
      // column to full height: with 9 statistics it grows from 2 cells to 10, adding 8 dashes.
      column.resize(statistics.size() + 1, "-");
    } else {
      column.insert(column.end(), {number(figure.count), number(figure.least)});
      // There must be as many percentiles here as entries in shownPercentiles, since the row
      // labels come from that list and the values from this one.
      for (const std::int64_t value : figure.percentiles) {
        column.push_back(number(value));
      }
      column.insert(column.end(), {number(figure.greatest), decimal(figure.spread.mean, 1),
                                   decimal(figure.spread.standardDeviation, 1)});
    }
    columns.push_back(column);
  }
  // No label may be longer than this. The padding is an unsigned subtraction, which would wrap
  // around to a huge length; "std dev" takes 7 of the 9.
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
      // The 2 is the gap between columns. In a column 5 wide, the cell "42" gets 5 - 2 + 2 = 5
      // spaces before it.
      text += std::string(widths[column] - cell.size() + 2, ' ') + cell;
    }
    text += '\n';
  }
}

// Tells where runs begin in a way that affects the count of their first pass: at the counter's
// origin, in a run already under way, or at the start of a part taken. What the lists do not name
// is then summed up from the total of runs.
void appendOrigins(std::string& text, const Summary& summary,
                   const std::vector<std::string>& names) {
  for (const OriginLine& origin : summary.originLines) {
    const std::string where = describeLine(origin.where, names);
    const std::string start =
        origin.appended
            ? where + ": a new run starts; its first line counts from the counter's origin"
            : "First line of a run (" + where + ") counts from the counter's origin";
    // The interval is held in microseconds and repeated in seconds for the reader: 2500000 us is
    // also shown as 2.5 s.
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
  // Of the three lists only this one is cut to shownLines here; the other two are printed as far
  // as they were kept.
  const std::size_t partsShown = std::min(summary.partStarts.first.size(), shownLines);
  for (std::size_t i = 0; i < partsShown; ++i) {
    text += wrapped(describeLine(summary.partStarts.first[i], names) +
                        ": the part taken begins here, past its run's first line; its first pass "
                        "follows none.",
                    2);
  }
  // Counts the lines actually written above, so partsShown goes in rather than the size of the
  // list. With 12 runs and 10 lines written, the text says "2 more runs".
  const std::uint64_t shown =
      summary.originLines.size() + summary.underWayLines.first.size() + partsShown;
  // The test also guards the unsigned subtraction below, which would wrap around if fewer runs
  // than lines were counted.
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

}  // namespace

// Where a pass was, for a person: "line 40, 0:00:00.7 into run 1" ("into its run" in a log of
// one run).
std::string placeText(const PassPlace& place, const std::vector<std::string>& names,
                      std::uint64_t runs) {
  // The run's number is given only where there is more than one run to tell apart, and callers
  // pass the total for that reason.
  const std::string run = runs > 1 ? "run " + number(place.run) : "its run";
  return describeLine(place.where, names) + ", " +
         clockTime(static_cast<double>(place.startMicroseconds) / 1e6) + " into " + run;
}

namespace {

// The longest flush intervals, under the table: the longest with its place, then the others.
void appendWorst(std::string& text, const Findings& findings,
                 const std::vector<std::string>& names) {
  // With no passes there is no longest one, and front() below needs at least one element.
  if (findings.worst.empty()) {
    return;
  }
  const std::uint64_t runs = findings.summary->runs;
  // The list has to come sorted with the longest first: nothing here sorts it, and the first entry
  // is the one called the longest.
  const PassPlace& longest = findings.worst.front();
  std::string paragraph = "Longest flush interval: " + number(longest.flush) + " us at " +
                          placeText(longest, names, runs) +
                          (heldUpWait(longest) ? " (held up)" : "");
  if (findings.worst.size() > 1) {
    paragraph += "; then";
    for (std::size_t i = 1; i < findings.worst.size(); ++i) {
      const PassPlace& pass = findings.worst[i];
      paragraph += (i == 1 ? " " : ", ") + number(pass.flush) + " us (" +
                   describeLine(pass.where, names) + ")";
    }
  }
  text += wrapped(paragraph + ".", 2);
}

// Which figures come from binned values rather than exact counts, and how close they are; and
// which passes the figures hold that pacing leaves out.
void appendApproximations(std::string& text, const Findings& findings) {
  // Written only where some pass was held up. The sentence has many words that depend on the
  // number, so each placeholder gets its singular or plural form below, in the order of the text.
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
  // Each figure is counted on its own, so one may be exact and another binned; every binned one
  // gets its own paragraph.
  for (const FigureStatistics& figure : findings.figures) {
    if (!figure.exact) {
      // The range ends at denseLimit - 1 because denseLimit itself is already binned. The error
      // stated is half a bin's relative width as a percentage: a width of 0.008 would read 0.40 %.
      text += wrapped(
          fmt::format("Approximate: the {} took too many distinct values to count each; values "
                      "outside 0 to {} us are counted in bins, so its percentiles, mean and "
                      "deviation are within {:.2f} % of the true ones (min and max are exact).",
                      figure.name, denseLimit - 1, binnedRelativeWidth / 2 * 100),
          2);
    }
  }
}

// How many of an event's episodes the text shows, the longest.
constexpr std::size_t shownEpisodes = 3;

}  // namespace

// "0:05:00.0 for 5.0 min, 9000 passes late, worst 33.4 ms, from line 18001".
std::string episodeText(const Episode& episode, const char* kind,
                        const std::vector<std::string>& names, std::uint64_t runs) {
  // The worst value is in microseconds and shown in milliseconds, so 33400 reads 33.4. The word in
  // `kind` follows the number of passes and must fit there, such as "late" or "skipping blanks".
  const std::string run = runs > 1 ? "run " + number(episode.first.run) + " at " : "";
  return run + clockTime(static_cast<double>(episode.first.startMicroseconds) / 1e6) + " for " +
         durationText(static_cast<double>(lengthMicroseconds(episode))) + ", " +
         counted(episode.passes, "pass", "passes") + " " + kind + ", worst " +
         decimal(static_cast<double>(episode.worst) / 1e3, 1) + " ms, from " +
         describeLine(episode.first.where, names);
}

namespace {

// An event's episodes, the longest few, in place of the first lines where those cannot name
// every pass and some passes make one episode together.
std::string episodesText(const PacingEvent& event, const char* kind,
                         const std::vector<std::string>& names, const Findings& findings) {
  // An empty result tells appendEvent to list the event's first lines instead, so each early
  // return here chooses that form.
  if (!event.episodes || event.episodes->listed.empty()) {
    return "";
  }
  const EpisodeList& list = *event.episodes;
  // Episodes that were found but not kept count too. The heading can therefore name more episodes
  // than the list holds.
  const std::uint64_t count = list.listed.size() + list.leftOut;
  if (event.count <= shownLines || count == event.count) {
    return "";  // its lines name every pass, or each pass is an episode of its own
  }
  // A copy is sorted, as the findings are read-only here. The sort is stable, so episodes of equal
  // length keep the order they had in the list.
  std::vector<Episode> longest = list.listed;
  std::stable_sort(longest.begin(), longest.end(), [](const Episode& a, const Episode& b) {
    return lengthMicroseconds(a) > lengthMicroseconds(b);
  });
  const std::uint64_t runs = findings.summary->runs;
  std::string text;
  // A single episode that amounts to the rule over the run's time needs no heading and list, just
  // one paragraph. With more episodes, the mark goes after each one it applies to.
  if (count == 1 && isTheRule(longest.front(), findings.rate.seconds)) {
    return wrapped("the rule here: one episode, " + episodeText(longest.front(), kind, names, runs),
                   8, 6);
  }
  // Five episodes give "in 5 episodes, the longest:" and three lines below it; two give "in 2
  // episodes:" and both.
  text += wrapped(fmt::format("in {}{}:", counted(count, "episode", "episodes"),
                              count > shownEpisodes ? ", the longest" : ""),
                  8, 6);
  // The bound is taken from the listed episodes, not from the full count, since those left out
  // cannot be indexed.
  for (std::size_t i = 0; i < std::min(longest.size(), shownEpisodes); ++i) {
    text += wrapped(episodeText(longest[i], kind, names, runs) +
                        (isTheRule(longest[i], findings.rate.seconds) ? " (the rule here)" : ""),
                    10, 8);
  }
  return text;
}

// Writes one row of the events table: name, count, then what explains the count. The row is built
// up in `line` and moved to `text` whenever the next piece would pass the text width, so `line`
// holds just the row still open.
void appendEvent(std::string& text, const std::string& what, const PacingEvent& event,
                 const std::vector<std::string>& names, const std::string& more = "",
                 const std::string& episodes = "") {
  constexpr std::size_t nameWidth = 50;
  std::string line = "  " + what;
  // Numbers are right-aligned in 8 places, so counts of up to 8 digits line up under each other;
  // longer ones push the row wider.
  const std::string count = fmt::format("{:8}", event.count);
  // With a count of 8 places this is reached by a name of more than 71 characters, its indent of 2
  // included.
  if (line.size() + 1 + count.size() > textWidth) {
    // A long name and a long count: the count under the name, in its column.
    text += line + '\n';
    line = std::string(nameWidth, ' ');
  }
  // A shorter name is padded to the count's column. One that already reaches it gets a single
  // space, which keeps name and count apart but moves the count to the right.
  line += std::string(line.size() < nameWidth ? nameWidth - line.size() : 1, ' ') + count;
  // The extra words stay beside the count if two spaces and the words still fit in the width;
  // otherwise they open a new, indented line, and the places of the passes may follow them there.
  if (!more.empty() && line.size() + 2 + more.size() <= textWidth) {
    line += "  " + more;
  } else if (!more.empty()) {
    text += line + '\n';
    line = std::string(6, ' ') + more;
  }
  std::string lines;
  // Episodes take the place of the line list, and they come already wrapped and ended by newlines,
  // so nothing more is added after them.
  if (!episodes.empty()) {
    text += line + '\n' + episodes;
    return;
  }
  if (!event.firstLines.empty()) {
    const std::vector<LineRef> shown(
        event.firstLines.begin(),
        event.firstLines.begin() +
            static_cast<std::ptrdiff_t>(std::min(event.firstLines.size(), shownLines)));
    // "first at" tells the reader that more passes exist than are named. The comparison is with
    // the shown lines, not the kept ones, so it is right for either cut.
    lines = (event.count > shown.size() ? "first at " : "at ") + lineList(shown, names);
  } else if (event.count > 0 && !event.linesKnown) {
    // A count above 0 without lines would look like an omission, so the reason is given. At a
    // count of 0 nothing is added.
    lines = "(lines not kept: the log's values were too varied)";
  }
  // The lines go after the count where they fit, and on a line of their own where they do not.
  if (!lines.empty() && line.size() + 2 + lines.size() <= textWidth) {
    text += line + "  " + lines + '\n';
  } else {
    text += line + '\n';
    if (!lines.empty()) {
      // Too long to stand beside the count, the list is wrapped under it, indented like the
      // episodes' heading.
      text += wrapped(lines, 8, 6);
    }
  }
}

// A missing rate is a bare dash without its unit, as in "- 1 % low".
std::string rateOrNone(const std::optional<double>& rate, const char* unit) {
  return rate ? decimal(*rate, 2) + " " + unit : std::string("-");
}

void appendRates(std::string& text, const Findings& findings) {
  const FrameRate& rate = findings.rate;
  text += "Run time: " + clockTime(rate.seconds) + " (the flush intervals added up)\n";
  text += wrapped("Frame rate: " + rateOrNone(rate.average, "fps") + " on average, " +
                      rateOrNone(rate.low1Percent, "fps") + " 1 % low, " +
                      rateOrNone(rate.low01Percent, "fps") +
                      " 0.1 % low (the average frame rate of the slowest 1 % and 0.1 % of "
                      "passes)",
                  2);
  // Jitter needs no placeholder: where none was worked out, the paragraph is left out.
  if (const std::optional<Jitter>& jitter = findings.jitter) {
    text += wrapped(
        fmt::format("Jitter: the flush interval changed by {} us on average from one "
                    "pass to the next, p99 {} us{}",
                    decimal(jitter->mean, 1), jitter->p99, jitter->exact ? "" : " (approximate)"),
        2);
  }
  const Pacing& pacing = findings.pacing;
  const Refresh& refresh = pacing.refresh;
  // There is no default case, so a compiler that warns about unhandled enumerators points here
  // when a new kind is added.
  switch (refresh.kind) {
    case Refresh::Kind::unknown:
      // The reason shown is the one recorded for late passes. It has to be set whenever the
      // refresh is unknown, since it is added to a string unchecked.
      text += std::string("Refresh rate: cannot be judged: ") + pacing.lateJudged.unjudged + "\n";
      break;
    case Refresh::Kind::fixed:
      text += "Refresh rate: " + fixedRefreshHz(refresh) + " Hz (a frame of " +
              decimal(refresh.frameMicroseconds, 1) + " us)\n";
      break;
    case Refresh::Kind::varies:
      text += wrapped("Refresh rate: varies, " + decimal(refresh.lowestHz, 2) + " to " +
                          decimal(refresh.highestHz, 2) + " Hz (p1 to p99 of the vsync intervals)",
                      2);
      break;
  }
}

// How the stretches were judged where the refresh varies in any: which were judged by frames, and
// where the others are.
void appendJudgedByStretch(std::string& text, const Findings& findings,
                           const std::vector<std::string>& names) {
  const Pacing& pacing = findings.pacing;
  // Applies only to judging by stretch; with one judgement for the whole input, the names of the
  // event rows already say how it was made.
  if (!pacing.lateJudged.byStretch) {
    return;
  }
  const std::string rule =
      "late passes are those " + againstNeighboursText() + ", and skipped blanks are not judged";
  // Without a list of stretches there are no places to name, so only the rule is stated.
  if (pacing.stretches.empty()) {
    text += wrapped("Where the refresh varies, " + rule + ".", 2);
    return;
  }
  const std::vector<StretchFigures>& stretches = findings.stretches;
  // Each pair holds the indexes of a range's first and last stretch, both included, as both are
  // used to index the stretches below. Neighbouring stretches that vary thus make one entry.
  const std::vector<std::pair<std::size_t, std::size_t>> ranges = varyingRanges(stretches);
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < ranges.size() && i < shownLines; ++i) {
    // The pointers look into the findings' own vector, which stays unchanged while the text is
    // made, so they remain valid.
    const StretchFigures* first = &stretches[ranges[i].first];
    const StretchFigures* last = &stretches[ranges[i].second];
    const double ends = endSeconds(*last);
    shown.push_back(fmt::format(
        "{} to {}{} (from {})", clockTime(first->startSeconds), clockTime(ends),
        findings.summary->runs > 1 ? fmt::format(" of run {}", first->run) : std::string(),
        lineList({first->firstLine}, names)));
  }
  if (ranges.size() > shownLines) {
    // The remainder goes in as one more list item, so the join below puts a comma before it as
    // before any other.
    shown.push_back(fmt::format("and {} more", ranges.size() - shownLines));
  }
  // Of 10 stretches with 7 judged by frames, 3 vary, and a colon leads over to their times. With
  // none varying, the colon is left out.
  const std::size_t varying = pacing.stretches.size() - pacing.stretchesByFrames;
  text += wrapped(
      fmt::format("Judged stretch by stretch ({}): the refresh is fixed in {} of {} stretches, "
                  "judged by its frames; where it varies, {}{}{}.",
                  findings.stretchSeconds > 0
                      ? durationText(findings.stretchSeconds * 1e6) + " each"
                      : "a run each",
                  pacing.stretchesByFrames, pacing.stretches.size(), rule, varying > 0 ? ": " : "",
                  fmt::join(shown, ", ")),
      2);
}

// A count of events, or why it cannot be judged; `late` for late passes, which a stretch whose
// refresh varies judges against the passes before them.
void appendJudged(std::string& text, const std::string& what, const Judged& judged,
                  const std::string& measure, const PacingEvent& event,
                  const std::vector<std::string>& names, const std::string& more = "",
                  const std::string& episodes = "", bool late = false) {
  // The reason stands where the count would, so that a 0 is not taken for a finding. The extra
  // words and episodes are dropped with it.
  if (!isJudged(judged)) {
    text += wrapped(what + ": cannot be judged: " + judged.unjudged, 4, 2);
    return;
  }
  // The name of the row carries how it was judged, which can make it long; appendEvent copes with
  // that by moving the count down.
  appendEvent(text, what + " (" + judgedByText(judged, measure, late) + ")", event, names, more,
              episodes);
}

void appendPacing(std::string& text, const Findings& findings,
                  const std::vector<std::string>& names) {
  const Pacing& pacing = findings.pacing;
  appendRates(text, findings);
  appendJudgedByStretch(text, findings, names);
  // The rates and the way of judging are stated even without intervals, but a table of events
  // drawn from no intervals would show misleading zeros.
  if (!pacing.intervals) {
    return;
  }
  text += "\nPacing events\n";
  appendEvent(text, "repeated vertical blanks (vsync interval 0)", pacing.repeated, names, "",
              episodesText(pacing.repeated, "repeating a blank", names, findings));
  appendEvent(text, "clock went back (a negative interval)", pacing.backwards, names);
  // The row counts the events and the extra words count the blanks. The two can differ, as one
  // interval may pass over several blanks.
  appendJudged(text, "skipped vertical blanks", pacing.skippedJudged, "vsync", pacing.skipped,
               names, counted(pacing.skippedBlanks, "blank", "blanks") + " skipped",
               episodesText(pacing.skipped, "skipping blanks", names, findings));
  appendJudged(text, "late passes", pacing.lateJudged, "flush interval", pacing.late, names, "",
               episodesText(pacing.late, "late", names, findings), true);
  // Shown only where it applies. It uses the same judgement as the late passes, because it is a
  // count of lateness too, kept apart from theirs.
  if (heldUpPasses(findings) > 0) {
    appendJudged(text, "late because the report was held up", pacing.lateJudged, "flush interval",
                 pacing.heldUp, names);
  }
}

// Rows are collected first and printed afterwards, because the widths and the scale of the bars
// depend on the widest label and the tallest count of all of them.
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
    // The highest value counted is passed along so that binEnd can take it into account for the
    // label.
    const std::int64_t end = binEnd(bins, bin, counts.highest());
    // A bin of a single value is labelled by that value alone, "16667" rather than "16667 -
    // 16667".
    rows.emplace_back(start == end ? number(start) : number(start) + " - " + number(end),
                      bins.counts[bin]);
  }
  if (bins.above > 0) {
    // The index one past the last bin gives the value at which the bins stop, which is where this
    // open-ended row begins.
    rows.emplace_back(number(binStart(bins, bins.counts.size())) + " or more", bins.above);
  }
  std::size_t labelWidth = 0;
  std::size_t countWidth = 0;
  // Starting at 1 rather than 0 keeps the division for the bars from ever dividing by zero.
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
  // With labels of 13 and counts of 5 characters, 2 + 13 + 2 + 1 + 5 = 23 columns are used and 57
  // are left for the bar, so a line is exactly 80 wide.
  const std::uint64_t barWidth = textWidth - used;
  for (const auto& [label, count] : rows) {
    // Any bin that holds a pass shows at least one mark.
    const std::uint64_t marks =
        count == 0 ? 0 : std::max<std::uint64_t>(1, count * barWidth / tallest);
    const std::string shown = number(count);
    text += labelsApart ? "  " + label + "\n    "
                        : "  " + std::string(labelWidth - label.size(), ' ') + label;
    // The rest of the bar is filled with spaces, so that the counts line up on the right whatever
    // the bar's length.
    text += " |" + std::string(marks, '#') + std::string(barWidth - marks, ' ') + " " +
            std::string(countWidth - shown.size(), ' ') + shown + '\n';
  }
}

// Each run's stretches, a row each, where --stretch asked for them.
void appendStretches(std::string& text, const Findings& findings, const std::string& asked) {
  text += "\nStretches of " + (asked == "run" ? std::string("a whole run") : asked) +
          " (--stretch), from each run's start\n";
  // The flag of the first stretch is taken to stand for the whole table.
  if (!findings.stretches.empty() && !findings.stretches.front().exact) {
    text += wrapped(
        "Approximate: the stretches held too many distinct values to count each; "
        "their p99, 1 % low and counts near the threshold are within 0.4 %.",
        2);
  }
  // One total holds the passes in no stretch, the other the runs that got no stretch at all. The
  // second is mentioned only if there are such runs, as a run may also have been cut off partway.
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
    // True at the first stretch of a run at most, so the note comes once per run; this relies on
    // the stretches being grouped by run. The check for a positive length leaves out stretches of
    // a whole run, which have no asked length to exceed.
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
  // Generic because the figures are optionals of different number types. Anything missing becomes
  // a dash.
  const auto orDash = [](const auto& value, int places) {
    return value ? decimal(static_cast<double>(*value), places) : std::string("-");
  };
  // The format must keep the same widths as the one for the rows below, or the headings no longer
  // stand over their columns.
  append(text, "{:>4} {:>8} {:>9} {:>7} {:>7} {:>8} {:>7} {:>7} {:>7} {:>7}\n", "run", "start",
         "passes", "fps", "1% low", "p99 (us)", "jitter", "late", "skipped", "repeat");
  for (const StretchFigures& stretch : findings.stretches) {
    const std::string start = clockTime(stretch.startSeconds);
    // The tenths are cut from the start time, "0:05:00.0" becoming "0:05:00", to fit its column.
    // The last column is a plain count, which needs no judging and so has no dash.
    append(text, "{:>4} {:>8} {:>9} {:>7} {:>7} {:>8} {:>7} {:>7} {:>7} {:>7}\n", stretch.run,
           start.substr(0, start.size() - 2), stretch.passes, orDash(stretch.fps, 2),
           orDash(stretch.low1Percent, 2), orDash(stretch.p99Flush, 0), orDash(stretch.jitter, 1),
           orDash(stretch.late, 0), orDash(stretch.skipped, 0), stretch.repeated);
  }
}

// A figure of one run in the comparison: as shown, and as a real or an integer to take the
// change from. Integers are kept exact, counts beyond 2^53 too, in an order-keeping key.
struct Cell {
  // A cell built with no arguments is the missing figure: it shows a dash, and having neither
  // value below it makes each change taken from it a dash too.
  std::string shown = "-";
  // A cell sets this or `ordered`, not both. It is the unrounded value, so changes are not taken
  // from the rounded text.
  std::optional<double> real;
  std::optional<std::uint64_t> ordered;
  bool signedKey = false;  // `ordered` is a signed integer's key
};

// The places affect only the shown text.
Cell realCell(const std::optional<double>& value, int places) {
  return value ? Cell{decimal(*value, places), value, std::nullopt} : Cell{};
}
Cell countCell(std::uint64_t count) { return {number(count), std::nullopt, count}; }
// The flipped bit maps -1 to 2^63 - 1 and 0 to 2^63. So -1 still sorts below 0, and the difference
// of two keys is the difference of the values, here 1.
Cell integerCell(const std::optional<std::int64_t>& value) {
  if (!value) {
    return {};
  }
  // Signed values keep their order as unsigned ones with the sign bit flipped.
  return {number(*value), std::nullopt,
          static_cast<std::uint64_t>(*value) ^ (std::uint64_t{1} << 63), true};
}
// A varying refresh has a word to show but no one value, so its change and percentage come out as
// dashes.
Cell refreshCell(const Refresh& refresh) {
  if (refresh.kind == Refresh::Kind::varies) {
    return {"varies", std::nullopt, std::nullopt};
  }
  return realCell(
      refresh.kind == Refresh::Kind::fixed ? std::optional<double>(refresh.hz) : std::nullopt, 2);
}
// A count that could not be judged has none.
Cell judgedCell(const Judged& judged, std::uint64_t count) {
  // The threshold decides, not the count: a judged count of 0 is shown as 0, an unjudged one as a
  // dash.
  return judged.threshold ? countCell(count) : Cell{};
}

// Gives the signed difference from before to after. Both cells must hold the same sort of value; a
// pair that does not match, or a missing one, gives a dash.
std::string change(const Cell& before, const Cell& after, int places) {
  if (before.ordered && after.ordered) {
    if (*after.ordered == *before.ordered) {
      return "0";
    }
    // The smaller is taken from the larger and the sign written by hand, as an unsigned difference
    // the other way would wrap around. From 5 to 3 reads "-2".
    return *after.ordered > *before.ordered ? "+" + number(*after.ordered - *before.ordered)
                                            : "-" + number(*before.ordered - *after.ordered);
  }
  if (before.real && after.real) {
    // A change that rounds to nothing is shown as none, without a sign.
    const double scale = std::pow(10.0, places);
    // Taken from the full values, so it may differ from what the two shown figures suggest: 1.04
    // and 1.06 at one place show as 1.0 and 1.1, yet the change of 0.02 rounds to 0.0.
    const double difference = std::round((*after.real - *before.real) * scale) / scale;
    return difference == 0 ? decimal(0.0, places) : fmt::format("{:+.{}f}", difference, places);
  }
  return "-";
}

// A cell's value as a real, for the change in percent and which side is better.
std::optional<double> realOf(const Cell& cell) {
  // The conversion loses exactness beyond 2^53, which does not matter for a percentage but is why
  // change compares the integers themselves.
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
  // A change from 0 has no percentage, and dividing by it would give infinity or NaN.
  if (!a || !b || *a == 0) {
    return "-";
  }
  // Dividing by the magnitude keeps the sign the direction of change for negative figures as well:
  // from -200 to -100 is +50 %. The factors 1000 and 10 round to a tenth, so 60 to 59.5 gives -0.8
  // %.
  const double percent = std::round((*b - *a) / std::abs(*a) * 1000) / 10;
  // From 10 to 109 still reads "+990.0 %", while from 10 to 110 is 1000 % and reads "x11".
  if (percent >= 1000) {
    // Ten times as many or more reads better as a factor.
    const double factor = *b / *a;
    // Beyond this size the factor takes exponent form, as "x1.0e+09", so that it stays narrow
    // enough for the column.
    return factor < 1e9 ? fmt::format("x{:.0f}", factor) : fmt::format("x{:.1e}", factor);
  }
  return percent == 0 ? "0.0 %" : fmt::format("{:+.1f} %", percent);
}

// What a comparison found of a row's figure, in a word.
std::string verdictWord(const ComparedFigure* figure) {
  // Rows that take no part in the judging pass null and get an empty word, which differs from "?",
  // a figure that should have been judged and could not be.
  if (figure == nullptr) {
    return "";
  }
  switch (figure->verdict) {
    case Verdict::better:
      return "better";
    case Verdict::worse:
      return "worse";
    case Verdict::withinNoise:
      return "noise";
    case Verdict::unjudged:
      break;
  }
  return "?";
}

// A figure's change for the verdict line: in percent or as a factor, or where it was 0 before,
// as a difference in its unit.
std::string changeOf(const ComparedFigure& figure) {
  const Cell before = realCell(figure.before, 2);
  const Cell after = realCell(figure.after, 2);
  const std::string percent = percentChange(before, after);
  // From 0 to 0.5 there is no percentage, so the text is "+0.50" and the figure's unit.
  return percent != "-" ? percent : change(before, after, 2) + " " + figure.kind->unit;
}

// Events per minute of run, which compare runs of different lengths.
Cell perMinute(const Cell& count, double seconds) {
  // An unjudged count stays missing instead of becoming a rate of 0. Written as a negated
  // comparison, the test also turns away NaN. For example, 90 events in 1800 s are 3.00 per
  // minute.
  if (!count.ordered || !(seconds > 0)) {
    return {};
  }
  return realCell(static_cast<double>(*count.ordered) * 60 / seconds, 2);
}

}  // namespace

// Makes the rows of the comparison as finished strings: first the values and judged figures are
// paired up, then each pair is turned into its change, percentage, noise and verdict.
std::vector<ComparedRow> comparedRows(const Findings& a, const Findings& b,
                                      const Comparison& judged) {
  // Percentiles are named in thousandths: 500 is p50, 990 is p99 and 999 is p99.9. One that was
  // not kept becomes an empty cell.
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
    // Points into the caller's comparison and is used only until this function returns, where it
    // has been turned into text.
    const ComparedFigure* compared = nullptr;
  };
  // The numbers passed to this are positions in the comparison's list of figures. They must follow
  // that list's order, and the list must reach at least position 10: a figure inserted there would
  // put verdicts on the wrong rows without any error.
  const auto compared = [&judged](std::size_t figure) { return &judged.figures[figure]; };
  // Each row's places repeat the ones its cells are shown with, so that a change has the same
  // precision as the figures beside it.
  std::vector<Row> rows = {
      {"run time (s)", realCell(a.rate.seconds, 1), realCell(b.rate.seconds, 1), 1, nullptr},
      {"frame rate (fps)", realCell(a.rate.average, 2), realCell(b.rate.average, 2), 2,
       compared(0)},
      {"1 % low (fps)", realCell(a.rate.low1Percent, 2), realCell(b.rate.low1Percent, 2), 2,
       compared(1)},
      {"0.1 % low (fps)", realCell(a.rate.low01Percent, 2), realCell(b.rate.low01Percent, 2), 2,
       compared(2)},
      {"refresh rate (Hz)", refreshCell(a.pacing.refresh), refreshCell(b.pacing.refresh), 2,
       nullptr},
      {"flush interval p50 (us)", percentileOf(flushIntervalOf(a), 500),
       percentileOf(flushIntervalOf(b), 500), 0, compared(3)},
      {"flush interval p99 (us)", percentileOf(flushIntervalOf(a), 990),
       percentileOf(flushIntervalOf(b), 990), 0, compared(4)},
      {"flush interval p99.9 (us)", percentileOf(flushIntervalOf(a), 999),
       percentileOf(flushIntervalOf(b), 999), 0, compared(5)},
      {"jitter mean (us)", jitterMean(a), jitterMean(b), 1, compared(6)},
      {"jitter p99 (us)", jitterP99(a), jitterP99(b), 0, compared(7)},
      {"adjustment p50 (us)", percentileOf(adjustmentOf(a), 500),
       percentileOf(adjustmentOf(b), 500), 0, nullptr},
      {"adjustment p99 (us)", percentileOf(adjustmentOf(a), 990),
       percentileOf(adjustmentOf(b), 990), 0, nullptr},
  };
  // Each event's count, and its rate, which is what compares runs of different lengths.
  std::vector<std::tuple<const char*, Cell, Cell, const ComparedFigure*>> events = {
      {"late passes", judgedCell(a.pacing.lateJudged, a.pacing.late.count),
       judgedCell(b.pacing.lateJudged, b.pacing.late.count), compared(8)},
      {"skipped vertical blanks", judgedCell(a.pacing.skippedJudged, a.pacing.skipped.count),
       judgedCell(b.pacing.skippedJudged, b.pacing.skipped.count), compared(9)},
      {"repeated vertical blanks", countCell(a.pacing.repeated.count),
       countCell(b.pacing.repeated.count), compared(10)},
      {"clock went back", countCell(a.pacing.backwards.count), countCell(b.pacing.backwards.count),
       nullptr},
  };
  // The row appears if either run has such passes, so that a 0 on the other side is visible too.
  if (heldUpPasses(a) > 0 || heldUpPasses(b) > 0) {
    events.emplace_back("late, the report held up",
                        judgedCell(a.pacing.lateJudged, a.pacing.heldUp.count),
                        judgedCell(b.pacing.lateJudged, b.pacing.heldUp.count), nullptr);
  }
  for (const auto& [what, before, after, figure] : events) {
    // The plain count gets no verdict: twice the events in twice the time is no difference. The
    // verdict goes to the rate below it.
    rows.push_back({what, before, after, 0, nullptr});
    rows.push_back({"  per minute", perMinute(before, a.rate.seconds),
                    perMinute(after, b.rate.seconds), 2, figure});
  }
  std::vector<ComparedRow> shown;
  for (const Row& row : rows) {
    // The half width of the noise interval, about the change.
    const ComparedFigure* figure = row.compared;
    // The noise is half the interval's width: from 0.4 to 1.0 it is 0.3, shown as "+/-0.3". Only
    // the lower end is tested, so both ends have to be set together.
    shown.push_back(
        {row.what, row.before.shown, row.after.shown, change(row.before, row.after, row.places),
         percentChange(row.before, row.after),
         figure != nullptr && figure->low ? decimal((*figure->high - *figure->low) / 2, row.places)
                                          : "",
         verdictWord(figure)});
  }
  return shown;
}

// Sums up the comparison in one sentence, gathering the figures by verdict in a single pass.
// Figures within the noise are not named.
std::string verdictLine(const Comparison& comparison) {
  std::vector<std::string> better;
  std::vector<std::string> worse;
  std::string unjudged;
  for (const ComparedFigure& figure : comparison.figures) {
    const std::string said = std::string(figure.kind->name) + " " + changeOf(figure);
    if (figure.verdict == Verdict::better) {
      better.push_back(said);
    } else if (figure.verdict == Verdict::worse) {
      worse.push_back(said);
    } else if (figure.verdict == Verdict::unjudged && unjudged.empty()) {
      // The first reason met is kept and later ones are passed over, so the order of the figures
      // decides which one is read.
      unjudged = figure.unjudged;
    }
  }
  const auto listed = [](const std::vector<std::string>& said) {
    return fmt::format("{}", fmt::join(said, ", "));
  };
  constexpr const char* beyond = " (each beyond run-to-run noise)";
  // The overall verdict is taken as given. It must agree with the figures' own, since "worse"
  // without any worse figure would print an empty list.
  switch (comparison.overall) {
    case Overall::worse:
      return "B is worse than A: " + listed(worse) + beyond;
    case Overall::better:
      return "B is better than A: " + listed(better) + beyond;
    case Overall::mixed:
      return "B is better on " + listed(better) + ", worse on " + listed(worse) + beyond;
    case Overall::noDifference:
      return "No difference beyond run-to-run noise.";
    case Overall::unjudged:
      break;
  }
  return "Cannot be judged: " + unjudged + ".";
}

namespace {

// Two runs side by side, before and after: a table of their headline figures and events, the
// change from one to the other, in percent, and which is better where one way is.
std::string comparison(const Findings& a, const Findings& b, const Report& report) {
  // The first input is the one before and the last the one after, in the same order as the
  // findings `a` and `b`.
  const Input& before = report.inputs.front();
  const Input& after = report.inputs.back();
  std::string text =
      wrapped("Before (A): " + before.name, 2) + wrapped("After (B): " + after.name, 2);
  if (!report.part.empty()) {
    text += wrapped("Each taken " + report.part + " of each run (--from, --to).", 2);
  }
  // Cut at the same length, the runs compare like with like, unless one was shorter.
  if (!report.stopAfter.empty()) {
    // Each side is tested on its own, so none, one or both may get the sentence. An input that was
    // not stopped ended before it reached the length asked for.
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
  // Dereferenced without a test: a report that has findings from before must have its comparison
  // too.
  const Comparison& judged = *report.change;
  // The widths add up to 72 with the spaces between, leaving 8 for the verdict, of which "better"
  // takes 6. The rows below use the same widths.
  const std::string heading = fmt::format("{:<25} {:>10} {:>10} {:>14} {:>8} {}", "", "A", "B",
                                          "change+/-noise", "%", "B is");
  text += heading + "\n";
  for (const ComparedRow& row : comparedRows(a, b, judged)) {
    const std::string changed = row.change + (row.noise.empty() ? "" : " +/-" + row.noise);
    std::string line = fmt::format("{:<25} {:>10} {:>10} {:>14} {:>8} {}", row.what, row.before,
                                   row.after, changed, row.percent, row.verdict);
    // The wide form takes 74 columns before the verdict, so "better" just ends at 80. Its first
    // columns hold 20 characters, enough for the lowest signed 64-bit integer with its sign.
    if (line.size() > textWidth) {
      // Integers of 64 bits, or a wide noise, take wider columns, in the heading's order, on a
      // line of their own under the figure's name.
      line = fmt::format("{}\n{:>20} {:>20} {:>21} {:>9} {}", row.what, row.before, row.after,
                         changed, row.percent, row.verdict);
    }
    // Rows without a verdict would otherwise end in the space before it. The figure's name is
    // never blank, so something is always left.
    text += line.substr(0, line.find_last_not_of(' ') + 1) + "\n";
  }
  text += "\n";
  if (judged.judged > 0) {
    // The block length is a tile's length times the tiles in a block, in seconds: 100000 us and 10
    // tiles would read 1 s. It is read from the run after and stated for both.
    text += wrapped(
        fmt::format(
            "Run-to-run noise: the moving block bootstrap of each run "
            "(Künsch 1989), in blocks of {:g} s; each interval is {:.2f} of its "
            "noise's deviations wide either way, {:g} % for the {} figures "
            "judged together. B is better or worse only beyond it, else "
            "\"noise\"; \"?\" cannot be judged.",
            static_cast<double>(b.tileMicroseconds * static_cast<std::int64_t>(tilesPerBlock)) /
                1e6,
            judged.deviations, comparisonLevel * 100, judged.judged),
        0);
  }
  // One line, however long, for a reader or a script to find.
  return text + verdictLine(judged) + "\n";
}

// What the display states of its refresh, in words: "16666.667 us, 60.000 Hz".
std::string statedText(const Statement& statement) {
  // The period is in nanoseconds: 16666667 is 16666.667 us, and 1e9 divided by it gives 60.000 Hz.
  if (!statement.periodNs) {
    return "none";
  }
  const double periodNs = static_cast<double>(*statement.periodNs);
  return decimal(periodNs / 1e3, 3) + " us, " + decimal(1e9 / periodNs, 3) + " Hz";
}

// Each run's stated refresh beside the measured one, and where the statement changed.
void appendStated(std::string& text, const std::vector<Input>& inputs,
                  const std::vector<std::string>& names, const Refresh& measured) {
  // One measurement covers all inputs, so the same words stand beside each run's statement.
  const std::string measuredText = measured.kind == Refresh::Kind::fixed
                                       ? fixedRefreshHz(measured) + " Hz"
                                   : measured.kind == Refresh::Kind::varies ? "varies"
                                                                            : "cannot be judged";
  // Runs counted from 1 across the inputs, as the places of passes are.
  std::uint64_t runs = 0;
  // The total is needed before the first line is written, because it decides whether runs are
  // numbered at all.
  for (const Input& input : inputs) {
    runs += input.counts.probeRuns;
  }
  std::uint64_t runsBefore = 0;
  for (const Input& input : inputs) {
    for (const StatedRun& run : statedRuns(input.counts)) {
      // Runs are numbered from 0 within an input. After a first input with 2 runs, the second
      // input's run 0 is 2 + 0 + 1 = run 3. The leading comma and space are for the sentence below
      // and are cut off again where the run is named without them.
      const std::string which =
          runs > 1 ? ", run " + number(runsBefore + run.run + 1) : std::string();
      // A run may have no statement at its start and still have changes, so the two are handled
      // apart.
      if (run.start) {
        text += wrapped(fmt::format("Stated refresh{} ({}): {}; measured: {}.", which,
                                    describeLine(run.start->where, names),
                                    statedText(run.start->statement), measuredText),
                        2);
      }
      for (std::size_t i = 0; i < std::min(run.changes.size(), shownLines); ++i) {
        const StatedNote& change = run.changes[i];
        text += wrapped(
            fmt::format(
                "The display's statement changed at {}, {} into {}: {}.",
                describeLine(change.where, names),
                clockTime(static_cast<double>(change.runMicroseconds) / 1e6),
                which.empty() ? "its run" : which.substr(2),
                std::string_view(change.text).substr(sizeof timing::statementChangedNote - 1)),
            2);
      }
      if (run.changes.size() > shownLines) {
        text += fmt::format("  and {} more changes in that run (the JSON has them)\n",
                            run.changes.size() - shownLines);
      }
    }
    // Advanced by all runs of the input, whether or not they stated anything, so that the numbers
    // match the places of passes elsewhere.
    runsBefore += input.counts.probeRuns;
  }
}

// What each input's probe said it measured, and the first of its notes.
void appendNotes(std::string& text, const std::vector<Input>& inputs,
                 const std::vector<std::string>& names) {
  // Both totals are gathered while the measured lines are written, so those lines come first and
  // the sentences that need a sum over all inputs follow.
  std::uint64_t notes = 0;
  std::uint64_t discardedFrames = 0;
  for (const Input& input : inputs) {
    if (const std::optional<Note> measured = measuredBy(input.counts)) {
      text += wrapped(
          fmt::format("Measured ({}): {}.", describeLine(measured->where, names), measured->text),
          2);
    }
    notes += input.counts.notes;
    discardedFrames += input.counts.discardedFrames;
  }
  if (discardedFrames > 0) {
    text += wrapped(fmt::format("The compositor discarded {} frame{}, as the probe's notes say; "
                                "their passes' lines give the most recent blank.",
                                discardedFrames, discardedFrames == 1 ? "" : "s"),
                    2);
  }
  // Returns before the heading, which would otherwise stand over an empty list.
  if (notes == 0) {
    return;
  }
  text += fmt::format("The probe's notes ({}):\n", notes);
  std::uint64_t shown = 0;
  for (const Input& input : inputs) {
    for (const Note& note : input.counts.firstNotes) {
      // The counter runs on from one input to the next, so the limit holds for all inputs together
      // and a first input with many notes can use it up.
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
  // Based on the count of all notes, not on the ones kept, so the number left is right even where
  // an input kept only its first few.
  if (notes > shownLines) {
    text +=
        fmt::format("  and {} more (the JSON has the first {})\n", notes - shownLines, keptNotes);
  }
}

}  // namespace

// The entry point for the whole text. Sections that may be absent bring their own leading blank
// line or are skipped here, so that no gap is left where one is missing.
std::string renderText(const Report& report) {
  const Findings& findings = report.findings;
  std::string text;
  // Findings from before turn the whole body into a comparison; the limits at the end are common
  // to both forms.
  if (report.before) {
    text = comparison(*report.before, findings, report);
  } else {
    // The summary must be set in this form, as it and several of the functions called below
    // dereference it unchecked.
    const Summary& summary = *findings.summary;
    const std::vector<std::string> names = inputNames(report);
    text += number(summary.passes) + " report lines from " + inputsTitle(namesRead(report)) + "\n";
    if (!report.part.empty()) {
      text += wrapped("Taken " + report.part + " of each run (--from, --to).", 2);
    }
    // What explains the input comes ahead of the figures: where runs begin, what the probe noted,
    // what the display stated.
    appendOrigins(text, summary, names);
    appendNotes(text, report.inputs, names);
    appendStated(text, report.inputs, names, findings.pacing.refresh);
    text += '\n';
    appendTable(text, findings);
    appendWorst(text, findings, names);
    appendApproximations(text, findings);
    text += '\n';
    appendPacing(text, findings, names);
    appendHistogram(text, summary.flushInterval);
    if (!report.stretch.empty()) {
      appendStretches(text, findings, report.stretch);
    }
  }
  if (!findings.limits.empty()) {
    text += "\n" + renderLimits(findings.limits);
  }
  if (report.change && !report.change->limits.empty()) {
    // The blank line is needed only if the other limits have not already written one, so the two
    // lists read as a single block.
    text += findings.limits.empty() ? "\n" : "";
    for (const MaxWorseVerdict& limit : report.change->limits) {
      text += wrapped(limit.said, 2);
    }
  }
  return text;
}

std::string renderLimits(const std::vector<LimitVerdict>& limits) {
  std::string text;
  for (const LimitVerdict& limit : limits) {
    std::string line = describeLimit(limit);
    // Only the text for an exceeded limit begins with "l", and it gets a capital here; the others
    // begin with the option's dashes. describeLimit leaves it small for callers that put it in a
    // sentence of their own. Its result is never empty, so the first character can be read.
    line[0] = line[0] == 'l' ? 'L' : line[0];
    text += wrapped(line, 2);
  }
  return text;
}

namespace {

// What a limit judged, with its unit: "0 late passes", "flush interval p99 16667 us".
std::string limitFigure(const LimitVerdict& limit) {
  // An empty unit marks a count, which goes before its name and takes the singular at 1. The value
  // is dereferenced here, so callers must have checked that there is one.
  return *limit.unit == '\0'
             ? fmt::format("{} {}", *limit.value, *limit.value == 1 ? limit.one : limit.what)
             : fmt::format("{} {} {}", limit.what, *limit.value, limit.unit);
}

}  // namespace

std::string describeLimit(const LimitVerdict& limit) {
  // Tested first, because both other forms read the value.
  if (!limit.value) {
    return fmt::format("--{} cannot be judged: {}", limit.option, limit.unjudged);
  }
  if (limit.passed) {
    // The allowed value and its unit are joined without a space, as in "20000us", while the figure
    // after "passed" has one.
    return fmt::format("--{} {}{}: passed, {}", limit.option, limit.allowed, limit.unit,
                       limitFigure(limit));
  }
  // The unit follows the name in brackets, so that the value and the limit can be given as bare
  // numbers; a count has no brackets.
  const std::string unit = *limit.unit == '\0' ? "" : fmt::format(" ({})", limit.unit);
  return fmt::format("limit exceeded: {}{} {}, at most {} (--{})", limit.what, unit, *limit.value,
                     limit.allowed, limit.option);
}

}  // namespace analysis
