// The statistics layer: exact counts and their percentiles, tallies, round steps, and the
// frame's rule of one and a half.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "analysis/statistics/bins.h"
#include "analysis/statistics/refresh.h"
#include "analysis/statistics/tally.h"
#include "analysis/statistics/value_counts.h"
#include "tests/analysis/line_fixtures.h"

namespace {

using fixture::int64Max;
using fixture::int64Min;

// Nearest rank on a sorted copy: the oracle for the counts.
std::int64_t sortedPercentile(std::vector<std::int64_t> values, unsigned permille) {
  // The vector comes in by value, so sorting it leaves the caller's values in the order they were
  // drawn.
  std::sort(values.begin(), values.end());
  // The rank is the values' count times permille over 1000, rounded up by the 999: of ten values,
  // 500 gives 5999 / 1000 = 5 and 990 gives 10899 / 1000 = 10. Ranks start at one, so the index
  // below is one less. The list must hold a value and permille must not pass 1000, or that index
  // leaves the vector.
  const std::size_t rank = std::max<std::size_t>(1, (values.size() * permille + 999) / 1000);
  return values[rank - 1];
}

// Adds the values one at a time in the order given, so tests that compare against these counts
// take single additions as the reference.
analysis::ValueCounts countsOf(const std::vector<std::int64_t>& values) {
  analysis::ValueCounts counts;
  for (const std::int64_t value : values) {
    counts.add(value);
  }
  return counts;
}

struct StatisticsCase {
  std::string name;
  std::vector<std::int64_t> values;
  // Percentiles at 500, 900, 990 and 999 per mille, each a value that occurs in the list, since
  // nearest rank never interpolates.
  std::int64_t p50, p90, p99, p999;
  // The deviation is the population's, divided by the count and not by one less: for 1 to 10 it is
  // the root of 99 / 12, about 2.8723.
  double mean, standardDeviation;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
  // struct's raw bytes.
  friend void PrintTo(const StatisticsCase& c, std::ostream* out) { *out << c.name; }
};

class Statistics : public testing::TestWithParam<StatisticsCase> {};

TEST_P(Statistics, AreExact) {
  const StatisticsCase& c = GetParam();
  const analysis::ValueCounts counts = countsOf(c.values);
  EXPECT_EQ(counts.total(), c.values.size());
  EXPECT_EQ(analysis::percentile(counts, 500), c.p50);
  EXPECT_EQ(analysis::percentile(counts, 900), c.p90);
  EXPECT_EQ(analysis::percentile(counts, 990), c.p99);
  EXPECT_EQ(analysis::percentile(counts, 999), c.p999);
  // Ranks run from one to the total, so the first must be the least value and the last the
  // greatest. The list must not be empty, since the iterators are dereferenced.
  EXPECT_EQ(counts.valueAtRank(1), *std::min_element(c.values.begin(), c.values.end()));
  EXPECT_EQ(counts.valueAtRank(counts.total()),
            *std::max_element(c.values.begin(), c.values.end()));
  const analysis::Moments spread = analysis::moments(counts);
  // Exact but for the double's rounding, which the spread of the values sets.
  const double tolerance = (std::abs(c.mean) + c.standardDeviation) * 1e-12 + 1e-6;
  // The tolerance grows with the spread: for the case with both 64-bit limits it is about 4.1
  // million, against about 1e-6 for the values 1 to 10.
  EXPECT_NEAR(spread.mean, c.mean, tolerance);
  EXPECT_NEAR(spread.standardDeviation, c.standardDeviation, tolerance);
}

std::vector<std::int64_t> oneTo(std::int64_t last) {
  std::vector<std::int64_t> values;
  for (std::int64_t v = 1; v <= last; ++v) {
    values.push_back(v);
  }
  return values;
}

// One stall in a thousand values sits at rank 1000, and 999 per mille asks for rank 999, so even
// the highest percentile checked stays at 16667. Only the mean, (999 * 16667 + 3000000) / 1000 =
// 19650.333, and the deviation show the stall.
std::vector<std::int64_t> framesWithOneStall() {
  std::vector<std::int64_t> values(999, 16667);
  values.push_back(3000000);
  return values;
}

// The expected figures follow from the nearest-rank rule. In the case of the edges the fifth of
// ten sorted values is 1024 and the ninth is 262144, while 990 and 999 per mille both round up to
// the tenth. Its two limits sum to -1, which leaves a mean of 530423 / 10. The lambda at the end
// names each test after its case, so names must be unique and hold only characters GoogleTest
// accepts.
INSTANTIATE_TEST_SUITE_P(
    Cases, Statistics,
    testing::Values(
        StatisticsCase{"OneToAThousand", oneTo(1000), 500, 900, 990, 999, 500.5, 288.674990},
        StatisticsCase{"OneValue", {7}, 7, 7, 7, 7, 7, 0},
        StatisticsCase{"TenValues", oneTo(10), 5, 9, 10, 10, 5.5, 2.872281323},
        StatisticsCase{"OneStall", framesWithOneStall(), 16667, 16667, 16667, 16667, 19650.333,
                       94294.09055237826},
        // Values outside the dense range and at the limits, around the block edges.
        StatisticsCase{"Edges",
                       {int64Min, -5, 0, 1023, 1024, 2047, 2048, 262143, 262144, int64Max},
                       1024,
                       262144,
                       int64Max,
                       int64Max,
                       53042.3,
                       4.124817371235595e18}),
    [](const auto& info) { return info.param.name; });

TEST(Statistics, PercentilesAndTailsMatchASortedCopy) {
  // The seed is fixed and the engine's sequence is set by the standard, so a failure comes back on
  // every run. The draws use a remainder and not a library distribution, whose results may differ
  // between standard libraries.
  std::mt19937_64 random(20261221);
  std::vector<std::int64_t> values;
  for (int i = 0; i < 20000; ++i) {
    // Four kinds of value in about equal shares: a tight cluster from 16600 to 16739, small values
    // of both signs from -2500 to 2499, a wide range below two million, and anything that 64 bits
    // hold.
    switch (random() % 4) {
      case 0:
        values.push_back(static_cast<std::int64_t>(16600 + random() % 140));
        break;
      case 1:
        values.push_back(static_cast<std::int64_t>(random() % 5000) - 2500);
        break;
      case 2:
        values.push_back(static_cast<std::int64_t>(random() % 2000000));
        break;
      default:
        values.push_back(static_cast<std::int64_t>(random()));
    }
  }
  const analysis::ValueCounts counts = countsOf(values);
  // A step of 37 from 1 lands on 1000 after 27 steps, so 28 ranks from near the bottom to the very
  // top are compared.
  for (unsigned permille = 1; permille <= 1000; permille += 37) {
    EXPECT_EQ(analysis::percentile(counts, permille), sortedPercentile(values, permille))
        << permille;
  }
  EXPECT_EQ(analysis::percentile(counts, 1000), sortedPercentile(values, 1000));
  // At the least limit every value counts, and at the greatest only values equal to it do. 16667
  // falls inside the cluster, and 1024 * 3 + 5 = 3077 lies off a multiple of 1024, so a count
  // taken by whole blocks of that size would come out wrong.
  for (const std::int64_t threshold :
       {int64Min, std::int64_t{-2500}, std::int64_t{0}, std::int64_t{16667},
        std::int64_t{1024 * 3 + 5}, std::int64_t{300000}, int64Max}) {
    const auto atLeast =
        std::count_if(values.begin(), values.end(), [&](std::int64_t v) { return v >= threshold; });
    EXPECT_EQ(counts.countAtLeast(threshold), static_cast<std::uint64_t>(atLeast)) << threshold;
  }
}

TEST(OneAndAHalf, RoundsUpAndStopsAtTheLimit) {
  // 16667 gives 25000.5 and must become 25001, and 16666.5 gives 24999.75 and must become 25000. A
  // sixtieth of a million has no exact double, yet its result must be 25000 and not one more. An
  // empty result fails these comparisons too, since an empty optional equals no number.
  EXPECT_EQ(analysis::oneAndAHalf(16667), 25001);
  EXPECT_EQ(analysis::oneAndAHalf(16666), 24999);
  EXPECT_EQ(analysis::oneAndAHalf(16666.5), 25000);
  EXPECT_EQ(analysis::oneAndAHalf(1e6 / 60), 25000);
  EXPECT_EQ(analysis::oneAndAHalf(1), 2);
  EXPECT_EQ(analysis::oneAndAHalf(4e12), 6000000000000);
  // The product, 1.35e19, is past the greatest signed 64-bit value of about 9.22e18, so there is
  // no result to return.
  EXPECT_FALSE(analysis::oneAndAHalf(9e18).has_value());
}

// Past the exact range the counts go into bins: every percentile stays within half a bin of the
// sorted copy's, and the ends stay exact.
TEST(Statistics, BinnedValuesStayWithinTheirBound) {
  std::mt19937_64 random(7);
  std::vector<std::int64_t> values;
  // Each round adds one value spread from -1000000000 to 2999999999 and one from the cluster at
  // 16600 to 16739, so both scattered and crowded values are ranked. The number of rounds follows
  // the limit, so the check below that the counts are no longer exact holds if the limit is
  // changed.
  for (std::size_t i = 0; i < 3 * analysis::outsideLimit; ++i) {
    values.push_back(static_cast<std::int64_t>(random() % 4000000000) - 1000000000);
    values.push_back(static_cast<std::int64_t>(16600 + random() % 140));
  }
  values.push_back(int64Min);
  values.push_back(int64Max);
  const analysis::ValueCounts counts = countsOf(values);
  EXPECT_FALSE(counts.isExact());
  EXPECT_EQ(counts.valueAtRank(1), int64Min);
  EXPECT_EQ(counts.valueAtRank(counts.total()), int64Max);
  // Sorted once here, where calling sortedPercentile in the loop would copy and sort the whole
  // list for each rank.
  std::vector<std::int64_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  for (unsigned permille = 1; permille < 1000; permille += 13) {
    const double truth =
        static_cast<double>(sorted[analysis::nearestRank(sorted.size(), permille) - 1]);
    const double found = static_cast<double>(analysis::percentile(counts, permille));
    // The first term is half a bin's width at the size of the true value, and it shrinks to
    // nothing near zero. The added half then still demands the exact whole number when the true
    // value is 0.
    EXPECT_LE(std::abs(found - truth), std::abs(truth) * analysis::binnedRelativeWidth / 2 + 0.5)
        << permille;
  }
  // Unlike the percentiles, these counts get no tolerance: at these thresholds the binned counts
  // must still agree with the list to the last value.
  for (const std::int64_t threshold :
       {std::int64_t{0}, std::int64_t{16667}, std::int64_t{262144}}) {
    const auto atLeast =
        std::count_if(values.begin(), values.end(), [&](std::int64_t v) { return v >= threshold; });
    EXPECT_EQ(counts.countAtLeast(threshold), static_cast<std::uint64_t>(atLeast)) << threshold;
  }
}

TEST(ValueCounts, TakeInAnothersCountsAsIfEachValueWereAdded) {
  std::mt19937_64 random(7);
  // Few values outside the common range, then too many on one side, then on both.
  for (const std::size_t outlying : {std::size_t{10}, std::size_t{70000}}) {
    std::vector<std::int64_t> values;
    // The total is 5020 values in the first round and 145000 in the second, and two thirds of them
    // are drawn from the wide range.
    for (std::size_t i = 0; i < 2 * outlying + 5000; ++i) {
      // Index 3 gives a value from 0 to 39999, index 1 one from the whole of 64 bits, and index 2
      // one divided by -7, which flips its sign and brings it closer to zero.
      values.push_back(i % 3 == 0 ? static_cast<std::int64_t>(random() % 40000)
                                  : static_cast<std::int64_t>(random()) / (i % 2 ? 1 : -7));
    }
    const analysis::ValueCounts whole = countsOf(values);
    // A cut at 0 merges everything into empty counts, a cut at a third merges two filled ones, and
    // the last cut merges a single value into nearly the whole list.
    for (const std::size_t cut : {std::size_t{0}, values.size() / 3, values.size() - 1}) {
      analysis::ValueCounts first =
          countsOf({values.begin(), values.begin() + static_cast<std::ptrdiff_t>(cut)});
      first.add(countsOf({values.begin() + static_cast<std::ptrdiff_t>(cut), values.end()}));
      EXPECT_EQ(first.total(), whole.total());
      // Whether counts are still exact must depend on the values alone, not on which part held
      // them before the merge.
      EXPECT_EQ(first.isExact(), whole.isExact()) << cut;
      for (unsigned permille = 1; permille <= 1000; permille += 111) {
        EXPECT_EQ(analysis::percentile(first, permille), analysis::percentile(whole, permille))
            << cut << " " << permille;
      }
      EXPECT_EQ(first.countAtLeast(12345), whole.countAtLeast(12345));
      // The means are compared with no tolerance, so merging must lead to the very same double as
      // adding one by one.
      EXPECT_EQ(analysis::moments(first).mean, analysis::moments(whole).mean);
    }
  }
}

// Counts emptied after any values, binned ones too, count the next as fresh counts do.
TEST(ValueCounts, ClearedCountTheNextValuesAsFreshOnes) {
  std::mt19937_64 random(11);
  std::vector<std::int64_t> before;
  // Half of the 140000 values, 70000 of them, are drawn from all 64 bits, which is what pushes the
  // counts into bins.
  for (std::size_t i = 0; i < 140000; ++i) {
    before.push_back(i % 2 == 0 ? static_cast<std::int64_t>(random() % 200000)
                                : static_cast<std::int64_t>(random()));
  }
  const std::vector<std::int64_t> after = {16667, 16666, 33333, 0, -5, 5000000, 16667};
  analysis::ValueCounts counts = countsOf(before);
  // Without binned counts at this point the test would not cover clearing them, so it stops here
  // and does not pass on an easier case.
  ASSERT_FALSE(counts.isExact());
  counts.clear();
  EXPECT_EQ(counts.total(), 0U);
  for (const std::int64_t value : after) {
    counts.add(value);
  }
  const analysis::ValueCounts fresh = countsOf(after);
  EXPECT_TRUE(counts.isExact());
  EXPECT_EQ(counts.total(), fresh.total());
  // The earlier values reach far beyond -5 and 5000000, so a lowest or highest value left over
  // from before the clearing would show here.
  EXPECT_EQ(counts.lowest(), fresh.lowest());
  EXPECT_EQ(counts.highest(), fresh.highest());
  EXPECT_EQ(counts.outsideValues(), fresh.outsideValues());
  // The repeated 16667 holds ranks 4 and 5 of the seven, so a rank inside a run of equal values is
  // checked as well.
  for (std::uint64_t rank = 1; rank <= fresh.total(); ++rank) {
    EXPECT_EQ(counts.valueAtRank(rank), fresh.valueAtRank(rank)) << rank;
  }
  EXPECT_EQ(counts.countAtLeast(16667), fresh.countAtLeast(16667));
  // The pairs are kept in the order they are visited, so the comparison covers that order as well
  // as the values and their counts.
  std::vector<std::pair<std::int64_t, std::uint64_t>> seen;
  counts.forEachValue(
      [&](std::int64_t value, std::uint64_t count) { seen.emplace_back(value, count); });
  std::vector<std::pair<std::int64_t, std::uint64_t>> seenFresh;
  fresh.forEachValue(
      [&](std::int64_t value, std::uint64_t count) { seenFresh.emplace_back(value, count); });
  EXPECT_EQ(seen, seenFresh);
}

// A tally's percentile is the entry that holds the sorted copy's nearest-rank value, and once
// binned, the bin that value falls in.
TEST(Tally, PercentileIsTheEntryHoldingTheSortedCopysNearestRank) {
  std::mt19937_64 random(20240607);
  std::vector<std::int64_t> values;
  for (int i = 0; i < 5000; ++i) {
    switch (random() % 4) {
      case 0:
        values.push_back(static_cast<std::int64_t>(16600 + random() % 140));
        break;
      case 1:
        values.push_back(static_cast<std::int64_t>(random() % 400) - 200);
        break;
      case 2:
        values.push_back(static_cast<std::int64_t>(random() % 2000000));
        break;
      default:
        // Only the two limits, in turn by the index's parity, so the lowest and highest ranks fall
        // on long runs of one extreme value.
        values.push_back(i % 2 == 0 ? int64Min : int64Max);
    }
  }
  analysis::Tally tally;
  for (const std::int64_t value : values) {
    analysis::addToTally(tally, value);
  }
  // Made from the finished tally, which stays as it is, so both can be asked for the same rank in
  // the loop.
  const analysis::Tally binned = analysis::binnedTally(tally);
  for (unsigned permille = 1; permille <= 1000; ++permille) {
    const std::int64_t truth = sortedPercentile(values, permille);
    const std::optional<analysis::Tallied> found =
        analysis::tallyPercentile(tally, values.size(), permille);
    ASSERT_TRUE(found.has_value()) << permille;
    EXPECT_EQ(found->value, truth) << permille;
    // The entry carries the count of all values equal to it, not just those up to the rank asked
    // for.
    EXPECT_EQ(found->count,
              static_cast<std::uint64_t>(std::count(values.begin(), values.end(), truth)))
        << permille;
    const std::optional<analysis::Tallied> bin =
        analysis::tallyPercentile(binned, values.size(), permille);
    ASSERT_TRUE(bin.has_value()) << permille;
    // Coarsening must keep the values' order for this to hold: the bin at a rank is then the bin
    // of the value at that rank.
    EXPECT_EQ(bin->value, analysis::coarsened(truth)) << permille;
  }
  // With no values there is no rank to look up, so the answer is empty and not a zero that could
  // pass for a value.
  EXPECT_FALSE(analysis::tallyPercentile({}, 0, 500).has_value());
}

// A tally counted through the places where its values were last found, or first in slots or in a
// window of values and settled later, holds what counting each value in turn gives: for values
// that fill the tally in any order, so that the places go stale by many entries, for more values
// than there are slots, so that they take each other's, and for values at both ends of 64 bits,
// which a window about the largest must not take for its own.
TEST(Tally, CountedThroughPlacesOrPendingSlotsHoldsWhatEachValueInTurnGives) {
  std::mt19937_64 random(20261225);
  struct Case {
    const char* name;
    std::size_t count;
    std::int64_t from;
    // A spread of 0 or 1 picks a special pattern in the loop and leaves `from` unused. A larger
    // one is the number of different values starting at `from`, so 16467 and 400 give 16467 to
    // 16866.
    std::uint64_t spread;
  };
  const std::vector<Case> cases = {
      {"a 60 Hz flush interval", 20000, 16467, 400},
      {"a few values", 5000, 16666, 3},
      {"more values than slots", 20000, -5000, 10000},
      {"values a slot's width apart", 4000, 0, 1},
      {"the ends of 64 bits", 2000, 0, 0},
  };
  const std::array<std::int64_t, 5> ends = {
      std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(), -16666,
      std::numeric_limits<std::int64_t>::max() - 1, std::numeric_limits<std::int64_t>::min() + 1};
  for (const Case& each : cases) {
    analysis::Tally inTurn;
    analysis::Tally placed;
    analysis::TallyPlaces places;
    analysis::Tally pendingInto;
    analysis::PendingCounts pending;
    analysis::Tally windowInto;
    analysis::CountWindow window;
    std::size_t placedEntries = 0;
    std::size_t pendingEntries = 0;
    std::size_t windowEntries = 0;
    for (std::size_t i = 0; i < each.count; ++i) {
      // A spread of 0 cycles through the five extreme values. A spread of 1 gives multiples of the
      // slot count, from 0 to 999 times it, which all leave the same remainder by that count.
      // Anything else is drawn evenly from its range.
      const std::int64_t value =
          each.spread == 0   ? ends[i % ends.size()]
          : each.spread == 1 ? static_cast<std::int64_t>(random() % 1000) *
                                   static_cast<std::int64_t>(analysis::PendingCounts::slots)
                             : each.from + static_cast<std::int64_t>(random() % each.spread);
      // Every value goes into all four tallies. The plain one is the reference, and the other
      // three calls report how many entries they added to their tally, which is summed to check
      // that each entry is reported exactly once.
      analysis::addToTally(inTurn, value);
      placedEntries += analysis::addToTally(placed, places, value) ? 1U : 0U;
      pendingEntries += analysis::countPending(pending, pendingInto, value);
      windowEntries += analysis::countInWindow(window, windowInto, value);
      if (i == each.count / 2) {
        // Read halfway, and settled there, the tally goes on counting as before.
        EXPECT_EQ(analysis::settledTally(pendingInto, pending).size(), placed.size()) << each.name;
        EXPECT_EQ(analysis::settledTally(windowInto, window).size(), placed.size()) << each.name;
        // Settling moves the held counts into the tally and can add entries, so what it returns
        // belongs in the sum. The same holders are then used for the second half of the values.
        pendingEntries += analysis::settlePending(pending, pendingInto);
        windowEntries += analysis::settleWindow(window, windowInto);
      }
    }
    // Taken before the settling below, while counts may still be pending. After it there would be
    // nothing left to fold in, and the comparison would prove less.
    const analysis::Tally settled = analysis::settledTally(pendingInto, pending);
    pendingEntries += analysis::settlePending(pending, pendingInto);
    windowEntries += analysis::settleWindow(window, windowInto);
    // Compares entry by entry in the tallies' own order. Passing both ends makes tallies of
    // different lengths unequal and keeps the walk inside the shorter one.
    const auto same = [](const analysis::Tally& a, const analysis::Tally& b) {
      return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                        [](const analysis::Tallied& x, const analysis::Tallied& y) {
                          return x.value == y.value && x.count == y.count;
                        });
    };
    EXPECT_TRUE(same(placed, inTurn)) << each.name;
    EXPECT_TRUE(same(pendingInto, inTurn)) << each.name;
    EXPECT_TRUE(same(settled, inTurn)) << each.name;
    EXPECT_TRUE(same(windowInto, inTurn)) << each.name;
    EXPECT_EQ(placedEntries, inTurn.size()) << each.name;
    EXPECT_EQ(pendingEntries, inTurn.size()) << each.name;
    EXPECT_EQ(windowEntries, inTurn.size()) << each.name;
  }
}

