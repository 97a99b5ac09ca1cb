/*
 * Formats one pass of a report as a comma-separated line and appends it to the caller's text.
 */
#include <fmt/compile.h>

#include "analysis/format.h"
#include "analysis/render.h"

namespace analysis {

void appendCsvRow(std::string& text, std::uint64_t pass, const timing::PassFigures& figures,
                  std::uint64_t run, std::int64_t runMicroseconds) {
  // Seconds written exactly, as whole microseconds are.
  const std::uint64_t size = runMicroseconds < 0 ? 0 - static_cast<std::uint64_t>(runMicroseconds)
                                                 : static_cast<std::uint64_t>(runMicroseconds);
  // The sign is printed apart, since whole seconds of 0 would lose it: -500000 us gives
  // "-0.500000".
  fmt::format_to(std::back_inserter(text), FMT_COMPILE("{},{},{},{},{},{}{}.{:06}\n"), pass,
                 figures.adjustment, figures.flushInterval, figures.vblankInterval, run,
                 runMicroseconds < 0 ? "-" : "", size / 1000000, size % 1000000);
}

}  // namespace analysis
