/*
 * Builds the data of a page in two steps, so that a log of any length is never held whole as
 * figures. While the log is read, feedPage packs each pass into a spool record and keeps the
 * totals and longest passes. startPage then chooses from these what to hold pass by pass and how
 * wide the columns are, readSpool replays the spool's pieces in order, and finishPage closes what
 * is still open and writes the JSON. Each record is a change from the one before, so writer and
 * reader must keep the same previous figures and the same order of fields.
 */
#include "analysis/page.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "analysis/format.h"
#include "analysis/value_counts.h"

// Every number is a varint: seven bits a byte, the lowest first, the top bit set on all but the
// last byte. A figure is written as its change from the one before, zigzagged (0, -1, 1, -2, ...
// as 0, 1, 2, 3, ...), the change taken modulo 2^64, so that any figure round-trips.
namespace analysis {
namespace {

// The values are written both to the spool and to the page's runs, and must stay clear of the top
// bit, which spooledHeldUp takes.
enum SpoolKind : unsigned char {
  spooledPass = 0,
  spooledOrigin = 1,    // the first line of a run: no pass
  spooledStarting = 2,  // a pass that starts a run of its own
};
// Set in a record's kind where its pass came right after the report was held up.
constexpr unsigned char spooledHeldUp = 0x80;

// 300 becomes the bytes 0xAC 0x02: its low seven bits, 0x2C, with the top bit set, then 300 >> 7 =
// 2. Zero still takes one byte.
void appendVarint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

// Must agree with appendVarint, as feedPage foretells the size of the held figures by it.
std::size_t varintLength(std::uint64_t value) {
  std::size_t length = 1;
  for (; value >= 0x80; value >>= 7) {
    ++length;
  }
  return length;
}

// The right shift gives all ones for a negative value and 0 otherwise, so that -3 becomes -6 with
// its bits flipped, 5. Small changes of either sign thus stay short.
std::uint64_t zigzag(std::int64_t value) {
  return (static_cast<std::uint64_t>(value) << 1) ^ static_cast<std::uint64_t>(value >> 63);
}

// The low bit tells the sign: 5 gives 2 with all bits flipped, -3.
std::int64_t unzigzag(std::uint64_t value) {
  return static_cast<std::int64_t>((value >> 1) ^ (0 - (value & 1)));
}

// Subtracted as unsigned, since the difference of two far-apart int64 values would overflow, which
// is undefined for signed ones. changed() undoes it by the same wrapping.
std::int64_t change(std::int64_t value, std::int64_t from) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) -
                                   static_cast<std::uint64_t>(from));
}

std::int64_t changed(std::int64_t from, std::int64_t by) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(from) +
                                   static_cast<std::uint64_t>(by));
}

void appendChange(std::string& out, std::int64_t value, std::int64_t from) {
  appendVarint(out, zigzag(change(value, from)));
}

// The bytes that appendFigures would write for the same two arguments; a figure added to one must
// be added to the other.
std::size_t changeLength(const timing::PassFigures& figures, const timing::PassFigures& from) {
  return varintLength(zigzag(change(figures.flushInterval, from.flushInterval))) +
         varintLength(zigzag(change(figures.vblankInterval, from.vblankInterval))) +
         varintLength(zigzag(change(figures.adjustment, from.adjustment)));
}

void appendFigures(std::string& out, const timing::PassFigures& figures,
                   const timing::PassFigures& from) {
  appendChange(out, figures.flushInterval, from.flushInterval);
  appendChange(out, figures.vblankInterval, from.vblankInterval);
  appendChange(out, figures.adjustment, from.adjustment);
}

// The data's time after a pass: its flush intervals added up, a negative one as 0, modulo 2^64.
std::uint64_t elapsedAfter(std::uint64_t elapsed, std::int64_t flushInterval) {
  return elapsed + static_cast<std::uint64_t>(std::max<std::int64_t>(flushInterval, 0));
}

// Used as the heap's order, it puts the shortest of the kept passes at the front, where feedPage
// compares and replaces it.
bool longer(const LongPass& a, const LongPass& b) { return a.flush > b.flush; }

// A record of the spool, read back.
struct Spooled {
  SpoolKind kind = spooledPass;
  bool heldUp = false;
  LineRef where;
  timing::PassFigures figures;
};