// Steps of 1, 2 and 5 times a power of ten: in whole numbers exact up to the greatest that 64
// bits hold, where a double would round, and none past it; and for an axis's span of any size.
// An adjustment's bin is the bin of `coarsened` it falls in where that is at least the floor
// wide, and else the floor's multiple at or below it, for values of either sign and at the ends
// of 64 bits.
TEST(AdjustmentBin, IsTheCoarseBinWhereWideEnoughElseTheFloorsMultipleBelow) {
  std::vector<std::int64_t> values = {int64Min, int64Min + 1, int64Max, int64Max - 1};
  for (std::int64_t value = -5000; value <= 5000; ++value) {
    values.push_back(value);
  }
  for (const std::int64_t value : values) {
    const std::int64_t floor = analysis::adjustmentBinFloor;
    // The remainder of a negative value is negative in C++, so the floor is added and the
    // remainder taken again. Were the floor 10, -3 would give -3, then 7, and so the multiple -10
    // below it and not 0 above it.
    const std::int64_t expected = analysis::binWidth(value) >= floor
                                      ? analysis::coarsened(value)
                                      : value - ((value % floor) + floor) % floor;
    EXPECT_EQ(analysis::adjustmentBin(value), expected) << value;
  }
}

TEST(RoundStep, IsTheLeastOneTwoOrFiveTimesAPowerOfTenAtOrAbove) {
  // Zero still gets a step of 1. Just past a power of ten the next step is due:
  // 1000000000000000001 needs 2000000000000000000, though as a double it would round to the power
  // itself. Above 10000000000000000000 the next step would be twice that, more than 64 unsigned
  // bits hold, so there is none.
  const std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> whole = {
      {0, 1},
      {1, 1},
      {2, 2},
      {3, 5},
      {5, 5},
      {6, 10},
      {10, 10},
      {11, 20},
      {21, 50},
      {51, 100},
      {999, 1000},
      {1001, 2000},
      {(1ULL << 53) + 12345, 10000000000000000},
      {999999999999999999, 1000000000000000000},
      {1000000000000000000, 1000000000000000000},
      {1000000000000000001, 2000000000000000000},
      {2000000000000000001, 5000000000000000000},
      {5000000000000000000, 5000000000000000000},
      {5000000000000000001, 10000000000000000000U},
      {10000000000000000000U, 10000000000000000000U},
      {10000000000000000001U, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), std::nullopt},
  };
  for (const auto& [raw, step] : whole) {
    EXPECT_EQ(analysis::roundStepAtLeast(raw), step) << raw;
  }
  // Spans may be fractions or far past 64 bits. Values a hair over a step, such as 2.0000001 and
  // 5.0000001, must move on to the next one and not be taken as equal to it.
  const std::vector<std::pair<double, double>> spans = {
      {0.3, 0.5},       {0.07, 0.1},    {0.001, 0.001}, {1, 1},           {1.5, 2},
      {2, 2},           {2.0000001, 5}, {4.9, 5},       {5.0000001, 10},  {7, 10},
      {16666.7, 20000}, {9e18, 1e19},   {3e20, 5e20},   {1.5e300, 2e300},
  };
  for (const auto& [raw, step] : spans) {
    EXPECT_DOUBLE_EQ(analysis::roundStepAtLeast(raw), step) << raw;
  }
}

}  // namespace

