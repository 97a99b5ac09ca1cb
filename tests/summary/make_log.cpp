#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/summary/fixture_logs.h"

// Writes one of the tests' long logs to standard output, for looking at its pictures by hand
// and for the benches: make_log long|rare|runs LINES.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_log long|rare|runs LINES\n", stderr);
    return 2;
  }
  const std::string_view kind = argv[1];
  const auto lines = static_cast<std::size_t>(std::strtoull(argv[2], nullptr, 10));
  const std::string text = kind == "long"   ? fixture::longRunLog(lines)
                           : kind == "rare" ? fixture::rareLateLog(lines)
                           : kind == "runs" ? fixture::manyRunsLog(lines)
                                            : std::string();
  if (text.empty()) {
    std::fputs("make_log: the kind is long, rare or runs\n", stderr);
    return 2;
  }
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
