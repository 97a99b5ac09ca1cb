#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/summary/fixture_logs.h"

// Writes one of the tests' long logs to standard output, for looking at its pictures by hand
// and for the benches: make_log long|rare|runs LINES, make_log paced LINES SEED [LATE-EVERY
// [MISSED-SHARE]] for a compositor's run with the truth of `fixture::PacedRun`, or make_log
// stamped LINES SEED [STAMPED-SHARE] for a 60 Hz display on a 10 MHz counter whose compositor
// stamps that share of its blanks 5 ms off (`fixture::DisplayRun`).
int main(int argc, char** argv) {
  if (argc < 3 || argc > 6) {
    std::fputs(
        "usage: make_log long|rare|runs LINES, make_log paced LINES SEED [LATE-EVERY "
        "[MISSED-SHARE]], or make_log stamped LINES SEED [STAMPED-SHARE]\n",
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
  const fixture::DisplayRun stamped{
      .seed = paced.seed,
      .passes = lines,
      .stampedShare = argc > 4 ? std::strtod(argv[4], nullptr) : 0.06};
  const std::string text = kind == "long"      ? fixture::longRunLog(lines)
                           : kind == "stamped" ? fixture::displayRunLog(stamped).text
                           : kind == "rare"    ? fixture::rareLateLog(lines)
                           : kind == "runs"    ? fixture::manyRunsLog(lines)
                           : kind == "paced"   ? fixture::pacedRunLog(paced)
                                               : std::string();
  if (text.empty()) {
    std::fputs("make_log: the kind is long, rare, runs, paced or stamped\n", stderr);
    return 2;
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
