#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/summary/fixture_logs.h"

// Writes one of the tests' long logs to standard output, for looking at its pictures by hand
// and for the benches: make_log long|rare|runs LINES, or make_log paced LINES SEED [LATE-EVERY
// [MISSED-SHARE]] for a compositor's run with the truth of `fixture::PacedRun`.
int main(int argc, char** argv) {
  if (argc < 3 || argc > 6) {
    std::fputs(
        "usage: make_log long|rare|runs LINES, or make_log paced LINES SEED [LATE-EVERY "
        "[MISSED-SHARE]]\n",
        stderr);
    return 2;
  }
  const std::string_view kind = argv[1];
  const auto lines = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  fixture::PacedRun paced;
  paced.passes = lines;
  paced.seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1;
  paced.lateEvery = argc > 4 ? static_cast<std::size_t>(std::strtoull(argv[4], nullptr, 10)) : 0;
  paced.missedShare = argc > 5 ? std::strtod(argv[5], nullptr) : 0;
  const std::string text = kind == "long"    ? fixture::longRunLog(lines)
                           : kind == "rare"  ? fixture::rareLateLog(lines)
                           : kind == "runs"  ? fixture::manyRunsLog(lines)
                           : kind == "paced" ? fixture::pacedRunLog(paced)
                                             : std::string();
  if (text.empty()) {
    std::fputs("make_log: the kind is long, rare, runs or paced\n", stderr);
    return 2;
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
