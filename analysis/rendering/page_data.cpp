/*
 * Turns the records of a spool back into passes and packs them, in pass order, into byte strings
 * that end as base64 in one JSON object. startPage chooses which stretches of time are held pass
 * by pass and how wide the columns are; startSpoolFile then resets the decoding for a file.
 * readSpool, or takeSpool followed by addColumnPasses, feeds the pieces in order, and finishPage
 * closes what is still open and writes the object. takePass judges a pass and queues it in
 * columnPasses, from which the columns are built apart from the rest. Many values are written as
 * steps from the one before, so nothing may be taken out of order.
 */
#include "analysis/rendering/page_data.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>
#include <utility>

#include "analysis/accumulation/spool_record.h"
#include "analysis/rendering/format.h"

namespace analysis {
namespace {

// The 1st, 50th and 99th percentiles. With the least and greatest value they fill the five
// statistics of a column, so a change in their number must be matched in emitColumn and in
// PageLevel::last.
constexpr std::array<unsigned, 3> columnPermilles{10, 500, 990};

// Writes a column to its scale: five statistics for each figure, the three event counts, then
// where the events first happened. The column must hold at least one pass, as the front and back
// of its tallies are read unchecked.
void emitColumn(PageLevel& level, const PageColumn& column) {
  for (std::size_t figure = 0; figure < column.values.size(); ++figure) {
    const Tally& values = column.values[figure];
    std::array<std::int64_t, 5> statistics{values.front().value, 0, 0, 0, values.back().value};
    for (std::size_t i = 0; i < columnPermilles.size(); ++i) {
      statistics[i + 1] = tallyPercentile(values, column.passes, columnPermilles[i])->value;
    }
    // Each statistic is written as its change from the same one in the column before, so
    // neighbours that are alike take small numbers. The first column of a scale is written against
    // zeros.
    for (std::size_t i = 0; i < statistics.size(); ++i) {
      appendChange(level.data, statistics[i], level.last[figure][i]);
    }
    level.last[figure] = statistics;
  }
  for (const std::uint64_t count : column.events) {
    appendVarint(level.data, count);
  }
  // The first pass of an event is given as an offset into the column, and left out where the count
  // is 0. A reader has the counts by then, and so knows how many offsets follow: counts of 4, 0
  // and 1 are followed by two.
  for (std::size_t event = 0; event < column.events.size(); ++event) {
    if (column.events[event] > 0) {
      appendVarint(level.data, column.firstEvent[event] - column.firstPass);
    }
  }
  ++level.count;
}

// Makes one column of two neighbours, where a must be the earlier: its first pass becomes the
// merged one's, and its first event is preferred to b's. Where neither has the event the count is
// 0, and emitColumn leaves the offset out.
PageColumn mergedColumns(const PageColumn& a, const PageColumn& b) {
  PageColumn merged;
  merged.firstPass = a.firstPass;
  merged.passes = a.passes + b.passes;
  for (std::size_t figure = 0; figure < merged.values.size(); ++figure) {
    mergeTallies(a.values[figure], b.values[figure], merged.values[figure]);
  }
  for (std::size_t event = 0; event < merged.events.size(); ++event) {
    merged.events[event] = a.events[event] + b.events[event];
    merged.firstEvent[event] = a.events[event] > 0 ? a.firstEvent[event] : b.firstEvent[event];
  }
  return merged;
}

// A column of scale `level` is whole: it is written, and waits for its neighbour there, with
// which it makes one of the next scale.
void closeColumn(PageColumns& columns, std::size_t level, PageColumn column) {
  emitColumn(columns.levels[level], column);
  // Columns of the widest scale have no further scale to go to, so none is left waiting there.
  if (level + 1 >= columns.levels.size()) {
    return;
  }
  std::optional<PageColumn>& waiting = columns.levels[level].waiting;
  if (!waiting) {
    waiting = std::move(column);
    return;
  }
  // Pairs carry upwards like digits of a binary counter. With three scales, the fourth finest
  // column joins the third, and that pair joins the first two, which were waiting one scale up, so
  // a single call writes to all three. The waiting column comes first in the merge because it is
  // the earlier one.
  PageColumn merged = mergedColumns(*waiting, column);
  waiting.reset();
  closeColumn(columns, level + 1, std::move(merged));
}

// The forming column is whole, or the passes have ended: its values counted, it is closed.
void closeFormingColumn(PageColumns& columns) {
  PageColumn& column = columns.forming;
  // The counts have to reach the tallies before closeColumn, since emitColumn reads its statistics
  // from there.
  for (std::size_t figure = 0; figure < column.values.size(); ++figure) {
    settleWindow(columns.formingCounts[figure], column.values[figure]);
  }
  appendVarint(columns.durations, columns.columnMicroseconds);
  columns.columnMicroseconds = 0;
  // Leaves an empty column behind, whose count of 0 passes makes addColumnPass take a new first
  // pass.
  closeColumn(columns, 0, std::exchange(column, PageColumn{}));
}

// Adds a pass to the forming column.
void addColumnPass(PageColumns& columns, const ColumnPass& pass) {
  PageColumn& column = columns.forming;
  if (column.passes++ == 0) {
    column.firstPass = columns.pass;
  }
  for (std::size_t figure = 0; figure < pass.values.size(); ++figure) {
    countInWindow(columns.formingCounts[figure], column.values[figure], pass.values[figure]);
  }
  for (std::size_t event = 0; event < column.events.size(); ++event) {
    // The count is raised only where the pass has the event's bit, and the pass is noted as the
    // first one when the count was still 0.
    if ((pass.events & (1U << event)) != 0 && column.events[event]++ == 0) {
      column.firstEvent[event] = columns.pass;
    }
  }
  columns.columnMicroseconds = elapsedAfter(columns.columnMicroseconds, pass.values[0]);
  ++columns.pass;
  if (column.passes == columns.width) {
    closeFormingColumn(columns);
  }
}

// Whether a pass at `where` counts as an event: by its threshold, or, judged stretch by stretch,
// among the event's lines, which `next` walks through in the order of the log.
bool countsOnPage(const Judged& judged, const std::optional<std::vector<LineRef>>& lines,
                  std::size_t& next, LineRef where, std::int64_t interval,
                  std::optional<std::int64_t> heldUp) {
  if (!judged.byStretch) {
    return judged.threshold && countsAsEvent(judged, interval, heldUp);
  }
  if (!lines) {
    return false;
  }
  // The place in the list only moves forward, so passes must be asked about in the order of the
  // log, and each list needs a place of its own. A match is not stepped over here; the next later
  // line does that.
  while (next < lines->size() && (*lines)[next] < where) {
    ++next;
  }
  return next < lines->size() && (*lines)[next] == where;
}

// Notes where the stretches whose refresh varies start and end, at the pass of `where` that
// starts at `start` us.
void noteVarying(PageBuild& build, LineRef where, std::uint64_t start) {
  const auto& varying = build.thresholds.varying;
  if (build.inVarying && varying[build.nextVarying].second &&
      !(where < *varying[build.nextVarying].second)) {
    appendVarint(build.varyingTimes, start);
    build.inVarying = false;
    ++build.nextVarying;
  }
  if (!build.inVarying && build.nextVarying < varying.size() &&
      !(where < varying[build.nextVarying].first)) {
    appendVarint(build.varyingTimes, start);
    build.inVarying = true;
  }
}

// A range is open while the pass just taken was held.
bool rangeOpen(const PageBuild& build) {
  // The pass count and the last range's end both begin at 0, so the count of held passes is needed
  // to keep a range from seeming open before the first pass.
  return build.heldPasses > 0 && build.lastRangeEnd == build.pass;
}

// Writes the length of the open range, if there is one. It counts on build.pass being the first
// pass after the range, so it must run before that number is raised.
void closeRange(PageBuild& build) {
  if (rangeOpen(build)) {
    appendVarint(build.ranges, build.pass - build.rangeStart);
  }
}

// Takes one pass into every part of the page's data. Its start is the elapsed time before its
// flush interval is added, its end the time after.
void takePass(PageBuild& build, const Spooled& record) {
  const std::uint64_t pass = build.pass;
  if (record.where != build.expected && !build.unmarkedFrom) {
    appendVarint(build.lines, pass - build.lastSegment);
    appendVarint(build.lines, record.where.input);
    appendVarint(build.lines, record.where.line);
    build.lastSegment = pass;
  }
  build.expected = {record.where.input, record.where.line + 1};

  const std::uint64_t start = build.elapsed;
  noteVarying(build, record.where, start);
  build.elapsed = elapsedAfter(build.elapsed, record.figures.flushInterval);
  // Goes past the ranges that ended before this pass does. As they are in order and apart, the one
  // reached is the only one that can hold the pass.
  while (build.nextNear < build.near.size() && build.near[build.nextNear].second < build.elapsed) {
    ++build.nextNear;
  }
  const bool held = build.allHeld || (build.nextNear < build.near.size() &&
                                      build.near[build.nextNear].first <= build.elapsed);
  if (!held) {
    closeRange(build);
  } else {
    if (!rangeOpen(build)) {
      // A range: its first pass, after the last range's end, and the time it starts at.
      appendVarint(build.ranges, pass - build.lastRangeEnd);
      // The start time is written in full, not as a step, so the times within a range can be
      // worked out without the passes skipped before it.
      appendVarint(build.ranges, start);
      build.rangeStart = pass;
      // The first figures of a range are written against an empty record, not against the last
      // pass of an earlier range.
      build.lastHeld = {};
    }
    appendFigures(build.figures, record.figures, build.lastHeld);
    // Read before this pass is added to the window further down, so that the pass is compared with
    // those before it and not with itself.
    if (build.inVarying && !record.heldUp) {
      if (const std::optional<std::int64_t> from = lateFromWindow(build.localWindow)) {
        appendVarint(build.localLateFrom, pass - build.lastLocalLate);
        appendVarint(build.localLateFrom, zigzag(*from));
        build.lastLocalLate = pass;
      }
    }
    build.lastHeld = record.figures;
    build.lastRangeEnd = pass + 1;
    ++build.heldPasses;
  }

  // The window the summary judged each pass against: a run's paced passes, a held-up one left
  // out; read only where the refresh varies somewhere.
  if (!build.thresholds.varying.empty() && !record.heldUp && record.figures.flushInterval >= 0) {
    addToWindow(build.localWindow, record.figures.flushInterval);
  }

  // Both line lists are asked about for every pass, since asking is also what moves their places
  // forward. A vsync interval of exactly 0 is a repeated blank and needs no threshold.
  const std::array<bool, 3> events{
      countsOnPage(build.thresholds.late, build.thresholds.lateLines, build.nextLate, record.where,
                   record.figures.flushInterval, record.heldUp),
      countsOnPage(build.thresholds.skipped, build.thresholds.skippedLines, build.nextSkipped,
                   record.where, record.figures.vblankInterval, record.heldUp),
      record.figures.vblankInterval == 0};
  if (build.thresholds.late.byStretch && (events[0] || events[1])) {
    appendVarint(build.marked, pass - build.lastMarked);
    build.lastMarked = pass;
    appendVarint(build.markedEvents, (events[0] ? 1U : 0U) | (events[1] ? 2U : 0U));
  }
  // Held-up passes are listed however the run is judged, and also when they count as neither
  // event, with a 0 as their events.
  if (record.heldUp) {
    appendVarint(build.heldUp, pass - build.lastHeldUp);
    build.lastHeldUp = pass;
    appendVarint(build.heldUpEvents, (events[0] ? 1U : 0U) | (events[1] ? 2U : 0U));
  }
  // Queued rather than added, so that the columns can be made elsewhere. A pass that is late and
  // repeats a blank gets the bits 1 and 4, thus 5.
  build.columnPasses.push_back(
      {{record.figures.flushInterval, record.figures.vblankInterval, record.figures.adjustment},
       (events[0] ? 1U : 0U) | (events[1] ? 2U : 0U) | (events[2] ? 4U : 0U)});
  ++build.pass;
}

// A record of a kind other than spooledPass starts a run: it empties the local window and is
// marked while there is room. Unless it is a spooledOrigin it is a pass as well, and is taken
// after its run is noted.
void takeRecord(PageBuild& build, const Spooled& record) {
  if (record.kind != spooledPass) {
    build.localWindow = LocalWindow{};
    // With 4096 runs marked, the 4097th sets unmarkedFrom. This happens before takePass, so that
    // run's own lines are already left out, while the count goes on rising for finishPage.
    if (++build.runCount > markedRuns && !build.unmarkedFrom) {
      build.unmarkedFrom = UnmarkedFrom{build.pass, record.where, build.elapsed};
    }
    if (!build.unmarkedFrom) {
      appendVarint(build.runs, build.pass);
      appendVarint(build.runs, record.kind);
      appendVarint(build.runs, record.where.input);
      appendVarint(build.runs, record.where.line);
      appendVarint(build.runs, zigzag(record.figures.adjustment));
      appendVarint(build.runs, build.elapsed);
    }
  }
  if (record.kind != spooledOrigin) {
    takePass(build, record);
  }
}

constexpr std::string_view base64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the bytes as padded base64, three bytes to four digits. Bytes are made unsigned first,
// as a negative char would otherwise spread its sign over the whole group.
void appendBase64(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
        static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) {
      out += base64Digits[(group >> shift) & 0x3f];
    }
  }
  // One byte left over gives two digits and two equals signs, two bytes give three digits and one:
  // the single letter M becomes TQ==.
  if (at < bytes.size()) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (at + 1 < bytes.size()) {
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    }
    out += base64Digits[(group >> 18) & 0x3f];
    out += base64Digits[(group >> 12) & 0x3f];
    out += at + 1 < bytes.size() ? base64Digits[(group >> 6) & 0x3f] : '=';
    out += '=';
  }
}

