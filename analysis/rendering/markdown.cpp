#include <algorithm>
#include <string>
#include <vector>

#include "analysis/rendering/format.h"
#include "analysis/rendering/render.h"
#include "analysis/text/utf8.h"

// The summary in GitHub-flavoured Markdown, for a CI job's step summary, which is read as it
// is rendered and, in a log, as plain text: the verdict first, then tables of at most a few
// dozen rows. Its size is bounded whatever the log: every list in it is, and each input's name
// is cut to `nameBytes` with at most `namesShown` of them.
namespace analysis {
namespace {

constexpr std::size_t nameBytes = 200;
constexpr std::size_t namesShown = 8;

// The inputs' names as the summary shows them: cut short where long, and escaped.
std::vector<std::string> shownNames(const Report& report) {
  std::vector<std::string> names;
  for (const std::string& name : inputNames(report)) {
    names.push_back(markdownText(
        name.size() > nameBytes ? validUtf8(name.substr(0, nameBytes)) + "..." : name));
  }
  return names;
}

std::string namesTitle(const std::vector<std::string>& names) {
  if (names.size() <= namesShown) {
    return inputsTitle(names);
  }
  return inputsTitle({names.begin(), names.begin() + namesShown}) +
         fmt::format(" and {} more", names.size() - namesShown);
}

std::string row(const std::vector<std::string>& cells) {
  std::string text = "|";
  for (const std::string& cell : cells) {
    text += " " + cell + " |";
  }
  return text + "\n";
}

// The verdict: a line for the gate, then a line for each limit asked for, those on a comparison
// last.
void appendVerdict(std::string& text, const Report& report, const std::vector<std::string>& names) {
  const Findings& findings = report.findings;
  const std::vector<MaxWorseVerdict> noLimits;
  const std::vector<MaxWorseVerdict>& onComparison =
      report.change ? report.change->limits : noLimits;
  const bool passed = limitsPassed(findings) && (!report.change || maxWorsePassed(*report.change));
  const char* verdict = findings.limits.empty() && onComparison.empty() ? "no limit asked for"
                        : passed                                        ? "passed"
                                                                        : "FAILED";
  text += fmt::format("### vblank-summary: {}\n\n", verdict);
  // Two runs compared are named with their table.
  text += report.before ? "" : "Read from " + namesTitle(names) + "\n\n";
  for (const LimitVerdict& limit : findings.limits) {
    text +=
        "- " + std::string(limit.passed ? "" : "**failed**: ") + markdownText(describeLimit(limit));
    const std::string where = whereExceeded(limit, names);
    text += where.empty() ? "" : ", " + where;
    text += "\n";
  }
  for (const MaxWorseVerdict& limit : onComparison) {
    text +=
        "- " + std::string(limit.passed ? "" : "**failed**: ") + markdownText(limit.said) + "\n";
  }
  text += findings.limits.empty() && onComparison.empty() ? "" : "\n";
}

void appendFigures(std::string& text, const Findings& findings) {
  std::vector<std::string> header = {"(us)"};
  std::vector<std::string> rule = {":--"};
  for (const FigureStatistics& figure : findings.figures) {
    header.emplace_back(figure.name);
    rule.emplace_back("--:");
  }
  text += row(header) + row(rule);
  const auto statistic = [&](const char* name, auto cell) {
    std::vector<std::string> cells = {name};
    for (const FigureStatistics& figure : findings.figures) {
      cells.push_back(figure.count == 0 ? "-" : cell(figure));
    }
    text += row(cells);
  };
  statistic("count", [](const FigureStatistics& figure) { return number(figure.count); });
  statistic("min", [](const FigureStatistics& figure) { return number(figure.least); });
  for (std::size_t i = 0; i < shownPercentiles.size(); ++i) {
    statistic(shownPercentiles[i].name,
              [i](const FigureStatistics& figure) { return number(figure.percentiles[i]); });
  }
  statistic("max", [](const FigureStatistics& figure) { return number(figure.greatest); });
  statistic("mean", [](const FigureStatistics& figure) { return decimal(figure.spread.mean, 1); });
  text += "\n";
}

std::string rateOrDash(const std::optional<double>& rate) {
  return rate ? decimal(*rate, 2) + " fps" : std::string("-");
}

void appendRates(std::string& text, const Findings& findings) {
  const FrameRate& rate = findings.rate;
  text += "- Run time: " + clockTime(rate.seconds) + "\n";
  text += "- Frame rate: " + rateOrDash(rate.average) + " on average, " +
          rateOrDash(rate.low1Percent) + " 1 % low, " + rateOrDash(rate.low01Percent) +
          " 0.1 % low (the average frame rate of the slowest 1 % and 0.1 % of passes)\n";
  if (const std::optional<Jitter>& jitter = findings.jitter) {
    text += fmt::format("- Jitter: {} us on average from one pass to the next, p99 {} us\n",
                        decimal(jitter->mean, 1), jitter->p99);
  }
  const Pacing& pacing = findings.pacing;
  const Refresh& refresh = pacing.refresh;
  switch (refresh.kind) {
    case Refresh::Kind::unknown:
      text += std::string("- Refresh rate: cannot be judged: ") + pacing.lateJudged.unjudged + "\n";
      break;
    case Refresh::Kind::fixed:
      text += "- Refresh rate: " + fixedRefreshHz(refresh) + " Hz (a frame of " +
              decimal(refresh.frameMicroseconds, 1) + " us)\n";
      break;
    case Refresh::Kind::varies:
      text += "- Refresh rate: varies, " + decimal(refresh.lowestHz, 2) + " to " +
              decimal(refresh.highestHz, 2) + " Hz\n";
      break;
  }
  text += "\n";
}

// A row an event: its count, from what it counts, and its first lines. The longest episodes
// and the worst passes, once found, are rows of their own after these.
// Each event's longest episodes: where a run went wrong for a while rather than now and then.
void appendEpisodes(std::string& text, const Findings& findings,
                    const std::vector<std::string>& names) {
  constexpr std::size_t shown = 3;
  std::string items;
  for (const auto& [event, kind] : {std::pair{&findings.pacing.late, "late"},
                                    std::pair{&findings.pacing.skipped, "skipping blanks"},
                                    std::pair{&findings.pacing.repeated, "repeating a blank"}}) {
    // Where each pass is an episode of its own, the first lines say as much.
    if (!event->episodes ||
        event->episodes->listed.size() + event->episodes->leftOut == event->count) {
      continue;
    }
    std::vector<Episode> longest = event->episodes->listed;
    std::stable_sort(longest.begin(), longest.end(), [](const Episode& a, const Episode& b) {
      return lengthMicroseconds(a) > lengthMicroseconds(b);
    });
    for (std::size_t i = 0; i < std::min(longest.size(), shown); ++i) {
      items +=
          "- " + markdownText(episodeText(longest[i], kind, names, findings.summary->runs)) + "\n";
    }
  }
  if (!items.empty()) {
    text += "Longest episodes:\n\n" + items + "\n";
  }
}

// The longest flush intervals and where each was.
void appendWorst(std::string& text, const Findings& findings,
                 const std::vector<std::string>& names) {
  if (findings.worst.empty()) {
    return;
  }
  text += "| worst passes | flush interval (us) | where |\n|--:|--:|:--|\n";
  for (std::size_t i = 0; i < findings.worst.size(); ++i) {
    const PassPlace& pass = findings.worst[i];
    text += row(
        {number(i + 1), number(pass.flush),
         placeText(pass, names, findings.summary->runs) + (heldUpWait(pass) ? " (held up)" : "")});
  }
  text += "\n";
}

void appendEvents(std::string& text, const Findings& findings,
                  const std::vector<std::string>& names) {
  const Pacing& pacing = findings.pacing;
  if (!pacing.intervals) {
    return;
  }
  text += "| pacing event | count | counted from | first lines |\n|:--|--:|:--|:--|\n";
  const auto event = [&](const char* what, const PacingEvent& found, const Judged* judged,
                         const char* measure) {
    if (judged != nullptr && !isJudged(*judged)) {
      text += row({what, "-", std::string("cannot be judged: ") + judged->unjudged, ""});
      return;
    }
    text += row({what, number(found.count),
                 judged != nullptr ? judgedByText(*judged, measure, &found == &pacing.late)
                                   : std::string(measure),
                 shownLineList(found.firstLines, found.count, names)});
  };
  event("late passes", pacing.late, &pacing.lateJudged, "flush interval");
  event("skipped vertical blanks", pacing.skipped, &pacing.skippedJudged, "vsync interval");
  event("repeated vertical blanks", pacing.repeated, nullptr, "vsync interval 0");
  event("clock went back", pacing.backwards, nullptr, "a negative interval");
  if (heldUpPasses(findings) > 0) {
    event("late because the report was held up", pacing.heldUp, &pacing.lateJudged,
          "flush interval");
  }
  text += "\n";
  appendEpisodes(text, findings, names);
  appendWorst(text, findings, names);
}

// The two runs side by side, a row a figure. The comparison's verdicts, once judged, are a
// column of their own.
void appendComparison(std::string& text, const Report& report,
                      const std::vector<std::string>& names) {
  text += "A (before): " + names.front() + "  \nB (after): " + names.back() + "\n\n";
  text += "| | A | B | change | % | noise, +/- | B is |\n|:--|--:|--:|--:|--:|--:|:-:|\n";
  std::string above;
  for (const ComparedRow& compared :
       comparedRows(*report.before, report.findings, *report.change)) {
    // A row indented under another ("  per minute") is of that one, which a cell names.
    const std::size_t indent = compared.what.find_first_not_of(' ');
    const std::string what =
        indent > 0 ? above + " " + compared.what.substr(indent) : compared.what;
    above = indent > 0 ? above : compared.what;
    text += row({what, compared.before, compared.after, compared.change, compared.percent,
                 compared.noise, compared.verdict});
  }
  text += "\n**" + markdownText(verdictLine(*report.change)) + "**\n\n";
}

}  // namespace

std::string renderMarkdown(const Report& report) {
  const std::vector<std::string> names = shownNames(report);
  std::string text;
  appendVerdict(text, report, names);
  if (!report.part.empty()) {
    text += "Taken " + markdownText(report.part) + " of each run (--from, --to).\n\n";
  }
  if (report.before) {
    appendComparison(text, report, names);
    return text;
  }
  appendFigures(text, report.findings);
  appendRates(text, report.findings);
  appendEvents(text, report.findings, names);
  return text;
}

}  // namespace analysis
