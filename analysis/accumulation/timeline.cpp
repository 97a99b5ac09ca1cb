/*
 * Groups a log's passes into a bounded list of buckets and answers from them how many passes reach
 * a threshold and where the first one is. Each pass goes into the last bucket, and once the list
 * is full, neighbours are merged in pairs. A running count of entries is held against a budget,
 * which is met first by merging, then by coarser bins, then by more merging. Timelines read from
 * consecutive pieces can be joined, the later one's times and line numbers being shifted first.
 * Merging depends on log order throughout: the earlier bucket is the left one.
 */
#include "analysis/accumulation/timeline.h"

#include <algorithm>
#include <utility>

#include "analysis/numerics/checked_math.h"

namespace analysis {
namespace {

// Keeps a pass that is longer than every one before it, where binned only if it starts a bin
// of its own; tells whether it was kept. Inline, since nearly every pass is no record.
inline bool addRecord(std::vector<LineValue>& records, std::int64_t value, LineRef where,
                      bool binned) {
  // The list stays strictly ascending, so comparing with its last record is enough, and of equal
  // values the first line is kept: 5, 9, 9, 7, 12 leaves 5, 9, 12.
  if (!records.empty() && (value <= records.back().value ||
                           (binned && coarsened(value) == coarsened(records.back().value)))) {
    return false;
  }
  records.push_back({value, where});
  return true;
}

std::vector<LineValue> mergedRecords(std::vector<LineValue> a, const std::vector<LineValue>& b,
                                     bool binned) {
  // Only the records of `b` need looking at: a pass that was none there had one at least as long
  // before it, or binned, one of its bin. With 5, 9 in `a` and 7, 12 in `b`, the 7 is dropped and
  // 5, 9, 12 remain.
  for (const LineValue& record : b) {
    addRecord(a, record.value, record.where, binned);
  }
  return a;
}

// A tie goes to `a`, which must be the earlier, so that the first line of the greatest value is
// kept.
LineValue greater(const LineValue& a, const LineValue& b) { return b.value > a.value ? b : a; }

TimelineBucket merged(const TimelineBucket& a, const TimelineBucket& b, bool binned) {
  // The copy supplies the start time and first line, so `a` must be the bucket that came first.
  TimelineBucket both = a;
  both.passes += b.passes;
  both.firstRepeat = a.repeats > 0 ? a.firstRepeat : b.firstRepeat;
  both.repeats += b.repeats;
  both.lastLine = b.lastLine;
  both.tallies = mergedIntervals(a.tallies, b.tallies);
  both.adjustment = mergedTallies(a.adjustment, b.adjustment);
  both.flushRecords = mergedRecords(a.flushRecords, b.flushRecords, binned);
  both.vblankRecords = mergedRecords(a.vblankRecords, b.vblankRecords, binned);
  both.heldUpFlushRecords = mergedRecords(a.heldUpFlushRecords, b.heldUpFlushRecords, binned);
  both.heldUpVblankRecords = mergedRecords(a.heldUpVblankRecords, b.heldUpVblankRecords, binned);
  both.greatestFlush = greater(a.greatestFlush, b.greatestFlush);
  both.greatestVblank = greater(a.greatestVblank, b.greatestVblank);
  return both;
}

void shrinkBucket(TimelineBucket& bucket) {
  for (Tally* tally :
       {&bucket.tallies.flush, &bucket.tallies.vblank, &bucket.adjustment,
        &bucket.tallies.heldUpFlush, &bucket.tallies.heldUpVblank,
        &bucket.tallies.heldUpFlushBeyondWait, &bucket.tallies.heldUpVblankBeyondWait}) {
    tally->shrink_to_fit();
  }
  for (auto* records : {&bucket.flushRecords, &bucket.vblankRecords, &bucket.heldUpFlushRecords,
                        &bucket.heldUpVblankRecords}) {
    records->shrink_to_fit();
  }
}

// What a bucket counts against `tallyLimit`; its fixed-size fields are not included.
std::size_t entriesOf(const TimelineBucket& bucket) {
  return entriesOf(bucket.tallies) + bucket.adjustment.size() + bucket.flushRecords.size() +
         bucket.vblankRecords.size() + bucket.heldUpFlushRecords.size() +
         bucket.heldUpVblankRecords.size();
}

// Counted afresh, since merging and binning let values share an entry and the old total can't
// simply be adjusted.
void countEntries(Timeline& timeline) {
  timeline.tallied = 0;
  for (const TimelineBucket& bucket : timeline.buckets) {
    timeline.tallied += entriesOf(bucket);
  }
}

void binBucket(TimelineBucket& bucket) {
  bucket.tallies = binnedIntervals(bucket.tallies);
  // Merging into an empty list runs each record through the binned test again, which leaves the
  // first of each bin.
  bucket.flushRecords = mergedRecords({}, bucket.flushRecords, true);
  bucket.vblankRecords = mergedRecords({}, bucket.vblankRecords, true);
  bucket.heldUpFlushRecords = mergedRecords({}, bucket.heldUpFlushRecords, true);
  bucket.heldUpVblankRecords = mergedRecords({}, bucket.heldUpVblankRecords, true);
}

// Merges neighbours in pairs, each bucket from then on holding twice as many passes.
void halveBuckets(Timeline& timeline) {
  // Works in place: slot i is written from slots 2i and 2i + 1, which no earlier step has
  // overwritten. Five buckets become three: 0 with 1, 2 with 3, and the fifth moved down alone,
  // with room for more passes.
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
  // The floor of 1 matters for a small `bucketLimit`: a lone bucket can't be merged further, so
  // without it the loop might never end.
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
  // Stops at one bucket even if that is still over the limit, as nothing is left to merge.
  while (timeline.tallied > timeline.tallyLimit && timeline.buckets.size() > 1) {
    halveBuckets(timeline);
    countEntries(timeline);
  }
}

}  // namespace

// Adds a pass to the timeline's buckets, which only a picture draws.
void addToBuckets(Timeline& timeline, const timing::PassFigures& figures, LineRef where,
                  std::optional<std::int64_t> heldUp) {
  auto& buckets = timeline.buckets;
  if (buckets.empty() || buckets.back().passes >= timeline.passesPerBucket) {
    if (buckets.size() >= timeline.bucketLimit) {
      halveBuckets(timeline);
      countEntries(timeline);
    }
    // Asked again because halving an odd number of buckets leaves the last one unpaired and no
    // longer full. With a limit of 3 and one pass in each, halving gives two buckets of up to 2
    // passes, and this pass joins the second.
    if (buckets.empty() || buckets.back().passes >= timeline.passesPerBucket) {
      // A bucket that is done takes no more room than its entries.
      if (!buckets.empty()) {
        shrinkBucket(buckets.back());
      }
      TimelineBucket bucket;
      // `addToTimeline` has already added this pass's flush interval to the elapsed time, so the
      // start includes it.
      bucket.startSeconds = inSeconds(timeline.elapsed);
      bucket.firstLine = where;
      // Seeded from the pass itself rather than from 0, so that a bucket of negative intervals
      // alone still shows its real greatest.
      bucket.greatestFlush = {figures.flushInterval, where};
      bucket.greatestVblank = {figures.vblankInterval, where};
      buckets.push_back(bucket);
    }
  }
  TimelineBucket& bucket = buckets.back();
  ++bucket.passes;
  bucket.lastLine = where;
  // `repeats` goes up only for an interval of 0, and its value before that tells whether this is
  // the first.
  if (figures.vblankInterval == 0 && bucket.repeats++ == 0) {
    bucket.firstRepeat = where;
  }
  const bool binned = timeline.binned;
  timeline.tallied +=
      tallyIntervals(bucket.tallies, timeline.places, figures.flushInterval, figures.vblankInterval,
                     heldUp, binned) +
      (addToTally(bucket.adjustment, timeline.adjustmentPlaces, adjustmentBin(figures.adjustment))
           ? 1U
           : 0U);
  // A pass the report held up is a record by what it was beyond its wait, apart, as it is judged.
  if (!heldUp) {
    timeline.tallied +=
        (addRecord(bucket.flushRecords, figures.flushInterval, where, binned) ? 1U : 0U) +
        (addRecord(bucket.vblankRecords, figures.vblankInterval, where, binned) ? 1U : 0U);
  } else {
    // The difference may be negative: an interval of 900 with a stated wait of 1000 is recorded as
    // -100.
    std::int64_t flushBeyond = lowestInt64;
    std::int64_t vblankBeyond = lowestInt64;
    checkedSubtract(figures.flushInterval, *heldUp, flushBeyond);
    checkedSubtract(figures.vblankInterval, *heldUp, vblankBeyond);
    timeline.tallied +=
        (addRecord(bucket.heldUpFlushRecords, flushBeyond, where, binned) ? 1U : 0U) +
        (addRecord(bucket.heldUpVblankRecords, vblankBeyond, where, binned) ? 1U : 0U);
  }
  // Passes held up count here by their whole interval, unlike in the records above.
  bucket.greatestFlush = greater(bucket.greatestFlush, {figures.flushInterval, where});
  bucket.greatestVblank = greater(bucket.greatestVblank, {figures.vblankInterval, where});
  // Has to come last: it may merge buckets and shrink the list, after which `bucket` may no longer
  // refer to this pass's bucket.
  keepToBudget(timeline);
}

// Relies on the tally being in ascending order: it is walked from the greatest value down, and the
// first entry below the threshold ends the count.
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
    // With exact values the width is 1 and `below` at least 1, so this never holds. Were a bin at
    // 800 to be 8 wide, a threshold of 803 would count all its passes (3 is within 4) and one of
    // 806 none; both set `about`.
    if (below < static_cast<std::uint64_t>(width)) {
      found.about = true;
      found.count += below <= static_cast<std::uint64_t>(width / 2) ? entry->count : 0;
    }
    break;
  }
  // Records ascend in log order, so the first to reach the threshold is also the earliest line
  // kept that does. If none does, `first` stays as it was made.
  for (const LineValue& record : records) {
    if (record.value >= threshold) {
      found.first = record.where;
      break;
    }
  }
  return found;
}

