#include "format.h"
#include "render.h"

namespace analysis {

std::string csvRow(std::uint64_t pass, const timing::PassFigures& figures, std::uint64_t run,
                   std::int64_t runMicroseconds) {
  // Seconds written exactly, as whole microseconds are.
  const std::uint64_t size = runMicroseconds < 0 ? 0 - static_cast<std::uint64_t>(runMicroseconds)
                                                 : static_cast<std::uint64_t>(runMicroseconds);
  std::string row;
  appendf(row, "%llu,%lld,%lld,%lld,%llu,%s%llu.%06llu\n", static_cast<unsigned long long>(pass),
          static_cast<long long>(figures.adjustment), static_cast<long long>(figures.flushInterval),
          static_cast<long long>(figures.vblankInterval), static_cast<unsigned long long>(run),
          runMicroseconds < 0 ? "-" : "", static_cast<unsigned long long>(size / 1000000),
          static_cast<unsigned long long>(size % 1000000));
  return row;
}

}  // namespace analysis
