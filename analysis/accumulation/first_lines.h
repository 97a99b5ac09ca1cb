#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "analysis/input/line_ref.h"

// Which lines an event was seen on: enough of them to name the first few.
namespace analysis {

// How many line numbers are kept for each kind of event, and for each faulty kind of line.
inline constexpr std::size_t shownLines = 5;
// How many lines of each event are kept: the text shows the first `shownLines`, the JSON all.
inline constexpr std::size_t keptLines = 20;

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

// Keeps a line that fewer than `keptLines` kept lines are at or above.
void keepLine(FirstLines& lines, std::int64_t value, LineRef where);

// Notes a line of a figure. Inline, since nearly every line is turned away at once.
inline void noteLine(FirstLines& lines, std::int64_t value, LineRef where) {
  if ((lines.lostAny && value <= lines.lostUpTo) || (lines.full && value <= lines.keepAbove)) {
    return;
  }
  keepLine(lines, value, where);
}

// Notes a line of an event whose every line counts.
inline void noteEvent(LinesOf& event, LineRef where) {
  ++event.count;
  if (event.first.size() < keptLines) {
    event.first.push_back(where);
  }
}

// Adds the lines of `later`, which came after those of `lines`, their line numbers moved on by
// `lineOffset`, as if each had been noted in turn.
void addLines(LinesOf& lines, const LinesOf& later, std::uint64_t lineOffset);
void addFirstLines(FirstLines& lines, const FirstLines& later, std::uint64_t lineOffset);

}  // namespace analysis
