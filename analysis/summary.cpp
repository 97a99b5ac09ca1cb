#include "analysis/summary.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <limits>

namespace analysis {
namespace {

// Keeps a line that fewer than `keptLines` kept lines are at or above.
void keepLine(FirstLines& lines, std::int64_t value, LineRef where) {
  lines.kept.emplace(value, where);
  if (lines.kept.size() >= keptLines) {
    lines.full = true;
    lines.keepAbove = std::prev(lines.kept.end(), static_cast<std::ptrdiff_t>(keptLines))->first;
  }
  if (lines.kept.size() > firstLinesLimit) {
    lines.lostUpTo = lines.kept.begin()->first;
    lines.lostAny = true;
    lines.kept.erase(lines.kept.begin(), lines.kept.upper_bound(lines.lostUpTo));
  }
}

// Inline, since nearly every line is turned away at once.
inline void noteLine(FirstLines& lines, std::int64_t value, LineRef where) {
  if ((lines.lostAny && value <= lines.lostUpTo) || (lines.full && value <= lines.keepAbove)) {
    return;
  }
  keepLine(lines, value, where);
}

void noteEvent(LinesOf& event, LineRef where) {
  ++event.count;
  if (event.first.size() < keptLines) {
    event.first.push_back(where);
  }
}

// Keeps a pass that is longer than every one before it, where binned only if it starts a bin
// of its own; tells whether it was kept.
bool addRecord(std::vector<LineValue>& records, std::int64_t value, LineRef where, bool binned) {
  if (!records.empty() && (value <= records.back().value ||
                           (binned && coarsened(value) == coarsened(records.back().value)))) {
    return false;
  }
  records.push_back({value, where});
  return true;
}

std::vector<LineValue> mergedRecords(std::vector<LineValue> a, const std::vector<LineValue>& b,
                                     bool binned) {
  for (const LineValue& record : b) {
    addRecord(a, record.value, record.where, binned);
  }
  return a;
}

LineValue greater(const LineValue& a, const LineValue& b) { return b.value > a.value ? b : a; }

TimelineBucket merged(const TimelineBucket& a, const TimelineBucket& b, bool binned) {
  TimelineBucket both = a;
  both.passes += b.passes;
  both.firstRepeat = a.repeats > 0 ? a.firstRepeat : b.firstRepeat;
  both.repeats += b.repeats;
  both.lastLine = b.lastLine;
  both.flush = mergedTallies(a.flush, b.flush);
  both.vblank = mergedTallies(a.vblank, b.vblank);
  both.adjustment = mergedTallies(a.adjustment, b.adjustment);
  both.heldUpFlush = mergedTallies(a.heldUpFlush, b.heldUpFlush);
  both.heldUpVblank = mergedTallies(a.heldUpVblank, b.heldUpVblank);
  both.flushRecords = mergedRecords(a.flushRecords, b.flushRecords, binned);
  both.vblankRecords = mergedRecords(a.vblankRecords, b.vblankRecords, binned);
  both.greatestFlush = greater(a.greatestFlush, b.greatestFlush);
  both.greatestVblank = greater(a.greatestVblank, b.greatestVblank);
  return both;
}

void shrinkBucket(TimelineBucket& bucket) {
  for (Tally* tally : {&bucket.flush, &bucket.vblank, &bucket.adjustment, &bucket.heldUpFlush,
                       &bucket.heldUpVblank}) {
    tally->shrink_to_fit();
  }
  bucket.flushRecords.shrink_to_fit();
  bucket.vblankRecords.shrink_to_fit();
}

std::size_t entriesOf(const TimelineBucket& bucket) {
  return bucket.flush.size() + bucket.vblank.size() + bucket.adjustment.size() +
         bucket.heldUpFlush.size() + bucket.heldUpVblank.size() + bucket.flushRecords.size() +
         bucket.vblankRecords.size();
}

void countEntries(Timeline& timeline) {
  timeline.tallied = 0;
  for (const TimelineBucket& bucket : timeline.buckets) {
    timeline.tallied += entriesOf(bucket);
  }
}

void binBucket(TimelineBucket& bucket) {
  bucket.flush = binnedTally(bucket.flush);
  bucket.vblank = binnedTally(bucket.vblank);
  bucket.heldUpFlush = binnedTally(bucket.heldUpFlush);
  bucket.heldUpVblank = binnedTally(bucket.heldUpVblank);
  bucket.flushRecords = mergedRecords({}, bucket.flushRecords, true);
  bucket.vblankRecords = mergedRecords({}, bucket.vblankRecords, true);
}

void addElapsed(Elapsed& elapsed, std::uint64_t microseconds) {
  elapsed.microseconds += microseconds;
  elapsed.wraps += elapsed.microseconds < microseconds ? 1 : 0;
}

// Merges neighbours in pairs, each bucket from then on holding twice as many passes.
void halveBuckets(Timeline& timeline) {
  auto& buckets = timeline.buckets;
  for (std::size_t i = 0; i < buckets.size() / 2; ++i) {
    buckets[i] = merged(buckets[2 * i], buckets[2 * i + 1], timeline.binned);
  }
  if (buckets.size() % 2 != 0) {
    buckets[buckets.size() / 2] = buckets.back();
  }
  buckets.resize((buckets.size() + 1) / 2);
  timeline.passesPerBucket *= 2;
}

// Merges buckets while there are more than a picture's columns, then bins the tallies, then
// merges on, until they are within the timeline's budget: exact counts are given up only where
// the columns could not keep them.
void keepToBudget(Timeline& timeline) {
  while (timeline.tallied > timeline.tallyLimit &&
         timeline.buckets.size() > std::max<std::size_t>(timeline.bucketLimit / 2, 1)) {
    halveBuckets(timeline);
    countEntries(timeline);
  }
  if (timeline.tallied > timeline.tallyLimit && !timeline.binned) {
    timeline.binned = true;
    for (TimelineBucket& bucket : timeline.buckets) {
      binBucket(bucket);
    }
    countEntries(timeline);
  }
  while (timeline.tallied > timeline.tallyLimit && timeline.buckets.size() > 1) {
    halveBuckets(timeline);
    countEntries(timeline);
  }
}

// Adds a pass to the timeline's buckets, which only a picture draws.
void addToBuckets(Timeline& timeline, const timing::PassFigures& figures, LineRef where,
                  bool heldUp) {
  auto& buckets = timeline.buckets;
  if (buckets.empty() || buckets.back().passes >= timeline.passesPerBucket) {
    if (buckets.size() >= timeline.bucketLimit) {
      halveBuckets(timeline);
      countEntries(timeline);
    }
    if (buckets.empty() || buckets.back().passes >= timeline.passesPerBucket) {
      // A bucket that is done takes no more room than its entries.
      if (!buckets.empty()) {
        shrinkBucket(buckets.back());
      }
      TimelineBucket bucket;
      bucket.startSeconds = inSeconds(timeline.elapsed);
      bucket.firstLine = where;
      bucket.greatestFlush = {figures.flushInterval, where};
      bucket.greatestVblank = {figures.vblankInterval, where};
      buckets.push_back(bucket);
    }
  }
  TimelineBucket& bucket = buckets.back();
  ++bucket.passes;
  bucket.lastLine = where;
  if (figures.vblankInterval == 0 && bucket.repeats++ == 0) {
    bucket.firstRepeat = where;
  }
  const bool binned = timeline.binned;
  const auto kept = [binned](std::int64_t value) { return binned ? coarsened(value) : value; };
  timeline.tallied += (addToTally(bucket.flush, kept(figures.flushInterval)) ? 1U : 0U) +
                      (addToTally(bucket.vblank, kept(figures.vblankInterval)) ? 1U : 0U) +
                      (addToTally(bucket.adjustment, adjustmentBin(figures.adjustment)) ? 1U : 0U);
  // A pass the report held up is no record: the first late or skipped pass is never one.
  if (heldUp) {
    timeline.tallied += (addToTally(bucket.heldUpFlush, kept(figures.flushInterval)) ? 1U : 0U) +
                        (addToTally(bucket.heldUpVblank, kept(figures.vblankInterval)) ? 1U : 0U);
  } else {
    timeline.tallied +=
        (addRecord(bucket.flushRecords, figures.flushInterval, where, binned) ? 1U : 0U) +
        (addRecord(bucket.vblankRecords, figures.vblankInterval, where, binned) ? 1U : 0U);
  }
  bucket.greatestFlush = greater(bucket.greatestFlush, {figures.flushInterval, where});
  bucket.greatestVblank = greater(bucket.greatestVblank, {figures.vblankInterval, where});
  keepToBudget(timeline);
}

void addToTimeline(Timeline& timeline, const timing::PassFigures& figures, LineRef where,
                   bool heldUp) {
  // A negative flush interval means the counter went back; time does not.
  addElapsed(timeline.elapsed,
             static_cast<std::uint64_t>(std::max<std::int64_t>(figures.flushInterval, 0)));
  if (timeline.drawn) {
    addToBuckets(timeline, figures, where, heldUp);
  }
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

std::uint64_t saturatingMultiply(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

void addLines(LinesOf& lines, const LinesOf& later, std::uint64_t lineOffset) {
  lines.count += later.count;
  for (LineRef where : later.first) {
    if (lines.first.size() < keptLines) {
      lines.first.push_back({where.input, where.line + lineOffset});
    }
  }
}

void addFirstLines(FirstLines& lines, const FirstLines& later, std::uint64_t lineOffset) {
  if (later.lostAny) {
    // Thresholds up to later's lost values can no longer be answered: nor are they here.
    lines.lostUpTo = lines.lostAny ? std::max(lines.lostUpTo, later.lostUpTo) : later.lostUpTo;
    lines.lostAny = true;
    lines.kept.erase(lines.kept.begin(), lines.kept.upper_bound(lines.lostUpTo));
  }
  // A line is kept where fewer than `keptLines` lines before it are at or above it, which the
  // lines kept here tell as well as all the lines before would: so later's kept lines, taken in
  // the order of the log, are kept as they would have been.
  std::vector<std::pair<LineRef, std::int64_t>> inOrder;
  for (const auto& [value, where] : later.kept) {
    inOrder.push_back({where, value});
  }
  std::sort(inOrder.begin(), inOrder.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [where, value] : inOrder) {
    noteLine(lines, value, {where.input, where.line + lineOffset});
  }
}

// Counts an interval's value into `all`, and into `heldUp` where its pass came right after the
// report was held up, or else into `lines`, which name the interval's events.
void addHeldUpInterval(ValueCounts& all, FirstLines& lines, HeldUpValues& heldUp,
                       std::int64_t value, LineRef where, bool isHeldUp) {
  if (isHeldUp) {
    if (!heldUp.others) {
      heldUp.others = all;
    }
    heldUp.values.add(value);
    noteLine(heldUp.lines, value, where);
  } else {
    heldUp.others->add(value);
    noteLine(lines, value, where);
  }
  all.add(value);
}

// The same, inline for a log that has no pass held up so far, which is nearly every one.
inline void addInterval(ValueCounts& all, FirstLines& lines, HeldUpValues& heldUp,
                        std::int64_t value, LineRef where, bool isHeldUp) {
  if (isHeldUp || heldUp.others) {
    addHeldUpInterval(all, lines, heldUp, value, where, isHeldUp);
    return;
  }
  all.add(value);
  noteLine(lines, value, where);
}

// Adds `later`'s held-up values, read after those of `all`, before `all` takes in `laterAll`.
void addHeldUp(HeldUpValues& heldUp, const ValueCounts& all, const HeldUpValues& later,
               const ValueCounts& laterAll, std::uint64_t lineOffset) {
  if (later.others && !heldUp.others) {
    heldUp.others = all;
  }
  if (heldUp.others) {
    heldUp.others->add(later.others ? *later.others : laterAll);
  }
  heldUp.values.add(later.values);
  addFirstLines(heldUp.lines, later.lines, lineOffset);
}

std::size_t bytesHeld(const HeldUpValues& heldUp) {
  return heldUp.values.bytesHeld() + (heldUp.others ? heldUp.others->bytesHeld() : 0);
}

// The change from one flush interval to the next, as a magnitude that 64 bits hold.
void addChange(ValueCounts& jitter, std::int64_t before, std::int64_t after) {
  const std::uint64_t change =
      after >= before ? static_cast<std::uint64_t>(after) - static_cast<std::uint64_t>(before)
                      : static_cast<std::uint64_t>(before) - static_cast<std::uint64_t>(after);
  jitter.add(static_cast<std::int64_t>(
      std::min<std::uint64_t>(change, std::numeric_limits<std::int64_t>::max())));
}

}  // namespace

// Counts `value` in `tally`; tells whether it took a new entry.
bool addToTally(Tally& tally, std::int64_t value) {
  const auto at =
      std::lower_bound(tally.begin(), tally.end(), value,
                       [](const Tallied& entry, std::int64_t v) { return entry.value < v; });
  if (at != tally.end() && at->value == value) {
    ++at->count;
    return false;
  }
  tally.insert(at, {value, 1});
  return true;
}

Tally binnedTally(const Tally& tally) {
  Tally binned;
  for (const Tallied& entry : tally) {
    const std::int64_t bin = coarsened(entry.value);
    if (!binned.empty() && binned.back().value == bin) {
      binned.back().count += entry.count;
    } else {
      binned.push_back({bin, entry.count});
    }
  }
  return binned;
}

Tally mergedTallies(const Tally& a, const Tally& b) {
  Tally merged;
  merged.reserve(a.size() + b.size());
  auto x = a.begin();
  auto y = b.begin();
  while (x != a.end() || y != b.end()) {
    if (y == b.end() || (x != a.end() && x->value < y->value)) {
      merged.push_back(*x++);
    } else if (x == a.end() || y->value < x->value) {
      merged.push_back(*y++);
    } else {
      merged.push_back({x->value, x->count + y->count});
      ++x;
      ++y;
    }
  }
  merged.shrink_to_fit();
  return merged;
}

Tally tallyWithout(const Tally& tally, const Tally& part) {
  Tally rest;
  rest.reserve(tally.size());
  auto taken = part.begin();
  for (const Tallied& entry : tally) {
    while (taken != part.end() && taken->value < entry.value) {
      ++taken;
    }
    const std::uint64_t less =
        taken != part.end() && taken->value == entry.value ? taken->count : 0;
    if (entry.count > less) {
      rest.push_back({entry.value, entry.count - less});
    }
  }
  return rest;
}

std::int64_t coarsened(std::int64_t value) {
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude < 128) {
    return value;
  }
  const int cleared = static_cast<int>(std::bit_width(magnitude)) - 8;
  const std::uint64_t kept = magnitude >> cleared << cleared;
  return value < 0 ? static_cast<std::int64_t>(0 - kept) : static_cast<std::int64_t>(kept);
}

std::int64_t binWidth(std::int64_t value) {
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return magnitude < 128 ? 1 : std::int64_t{1} << (static_cast<int>(std::bit_width(magnitude)) - 8);
}

constexpr std::int64_t adjustmentBinFloor = 8;

std::int64_t adjustmentBin(std::int64_t value) {
  if (binWidth(value) >= adjustmentBinFloor) {
    return coarsened(value);
  }
  // Down to the multiple of the floor at or below, negative values too.
  const std::int64_t remainder = value % adjustmentBinFloor;
  return value - (remainder < 0 ? remainder + adjustmentBinFloor : remainder);
}

std::int64_t adjustmentBinWidth(std::int64_t bin) {
  return std::max(binWidth(bin), adjustmentBinFloor);
}

Reaching reaching(const Tally& tally, const std::vector<LineValue>& records, bool binned,
                  std::int64_t threshold) {
  Reaching found;
  for (auto entry = tally.rbegin(); entry != tally.rend(); ++entry) {
    if (entry->value >= threshold) {
      found.count += entry->count;
      continue;
    }
    if (binned && entry->value < 0) {
      break;
    }
    // Binned, the bin below may reach over the threshold: its passes are taken by its middle.
    const std::int64_t width = binned ? binWidth(entry->value) : 1;
    // The value is below the threshold, so their difference fits unsigned whatever they are.
    const std::uint64_t below =
        static_cast<std::uint64_t>(threshold) - static_cast<std::uint64_t>(entry->value);
    if (below < static_cast<std::uint64_t>(width)) {
      found.about = true;
      found.count += below <= static_cast<std::uint64_t>(width / 2) ? entry->count : 0;
    }
    break;
  }
  for (const LineValue& record : records) {
    if (record.value >= threshold) {
      found.first = record.where;
      break;
    }
  }
  return found;
}

double inSeconds(const Elapsed& elapsed) {
  return (static_cast<double>(elapsed.wraps) * 18446744073709551616.0 +
          static_cast<double>(elapsed.microseconds)) /
         1e6;
}

std::size_t bytesHeld(const Summary& summary) {
  constexpr std::size_t entryBytes = 4 * sizeof(void*) + sizeof(std::int64_t) + sizeof(LineRef);
  return summary.adjustment.bytesHeld() + summary.flushInterval.bytesHeld() +
         summary.jitter.bytesHeld() + summary.vblankInterval.bytesHeld() +
         bytesHeld(summary.heldUpFlush) + bytesHeld(summary.heldUpVblank) +
         (summary.firstFlushLines.kept.size() + summary.firstVblankLines.kept.size()) * entryBytes +
         summary.timeline.buckets.capacity() * sizeof(TimelineBucket);
}

void addSummary(Summary& summary, const Summary& later, std::uint64_t lineOffset) {
  const auto moved = [lineOffset](LineRef where) {
    return LineRef{where.input, where.line + lineOffset};
  };
  summary.adjustment.add(later.adjustment);
  addHeldUp(summary.heldUpFlush, summary.flushInterval, later.heldUpFlush, later.flushInterval,
            lineOffset);
  addHeldUp(summary.heldUpVblank, summary.vblankInterval, later.heldUpVblank, later.vblankInterval,
            lineOffset);
  summary.flushInterval.add(later.flushInterval);
  summary.vblankInterval.add(later.vblankInterval);
  if (summary.lastFlush && later.leadingFlush) {
    addChange(summary.jitter, *summary.lastFlush, *later.leadingFlush);
  }
  summary.jitter.add(later.jitter);
  if (summary.runs == 0 && summary.flushInterval.total() == later.flushInterval.total()) {
    summary.leadingFlush = later.leadingFlush;
  }
  // A run that starts in `later` ends what went on before it.
  summary.lastFlush = later.runs > 0 || later.lastFlush ? later.lastFlush : summary.lastFlush;
  addFirstLines(summary.firstFlushLines, later.firstFlushLines, lineOffset);
  addFirstLines(summary.firstVblankLines, later.firstVblankLines, lineOffset);
  addLines(summary.repeatedLines, later.repeatedLines, lineOffset);
  addLines(summary.backwardsLines, later.backwardsLines, lineOffset);
  addLines(summary.underWayLines, later.underWayLines, lineOffset);
  addLines(summary.partStarts, later.partStarts, lineOffset);
  for (OriginLine origin : later.originLines) {
    if (summary.originLines.size() < shownLines) {
      origin.where = moved(origin.where);
      summary.originLines.push_back(origin);
    }
  }
  summary.runs += later.runs;
  summary.appendedRuns += later.appendedRuns;
  summary.passes += later.passes;

  Timeline& timeline = summary.timeline;
  const double startSeconds = inSeconds(timeline.elapsed);
  for (RunMark mark : later.timeline.runStarts) {
    if (timeline.runStarts.size() < runMarkLimit) {
      timeline.runStarts.push_back({startSeconds + mark.startSeconds, moved(mark.where)});
    }
  }
  if (later.timeline.binned && !timeline.binned) {
    timeline.binned = true;
    for (TimelineBucket& bucket : timeline.buckets) {
      binBucket(bucket);
    }
  }
  for (TimelineBucket bucket : later.timeline.buckets) {
    bucket.startSeconds += startSeconds;
    if (timeline.binned && !later.timeline.binned) {
      binBucket(bucket);
    }
    for (LineRef* where : {&bucket.firstLine, &bucket.lastLine, &bucket.firstRepeat,
                           &bucket.greatestFlush.where, &bucket.greatestVblank.where}) {
      *where = moved(*where);
    }
    for (auto* records : {&bucket.flushRecords, &bucket.vblankRecords}) {
      for (LineValue& record : *records) {
        record.where = moved(record.where);
      }
    }
    timeline.buckets.push_back(std::move(bucket));
  }
  timeline.passesPerBucket = std::max(timeline.passesPerBucket, later.timeline.passesPerBucket);
  while (timeline.buckets.size() > timeline.bucketLimit) {
    halveBuckets(timeline);
  }
  countEntries(timeline);
  keepToBudget(timeline);
  addElapsed(timeline.elapsed, later.timeline.elapsed.microseconds);
  timeline.elapsed.wraps += later.timeline.elapsed.wraps;
}

std::optional<std::vector<LineRef>> firstLinesFrom(const FirstLines& lines,
                                                   std::int64_t threshold) {
  if (lines.lostAny && threshold <= lines.lostUpTo) {
    return std::nullopt;
  }
  std::vector<LineRef> first;
  for (auto entry = lines.kept.lower_bound(threshold); entry != lines.kept.end(); ++entry) {
    first.push_back(entry->second);
  }
  std::sort(first.begin(), first.end());
  first.resize(std::min(first.size(), keptLines));
  return first;
}

void startPart(Summary& summary, LineRef where) {
  ++summary.runs;
  noteEvent(summary.partStarts, where);
  summary.lastFlush.reset();
  if (summary.timeline.runStarts.size() < runMarkLimit) {
    summary.timeline.runStarts.push_back({inSeconds(summary.timeline.elapsed), where});
  }
}

void addPass(Summary& summary, const timing::PassFigures& figures, LineRef where, RunStart start,
             bool heldUp) {
  ++summary.passes;
  summary.adjustment.add(figures.adjustment);
  if (start != RunStart::no) {
    ++summary.runs;
    summary.appendedRuns += start == RunStart::appended ? 1 : 0;
    if (summary.timeline.runStarts.size() < runMarkLimit) {
      summary.timeline.runStarts.push_back({inSeconds(summary.timeline.elapsed), where});
    }
  }
  if (start != RunStart::no) {
    summary.lastFlush.reset();
  }
  if (countsFromOrigin(start)) {
    if (summary.originLines.size() < shownLines) {
      summary.originLines.push_back({where, figures, start == RunStart::appended});
    }
    return;
  }
  if (start == RunStart::underWay) {
    noteEvent(summary.underWayLines, where);
  }
  if (summary.lastFlush) {
    addChange(summary.jitter, *summary.lastFlush, figures.flushInterval);
  } else if (summary.runs == 0 && summary.flushInterval.total() == 0) {
    summary.leadingFlush = figures.flushInterval;
  }
  summary.lastFlush = figures.flushInterval;
  addInterval(summary.flushInterval, summary.firstFlushLines, summary.heldUpFlush,
              figures.flushInterval, where, heldUp);
  addInterval(summary.vblankInterval, summary.firstVblankLines, summary.heldUpVblank,
              figures.vblankInterval, where, heldUp);
  if (figures.vblankInterval == 0) {
    noteEvent(summary.repeatedLines, where);
  }
  if (figures.flushInterval < 0 || figures.vblankInterval < 0) {
    noteEvent(summary.backwardsLines, where);
  }
  addToTimeline(summary.timeline, figures, where, heldUp);
}

FrameRate findFrameRate(const Summary& summary) {
  FrameRate rate;
  const ValueCounts& flush = summary.flushInterval;
  const ValueCounts& paced = pacedFlushOf(summary);
  rate.seconds = inSeconds(summary.timeline.elapsed);
  const auto perSecond = [](std::uint64_t passes, double microseconds) -> std::optional<double> {
    if (!(microseconds > 0)) {
      return std::nullopt;
    }
    return 1e6 * static_cast<double>(passes) / microseconds;
  };
  if (flush.total() == 0) {
    return rate;
  }
  rate.average = perSecond(flush.total(), rate.seconds * 1e6);
  if (paced.total() == 0) {
    return rate;
  }
  // ceil(count / 100) and ceil(count / 1000): the ranks of p1 and p0.1.
  const std::uint64_t k1 = nearestRank(paced.total(), 10);
  const std::uint64_t k01 = nearestRank(paced.total(), 1);
  rate.low1Percent = perSecond(k1, sumOfLargest(paced, k1));
  rate.low01Percent = perSecond(k01, sumOfLargest(paced, k01));
  return rate;
}

Pacing findPacing(const Summary& summary, bool withLines) {
  Pacing pacing;
  const ValueCounts& vblank = summary.vblankInterval;
  pacing.intervals = vblank.total() > 0;
  if (!pacing.intervals) {
    pacing.skippedJudged.unjudged = noIntervalRead;
    pacing.lateJudged.unjudged = noIntervalRead;
    return pacing;
  }
  pacing.repeated = {summary.repeatedLines.count, summary.repeatedLines.first, true};
  pacing.backwards = {summary.backwardsLines.count, summary.backwardsLines.first, true};
  const ValueCounts& pacedVblank = pacedVblankOf(summary);
  if (pacedVblank.total() == 0) {
    // Every interval spans the reader's wait, so none tells of the display's frame or of how the
    // compositor kept to it.
    pacing.skippedJudged.unjudged = everyPassHeldUp;
    pacing.lateJudged.unjudged = everyPassHeldUp;
    return pacing;
  }
  pacing.refresh = findRefresh(vblank);
  switch (pacing.refresh.kind) {
    case Refresh::Kind::unknown:
      pacing.skippedJudged.unjudged = noBlankMoved;
      pacing.lateJudged.unjudged = noBlankMoved;
      break;
    case Refresh::Kind::fixed:
      pacing.skippedJudged.threshold = oneAndAHalf(pacing.refresh.frameMicroseconds);
      pacing.skippedJudged.unjudged = pacing.skippedJudged.threshold ? nullptr : beyond64Bits;
      pacing.lateJudged = pacing.skippedJudged;
      break;
    case Refresh::Kind::varies: {
      pacing.skippedJudged.unjudged = refreshVaries;
      const std::int64_t medianFlush = percentile(summary.flushInterval, 500);
      if (medianFlush > 0) {
        pacing.lateJudged.threshold = oneAndAHalf(static_cast<double>(medianFlush));
      }
      pacing.lateJudged.unjudged = pacing.lateJudged.threshold ? nullptr : noFlushAboveZero;
      break;
    }
  }
  const auto eventLines = [&](PacingEvent& event, const FirstLines& lines, std::int64_t from) {
    const std::optional<std::vector<LineRef>> first = firstLinesFrom(lines, from);
    event.linesKnown = first.has_value();
    event.firstLines = first.value_or(std::vector<LineRef>{});
  };
  if (const std::optional<std::int64_t> late = pacing.lateJudged.threshold) {
    pacing.late.count = pacedFlushOf(summary).countAtLeast(*late);
    pacing.heldUp.count = summary.heldUpFlush.values.countAtLeast(*late);
    if (withLines) {
      eventLines(pacing.late, summary.firstFlushLines, *late);
      eventLines(pacing.heldUp, summary.heldUpFlush.lines, *late);
    }
  }
  if (const std::optional<std::int64_t> skipped = pacing.skippedJudged.threshold) {
    pacing.skipped.count = pacedVblank.countAtLeast(*skipped);
    if (withLines) {
      eventLines(pacing.skipped, summary.firstVblankLines, *skipped);
      const double frame = pacing.refresh.frameMicroseconds;
      pacedVblank.forEachValue([&](std::int64_t value, std::uint64_t count) {
        if (value >= *skipped) {
          // The interval in frames, less the one it should have been.
          pacing.skippedBlanks = saturatingAdd(
              pacing.skippedBlanks, saturatingMultiply(count, wholeFrames(value, frame) - 1));
        }
      });
    }
  }
  return pacing;
}

}  // namespace analysis