// False where the bytes end before the varint does, or where ten bytes bring no last one. `at` has
// moved on even then, so a caller that means to try again must keep its own position.
bool readVarint(std::string_view bytes, std::size_t& at, std::uint64_t& value) {
  value = 0;
  for (unsigned shift = 0; at < bytes.size() && shift < 64; shift += 7) {
    const auto byte = static_cast<unsigned char>(bytes[at++]);
    value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      return true;
    }
  }
  return false;
}

// Reads the record at `at`, after `last`; false, with `at` left as it was, where the bytes end
// within it.
bool readRecord(std::string_view bytes, std::size_t& at, const Spooled& last, Spooled& record) {
  std::size_t next = at;
  std::uint64_t kind = 0;
  std::uint64_t input = 0;
  std::array<std::uint64_t, 4> changes{};
  if (next >= bytes.size()) {
    return false;
  }
  kind = static_cast<unsigned char>(bytes[next++]);
  if (!readVarint(bytes, next, input)) {
    return false;
  }
  // In the order feedPage writes them: line, adjustment, flush interval, vblank interval.
  for (std::uint64_t& value : changes) {
    if (!readVarint(bytes, next, value)) {
      return false;
    }
  }
  record.kind = static_cast<SpoolKind>(kind & ~std::uint64_t{spooledHeldUp});
  record.heldUp = (kind & spooledHeldUp) != 0;
  record.where.input = static_cast<std::size_t>(input);
  // Lines count from 0 again where the input changes, as in feedPage.
  const std::uint64_t lineBefore = record.where.input == last.where.input ? last.where.line : 0;
  record.where.line = static_cast<std::uint64_t>(
      changed(static_cast<std::int64_t>(lineBefore), unzigzag(changes[0])));
  record.figures.adjustment = changed(last.figures.adjustment, unzigzag(changes[1]));
  record.figures.flushInterval = changed(last.figures.flushInterval, unzigzag(changes[2]));
  record.figures.vblankInterval = changed(last.figures.vblankInterval, unzigzag(changes[3]));
  at = next;
  return true;
}

constexpr std::array<unsigned, 3> columnPermilles{10, 500, 990};

// Writes a column as the least, the 1st, 50th and 99th percentiles and the greatest of each
// figure, each as its change from the same statistic of the column before at this scale. The
// values must be sorted and not empty: the ends are read as least and greatest, and the ranks as
// places in the order.
void emitColumn(PageLevel& level, const PageColumn& column) {
  for (std::size_t figure = 0; figure < column.values.size(); ++figure) {
    const std::vector<std::int64_t>& values = column.values[figure];
    std::array<std::int64_t, 5> statistics{values.front(), 0, 0, 0, values.back()};
    for (std::size_t i = 0; i < columnPermilles.size(); ++i) {
      statistics[i + 1] = values[nearestRank(values.size(), columnPermilles[i]) - 1];
    }
    for (std::size_t i = 0; i < statistics.size(); ++i) {
      appendChange(level.data, statistics[i], level.last[figure][i]);
    }
    level.last[figure] = statistics;
  }
  for (const std::uint64_t count : column.events) {
    appendVarint(level.data, count);
  }
  // A first event's place, counted from the column's first pass, follows only where its count
  // above is not 0, so the counts must come first for a reader to know which places to expect.
  for (std::size_t event = 0; event < column.events.size(); ++event) {
    if (column.events[event] > 0) {
      appendVarint(level.data, column.firstEvent[event] - column.firstPass);
    }
  }
  ++level.count;
}

// `a` must be the earlier of the two: its first pass becomes the merged column's, and its first
// event wins where it has one. All values are kept, still sorted, so that the wider column's
// percentiles are exact; they could not be worked out from the halves' percentiles.
PageColumn mergedColumns(const PageColumn& a, const PageColumn& b) {
  PageColumn merged;
  merged.firstPass = a.firstPass;
  for (std::size_t figure = 0; figure < merged.values.size(); ++figure) {
    merged.values[figure].reserve(a.values[figure].size() + b.values[figure].size());
    std::merge(a.values[figure].begin(), a.values[figure].end(), b.values[figure].begin(),
               b.values[figure].end(), std::back_inserter(merged.values[figure]));
  }
  for (std::size_t event = 0; event < merged.events.size(); ++event) {
    merged.events[event] = a.events[event] + b.events[event];
    merged.firstEvent[event] = a.events[event] > 0 ? a.firstEvent[event] : b.firstEvent[event];
  }
  return merged;
}

