#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/summary.h"
#include "timing/timing.h"

// The passes of a log as the HTML page holds them, to be explored down to a single pass. While
// the log is read each pass is written, compactly, to a spool the caller keeps (a temporary
// file); once the summary is whole, the spool is read back once to make the page's data: the
// passes themselves, where they fit, and columns of them at every scale.
namespace analysis {

// A spool's bytes are handed out in `PageFeed::pending`, which the caller writes out and clears
// whenever it holds more than this.
inline constexpr std::size_t spoolChunk = std::size_t{1} << 20;
// How many of the longest flush intervals keep the passes around them, and how far around.
inline constexpr std::size_t keptLongest = 1000;
inline constexpr std::int64_t neighbourhoodMicroseconds = 1000000;
// The passes' bytes a page may hold, before base64; past it only the neighbourhoods are held.
inline constexpr std::size_t heldPassBudget = std::size_t{16} << 20;
// Passes in a column of the finest scale given: the page makes finer ones from the passes. A
// log with more than `mostColumns` such columns gets wider ones.
inline constexpr std::uint64_t finestColumn = 256;
inline constexpr std::uint64_t mostColumns = std::uint64_t{1} << 16;
// The widest columns hold a share of the passes, so that the page's widest view draws this many
// or more; and no more passes than can be merged in a few tens of MiB.
inline constexpr std::uint64_t fewestColumns = 128;
inline constexpr std::uint64_t largestColumn = std::uint64_t{1} << 19;

// A long flush interval and when its pass ended, in us since the data began.
struct LongPass {
  std::int64_t flush = 0;
  std::uint64_t end = 0;
};

struct PageFeed {
  bool kept = false;
  std::string pending;  // spool bytes for the caller to write out
  std::uint64_t passes = 0;
  std::uint64_t elapsed = 0;         // the flush intervals so far added up, a negative one as 0
  std::size_t heldBytes = 0;         // that every pass would take in the page
  timing::PassFigures heldPrevious;  // the last pass's, which the next is written as a change of
  std::vector<LongPass> longest;     // a heap, the shortest on top
  // The last line spooled, and its figures.
  LineRef last;
  timing::PassFigures lastFigures;
};

// Adds a report line: a pass, or the first line of a run (`countsFromOrigin`), or the first
// pass of a part of a run that starts a run of its own (`partStarts`); `heldUp` where it came
// right after the report was held up.
void feedPage(PageFeed& feed, const timing::PassFigures& figures, LineRef where, RunStart start,
              bool partStarts, bool heldUp = false);

// What the page draws a pass's events by: the thresholds of the whole log, where judged.
struct PageThresholds {
  std::optional<std::int64_t> late;
  std::optional<std::int64_t> skipped;
};

// A column of passes being made: the values of each figure, ascending (the flush interval, the
// vsync interval, the adjustment), and the count and first pass of each event.
struct PageColumn {
  std::uint64_t firstPass = 0;
  std::array<std::vector<std::int64_t>, 3> values;
  std::array<std::uint64_t, 3> events{};  // late, skipped, repeated
  std::array<std::uint64_t, 3> firstEvent{};
};

// The columns of one scale: each twice as wide as the last scale's. A column waits here for its
// neighbour, with which it makes a column of the next scale.
struct PageLevel {
  std::string data;
  std::uint64_t count = 0;
  std::array<std::array<std::int64_t, 5>, 3> last{};  // the last column's statistics
  std::optional<PageColumn> waiting;
};

// Reading a spool back: the state between pieces of it, and the page's data so far.
struct PageBuild {
  PageThresholds thresholds;
  std::uint64_t passes = 0;  // in all
  bool allHeld = true;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> near;  // end times held, in order
  std::size_t nextNear = 0;
  std::uint64_t column = finestColumn;
  std::string carry;  // a record that a piece's end cut

  // Where the reading stands.
  LineRef last;
  timing::PassFigures lastSpooled;
  std::uint64_t pass = 0;
  std::uint64_t elapsed = 0;

  // The page's data so far: where runs start; where the passes' line numbers jump (from a
  // fault, a run's first line or another input); the ranges of passes held, and their figures;
  // and the columns, the finest with how long each lasted.
  std::string runs;
  std::string lines;
  std::uint64_t lastSegment = 0;
  LineRef expected;
  std::string ranges;
  std::string figures;
  std::uint64_t heldPasses = 0;
  std::uint64_t rangeStart = 0;
  std::uint64_t lastRangeEnd = 0;
  timing::PassFigures lastHeld;
  std::string durations;
  std::string heldUp;  // the passes after the report was held up, each as the step from the last
  std::uint64_t lastHeldUp = 0;
  std::uint64_t columnMicroseconds = 0;
  PageColumn forming;
  std::vector<PageLevel> levels;
};

// Starts reading back the spool that `feed` wrote, the passes held within `budget` bytes.
PageBuild startPage(const PageFeed& feed, const PageThresholds& thresholds,
                    std::size_t budget = heldPassBudget);
// Reads the next piece of the spool.
void readSpool(PageBuild& build, std::string_view piece);
// The page's data of one run (one of two with --compare) once every piece was read, as a JSON
// object for the page's script.
std::string finishPage(PageBuild& build, const std::string& name,
                       const std::vector<std::string>& inputNames);

}  // namespace analysis
