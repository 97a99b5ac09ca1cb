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

namespace fixture {

// A long run as an analyst meets one, `passes` lines at 60 Hz with the probe's jitter: 2 s
// stalls at a fifth, nine twentieths and four fifths of the way; bursts of 200 passes that each
// skip a blank at three tenths and about three fifths; a 5-minute stretch at 30 Hz from seven
// tenths; the adjustment moving from about 700 to about 1500 us halfway; and a second run
// appended after the first 55 %.
std::string longRunLog(std::size_t passes);

// A steady 60 Hz run of `passes` lines whose every 1000th pass is late, and only that.
std::string rareLateLog(std::size_t passes);

// `lines` lines of which every other starts a run appended on the same boot, each run's first
// line followed by one pass at 60 Hz: a log of many runs.
std::string manyRunsLog(std::size_t lines);

}  // namespace fixture

namespace fixture {

// A run as a compositor paces it, with a truth known: passes at 60 Hz whose latency after the
// blank follows the one before it (each keeps 9/10 of the last and adds noise of its own), the
// same for the same seed.
struct PacedRun {
  std::uint64_t seed = 1;
  std::size_t passes = 18000;  // 5 minutes
  std::size_t lateEvery = 0;   // where above 0, every such pass comes 4 ms late on its blank
  double missedShare = 0;      // the share of passes that miss their blank, at random: late
};
std::string pacedRunLog(const PacedRun& run);

}  // namespace fixture

namespace fixture {

// A display's blanks as the probe writes them, on a counter of `frequency` ticks a second: 10 MHz
// as a Windows performance counter, each interval truncated to a microsecond, or 1 MHz as an X
// server's whole microseconds. The passes come 0.4 periods after their blank, with noise; the
// same for the same seed. A share of the blanks may be stamped 5 ms early or late, each alone
// (5 blanks at least from another stamped or skipped), with everything else as it would be.
struct DisplayRun {
  std::uint64_t seed = 1;
  double hz = 60;
  std::int64_t frequency = 10000000;
  std::size_t passes = 18000;
  double stampedShare = 0;        // of the blanks, at random
  std::size_t skipEvery = 0;      // where above 0, every such pass skips a blank
  std::size_t lateEvery = 0;      // where above 0, every such pass comes 10 ms late
  std::size_t varyingFrom = 0;    // the passes from this one on come 7 to 16 ms apart, at random,
  std::size_t varyingPasses = 0;  // so many of them, as a game on a variable-refresh display
};
struct DisplayLog {
  std::string text;
  std::size_t stampedBlanks = 0;
};
DisplayLog displayRunLog(const DisplayRun& run);

}  // namespace fixture