// A column of scale `level` is whole: it is written, and waits for its neighbour there, with
// which it makes one of the next scale.
void closeColumn(PageBuild& build, std::size_t level, PageColumn column) {
  // Works like a carry in binary counting: the fourth column of the finest scale pairs with the
  // third, and that pair with the first two, closing one column at each of the next two scales.
  // The coarsest scale has no next one, so nothing waits there.
  emitColumn(build.levels[level], column);
  if (level + 1 >= build.levels.size()) {
    return;
  }
  std::optional<PageColumn>& waiting = build.levels[level].waiting;
  if (!waiting) {
    waiting = std::move(column);
    return;
  }
  PageColumn merged = mergedColumns(*waiting, column);
  waiting.reset();
  closeColumn(build, level + 1, std::move(merged));
}

// A range is open while the pass just taken was held.
bool rangeOpen(const PageBuild& build) {
  // The count of held passes is needed because, before the first one, an end equal to the current
  // pass would look like an open range.
  return build.heldPasses > 0 && build.lastRangeEnd == build.pass;
}

// Writes the length that completes a range's entry, after its gap and start time. It must run
// before build.pass moves past the range's end, or the range no longer counts as open.
void closeRange(PageBuild& build) {
  if (rangeOpen(build)) {
    appendVarint(build.ranges, build.pass - build.rangeStart);
  }
}

void takePass(PageBuild& build, const Spooled& record) {
  const std::uint64_t pass = build.pass;
  if (record.where != build.expected) {
    appendVarint(build.lines, pass - build.lastSegment);
    appendVarint(build.lines, record.where.input);
    appendVarint(build.lines, record.where.line);
    build.lastSegment = pass;
  }
  build.expected = {record.where.input, record.where.line + 1};

  const std::uint64_t start = build.elapsed;
  build.elapsed = elapsedAfter(build.elapsed, record.figures.flushInterval);
  // The near ranges are sorted and apart, and the time does not go back short of wrapping, so one
  // index moving forward finds the range for each pass. A pass belongs to a range by the time it
  // ends.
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
      appendVarint(build.ranges, start);
      build.rangeStart = pass;
      // The first pass of a range is written as a change from fresh figures, so it does not depend
      // on the range before.
      build.lastHeld = {};
    }
    appendFigures(build.figures, record.figures, build.lastHeld);
    build.lastHeld = record.figures;
    build.lastRangeEnd = pass + 1;
    ++build.heldPasses;
  }

  PageColumn& column = build.forming;
  if (column.values[0].empty()) {
    column.firstPass = pass;
    for (std::vector<std::int64_t>& figure : column.values) {
      figure.reserve(build.column);
    }
  }
  const std::array<std::int64_t, 3> values{
      record.figures.flushInterval, record.figures.vblankInterval, record.figures.adjustment};
  for (std::size_t figure = 0; figure < values.size(); ++figure) {
    column.values[figure].push_back(values[figure]);
  }
  // Held-up passes are written as gaps, each from the one before.
  if (record.heldUp) {
    appendVarint(build.heldUp, pass - build.lastHeldUp);
    build.lastHeldUp = pass;
  }
  // A held-up pass is never late or skipped here, but a vblank interval of 0 counts whether it was
  // held up or not. An absent threshold ends its test before it is read.
  const std::array<bool, 3> events{build.thresholds.late && !record.heldUp &&
                                       record.figures.flushInterval >= *build.thresholds.late,
                                   build.thresholds.skipped && !record.heldUp &&
                                       record.figures.vblankInterval >= *build.thresholds.skipped,
                                   record.figures.vblankInterval == 0};
  for (std::size_t event = 0; event < events.size(); ++event) {
    if (events[event] && column.events[event]++ == 0) {
      column.firstEvent[event] = pass;
    }
  }
  build.columnMicroseconds = elapsedAfter(build.columnMicroseconds, record.figures.flushInterval);
  ++build.pass;
  // Sorted only once full, as emitColumn and the merging need it. The exchange leaves `forming`
  // empty, which is how the next pass knows to start a new column. Durations are written for the
  // finest scale alone.
  if (column.values[0].size() == build.column) {
    for (std::vector<std::int64_t>& figure : column.values) {
      std::sort(figure.begin(), figure.end());
    }
    appendVarint(build.durations, build.columnMicroseconds);
    build.columnMicroseconds = 0;
    closeColumn(build, 0, std::exchange(column, PageColumn{}));
  }
}

