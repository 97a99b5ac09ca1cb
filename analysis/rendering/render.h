#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input/line_ref.h"
#include "analysis/judgement/findings.h"
#include "analysis/judgement/limits.h"
#include "timing/timing.h"

// The texts and pictures made from a report. They are built as strings, so that the program
// decides where they go and the tests read them as they are.
namespace analysis {

// How a line is named to the reader: "line 12", or "run.txt:12" when there are several inputs.
std::string describeLine(const LineRef& where, const std::vector<std::string>& inputNames);

// The whole summary for a person: the first lines of runs, the table of each figure, the
// refresh rate, the pacing events and a histogram of the flush interval, headed by the inputs
// read; with --compare, the two runs side by side. Each limit asked for follows, with its verdict.
std::string renderText(const Report& report);

// A picture of the log, as an SVG document.
std::string renderSvg(const Report& report);

// The summary as one HTML page, to be explored in a browser: its script, style and data are in
// it, and it asks for nothing else.
std::string renderHtml(const Report& report);

// The summary for programs, as a JSON document (see docs/json.md); with --compare,
// {"version": 2, "before": {...}, "after": {...}, "change": {...}}, the limits being the run
// after's. A document of this version, with its "noise", is what --baseline reads.
inline constexpr std::int64_t jsonVersion = 2;
std::string renderJson(const Report& report);

// The gate as JUnit XML (the Ant dialect Jenkins and GitLab read): a test suite of the run, or
// of the comparison, a test case for each limit asked for (or one for the summary), failed where
// exceeded or not judged; the text summary as the suite's output.
std::string renderJunit(const Report& report);

// The summary in GitHub-flavoured Markdown, for a CI job's summary: the verdict first, then the
// figures, the pacing events and, with --compare, the two runs side by side. Whatever the log,
// it stays under `markdownBudget` bytes, as a GitHub step summary must.
std::string renderMarkdown(const Report& report);
inline constexpr std::size_t markdownBudget = 1 << 20;

// The run's figures in Prometheus' text exposition format, for a node's textfile collector:
// gauges of this run, summaries of its intervals in seconds, the limits' verdicts; each sample
// with the report's labels, and with --compare a side label, "before" or "after".
std::string renderPrometheus(const Report& report);
// Why `name` cannot be a label given to the metrics, or null where it can.
const char* badMetricLabel(std::string_view name);

// Each run's stretches as CSV, one row each: see `stretchesCsvHeader`.
std::string renderStretchesCsv(const Report& report);
inline constexpr std::string_view stretchesCsvHeader =
    "run,start_s,length_s,first_line,passes,fps,low_1pct_fps,p99_flush_us,jitter_us,late,skipped,"
    "repeated\n";

// Each limit asked for and its verdict, a line each, for a person; nothing where none was.
std::string renderLimits(const std::vector<LimitVerdict>& limits);
// One of them, as a message: "--max-late 0: passed, 0 late passes", "limit exceeded: late
// passes 2, at most 0 (--max-late)" or "--max-late cannot be judged: no vertical blank moved".
std::string describeLimit(const LimitVerdict& limit);

// The names of every input given, in order, which name the lines; and of those read.
std::vector<std::string> inputNames(const Report& report);
std::vector<std::string> namesRead(const Report& report);

inline constexpr std::string_view csvHeader =
    "pass,adjustment_us,flush_interval_us,vsync_interval_us,run,time_s\n";
// Appends a report line as CSV: its ordinal among all report lines, its figures, the run it is in
// (1, 2, ... across inputs and appended runs) and `runMicroseconds`, how far the run has come:
// 0 on its first line, then its flush intervals added up to and including this one.
void appendCsvRow(std::string& text, std::uint64_t pass, const timing::PassFigures& figures,
                  std::uint64_t run, std::int64_t runMicroseconds);
// How many bytes that row takes.
std::size_t csvRowLength(std::uint64_t pass, const timing::PassFigures& figures, std::uint64_t run,
                         std::int64_t runMicroseconds);
// The longest row: six numbers of at most 20 digits and a sign each (the seconds' six digits
// within theirs, whole seconds being at most 14), five commas, the point and the line end.
inline constexpr std::size_t longestCsvRow = 6 * 21 + 5 + 1 + 1;

}  // namespace analysis
