#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/input/line_ref.h"
#include "analysis/input/report_line.h"
#include "timing/timing.h"

// The passes of a log as the HTML page holds them, to be explored down to a single pass. While
// the log is read each pass is written, compactly, to a spool the caller keeps (a temporary
// file); once the summary is whole, the spool is read back once to make the page's data.
namespace analysis {

// A spool's bytes are handed out in `PageFeed::pending`, which the caller writes out and clears
// whenever it holds more than this.
inline constexpr std::size_t spoolChunk = std::size_t{1} << 20;
// How many of the longest flush intervals keep the passes around them, and how far around.
inline constexpr std::size_t keptLongest = 1000;
inline constexpr std::int64_t neighbourhoodMicroseconds = 1000000;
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
  std::optional<timing::PassFigures> firstPass;  // the first pass's figures, where there was one
};

// Adds a report line: a pass, or the first line of a run (`countsFromOrigin`), or the first
// pass of a part of a run that starts a run of its own (`partStarts`); `heldUp`, the wait its
// note stated, where it came right after the report was held up.
void feedPage(PageFeed& feed, const timing::PassFigures& figures, LineRef where, RunStart start,
              bool partStarts, std::optional<std::int64_t> heldUp = std::nullopt);

// Adds `later`, a feed of the lines after those of `feed` that spooled its records afresh, on a
// spool file of its own: what the page holds comes out as if every line had been fed in turn.
// The spool's bytes are the caller's, who has written out `feed.pending` first.
void addPageFeed(PageFeed& feed, const PageFeed& later);

}  // namespace analysis
