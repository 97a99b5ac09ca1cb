#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Logs in the probe's format with pacing events at known lines, written by the tests themselves.
namespace fixture {

inline constexpr std::int64_t frame = 16667;

enum class Pass { steady, repeated, skipOne, skipTwo, late, almostLate, garbage };

struct Log {
  std::string text;
  // Line numbers (from 1) of each kind of pass, in the order they were written.
  std::vector<std::uint64_t> repeated, skipped, late, garbage;
  std::uint64_t skippedBlanks = 0;
};

// One report line, as the probe writes it.
std::string reportLine(std::int64_t adjustment, std::int64_t flush, std::int64_t vblank,
                       const std::string& newline = "\n");

// An origin line, then one line per pass in `passes`; the adjustment of pass i is 100 + i % 50.
Log makeLog(const std::vector<Pass>& passes, const std::string& newline = "\n");

// `count` steady passes with the given kinds of pass at the given 0-based positions.
std::vector<Pass> steadyWith(std::size_t count,
                             const std::vector<std::pair<std::size_t, Pass>>& events);

}  // namespace fixture
