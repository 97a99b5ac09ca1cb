#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// A figure's values with their counts, ascending, exact or in bins of about 1/128 of their
// values: what a column of a picture or a stretch of a run keeps of its passes.
namespace analysis {

// A value of a figure and how many passes of a bucket had it.
struct Tallied {
  std::int64_t value = 0;
  std::uint64_t count = 0;
};
// The values of a figure in a bucket, ascending: each one exactly while the timeline's budget
// holds them, else each as the bin of `coarsened` it falls in.
using Tally = std::vector<Tallied>;

// Counts `value` in `tally`; tells whether it took a new entry, and where it is counted.
std::size_t tallyPlaceOf(Tally& tally, std::int64_t value, bool& added);
// As tallyPlaceOf, where every entry before `from` holds a value below `value`: its place is
// looked for from there on, in steps that double, since entries inserted below it since it was
// last found have moved it up by a few.
std::size_t tallyPlaceAfter(Tally& tally, std::int64_t value, std::size_t from, bool& added);
// Counts `value` in `tally`; tells whether it took a new entry.
inline bool addToTally(Tally& tally, std::int64_t value) {
  bool added = false;
  tallyPlaceOf(tally, value, added);
  return added;
}

// Where values were last found in the tallies one adds to, by their lowest bits: a pass's
// interval is nearly always one its stretch or column has seen, and looking there first spares
// the search. Only a hint: a place is taken where the entry there holds the value, so one that
// entries inserted since have moved, or that belongs to another tally, costs a search and no
// more.
struct TallyPlaces {
  static constexpr std::size_t slots = 1024;
  std::array<std::uint32_t, slots> at{};
};

// As addToTally, looking first where `places` says.
inline bool addToTally(Tally& tally, TallyPlaces& places, std::int64_t value) {
  std::uint32_t& place = places.at[static_cast<std::uint64_t>(value) % TallyPlaces::slots];
  if (place < tally.size() && tally[place].value == value) {
    ++tally[place].count;
    return false;
  }
  // An entry inserted below it since moves it up by one.
  if (place + 1 < tally.size() && tally[place + 1].value == value) {
    ++place;
    ++tally[place].count;
    return false;
  }
  // Several moved it up by as many: it is found above the place.
  bool added = false;
  const std::size_t at = place < tally.size() && tally[place].value < value
                             ? tallyPlaceAfter(tally, value, place + 1, added)
                             : tallyPlaceOf(tally, value, added);
  place = static_cast<std::uint32_t>(at);
  return added;
}
// A tally's values counted first in a few slots of their own, and moved into it later, all at
// once and in order: for a tally that takes a value with every pass and is read only once its
// passes are in, such as a tile's, whose values are few and come again and again. Nearly every
// value then costs a look at its slot, not a search of the tally and the entries moved up to
// insert it. A value whose slot another holds moves that one into the tally.
struct PendingCounts {
  static constexpr std::size_t slots = 256;
  std::array<Tallied, slots> at{};  // a count of 0: a free slot
  // A bit a slot, set where it was taken, so that settling looks at those alone.
  std::array<std::uint64_t, slots / 64> taken{};
};

// Adds `pending`'s value in `slot` to `tally`, and frees the slot; returns whether it took a new
// entry.
bool settleSlot(Tally& tally, Tallied& slot);

// Counts `value` for `tally` in `pending`; returns how many new entries of the tally that took.
inline std::size_t countPending(PendingCounts& pending, Tally& tally, std::int64_t value) {
  // Fibonacci hashing: the top bits of the value times 2^64 over the golden ratio, so that
  // values a bin's width apart fall in different slots.
  constexpr int slotBits = std::bit_width(PendingCounts::slots - 1);
  const std::size_t index =
      (static_cast<std::uint64_t>(value) * 0x9E3779B97F4A7C15U) >> (64 - slotBits);
  Tallied& slot = pending.at[index];
  std::size_t added = 0;
  if (slot.count != 0 && slot.value != value) [[unlikely]] {
    added = settleSlot(tally, slot) ? 1U : 0U;
  }
  slot.value = value;
  ++slot.count;
  pending.taken[index / 64] |= std::uint64_t{1} << (index % 64);
  return added;
}

// Moves the values `pending` holds into `tally`; returns how many new entries that took.
std::size_t settlePending(PendingCounts& pending, Tally& tally);
// `tally` with the values `pending` holds for it.
Tally settledTally(const Tally& tally, const PendingCounts& pending);

// A tally's values counted first in an array over a window of values, and moved into it all at
// once and in order: for a tally that fills from empty with every pass and whose values lie close
// together, such as a stretch's, whose intervals of a frame wander over a few hundred us and are
// read only once its passes are in. The window is placed about the first value counted; a value
// outside it goes into the tally at once.
struct CountWindow {
  static constexpr std::size_t width = 2048;
  std::int64_t base = 0;  // the value the first count is of
  bool placed = false;
  std::size_t lowest = width;  // the counts in use lie from `lowest` to `highest`
  std::size_t highest = 0;
  std::array<std::uint64_t, width> counts{};
};

// Counts `value` in `tally` out of line, where `window` does not hold it; returns how many new
// entries that took.
std::size_t countOutsideWindow(CountWindow& window, Tally& tally, std::int64_t value);

// Counts `value` for `tally` in `window`; returns how many new entries of the tally that took.
inline std::size_t countInWindow(CountWindow& window, Tally& tally, std::int64_t value) {
  const std::size_t at = static_cast<std::size_t>(static_cast<std::uint64_t>(value) -
                                                  static_cast<std::uint64_t>(window.base));
  if (at < CountWindow::width && window.placed) [[likely]] {
    ++window.counts[at];
    window.lowest = std::min(window.lowest, at);
    window.highest = std::max(window.highest, at);
    return 0;
  }
  return countOutsideWindow(window, tally, value);
}

// Moves the values `window` holds into `tally`, and frees it to be placed anew; returns how many
// new entries that took.
std::size_t settleWindow(CountWindow& window, Tally& tally);
// `tally` with the values `window` holds for it.
Tally settledTally(const Tally& tally, const CountWindow& window);

// Two tallies added up; into `merged`, whose room is kept, where it is used again and again.
Tally mergedTallies(const Tally& a, const Tally& b);
void mergeTallies(const Tally& a, const Tally& b, Tally& merged);
// A tally less `part`, whose values it holds, binned alike.
Tally tallyWithout(const Tally& tally, const Tally& part);
// A tally with each value as the bin of `coarsened` it falls in.
Tally binnedTally(const Tally& tally);

// The lower end of the bin that `value` falls in: the value itself below 128 in magnitude, else
// the value with all but its 8 leading bits cleared, so that a bin is at most 1/128 of its values.
// Inline, as the bins below: the tiles bin every pass's figures.
inline std::int64_t coarsened(std::int64_t value) {
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude < 128) {
    return value;
  }
  const int cleared = static_cast<int>(std::bit_width(magnitude)) - 8;
  const std::uint64_t kept = magnitude >> cleared << cleared;
  return value < 0 ? static_cast<std::int64_t>(0 - kept) : static_cast<std::int64_t>(kept);
}

