#pragma once

#include <cstdint>
#include <optional>

namespace analysis {

// Limits on a run's pacing, for a gate in CI: a run that exceeds any of them fails.
struct Limits {
  std::optional<std::uint64_t> maxLate;
  std::optional<std::uint64_t> maxSkipped;
  std::optional<std::uint64_t> maxRepeated;
  std::optional<std::int64_t> maxP99Flush;                // us
  std::optional<std::uint64_t> maxHeldUp = std::nullopt;  // passes after the report was held up
};

// A limit that the run exceeds, or that cannot be judged: a verdict that cannot be had fails.
struct LimitExceeded {
  const char* option;                 // the command-line option that set it, without its dashes
  const char* what;                   // what it limits, for a person
  std::optional<std::int64_t> value;  // none where it cannot be judged
  std::int64_t allowed;
  const char* unjudged = nullptr;  // then why
};

}  // namespace analysis
