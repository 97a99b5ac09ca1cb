#pragma once

#include <optional>
#include <string>

#include "analysis/judgement/findings.h"

// A stored baseline (--baseline): an earlier summary's JSON in place of the run before, so that a
// CI job keeps a small document rather than a log. What a comparison needs of the run is read
// back: its figures, frame rate, events and thresholds, and the tiles its noise is found from.
namespace baseline {

struct Baseline {
  analysis::Findings findings;
  analysis::Input input;  // named as the baseline's file
};

// The run of the summary's JSON at `path`, or none, said on standard error: a file that cannot
// be read, is not a summary's JSON, is of another version or lacks the tiles.
std::optional<Baseline> readBaseline(const std::string& path);

}  // namespace baseline
