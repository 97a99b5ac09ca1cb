#pragma once

#include <string>
#include <vector>

#include "analysis/judgement/findings.h"
#include "analysis/statistics/bins.h"
#include "analysis/text/escape.h"
#include "analysis/text/format.h"

// What the summary's outputs share. Internal to the rendering layer.
namespace analysis {

// The names of the inputs, joined for a heading.
std::string inputsTitle(const std::vector<std::string>& names);

// "line 7" or "lines 7, 9" for one input; "a.txt:7, b.txt:2" for several.
std::string lineList(const std::vector<LineRef>& lines, const std::vector<std::string>& names);

// The first `shownLines` of an event's `count` lines as `lineList` gives them, with ", ..."
// where it had more; empty where it has none.
std::string shownLineList(const std::vector<LineRef>& lines, std::uint64_t count,
                          const std::vector<std::string>& names);

// Where a limit was first exceeded: "first past it at lines 42, 62"; empty where not known.
std::string whereExceeded(const LimitVerdict& limit, const std::vector<std::string>& names);

// A row of two runs compared: a figure of each as shown, the change from the one before to the
// one after, in percent, the half width of its run-to-run noise interval, and what the one after
// is ("better", "worse", "noise", "?" where it cannot be judged), where the figure is judged.
struct ComparedRow {
  std::string what;  // "flush interval p99 (us)"
  std::string before;
  std::string after;
  std::string change;
  std::string percent;
  std::string noise;
  std::string verdict;
};
// The headline figures and each event's count and rate, as --compare shows them, with what
// `judged` found of them.
std::vector<ComparedRow> comparedRows(const Findings& a, const Findings& b,
                                      const Comparison& judged);
// A fixed refresh rate with the digits its range supports, "60.00" or "144.0", for every output
// that shows it to a person.
std::string fixedRefreshHz(const Refresh& refresh);

// The rule a pass is late by where the refresh varies, for a person.
std::string againstNeighboursText();

// What a count that `judged` judged counts by, for a heading: "flush interval >= 25000 us", and
// where judged stretch by stretch, where that holds (`late`: the late passes', which the others
// judge against the passes before).
std::string judgedByText(const Judged& judged, const std::string& measure, bool late);

// Where a pass was, for a person: "line 40, 0:00:00.7 into run 1" ("into its run" in a log of
// one run of `runs`).
std::string placeText(const PassPlace& place, const std::vector<std::string>& names,
                      std::uint64_t runs);
// An episode for a person: "0:05:00.0 for 5.0 min, 9000 passes late, worst 33.4 ms, from line
// 18001", `kind` saying what its passes are ("late").
std::string episodeText(const Episode& episode, const char* kind,
                        const std::vector<std::string>& names, std::uint64_t runs);

// The comparison's one verdict: "B is worse than A: 1 % low -16.4 %, p99 +23.0 % (each beyond
// run-to-run noise)", "No difference beyond run-to-run noise.", or why it cannot be judged.
std::string verdictLine(const Comparison& comparison);

}  // namespace analysis
