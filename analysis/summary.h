#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "analysis/frame.h"
#include "analysis/report_line.h"
#include "analysis/value_counts.h"
#include "timing/timing.h"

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
// How many lines of each event are kept: the text shows the first `shownLines`, the JSON all.
inline constexpr std::size_t keptLines = 20;

// The first line of a run, whose intervals count from the counter's origin.
struct OriginLine {
  LineRef where;
  timing::PassFigures figures;
  bool appended = false;  // a run appended to its input after another
};

// A value of a figure and the line it was read on.
struct LineValue {
  std::int64_t value = 0;
  LineRef where;
};

// A value of a figure and how many passes of a bucket had it.
struct Tallied {
  std::int64_t value = 0;
  std::uint64_t count = 0;
};
// The values of a figure in a bucket, ascending: each one exactly while the timeline's budget
// holds them, else each as the bin of `coarsened` it falls in.
using Tally = std::vector<Tallied>;

// Counts `value` in `tally`; tells whether it took a new entry.
bool addToTally(Tally& tally, std::int64_t value);
// Two tallies added up.
Tally mergedTallies(const Tally& a, const Tally& b);
// A tally less `part`, whose values it holds, binned alike.
Tally tallyWithout(const Tally& tally, const Tally& part);
// A tally with each value as the bin of `coarsened` it falls in.
Tally binnedTally(const Tally& tally);

// The lower end of the bin that `value` falls in: the value itself below 128 in magnitude, else
// the value with all but its 8 leading bits cleared, so that a bin is at most 1/128 of its values.
std::int64_t coarsened(std::int64_t value);
// How many values the bin that starts at `value` holds: 1 below 128 in magnitude.
std::int64_t binWidth(std::int64_t value);
// The adjustment is only drawn, so its bins are at least 8 us wide: a compositor's adjustment
// wanders over hundreds of microseconds, which would otherwise take an entry each.
std::int64_t adjustmentBin(std::int64_t value);
std::int64_t adjustmentBinWidth(std::int64_t bin);

// The figures of consecutive passes, for drawing the log at any length: every figure's values
// with their counts, so that any threshold found later counts its passes, and the passes whose
// interval was longer than every one before them in the bucket, among which is the first pass at
// or above any threshold.
struct TimelineBucket {
  double startSeconds = 0;
  std::uint64_t passes = 0;
  std::uint64_t repeats = 0;  // passes that saw the same vertical blank as the one before
  LineRef firstLine;          // of the bucket's first pass
  LineRef lastLine;           // of its last
  LineRef firstRepeat;        // where `repeats`
  Tally flush;
  Tally vblank;
  Tally adjustment;                      // always in bins: it is only drawn
  Tally heldUpFlush;                     // of the passes after the report was held up
  Tally heldUpVblank;                    // likewise
  std::vector<LineValue> flushRecords;   // where binned, only the first of each bin; none held up
  std::vector<LineValue> vblankRecords;  // likewise
  LineValue greatestFlush;               // the first of the greatest
  LineValue greatestVblank;
};

// Of a bucket's passes, or of several buckets', how many have at least `threshold` in a figure,
// and the first such line. Exact where the values are; where they are binned, the passes in the
// bin that holds the threshold are counted by its middle and `about` is set.
struct Reaching {
  std::uint64_t count = 0;
  bool about = false;
  LineRef first;
};
Reaching reaching(const Tally& tally, const std::vector<LineValue>& records, bool binned,
                  std::int64_t threshold);

// At most `timelineLimit` buckets: when they are full, neighbours are merged in pairs and each
// bucket from then on holds twice as many passes.
inline constexpr std::size_t timelineLimit = 2048;

// Entries the timeline's tallies hold at most, about 1 MiB: a log whose flush interval wanders
// over ±20 us keeps within it exactly at any length; a more varied one, in bins, exact but for
// passes within 1 % of the threshold.
inline constexpr std::size_t tallyEntryLimit = std::size_t{1} << 16;

// Where on the timeline a run begins.
struct RunMark {
  double startSeconds = 0;
  LineRef where;
};
// Runs marked on the timeline, at most: past that, a picture's rules would be a carpet.
inline constexpr std::size_t runMarkLimit = 64;

