#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/accumulation/local_late.h"
#include "analysis/accumulation/page_feed.h"
#include "analysis/input/line_ref.h"
#include "analysis/judgement/pacing.h"
#include "analysis/statistics/tally.h"
#include "timing/timing.h"

// The HTML page's data, made from the spool that `PageFeed` wrote: the passes themselves, where
// they fit, and columns of them at every scale.
namespace analysis {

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
// The runs whose starts the page marks, with the lines of their passes. Each costs the page a
// record and a segment of lines, some 30 bytes, and the chart a mark drawn on every redraw: a
// log of millions of short runs would make a page that no browser opens, and a few thousand
// marks already crowd a chart of 1600 pixels. Later runs' passes are in the columns and
// figures still.
inline constexpr std::uint64_t markedRuns = 4096;

// What the page draws a pass's events by: the thresholds of the whole log, where judged, and how
// a held-up pass is judged by them (`countsAsEvent`). Judged stretch by stretch, the lines of
// every late pass and skipped blank instead, where all are known, and the stretches whose
// refresh varies: the first line of each run of them and the first line after it, if any.
struct PageThresholds {
  Judged late;
  Judged skipped;
  std::optional<std::vector<LineRef>> lateLines;
  std::optional<std::vector<LineRef>> skippedLines;
  std::vector<std::pair<LineRef, std::optional<LineRef>>> varying;
};

// A column of passes: the values of each figure with their counts, ascending (the flush interval,
// the vsync interval, the adjustment), and the count and first pass of each event. Counted rather
// than listed, a wide column of a log's few distinct values is merged with its neighbour in the
// time its distinct values take, not its passes.
struct PageColumn {
  std::uint64_t firstPass = 0;
  std::uint64_t passes = 0;
  std::array<Tally, 3> values;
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

// The first run that the page does not mark: its first pass, where it starts and when.
struct UnmarkedFrom {
  std::uint64_t pass = 0;
  LineRef where;
  std::uint64_t elapsed = 0;
};

// A pass as the columns take it: its figures (the flush interval, the vsync interval, the
// adjustment), and the events it counts as, a bit each (1 late, 2 skipped, 4 repeated).
struct ColumnPass {
  std::array<std::int64_t, 3> values{};
  unsigned events = 0;
};

// The columns of every scale, made from the passes in order. Apart from the rest of the page's
// data, which each pass is judged by first, so that the columns of one piece of a spool can be
// made on a thread of their own while the next piece is read: on cache lines of their own, which
// the other thread's writes do not take away from it.
struct alignas(64) PageColumns {
  std::uint64_t width = finestColumn;  // passes in a column of the finest scale
  std::uint64_t pass = 0;              // passes taken
  // The finest columns with how long each lasted, the one forming, its values counted as they
  // come (a column's lie close together), and every scale's columns.
  std::uint64_t columnMicroseconds = 0;
  std::string durations;
  PageColumn forming;
  std::array<CountWindow, 3> formingCounts;
  std::vector<PageLevel> levels;
};

// Reading a spool back: the state between pieces of it, and the page's data so far.
struct PageBuild {
  PageThresholds thresholds;
  std::uint64_t passes = 0;  // in all
  bool allHeld = true;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> near;  // end times held, in order
  std::size_t nextNear = 0;
  std::string carry;  // a record that a piece's end cut

  // Where the reading stands.
  LineRef last;
  timing::PassFigures lastSpooled;
  std::uint64_t pass = 0;
  std::uint64_t elapsed = 0;

  // The page's data so far: where runs start; where the passes' line numbers jump (from a
  // fault, a run's first line or another input), both only up to the first run not marked; the
  // ranges of passes held, and their figures; and the columns, with the passes read for them
  // and not yet taken.
  std::uint64_t runCount = 0;
  std::optional<UnmarkedFrom> unmarkedFrom;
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
  std::string heldUp;  // the passes after the report was held up, each as the step from the last
  std::uint64_t lastHeldUp = 0;
  // Of each of those in turn, the events it still counts as, their wait apart: 1 late, 2 skipped.
  std::string heldUpEvents;
  // Judged stretch by stretch: where the lines of the events and of the varying stretches stand,
  // the passes of the events (each as the step from the last, and 1 late, 2 skipped), and the
  // times the varying stretches take, from and to, in us.
  std::size_t nextLate = 0;
  std::size_t nextSkipped = 0;
  std::size_t nextVarying = 0;
  bool inVarying = false;
  std::string marked;
  std::uint64_t lastMarked = 0;
  std::string markedEvents;
  std::string varyingTimes;
  // Where the refresh varies, what each held pass would be late from against the passes before
  // it (`lateFromWindow`), each as the step from the last such pass and the value; the window of
  // the run the reading is in.
  LocalWindow localWindow;
  std::string localLateFrom;
  std::uint64_t lastLocalLate = 0;
  PageColumns columns;
  std::vector<ColumnPass> columnPasses;
};

// Starts reading back the spool that `feed` wrote, the passes held within `budget` bytes.
PageBuild startPage(const PageFeed& feed, const PageThresholds& thresholds,
                    std::size_t budget = heldPassBudget);
// Starts reading the next of a spool's files: each begins its records afresh, as a feed that
// has spooled nothing writes them.
void startSpoolFile(PageBuild& build);

// Reads the next piece of the spool.
void readSpool(PageBuild& build, std::string_view piece);
// As readSpool, leaving the piece's passes in `build.columnPasses` for addColumnPasses, which
// touches nothing else of the build and may run beside the next takeSpool.
void takeSpool(PageBuild& build, std::string_view piece);
void addColumnPasses(PageColumns& columns, const std::vector<ColumnPass>& passes);
// The page's data of one run (one of two with --compare) once every piece was read, as a JSON
// object for the page's script.
std::string finishPage(PageBuild& build, const std::string& name,
                       const std::vector<std::string>& inputNames);

}  // namespace analysis
