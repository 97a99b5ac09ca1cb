#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/input/line_ref.h"

namespace analysis {

// Limits on a run's pacing, for a gate in CI: a run that exceeds any of them fails.
struct Limits {
  std::optional<std::uint64_t> maxLate;
  std::optional<std::uint64_t> maxSkipped;
  std::optional<std::uint64_t> maxRepeated;
  std::optional<std::int64_t> maxP99Flush;                // us
  std::optional<std::uint64_t> maxHeldUp = std::nullopt;  // passes after the report was held up
};

// A limit asked for and its verdict: kept, exceeded, or not judged, which fails as exceeding
// does, so that a gate never passes on what it could not see.
struct LimitVerdict {
  const char* option = "";  // the command-line option that set it, without its dashes
  const char* what = "";    // what it limits, for a person: "late passes"
  const char* one = "";     // one of a count: "late pass"
  const char* unit = "";    // of the value and the allowed: "" for a count, "us"
  std::optional<std::int64_t> value = std::nullopt;  // none where it cannot be judged
  std::int64_t allowed = 0;
  const char* unjudged = nullptr;  // then why
  bool passed = false;
  std::vector<LineRef> where = {};  // the first lines past it, where they are known
};

// A limit on a comparison (--max-worse FIGURE=AMOUNT): the run after may be worse than the run
// before by at most `amount`, in percent of the run before's figure or in the figure's unit, at
// the worse end of the noise interval. One that cannot be shown fails.
struct MaxWorse {
  std::size_t figure = 0;  // of `comparedFigures`
  double amount = 0;
  bool percent = false;
  std::string given;  // "p99=5%"
};

}  // namespace analysis