// A sum of flush intervals, exact whatever the log: in two words, since a log of stalls can
// pass 2^64 us, and the same however its lines are grouped when they are added up.
struct Elapsed {
  std::uint64_t microseconds = 0;  // modulo 2^64
  std::uint64_t wraps = 0;         // times 2^64 us
};
double inSeconds(const Elapsed& elapsed);

struct Timeline {
  std::vector<TimelineBucket> buckets;
  std::vector<RunMark> runStarts;  // the first `runMarkLimit`
  // A bucket takes passes until it holds this many; buckets where pieces of a log read apart
  // meet may hold fewer.
  std::uint64_t passesPerBucket = 1;
  // Buckets at most: a piece of a log read apart needs no more than its share of the whole's,
  // which its buckets are merged into.
  std::size_t bucketLimit = timelineLimit;
  // Whether the buckets are kept at all: only a picture draws them.
  bool drawn = true;
  // Tallied values and records that the buckets may hold together: past it buckets are merged
  // down to half their limit, then binned, then merged on until they fit. A piece of a log read
  // apart has its share.
  std::size_t tallyLimit = tallyEntryLimit;
  std::size_t tallied = 0;
  bool binned = false;
  Elapsed elapsed;  // the flush intervals so far added up, a negative one as 0
};

// Enough lines of one figure to name the first few lines at or above any threshold, which the
// whole log's median sets only at its end. A line is kept only if fewer than `keptLines` kept
// lines have a value at or above its own: any line after those is never among the first few.
// In an ordinary log that keeps a handful; a log whose values keep growing could keep every
// line, so past `firstLinesLimit` the lowest values give way, and thresholds up to `lostUpTo`
// can no longer be answered.
struct FirstLines {
  std::multimap<std::int64_t, LineRef> kept;
  // Once `keptLines` are kept, the least of the greatest `keptLines` values: a line is kept only
  // if its value is above it, which a steady log's lines seldom are.
  bool full = false;
  std::int64_t keepAbove = 0;
  bool lostAny = false;
  std::int64_t lostUpTo = 0;  // the greatest value given up, where `lostAny`
};
inline constexpr std::size_t firstLinesLimit = std::size_t{1} << 14;

// The first few lines at or above `threshold`, in the order of the log; nothing where they were
// not all kept.
std::optional<std::vector<LineRef>> firstLinesFrom(const FirstLines& lines, std::int64_t threshold);

// The first few lines of an event whose every line counts, and how many there were.
struct LinesOf {
  std::uint64_t count = 0;
  std::vector<LineRef> first;  // at most `keptLines`
};

// An interval's values at the passes right after a note that writing the report blocked, which
// hold the reader's wait rather than the compositor's pacing; and the interval's values without
// them, once there is one, which pacing is judged by.
struct HeldUpValues {
  ValueCounts values;
  FirstLines lines;  // kept here, not with the interval's other lines
  std::optional<ValueCounts> others;
};

struct Summary {
  ValueCounts adjustment;
  ValueCounts flushInterval;   // without the runs' first lines
  ValueCounts vblankInterval;  // likewise
  // How much the flush interval changed from one pass to the next in a run, as a magnitude.
  ValueCounts jitter;
  // The flush interval of the last pass, where a run goes on from it; and of the first, where
  // the lines begin in a run that went on before them (a piece of a log read apart): what
  // adding a later summary needs to count the change where the two meet.
  std::optional<std::int64_t> lastFlush;
  std::optional<std::int64_t> leadingFlush;
  FirstLines firstFlushLines;
  FirstLines firstVblankLines;
  LinesOf repeatedLines;                // a vsync interval of 0
  LinesOf backwardsLines;               // a negative interval: the counter went back
  std::vector<OriginLine> originLines;  // the first `shownLines` runs' first lines
  LinesOf underWayLines;                // the first lines of inputs that begin in a run under way
  LinesOf partStarts;                   // where parts taken from past a run's first line begin
  HeldUpValues heldUpFlush;
  HeldUpValues heldUpVblank;
  std::uint64_t runs = 0;
  std::uint64_t appendedRuns = 0;  // runs that start within an input, after another
  Timeline timeline;
  std::uint64_t passes = 0;  // every report line, the first lines of runs included
};

// Starts a part of a run taken from past the run's first line (--from): a run of its own here,
// whose first pass follows no other.
void startPart(Summary& summary, LineRef where);

