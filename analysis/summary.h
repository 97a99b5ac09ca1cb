#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "timing.h"
#include "value_counts.h"

// What a log of report lines adds up to: exact statistics of each figure, the pacing events
// and a timeline for pictures, all in memory that does not grow with the length of the log.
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

// How many line numbers are kept for each kind of event, and for each faulty kind of line.
inline constexpr std::size_t shownLines = 5;

// The first line of a run, whose intervals count from the counter's origin.
struct OriginLine {
  LineRef where;
  timing::PassFigures figures;
};

// The figures of a stretch of consecutive passes, for drawing the log at any length.
struct TimelineBucket {
  double startSeconds = 0;
  std::uint64_t passes = 0;
  std::int64_t minFlush = 0;
  std::int64_t maxFlush = 0;
  std::int64_t minVblank = 0;
  std::int64_t maxVblank = 0;
  std::uint64_t repeats = 0;  // passes that saw the same vertical blank as the one before
};

// At most `timelineLimit` buckets: when they are full, neighbours are merged in pairs and each
// bucket from then on holds twice as many passes.
inline constexpr std::size_t timelineLimit = 2048;

struct Timeline {
  std::vector<TimelineBucket> buckets;
  std::uint64_t passesPerBucket = 1;
  double elapsedSeconds = 0;  // the sum of the flush intervals so far
};

struct Summary {
  ValueCounts adjustment;
  ValueCounts flushInterval;   // without the runs' first lines
  ValueCounts vblankInterval;  // likewise
  // The first few lines at which each interval value was seen: enough to name the first few
  // lines of any event, whatever threshold the whole log's median sets for it.
  std::map<std::int64_t, std::vector<LineRef>> firstFlushLines;
  std::map<std::int64_t, std::vector<LineRef>> firstVblankLines;
  std::vector<OriginLine> originLines;
  Timeline timeline;
  std::uint64_t passes = 0;  // every report line, the first lines of runs included
};

// Adds one report line; `firstOfRun` marks the first line of an input.
void addPass(Summary& summary, const timing::PassFigures& figures, LineRef where, bool firstOfRun);

struct PacingEvent {
  std::uint64_t count = 0;
  std::vector<LineRef> firstLines;  // at most `shownLines`, in the order of the log
};

struct Pacing {
  // The median vertical-blank interval, the measure of a frame; the skipped and late events
  // are found only when it is positive.
  std::optional<std::int64_t> medianVblank;
  PacingEvent repeated;             // a vertical-blank interval of 0
  PacingEvent skipped;              // a vertical-blank interval of 1.5 frames or more
  std::uint64_t skippedBlanks = 0;  // the blanks those intervals passed over
  PacingEvent late;                 // a flush interval of 1.5 frames or more
};

// The least whole value that is at least 1.5 times `frame`, if it fits in 64 bits.
std::optional<std::int64_t> oneAndAHalf(std::int64_t frame);

Pacing findPacing(const Summary& summary);

}  // namespace analysis