double inSeconds(const Elapsed& elapsed) {
  // The factor is 2^64, the worth of one wrap, which a double holds exactly; dividing by 1e6 turns
  // microseconds into seconds.
  return (static_cast<double>(elapsed.wraps) * 18446744073709551616.0 +
          static_cast<double>(elapsed.microseconds)) /
         1e6;
}

void addTimeline(Timeline& timeline, const Timeline& later, std::uint64_t lineOffset) {
  const auto moved = [lineOffset](LineRef where) {
    return LineRef{where.input, where.line + lineOffset};
  };
  // Taken before `later`'s time is added at the end, since it is the offset for every start time
  // moved over.
  const double startSeconds = inSeconds(timeline.elapsed);
  for (RunMark mark : later.runStarts) {
    if (timeline.runStarts.size() < runMarkLimit) {
      timeline.runStarts.push_back({startSeconds + mark.startSeconds, moved(mark.where)});
    }
  }
  // Both sides must be in the same form before any buckets are merged, so if either is binned the
  // other is binned too, here or bucket by bucket below.
  if (later.binned && !timeline.binned) {
    timeline.binned = true;
    for (TimelineBucket& bucket : timeline.buckets) {
      binBucket(bucket);
    }
  }
  for (TimelineBucket bucket : later.buckets) {
    bucket.startSeconds += startSeconds;
    if (timeline.binned && !later.binned) {
      binBucket(bucket);
    }
    // `firstRepeat` is moved even in a bucket without repeats, so it means something only where
    // `repeats` is above 0.
    for (LineRef* where : {&bucket.firstLine, &bucket.lastLine, &bucket.firstRepeat,
                           &bucket.greatestFlush.where, &bucket.greatestVblank.where}) {
      *where = moved(*where);
    }
    for (auto* records : {&bucket.flushRecords, &bucket.vblankRecords, &bucket.heldUpFlushRecords,
                          &bucket.heldUpVblankRecords}) {
      for (LineValue& record : *records) {
        record.where = moved(record.where);
      }
    }
    timeline.buckets.push_back(std::move(bucket));
  }
  // The larger of the two, so that passes added afterwards fill buckets as coarse as the coarser
  // side's: 1 and 4 give 4.
  timeline.passesPerBucket = std::max(timeline.passesPerBucket, later.passesPerBucket);
  while (timeline.buckets.size() > timeline.bucketLimit) {
    halveBuckets(timeline);
  }
  // The appended buckets are not in `tallied` yet, so it must be recounted before the budget is
  // checked.
  countEntries(timeline);
  keepToBudget(timeline);
  // The low word carries into `wraps` when it overflows, and `later`'s own wraps are added on top,
  // so the sum matches one made pass by pass.
  addElapsed(timeline.elapsed, later.elapsed.microseconds);
  timeline.elapsed.wraps += later.elapsed.wraps;
}

}  // namespace analysis