// Adds one report line; `heldUp` where it came right after the report was held up.
void addPass(Summary& summary, const timing::PassFigures& figures, LineRef where, RunStart start,
             bool heldUp = false);

// The intervals that pacing is judged by: without the passes after the report was held up.
inline const ValueCounts& pacedFlushOf(const Summary& summary) {
  return summary.heldUpFlush.others ? *summary.heldUpFlush.others : summary.flushInterval;
}
inline const ValueCounts& pacedVblankOf(const Summary& summary) {
  return summary.heldUpVblank.others ? *summary.heldUpVblank.others : summary.vblankInterval;
}

// About how much memory a summary takes, its timeline's tallies apart: those keep to a budget of
// their own.
std::size_t bytesHeld(const Summary& summary);

// Adds the lines of `later`, which came after those of `summary`, as if each had been added with
// addPass; their line numbers are moved on by `lineOffset`. The statistics, events and kept
// lines come out as they would have; only where the two meet may the timeline's buckets be
// grouped differently.
void addSummary(Summary& summary, const Summary& later, std::uint64_t lineOffset);

struct PacingEvent {
  std::uint64_t count = 0;
  std::vector<LineRef> firstLines;  // at most `keptLines`, in the order of the log
  bool linesKnown = true;           // false where the log was too varied to keep them
};

// Whether a count of events could be judged: where it could not, why, for a person.
struct Judged {
  std::optional<std::int64_t> threshold;  // the value from which a pass counts, where judged
  const char* unjudged = nullptr;
};

struct Pacing {
  bool intervals = false;  // any pass-to-pass interval was read
  Refresh refresh;         // the display's, from the vsync intervals
  PacingEvent repeated;    // a vertical-blank interval of 0
  PacingEvent backwards;   // a negative flush or vsync interval
  Judged skippedJudged;    // from 1.5 frames, under a fixed refresh rate
  PacingEvent skipped;     // a vertical-blank interval at or above its threshold, not after the
                           // report was held up
  std::uint64_t skippedBlanks = 0;  // the blanks those intervals passed over
  Judged lateJudged;   // from 1.5 frames, or 1.5 median flush intervals where it varies
  PacingEvent late;    // a flush interval at or above its threshold, not after the report held up
  PacingEvent heldUp;  // the passes right after the report was held up, at or above it
};

// Why a count could not be judged, for a person.
inline constexpr const char* noIntervalRead = "no pass-to-pass interval was read";
inline constexpr const char* noBlankMoved = "no vertical blank moved";
inline constexpr const char* refreshVaries = "the refresh rate varies";
inline constexpr const char* beyond64Bits = "1.5 frames is beyond 64 bits";
inline constexpr const char* noFlushAboveZero = "the median flush interval is not above 0";
inline constexpr const char* everyPassHeldUp = "every pass came right after the report was held up";

// How fast the passes came: the average frame rate, 10^6 * count / (the sum of the flush
// intervals), and the 1 % and 0.1 % lows, the same over the ceil(count / 100) and
// ceil(count / 1000) longest flush intervals. None where the intervals add up to no time.
struct FrameRate {
  std::optional<double> average;
  std::optional<double> low1Percent;
  std::optional<double> low01Percent;
  double seconds = 0;  // the run time: the counted flush intervals added up
};
FrameRate findFrameRate(const Summary& summary);

// The pacing events of the log so far. Without `withLines`, only their counts: quick enough
// for a status line each second of data, however varied the log.
Pacing findPacing(const Summary& summary, bool withLines = true);

// Limits on a run's pacing, for a gate in CI: a run that exceeds any of them fails.
struct Limits {
  std::optional<std::uint64_t> maxLate;
  std::optional<std::uint64_t> maxSkipped;
  std::optional<std::uint64_t> maxRepeated;
  std::optional<std::int64_t> maxP99Flush;  // us
};

// A limit that the run exceeds, or that cannot be judged: a verdict that cannot be had fails.
struct LimitExceeded {
  const char* option;                 // the command-line option that set it, without its dashes
  const char* what;                   // what it limits, for a person
  std::optional<std::int64_t> value;  // none where it cannot be judged
  std::int64_t allowed;
  const char* unjudged = nullptr;  // then why
};

}  // namespace analysis