// The run's entry is written before its first pass is taken, so that it carries that pass's number
// and the time before it. An origin line gives an entry but no pass.
void takeRecord(PageBuild& build, const Spooled& record) {
  if (record.kind != spooledPass) {
    appendVarint(build.runs, build.pass);
    appendVarint(build.runs, record.kind);
    appendVarint(build.runs, record.where.input);
    appendVarint(build.runs, record.where.line);
    appendVarint(build.runs, zigzag(record.figures.adjustment));
    appendVarint(build.runs, build.elapsed);
  }
  if (record.kind != spooledOrigin) {
    takePass(build, record);
  }
}

constexpr std::string_view base64Digits =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void appendBase64(std::string& out, std::string_view bytes) {
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  // Bytes go through unsigned char, as a char of 0x80 or more may be negative and would fill the
  // group's upper bits with ones.
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
        static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) {
      out += base64Digits[(group >> shift) & 0x3f];
    }
  }
  // One byte left gives two digits and "==", two bytes three digits and "=": 4 bytes come to 8
  // characters, as reserved above.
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

// The key is not escaped, so it must hold nothing that JSON would need escaped; base64 digits need
// no escaping.
void appendBlob(std::string& json, std::string_view key, std::string_view bytes) {
  append(json, ", \"{}\": \"", key);
  appendBase64(json, bytes);
  json += '"';
}

std::string optionalNumber(const std::optional<std::int64_t>& value) {
  return value ? number(*value) : "null";
}

}  // namespace

// Called once for each record in the log's order, since the record, the elapsed time and the held
// size all build on the call before.
void feedPage(PageFeed& feed, const timing::PassFigures& figures, LineRef where, RunStart start,
              bool partStarts, bool heldUp) {
  // An origin takes precedence over the other kinds, even where a part starts with it.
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
  // Updated for an origin too, as readSpool also takes the next record's changes from it.
  feed.last = where;
  feed.lastFigures = figures;
  if (kind == spooledOrigin) {
    return;
  }
  // Measured as if all passes were held in one range, which is how takePass writes them when they
  // fit the budget.
  feed.heldBytes += changeLength(figures, feed.heldPrevious);
  feed.heldPrevious = figures;
  ++feed.passes;
  feed.elapsed = elapsedAfter(feed.elapsed, figures.flushInterval);
  const LongPass pass{figures.flushInterval, feed.elapsed};
  // A heap of at most keptLongest passes: a new one replaces the shortest only if strictly longer,
  // so among equals at the limit the earlier stays. Each is kept with the time it ended, around
  // which startPage opens its neighbourhood.
  if (feed.longest.size() < keptLongest) {
    feed.longest.push_back(pass);
    std::push_heap(feed.longest.begin(), feed.longest.end(), longer);
  } else if (longer(pass, feed.longest.front())) {
    std::pop_heap(feed.longest.begin(), feed.longest.end(), longer);
    feed.longest.back() = pass;
    std::push_heap(feed.longest.begin(), feed.longest.end(), longer);
  }
}

