#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace analysis {

// Limits on a run's pacing, for a gate in CI: a run that exceeds any of them fails.
struct Limits {
  std::optional<std::uint64_t> maxLate;
  std::optional<std::uint64_t> maxSkipped;
  std::optional<std::uint64_t> maxRepeated;
  std::optional<std::int64_t> maxP99Flush;  // us
};

// A limit that the run exceeds, or that cannot be judged: a verdict that cannot be had fails.
struct LimitExceeded {
  const char* option;                 // the command-line option that set it, without its dashes
  const char* what;                   // what it limits, for a person
  std::optional<std::int64_t> value;  // none where it cannot be judged
  std::int64_t allowed;
  const char* unjudged = nullptr;  // then why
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
