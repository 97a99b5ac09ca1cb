#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/accumulation/summary.h"
#include "analysis/rendering/render.h"

// The command line of vblank-summary: what it may hold, and what a valid one asks for.
namespace options {

// The outputs written to files of their own, one entry each; the text goes to standard output.
struct OutputKind {
  const char* option;
  const char* description;   // for --help
  std::string_view columns;  // a CSV's header, which --help shows after the description
  // What is written once the summary is whole; none for the CSV, written while reading.
  std::string (*render)(const analysis::Report&);
  bool withCompare;  // whether it can be had of two runs side by side
};
inline constexpr std::size_t csvOutput = 0;
inline constexpr std::size_t svgOutput = 1;
inline constexpr std::size_t jsonOutput = 2;
inline constexpr std::size_t stretchesOutput = 3;
inline constexpr std::size_t htmlOutput = 4;
inline constexpr std::size_t junitOutput = 5;
inline constexpr std::size_t markdownOutput = 6;
inline constexpr std::size_t prometheusOutput = 7;
inline constexpr std::array<OutputKind, 8> outputKinds{{
    {"--csv", "Write the report lines as CSV, a row each, with the columns:", analysis::csvHeader,
     nullptr, true},
    {"--svg",
     "Write a picture: the flush interval, the vsync interval and the adjustment over time, "
     "the share of each column's passes with each event, and the histograms of the flush "
     "interval and the adjustment",
     {},
     analysis::renderSvg,
     false},
    {"--json", "Write the summary as JSON", {}, analysis::renderJson, true},
    {"--stretches-csv",
     "Write each run's stretches (--stretch) as CSV, a row each, with the columns:",
     analysis::stretchesCsvHeader, analysis::renderStretchesCsv, false},
    {"--html",
     "Write one page to explore in a browser, offline: every pass, zoomed from the whole run "
     "down to one pass, with the exceedance curve and histograms of the range shown",
     {},
     analysis::renderHtml,
     true},
    {"--junit",
     "Write the limits' verdicts as JUnit XML for a CI system's test report: a test case each, "
     "failed where exceeded or not judged",
     {},
     analysis::renderJunit,
     true},
    {"--markdown",
     "Write the verdict and the summary as GitHub-flavoured Markdown, under 1 MiB, for a CI "
     "job's summary (append it: --markdown - >> \"$GITHUB_STEP_SUMMARY\")",
     {},
     analysis::renderMarkdown,
     true},
    {"--prometheus",
     "Write the figures as Prometheus metrics (text format, for a node's textfile collector): "
     "gauges of this run, in seconds and hertz, and the limits' verdicts",
     {},
     analysis::renderPrometheus,
     true},
}};

// What a valid command line asks for.
struct Settings {
  // Whether two runs are compared: --compare, or the input against --baseline.
  bool comparing() const { return compare || !baseline.empty(); }

  std::vector<std::string> files;  // at least one; "-" is standard input
  bool live = false;
  bool compare = false;
  // An earlier summary's JSON in place of the run before (--baseline), the one input the run
  // after: a comparison as --compare makes.
  std::string baseline;
  // The file each of `outputKinds` goes to, where it was asked for; "-" is standard output.
  std::array<std::optional<std::string>, outputKinds.size()> outputs;
  analysis::Limits limits;
  std::vector<analysis::MaxWorse> maxWorse;  // limits on the comparison (--max-worse)
  std::optional<double> stopAfterSeconds;    // of data, after which the input ends
  std::string stopAfter;                     // as given
  // The part of each run taken, counted from its start (--from, --to), in seconds; and as given.
  std::optional<double> fromSeconds;
  std::optional<double> toSeconds;
  std::string part;  // "from 5s to 10s", for the outputs; empty for the whole of each run
  // How long each run's stretches are, in us, 0 for one per run; the text shows them where
  // --stretch was given, as it was given.
  std::int64_t stretchMicroseconds = 60000000;
  std::string stretch;
  // The labels every metric carries (--label KEY=VALUE), in the order given.
  std::vector<std::pair<std::string, std::string>> labels;
};

// The settings of a command line (without the program's name), or the exit status to end with
// at once: 0 after --help or --version, `messages::usageFailure` with a message.
struct Parsed {
  std::optional<Settings> settings;
  int status = 0;
};
Parsed parse(const std::vector<std::string>& arguments);

}  // namespace options