// Needs the finished feed: its pass count, held size and longest passes settle the layout before
// the first record is replayed.
PageBuild startPage(const PageFeed& feed, const PageThresholds& thresholds, std::size_t budget) {
  PageBuild build;
  build.thresholds = thresholds;
  build.passes = feed.passes;
  build.allHeld = feed.heldBytes <= budget;
  if (!build.allHeld) {
    for (const LongPass& pass : feed.longest) {
      const auto around = static_cast<std::uint64_t>(neighbourhoodMicroseconds);
      // Held at 0, as an unsigned time less the neighbourhood would wrap to a huge one near the
      // log's start.
      build.near.emplace_back(pass.end > around ? pass.end - around : 0, pass.end + around);
    }
    // Overlapping neighbourhoods are joined so that takePass can walk them once: 0 to 10, 8 to 20
    // and 30 to 40 become 0 to 20 and 30 to 40. Sorting by start first means only the last joined
    // range can overlap the next.
    std::sort(build.near.begin(), build.near.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
    for (const auto& range : build.near) {
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    build.near = std::move(merged);
  }
  // The division leaves out a last part column, so there may be one column more than mostColumns.
  while (feed.passes / build.column > mostColumns) {
    build.column *= 2;
  }
  // There is at least one scale, however few the passes; each further one doubles the width until
  // few enough columns are left or the width limit is reached.
  std::size_t levels = 1;
  for (std::uint64_t width = build.column;
       width * fewestColumns < feed.passes && width < largestColumn; width *= 2) {
    ++levels;
  }
  build.levels.resize(levels);
  // No real input has this index, so the first pass starts a line segment.
  build.expected = {std::numeric_limits<std::size_t>::max(), 0};
  return build;
}

// Pieces may be cut anywhere, even within a varint, but must come in order: the cut record and the
// last record's place and figures pass from one call to the next in the build.
void readSpool(PageBuild& build, std::string_view piece) {
  Spooled last{spooledPass, false, build.last, build.lastSpooled};
  Spooled record;
  std::size_t at = 0;
  // A record that the last piece's end cut is finished with this piece's first bytes.
  if (!build.carry.empty()) {
    const std::size_t before = build.carry.size();
    // A record takes at most 51 bytes, one for its kind and ten for each of five varints, so 64
    // more are enough to finish any. If it still cannot be read, the piece itself was too short,
    // and all of it joins the carry in place of the trial bytes.
    build.carry.append(piece.substr(0, 64));
    std::size_t carried = 0;
    if (!readRecord(build.carry, carried, last, record)) {
      build.carry.resize(before);
      build.carry.append(piece);
      return;
    }
    // The carry alone was not a whole record, so the record ends within the new bytes: with 5
    // bytes carried and a record of 12, the piece goes on at 7.
    at = carried - before;
    build.carry.clear();
    takeRecord(build, record);
    last = record;
  }
  while (readRecord(piece, at, last, record)) {
    takeRecord(build, record);
    last = record;
  }
  build.carry.assign(piece.substr(at));
  build.last = last.where;
  build.lastSpooled = last.figures;
}

// Call once, after the last piece; it closes the open range, the part column and the waiting
// columns, and so changes the build.
std::string finishPage(PageBuild& build, const std::string& name,
                       const std::vector<std::string>& inputNames) {
  closeRange(build);
  if (!build.forming.values[0].empty()) {
    for (std::vector<std::int64_t>& figure : build.forming.values) {
      std::sort(figure.begin(), figure.end());
    }
    appendVarint(build.durations, build.columnMicroseconds);
    closeColumn(build, 0, std::exchange(build.forming, PageColumn{}));
  }
  // Going up, a column left without a neighbour joins whatever waits at the next scale, or waits
  // there itself for the next step. With five columns at the finest of four scales, the fifth goes
  // up alone, then meets the first four at the third scale, and the scales hold 5, 3, 2 and 1
  // columns.
  for (std::size_t level = 0; level + 1 < build.levels.size(); ++level) {
    if (std::optional<PageColumn>& waiting = build.levels[level].waiting) {
      PageColumn alone = std::move(*waiting);
      waiting.reset();
      closeColumn(build, level + 1, std::move(alone));
    }
  }
  std::string json = "{\"name\": " + jsonString(name) + ", \"inputs\": [";
  for (std::size_t i = 0; i < inputNames.size(); ++i) {
    json += (i == 0 ? "" : ", ") + jsonString(inputNames[i]);
  }
  append(json,
         "], \"passes\": {}, \"all_held\": {}, \"held_passes\": {}, \"late_us\": {}, "
         "\"skipped_us\": {}, \"column\": {}, \"levels\": {}, \"longest\": {}, \"near_us\": {}",
         build.passes, build.allHeld, build.heldPasses, optionalNumber(build.thresholds.late),
         optionalNumber(build.thresholds.skipped), build.column, build.levels.size(), keptLongest,
         neighbourhoodMicroseconds);
  std::string columns;
  // The scales share one blob, so each one's column count goes before its data to tell where the
  // next begins.
  for (const PageLevel& level : build.levels) {
    appendVarint(columns, level.count);
    columns += level.data;
  }
  appendBlob(json, "runs", build.runs);
  appendBlob(json, "lines", build.lines);
  appendBlob(json, "ranges", build.ranges);
  appendBlob(json, "figures", build.figures);
  appendBlob(json, "durations", build.durations);
  appendBlob(json, "held_up", build.heldUp);
  appendBlob(json, "columns", columns);
  return json + "}";
}

}  // namespace analysis