namespace {

// Bins over any values, the 64-bit limits included: some bins, at most one more than wanted, each
// value counted once, and each bin's first and last values in order and within the values'.
struct BinsCase {
  const char* what;
  std::vector<std::int64_t> values;
  std::uint64_t wanted;
};

TEST(RoundBins, CoverAnyValuesInAFewBins) {
  // From 2 to the 53rd up to twice that, a double holds only even whole numbers. This value is
  // odd, so it and its neighbour can't both be told apart by arithmetic in doubles.
  constexpr std::int64_t past53Bits = (std::int64_t{1} << 53) + 12345;
  const std::vector<BinsCase> cases = {
      {"one value", {16667}, 20},
      {"one value, one bin wanted", {16667}, 1},
      {"the greatest value alone", {int64Max}, 20},
      {"the least value alone", {int64Min + 1}, 20},
      {"both limits", {int64Min + 1, int64Max}, 20},
      {"both limits in one bin", {int64Min + 1, int64Max}, 1},
      {"the whole of 64 bits", {int64Min, int64Max}, 60},
      {"the whole of 64 bits in one bin", {int64Min, int64Max}, 1},
      {"no bin wanted", {-5, 5}, 0},
      {"past 53 bits", {16667, past53Bits, past53Bits + 1}, 20},
      {"a frame and the greatest", {16667, 16667, 16668, int64Max}, 60},
  };
  for (const auto& [what, values, wanted] : cases) {
    SCOPED_TRACE(what);
    const analysis::ValueCounts counts = countsOf(values);
    const analysis::Bins bins = analysis::roundBins(counts, wanted);
    // Stops the case here, since with no bins the loops below would check nothing.
    ASSERT_FALSE(bins.counts.empty());
    // The bound is 61 for 60 wanted and 21 for 20, while 0 or 1 wanted still allows three bins.
    EXPECT_LE(bins.counts.size(), std::max<std::uint64_t>(wanted, 2) + 1);
    EXPECT_TRUE(analysis::roundStepAtLeast(bins.width) == bins.width) << bins.width;
    // Values that fall outside the bins are held in `below` and `above`, so the sum must start
    // from them to reach the number of values.
    std::uint64_t counted = bins.below + bins.above;
    for (const std::uint64_t count : bins.counts) {
      counted += count;
    }
    EXPECT_EQ(counted, values.size());
    // Starts at the bins' low end and then carries the last end seen, so no filled bin may start
    // before the low end or before an earlier filled bin ends.
    std::int64_t before = bins.low;
    for (std::size_t bin = 0; bin < bins.counts.size(); ++bin) {
      if (bins.counts[bin] == 0) {
        continue;
      }
      const std::int64_t start = analysis::binStart(bins, bin);
      // The highest value is passed in to bound the end: a last bin may reach past it, or past the
      // 64-bit limit, and its end must not.
      const std::int64_t end = analysis::binEnd(bins, bin, counts.highest());
      EXPECT_LE(before, start) << bin;
      EXPECT_LE(start, end) << bin;
      EXPECT_LE(end, counts.highest()) << bin;
      EXPECT_DOUBLE_EQ(static_cast<double>(start), analysis::binEdge(bins, bin)) << bin;
      before = end;
    }
  }
}

}  // namespace
