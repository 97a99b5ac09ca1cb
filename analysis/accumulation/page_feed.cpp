#include "analysis/accumulation/page_feed.h"

#include <algorithm>
#include <array>

#include "analysis/accumulation/spool_record.h"

namespace analysis {
namespace {

// Longer, or as long and earlier: an order of its own for every pass, so that which are kept
// does not hang on how the heap was laid out, nor on how the log was cut into pieces.
bool longer(const LongPass& a, const LongPass& b) {
  return a.flush != b.flush ? a.flush > b.flush : a.end < b.end;
}

// Keeps `pass` among the longest, where it is longer than the shortest kept.
void keepIfLong(PageFeed& feed, LongPass pass) {
  if (feed.longest.size() < keptLongest) {
    feed.longest.push_back(pass);
    std::push_heap(feed.longest.begin(), feed.longest.end(), longer);
  } else if (longer(pass, feed.longest.front())) {
    std::pop_heap(feed.longest.begin(), feed.longest.end(), longer);
    feed.longest.back() = pass;
    std::push_heap(feed.longest.begin(), feed.longest.end(), longer);
  }
}

}  // namespace

void feedPage(PageFeed& feed, const timing::PassFigures& figures, LineRef where, RunStart start,
              bool partStarts, std::optional<std::int64_t> heldUp) {
  const SpoolKind kind = countsFromOrigin(start)                     ? spooledOrigin
                         : partStarts || start == RunStart::underWay ? spooledStarting
                                                                     : spooledPass;
  // The record is put together first and appended at once: its kind, and up to six numbers.
  std::array<char, 1 + 6 * longestVarint> record;
  char* at = record.data();
  *at++ = static_cast<char>(kind | (heldUp ? spooledHeldUp : 0));
  putVarint(at, where.input);
  const std::uint64_t lineBefore = where.input == feed.last.input ? feed.last.line : 0;
  putChange(at, static_cast<std::int64_t>(where.line), static_cast<std::int64_t>(lineBefore));
  putChange(at, figures.adjustment, feed.lastFigures.adjustment);
  putChange(at, figures.flushInterval, feed.lastFigures.flushInterval);
  putChange(at, figures.vblankInterval, feed.lastFigures.vblankInterval);
  if (heldUp) {
    putVarint(at, zigzag(*heldUp));
  }
  feed.pending.append(record.data(), static_cast<std::size_t>(at - record.data()));
  feed.last = where;
  feed.lastFigures = figures;
  if (kind == spooledOrigin) {
    return;
  }
  if (!feed.firstPass) {
    feed.firstPass = figures;
  }
  feed.heldBytes += changeLength(figures, feed.heldPrevious);
  feed.heldPrevious = figures;
  ++feed.passes;
  feed.elapsed = elapsedAfter(feed.elapsed, figures.flushInterval);
  keepIfLong(feed, {figures.flushInterval, feed.elapsed});
}

void addPageFeed(PageFeed& feed, const PageFeed& later) {
  if (later.firstPass) {
    // Its first pass was held as the change from none before it, not from this feed's last.
    feed.heldBytes = feed.heldBytes + later.heldBytes - changeLength(*later.firstPass, {}) +
                     changeLength(*later.firstPass, feed.heldPrevious);
    feed.heldPrevious = later.heldPrevious;
    feed.firstPass = feed.firstPass ? feed.firstPass : later.firstPass;
  }
  // Taken in the order they came, as each would have been, and ending after these passes.
  std::vector<LongPass> longest = later.longest;
  std::sort(longest.begin(), longest.end(),
            [](const LongPass& a, const LongPass& b) { return a.end < b.end; });
  for (const LongPass& pass : longest) {
    keepIfLong(feed, {pass.flush, feed.elapsed + pass.end});
  }
  feed.passes += later.passes;
  feed.elapsed += later.elapsed;
  if (later.passes > 0 || later.last != LineRef{}) {
    feed.last = later.last;
    feed.lastFigures = later.lastFigures;
  }
}

}  // namespace analysis
