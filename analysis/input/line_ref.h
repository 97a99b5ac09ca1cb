#pragma once

#include <cstddef>
#include <cstdint>

namespace analysis {

// Where a line was read: the input's index on the command line, and its line number there.
struct LineRef {
  std::size_t input = 0;
  std::uint64_t line = 0;
  friend bool operator<(const LineRef& a, const LineRef& b) {
    return a.input != b.input ? a.input < b.input : a.line < b.line;
  }
  friend bool operator==(const LineRef&, const LineRef&) = default;
};

}  // namespace analysis
