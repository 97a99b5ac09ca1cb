#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "analysis/accumulation/episodes.h"
#include "analysis/accumulation/stretches.h"
#include "analysis/accumulation/summary.h"
#include "analysis/accumulation/timeline.h"
#include "analysis/input/line_ref.h"
#include "analysis/numerics/checked_math.h"
#include "analysis/statistics/refresh.h"

// How the passes were paced, judged from a summary: late, skipped and repeated passes, the
// frame rate and its lows, and the limits a CI gate sets on them.
namespace analysis {

struct PacingEvent {
  std::uint64_t count = 0;
  std::vector<LineRef> firstLines;  // at most `keptLines`, in the order of the log
  bool linesKnown = true;           // false where the log was too varied to keep them
  // Its passes told as episodes (see `episodeGap`), in the order of the log; none known where more
  // passes reached the threshold than are kept with their places.
  std::optional<EpisodeList> episodes;
  // Judged stretch by stretch, where no one threshold tells a picture's column which of its
  // passes count: the line of every pass that counts, in the order of the log, where all are
  // known.
  std::optional<std::vector<LineRef>> everyLine;
};

// Where an episode takes at least this share of its log's run time, its kind is the rule there
// rather than an exception, and is said so.
inline constexpr double ruleShare = 0.5;
bool isTheRule(const Episode& episode, double runSeconds);

// Whether a count of events could be judged: where it could not, why, for a person.
struct Judged {
  std::optional<std::int64_t> threshold;  // the value from which a pass counts, where judged
  // A pass right after the report was held up counts where its interval less the wait its note
  // stated reaches this: the threshold and a frame's slack, for where in its frame the wait ended.
  std::int64_t heldUpFrom = 0;
  const char* unjudged = nullptr;
  // Judged stretch by stretch, some stretches' refresh varying: late passes there against the
  // passes before them (see `localLateFrom`), skipped blanks there not at all. `threshold` is
  // then the other stretches', where one holds for them all.
  bool byStretch = false;
};

// Whether a count of events was judged: by one threshold, or stretch by stretch.
inline bool isJudged(const Judged& judged) { return judged.threshold || judged.byStretch; }

// Whether a pass counts by `judged`, which has a threshold: every output asks this, of a pass or
// of the tallies below. `heldUp` is the wait its note stated, where it came right after the report
// was held up.
inline bool countsAsEvent(const Judged& judged, std::int64_t interval,
                          std::optional<std::int64_t> heldUp) {
  if (heldUp) [[unlikely]] {
    std::int64_t beyondWait = lowestInt64;
    checkedSubtract(interval, *heldUp, beyondWait);
    return beyondWait >= judged.heldUpFrom;
  }
  return interval >= *judged.threshold;
}

// The same over a column's or a stretch's tallies: `all` its values, `heldUp` those of its passes
// held up, which `all` holds too, and `heldUpBeyondWait` what they were beyond their waits;
// `records` where the first pass that counts is to be found.
Reaching countedAsEvents(const Judged& judged, const Tally& all, const Tally& heldUp,
                         const Tally& heldUpBeyondWait, const std::vector<LineValue>& records,
                         bool binned);

// How one stretch of a run was judged: by frames of its refresh, where fixed, else its late passes
// against the passes before them and its skipped blanks not at all.
struct StretchJudgement {
  Refresh refresh;  // its own
  bool byFrames = true;
  Judged late;                              // by frames: its thresholds; else none
  Judged skipped;                           // likewise
  std::uint64_t lateAgainstNeighbours = 0;  // not by frames: its passes late so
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
  Judged lateJudged;  // from 1.5 frames; where the refresh varies, against the passes before
  PacingEvent late;   // a flush interval at or above its threshold, not explained by a note that
                      // the report was held up
  bool readerBehind = false;  // over 1 % of the passes were held up: none is judged
  PacingEvent heldUp;  // the passes right after the report was held up, at or above it, that the
                       // wait their note stated explains
  // Where any stretch's refresh varies: how each kept stretch was judged, in their order; empty
  // where the log was judged as a whole. Passes in no stretch kept are judged against the passes
  // before them.
  std::vector<StretchJudgement> stretches;
  std::uint64_t stretchesByFrames = 0;
};

// Why a count could not be judged, for a person.
inline constexpr const char* noIntervalRead = "no pass-to-pass interval was read";
inline constexpr const char* noBlankMoved = "no vertical blank moved";
inline constexpr const char* refreshVaries = "the refresh rate varies";
inline constexpr const char* beyond64Bits = "1.5 frames is beyond 64 bits";
inline constexpr const char* everyPassHeldUp = "every pass came right after the report was held up";
inline constexpr const char* readerBehind = "the reader could not keep up";
inline constexpr const char* tooManyLateToPlace =
    "more passes were late against the passes before them than can be placed";

// Held up more often than once in this many passes (over 1 %), a run's pacing cannot be told from
// its reader's.
inline constexpr std::uint64_t heldUpShareLimit = 100;

// How fast the passes came: the average frame rate, 10^6 * count / (the sum of the flush
// intervals), and the 1 % and 0.1 % lows, the average frame rate of the slowest 1 % and 0.1 % of
// passes: the same over the ceil(count / 100) and ceil(count / 1000) longest flush intervals.
// Other tools call the frame rate of the p99 and p99.9 flush intervals so; those are given
// beside them, named for what they are. None where the intervals add up to no time.
struct FrameRate {
  std::optional<double> average;
  std::optional<double> low1Percent;
  std::optional<double> low01Percent;
  std::optional<double> atP99Flush;   // 10^6 / the p99 flush interval
  std::optional<double> atP999Flush;  // 10^6 / the p99.9 flush interval
  double seconds = 0;                 // the run time: the counted flush intervals added up
};
FrameRate findFrameRate(const Summary& summary);

// The pacing events of the log so far, each of `stretches` judged on its own where any one's
// refresh varies; without stretches, the log as one. Without `withLines`, only their counts:
// quick enough for a status line each second of data, however varied the log.
Pacing findPacing(const Summary& summary, const Stretches* stretches = nullptr,
                  bool withLines = true);

}  // namespace analysis