// How many values the bin that starts at `value` holds: 1 below 128 in magnitude.
inline std::int64_t binWidth(std::int64_t value) {
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return magnitude < 128 ? 1 : std::int64_t{1} << (static_cast<int>(std::bit_width(magnitude)) - 8);
}

// The adjustment is only drawn, so its bins are at least 8 us wide: a compositor's adjustment
// wanders over hundreds of microseconds, which would otherwise take an entry each.
inline constexpr std::int64_t adjustmentBinFloor = 8;

inline std::int64_t adjustmentBin(std::int64_t value) {
  // A bin of `coarsened` is at least the floor wide from 2^10 in magnitude on.
  constexpr std::uint64_t coarseFrom = std::uint64_t{1} << 10;
  static_assert(coarseFrom / 128 == adjustmentBinFloor && std::has_single_bit(coarseFrom / 128));
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  if (magnitude >= coarseFrom) {
    return coarsened(value);
  }
  // Down to the multiple of the floor at or below, negative values too: two's complement.
  return value & ~(adjustmentBinFloor - 1);
}

inline std::int64_t adjustmentBinWidth(std::int64_t bin) {
  return std::max(binWidth(bin), adjustmentBinFloor);
}

// What a stretch of a run, or a bucket of the timeline, keeps of its passes' intervals: each
// interval's values with their counts, and apart those of the passes right after the report was
// held up, which the first two hold too, with what each is beyond the wait its note stated.
struct IntervalTallies {
  Tally flush;
  Tally vblank;
  Tally heldUpFlush;
  Tally heldUpVblank;
  Tally heldUpFlushBeyondWait;
  Tally heldUpVblankBeyondWait;
};

// Where the intervals of the passes, held up or not, were last found.
struct IntervalPlaces {
  TallyPlaces flush;
  TallyPlaces vblank;
};

// Counts a held-up pass's intervals apart, and what each is beyond `wait`, the wait its note
// stated; returns how many new entries that took.
std::size_t tallyHeldUp(IntervalTallies& tallies, std::int64_t flush, std::int64_t vblank,
                        std::int64_t wait, bool binned);

// Counts a pass's intervals, each as the bin of `coarsened` it falls in where `binned`; `heldUp`,
// the wait its note stated, where it came right after the report was held up. Returns how many
// new entries that took. Inline: it is called for every pass kept so.
inline std::size_t tallyIntervals(IntervalTallies& tallies, IntervalPlaces& places,
                                  std::int64_t flush, std::int64_t vblank,
                                  std::optional<std::int64_t> heldUp, bool binned) {
  const std::int64_t keptFlush = binned ? coarsened(flush) : flush;
  const std::int64_t keptVblank = binned ? coarsened(vblank) : vblank;
  std::size_t entries = (addToTally(tallies.flush, places.flush, keptFlush) ? 1U : 0U) +
                        (addToTally(tallies.vblank, places.vblank, keptVblank) ? 1U : 0U);
  if (heldUp) [[unlikely]] {
    entries += tallyHeldUp(tallies, flush, vblank, *heldUp, binned);
  }
  return entries;
}

// Two sets of tallies added up; one binned; how many entries one holds.
IntervalTallies mergedIntervals(const IntervalTallies& a, const IntervalTallies& b);
IntervalTallies binnedIntervals(const IntervalTallies& tallies);
std::size_t entriesOf(const IntervalTallies& tallies);

// The entry that holds the nearest-rank percentile `permille` of a tally of `total` values, or
// none where it is empty. Where binned, the bin stands for its values: the caller takes its middle.
std::optional<Tallied> tallyPercentile(const Tally& tally, std::uint64_t total, unsigned permille);

}  // namespace analysis