// Adds a member to an object that already has one, as the comma comes first. The key is written as
// it stands, so it may hold nothing that JSON escapes.
void appendBlob(std::string& json, std::string_view key, std::string_view bytes) {
  append(json, ", \"{}\": \"", key);
  appendBase64(json, bytes);
  json += '"';
}

std::string optionalNumber(const std::optional<std::int64_t>& value) {
  return value ? number(*value) : "null";
}

}  // namespace

PageBuild startPage(const PageFeed& feed, const PageThresholds& thresholds, std::size_t budget) {
  PageBuild build;
  build.thresholds = thresholds;
  build.passes = feed.passes;
  build.allHeld = feed.heldBytes <= budget;
  if (!build.allHeld) {
    // Around the whole interval, so that a stall is shown with the passes before it too.
    const auto around = static_cast<std::uint64_t>(neighbourhoodMicroseconds);
    for (const LongPass& pass : feed.longest) {
      // The times are unsigned, so an interval below 0 counts as 0 and one longer than the time so
      // far is cut to it; otherwise the subtraction would wrap round to a huge start.
      const std::uint64_t start =
          pass.end -
          std::min(pass.end, static_cast<std::uint64_t>(std::max<std::int64_t>(pass.flush, 0)));
      build.near.emplace_back(start > around ? start - around : 0, pass.end + around);
    }
    std::sort(build.near.begin(), build.near.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    // Ranges that overlap or touch become one, leaving them apart and in order for takePass: 0 to
    // 10 and 8 to 12 become 0 to 12.
    for (const auto& range : build.near) {
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    build.near = std::move(merged);
  }
  PageColumns& columns = build.columns;
  // Doubles the finest width until the columns are few enough: 40,000,000 passes go from 256
  // through 512 to 1024, which gives 39,062 whole columns.
  while (feed.passes / columns.width > mostColumns) {
    columns.width *= 2;
  }
  std::size_t levels = 1;
  // Adds scales while the widest so far would make more than fewestColumns columns: 100,000 passes
  // at a finest width of 256 get scales of 256, 512 and 1024.
  for (std::uint64_t width = columns.width;
       width * fewestColumns < feed.passes && width < largestColumn; width *= 2) {
    ++levels;
  }
  columns.levels.resize(levels);
  // An input number that no pass is expected to have, so that the first pass writes a segment of
  // lines.
  build.expected = {std::numeric_limits<std::size_t>::max(), 0};
  return build;
}

// Forgets the cut record and the one that the next would be read against. The pass number, the
// elapsed time and the page's data run on from file to file.
void startSpoolFile(PageBuild& build) {
  build.carry.clear();
  build.last = {};
  build.lastSpooled = {};
}

void takeSpool(PageBuild& build, std::string_view piece) {
  Spooled last{spooledPass, false, build.last, build.lastSpooled};
  Spooled record;
  std::size_t at = 0;
  // A record that the last piece's end cut is finished with this piece's first bytes.
  if (!build.carry.empty()) {
    const std::size_t before = build.carry.size();
    build.carry.append(piece.substr(0, 64));
    std::size_t carried = 0;
    if (!readRecord(build.carry, carried, last, record)) {
      // The piece is too short to finish the record. The trial bytes come off before the whole
      // piece goes on, or they would stand in the carry twice.
      build.carry.resize(before);
      build.carry.append(piece);
      return;
    }
    // Where reading goes on in this piece: with 10 bytes carried and a record of 14, the first 4
    // bytes here are used up.
    at = carried - before;
    build.carry.clear();
    takeRecord(build, record);
    last = record;
  }
  // Each record is read after the one before in turn, the two taking turns in place: a record
  // copied whole just after it was written makes the processor wait for the writes to land.
  std::array<Spooled, 2> turns{last, record};
  std::size_t newest = 0;
  while (readRecord(piece, at, turns[newest], turns[1 - newest])) {
    newest = 1 - newest;
    takeRecord(build, turns[newest]);
  }
  // What follows the last whole record is kept for the next piece. If no record was read, newest
  // still names the earlier one, so the state stays as it was.
  build.carry.assign(piece.substr(at));
  build.last = turns[newest].where;
  build.lastSpooled = turns[newest].figures;
}

void addColumnPasses(PageColumns& columns, const std::vector<ColumnPass>& passes) {
  for (const ColumnPass& pass : passes) {
    addColumnPass(columns, pass);
  }
}

void readSpool(PageBuild& build, std::string_view piece) {
  takeSpool(build, piece);
  addColumnPasses(build.columns, build.columnPasses);
  build.columnPasses.clear();
}

// Call it once, after the last piece and with no addColumnPasses still running: it closes the open
// range and columns in place, and a second call would write the range's length again.
std::string finishPage(PageBuild& build, const std::string& name,
                       const std::vector<std::string>& inputNames) {
  closeRange(build);
  PageColumns& columns = build.columns;
  addColumnPasses(columns, build.columnPasses);
  build.columnPasses.clear();
  if (columns.forming.passes > 0) {
    closeFormingColumn(columns);
  }
  // Columns left without a neighbour go up a scale, from the finest on, so that the widest scale
  // covers the last passes too. With three columns and three scales, the third is written alone at
  // the middle scale, then joins the first two in the widest.
  for (std::size_t level = 0; level + 1 < columns.levels.size(); ++level) {
    if (std::optional<PageColumn>& waiting = columns.levels[level].waiting) {
      PageColumn alone = std::move(*waiting);
      waiting.reset();
      closeColumn(columns, level + 1, std::move(alone));
    }
  }
  std::string json = "{\"name\": " + jsonString(name) + ", \"inputs\": [";
  for (std::size_t i = 0; i < inputNames.size(); ++i) {
    json += (i == 0 ? "" : ", ") + jsonString(inputNames[i]);
  }
  append(json,
         "], \"passes\": {}, \"all_held\": {}, \"held_passes\": {}, \"late_us\": {}, "
         "\"skipped_us\": {}, \"column\": {}, \"levels\": {}, \"longest\": {}, \"near_us\": {}",
         build.passes, build.allHeld, build.heldPasses,
         optionalNumber(build.thresholds.late.threshold),
         optionalNumber(build.thresholds.skipped.threshold), columns.width, columns.levels.size(),
         keptLongest, neighbourhoodMicroseconds);
  if (const std::optional<UnmarkedFrom>& unmarked = build.unmarkedFrom) {
    append(json,
           ", \"unmarked_runs\": {}, \"unmarked_from\": {{\"pass\": {}, \"input\": {}, "
           "\"line\": {}, \"time_us\": {}}}",
           build.runCount - markedRuns, unmarked->pass, unmarked->where.input, unmarked->where.line,
           unmarked->elapsed);
  }
  std::string columnData;
  // The count goes before each scale's columns, as it is what tells a reader where the next scale
  // begins.
  for (const PageLevel& level : columns.levels) {
    appendVarint(columnData, level.count);
    columnData += level.data;
  }
  appendBlob(json, "runs", build.runs);
  appendBlob(json, "lines", build.lines);
  appendBlob(json, "ranges", build.ranges);
  appendBlob(json, "figures", build.figures);
  appendBlob(json, "durations", columns.durations);
  appendBlob(json, "held_up", build.heldUp);
  appendBlob(json, "held_up_events", build.heldUpEvents);
  if (build.thresholds.late.byStretch) {
    // A stretch that lasts to the end of the log is closed with the total time, so that the times
    // come in pairs.
    if (build.inVarying) {
      appendVarint(build.varyingTimes, build.elapsed);
    }
    append(json, ", \"by_stretch\": true, \"late_judged\": {}, \"skipped_judged\": {}",
           build.thresholds.lateLines.has_value(),
           isJudged(build.thresholds.skipped) && build.thresholds.skippedLines.has_value());
    appendBlob(json, "marked", build.marked);
    appendBlob(json, "marked_events", build.markedEvents);
    appendBlob(json, "varying", build.varyingTimes);
    appendBlob(json, "local_late_from", build.localLateFrom);
  }
  appendBlob(json, "columns", columnData);
  return json + "}";
}

}  // namespace analysis
