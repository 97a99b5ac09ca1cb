#include "analysis/accumulation/page_feed.h"

#include <algorithm>

#include "analysis/accumulation/spool_record.h"

namespace analysis {
namespace {

bool longer(const LongPass& a, const LongPass& b) { return a.flush > b.flush; }

}  // namespace

void feedPage(PageFeed& feed, const timing::PassFigures& figures, LineRef where, RunStart start,
              bool partStarts, bool heldUp) {
  const SpoolKind kind = countsFromOrigin(start)                     ? spooledOrigin
                         : partStarts || start == RunStart::underWay ? spooledStarting
                                                                     : spooledPass;
  feed.pending += static_cast<char>(kind | (heldUp ? spooledHeldUp : 0));
  appendVarint(feed.pending, where.input);
  const std::uint64_t lineBefore = where.input == feed.last.input ? feed.last.line : 0;
  appendChange(feed.pending, static_cast<std::int64_t>(where.line),
               static_cast<std::int64_t>(lineBefore));
  appendChange(feed.pending, figures.adjustment, feed.lastFigures.adjustment);
  appendChange(feed.pending, figures.flushInterval, feed.lastFigures.flushInterval);
  appendChange(feed.pending, figures.vblankInterval, feed.lastFigures.vblankInterval);
  feed.last = where;
  feed.lastFigures = figures;
  if (kind == spooledOrigin) {
    return;
  }
  feed.heldBytes += changeLength(figures, feed.heldPrevious);
  feed.heldPrevious = figures;
  ++feed.passes;
  feed.elapsed = elapsedAfter(feed.elapsed, figures.flushInterval);
  const LongPass pass{figures.flushInterval, feed.elapsed};
  if (feed.longest.size() < keptLongest) {
    feed.longest.push_back(pass);
    std::push_heap(feed.longest.begin(), feed.longest.end(), longer);
  } else if (longer(pass, feed.longest.front())) {
    std::pop_heap(feed.longest.begin(), feed.longest.end(), longer);
    feed.longest.back() = pass;
    std::push_heap(feed.longest.begin(), feed.longest.end(), longer);
  }
}

}  // namespace analysis
