/*
 * Writes a report's figures as metric text, one family after another. familiesOf turns the
 * findings of one run into a list of families, and renderPrometheus makes such a list for each run
 * and walks them together by index, so that a family's heading comes once with the samples of both
 * runs below it. This needs the same families in the same places for both, which is why a figure
 * that is missing costs a sample and not a family. appendSample writes a single line, and
 * badMetricLabel is a separate check on the names of the labels that a report adds.
 */
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/rendering/format.h"
#include "analysis/rendering/render.h"

// The run's figures as metrics in Prometheus' text exposition format, for a node's textfile
// collector: gauges of this run, in base units (seconds, hertz), without timestamps, and with
// no label of their own that could take more than a few values.
namespace analysis {
namespace {

constexpr std::string_view metricPrefix = "vblank_";

// A sample: the labels it has besides the report's, and its value as the format writes it.
struct Sample {
  std::vector<std::pair<std::string, std::string>> labels;
  std::string value;
  const char* suffix = "";  // a summary's "_sum" and "_count"
};

// A metric's heading and the samples below it. The type and help are pointers that the family does
// not own, so the text must outlive it, as the string literals used here do.
struct Family {
  std::string name;
  const char* type;
  const char* help;
  std::vector<Sample> samples;
  bool ofTheRunAfter = false;  // with --compare, only the run after's: the limits judge it alone
};

// Microseconds as seconds, in the shortest digits that read back as the same double: 16667 becomes
// 0.016667.
std::string seconds(double microseconds) { return fmt::format("{}", microseconds / 1e6); }

// Each family of a run, with its samples, the same families whatever the run: a figure the run
// has not is left out of its family. A comparison's verdicts, once judged, are families here.
// The families of a run's figures; `change`, where the run is the one after a comparison, adds
// the limits on it.
std::vector<Family> familiesOf(const Findings& findings, const Comparison* change) {
  std::vector<Family> families;
  // Of each of `findings.figures`, in their order.
  constexpr std::array<const char*, 3> figureHelp = {
      "The adjustment of each pass, by its percentiles (nearest rank).",
      "The flush interval, from one pass to the next, by its percentiles (nearest rank).",
      "The vsync interval, between the blanks of two passes, by its percentiles (nearest rank)."};
  // Help texts are matched to figures by index, so a figure added without its text must stop the
  // build rather than read past the array.
  static_assert(figureHelp.size() == std::tuple_size_v<decltype(findings.figures)>);
  for (std::size_t f = 0; f < figureHelp.size(); ++f) {
    const FigureStatistics& figure = findings.figures[f];
    // "flush_interval_us": "vblank_flush_interval_seconds".
    const std::string_view key = figure.key;
    // The unit at the end of the key gives way to the base unit. A key without _us is kept whole,
    // as rfind then returns npos and substr takes everything.
    Family family{
        std::string(metricPrefix) + std::string(key.substr(0, key.rfind("_us"))) + "_seconds",
        "summary",
        figureHelp[f],
        {}};
    // A figure with no values has no percentiles to show, but its sum and count are still written
    // below.
    if (figure.count > 0) {
      for (std::size_t i = 0; i < shownPercentiles.size(); ++i) {
        // The quantile label is a fraction, so a permille of 990 becomes 0.99. The percentiles are
        // taken to be in the order of shownPercentiles.
        family.samples.push_back(
            {{{"quantile", fmt::format("{}", shownPercentiles[i].permille / 1000.0)}},
             seconds(static_cast<double>(figure.percentiles[i]))});
      }
    }
    // The sum is rebuilt from the mean: 3 values with a mean of 16000 us give 0.048 s.
    family.samples.push_back(
        {{}, seconds(figure.spread.mean * static_cast<double>(figure.count)), "_sum"});
    family.samples.push_back({{}, number(figure.count), "_count"});
    families.push_back(std::move(family));
  }

  // Adds the family even when there is no value, so that later families keep their index whichever
  // figures a run has.
  const auto gauge = [&](const char* name, const char* help, std::optional<std::string> value) {
    families.push_back({std::string(metricPrefix) + name, "gauge", help, {}});
    if (value) {
      families.back().samples.push_back({{}, *value});
    }
  };
  const auto real = [](const std::optional<double>& value) {
    return value ? std::optional(fmt::format("{}", *value)) : std::nullopt;
  };
  const FrameRate& rate = findings.rate;
  gauge("run_time_seconds", "The run's time: its flush intervals added up.",
        fmt::format("{}", rate.seconds));
  gauge("frames_per_second", "The average frame rate of the run.", real(rate.average));
  gauge("low_1_percent_frames_per_second",
        "The 1 % low: the average frame rate of the slowest 1 % of passes.",
        real(rate.low1Percent));
  gauge("low_0_1_percent_frames_per_second",
        "The 0.1 % low: the average frame rate of the slowest 0.1 % of passes.",
        real(rate.low01Percent));
  const Refresh& refresh = findings.pacing.refresh;
  // A refresh of another kind gives no sample, even if it has a rate.
  gauge("refresh_rate_hertz", "The display's refresh rate, where it is fixed.",
        refresh.kind == Refresh::Kind::fixed ? real(refresh.hz) : std::nullopt);
  const std::optional<Jitter>& jitter = findings.jitter;
  gauge("jitter_mean_seconds", "The mean change of the flush interval from one pass to the next.",
        jitter ? std::optional(seconds(jitter->mean)) : std::nullopt);
  gauge("jitter_p99_seconds", "The p99 change of the flush interval from one pass to the next.",
        jitter ? std::optional(seconds(static_cast<double>(jitter->p99))) : std::nullopt);

  const Pacing& pacing = findings.pacing;
  // Leaves out the count when there was no verdict, so that a 0 means that none were found and not
  // that nobody could tell.
  const auto judged = [](const Judged& verdict, std::uint64_t count) {
    return isJudged(verdict) ? std::optional(number(count)) : std::nullopt;
  };
  gauge("late_passes", "The run's late passes, where they can be judged.",
        judged(pacing.lateJudged, pacing.late.count));
  gauge("skipped_vertical_blanks",
        "The run's passes that skipped a vertical blank, where they can be judged.",
        judged(pacing.skippedJudged, pacing.skipped.count));
  // Repeated blanks depend on the intervals alone and not on a threshold, so they can be given
  // where late passes cannot. Held-up passes, next, go by the verdict on late ones.
  gauge("repeated_vertical_blanks", "The run's passes with a vsync interval of 0.",
        pacing.intervals ? std::optional(number(pacing.repeated.count)) : std::nullopt);
  gauge("held_up_passes", "The run's passes late because the report was held up.",
        judged(pacing.lateJudged, pacing.heldUp.count));

  // The loops below add their samples to the last family in the list, so no other family may be
  // added until both are done.
  families.push_back({std::string(metricPrefix) + "limit_passed",
                      "gauge",
                      "1 where a limit asked for (limit, its option) passed, 0 where it was "
                      "exceeded or could not be judged.",
                      {},
                      true});
  for (const LimitVerdict& limit : findings.limits) {
    families.back().samples.push_back({{{"limit", limit.option}}, limit.passed ? "1" : "0"});
  }
  // Without a comparison there is nothing to fail, so this part counts as passed.
  const bool comparisonPassed = change == nullptr || maxWorsePassed(*change);
  if (change != nullptr) {
    for (const MaxWorseVerdict& limit : change->limits) {
      // Drops the first two characters of the limit's text for the label. Text shorter than that
      // would make substr throw.
      families.back().samples.push_back(
          {{{"limit", limit.limit.substr(2)}}, limit.passed ? "1" : "0"});
    }
  }
  families.push_back({std::string(metricPrefix) + "limits_passed",
                      "gauge",
                      "1 where every limit asked for passed (or none was), else 0.",
                      {{{}, limitsPassed(findings) && comparisonPassed ? "1" : "0"}},
                      true});
  return families;
}

// Writes one line: the name with its suffix, the sample's own labels, then the common ones, and
// the value. A limit's sample in a comparison has its limit label first and side after it; with no
// labels at all the braces are left out too.
void appendSample(std::string& text, const std::string& name, const Sample& sample,
                  const std::vector<std::pair<std::string, std::string>>& common) {
  std::string labels;
  for (const auto& list : {sample.labels, common}) {
    for (const auto& [label, value] : list) {
      append(labels, "{}{}=\"{}\"", labels.empty() ? "" : ",", label, prometheusLabelValue(value));
    }
  }
  append(text, "{}{}{} {}\n", name, sample.suffix, labels.empty() ? "" : "{" + labels + "}",
         sample.value);
}

}  // namespace

// Returns why a name cannot be used as a label, or null if it can. renderPrometheus writes the
// report's labels without checking them, so names have to be put to this test beforehand.
const char* badMetricLabel(std::string_view name) {
  // The test for an empty name comes first, which is what allows name[0] to be read at the end.
  if (name.empty() ||
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") !=
          std::string_view::npos ||
      (name[0] >= '0' && name[0] <= '9')) {
    return "a label's name is letters, digits and _, not first a digit";
  }
  if (name.substr(0, 2) == "__") {
    return "a label's name beginning __ is Prometheus' own";
  }
  // The first three are set by the code here, and Prometheus attaches job and instance to what it
  // scrapes. The same label twice on one sample would not be valid.
  for (const std::string_view own : {"quantile", "side", "limit", "job", "instance"}) {
    if (name == own) {
      return "the metrics or Prometheus give that label already";
    }
  }
  return nullptr;
}

// Renders one run, or two with a side label each. The run after stands last in the list, which the
// test on ofTheRunAfter relies on.
std::string renderPrometheus(const Report& report) {
  std::vector<std::pair<const Findings*, const char*>> sides{{&report.findings, nullptr}};
  if (report.before) {
    sides = {{&*report.before, "before"}, {&report.findings, "after"}};
  }
  std::vector<std::vector<Family>> families;
  for (const auto& [findings, side] : sides) {
    // The comparison's limits go to the run after alone, recognised by its address; the run before
    // gets null.
    families.push_back(familiesOf(
        *findings, findings == &report.findings && report.change ? &*report.change : nullptr));
  }
  std::string text;
  // The outer loop goes by family, not by run, because the format wants all lines of a metric in
  // one group below its heading.
  for (std::size_t i = 0; i < families.front().size(); ++i) {
    const Family& family = families.front()[i];
    append(text, "# HELP {} {}\n# TYPE {} {}\n", family.name, family.help, family.name,
           family.type);
    for (std::size_t side = 0; side < sides.size(); ++side) {
      // Of two runs the first is passed over and the second written. A single run is itself the
      // last, so its limits are written.
      if (family.ofTheRunAfter && side + 1 < sides.size()) {
        continue;
      }
      std::vector<std::pair<std::string, std::string>> common;
      if (sides[side].second != nullptr) {
        common.emplace_back("side", sides[side].second);
      }
      common.insert(common.end(), report.labels.begin(), report.labels.end());
      for (const Sample& sample : families[side][i].samples) {
        appendSample(text, family.name, sample, common);
      }
    }
  }
  return text;
}

}  // namespace analysis
