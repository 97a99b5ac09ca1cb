/*
 * Checks the timing arithmetic and the report text against literal results. A table drives the
 * tick conversion through its rounding, overflow and limit cases. The pass tests feed counter
 * readings to `stepPass`, which reports differences in microseconds and updates the carried
 * values, so the order of calls within a test matters. The last tests compare whole formatted
 * lines, up to the widest numbers.
 */
#include "timing/timing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// One row of the table: `microseconds` is ticks * 1000000 / frequency, cut toward zero and held
// within 64 bits. At 1 Hz, 9223372036855 ticks would make 9223372036855000000, above the largest
// value 9223372036854775807, so that row expects the limit; one tick fewer still fits.
struct ConversionCase {
  const char* what;
  std::int64_t ticks;
  std::int64_t frequency;
  std::int64_t microseconds;
};

// Expected values near the limit were worked out by hand from the exact quotient.
const ConversionCase conversionCases[] = {
    {"2.7 us at 10 MHz truncates to 2", 27, 10000000, 2},
    {"-2.7 us at 10 MHz truncates toward zero", -27, 10000000, -2},
    {"1 MHz gives the ticks themselves", 123456789, 1000000, 123456789},
    {"1 MHz, negative", -987654321, 1000000, -987654321},
    {"one frame at 10 MHz", 166667, 10000000, 16666},
    {"zero ticks", 0, 10000000, 0},
    // ticks * 1000000 overflows long before the quotient does.
    {"10 MHz at the largest tick count", int64Max, 10000000, 922337203685477580},
    {"10 MHz at the smallest tick count", int64Min, 10000000, -922337203685477580},
    {"3 GHz at the largest tick count", int64Max, 3000000000, 3074457345618258},
    {"3 GHz at the smallest tick count", int64Min, 3000000000, -3074457345618258},
    {"3 GHz, a long uptime with a fraction", 9000000000000000001, 3000000000, 3000000000000000},
    {"1 THz, remainder times a million near 10^18", 999999999999, 1000000000000, 999999},
    // Frequencies whose remainder times a million no longer fits in 64 bits.
    {"2e13 Hz, a fraction of a second", 19999999999999, 20000000000000, 999999},
    {"2e13 Hz, a second and a half", 30000000000000, 20000000000000, 1500000},
    {"the largest frequency, one tick short of a second", int64Max - 1, int64Max, 999999},
    {"the largest frequency, a whole second", int64Max, int64Max, 1000000},
    // Past the 64-bit range the result holds at the limit of its sign.
    {"1 Hz, quotient too large", int64Max, 1, int64Max},
    {"1 Hz, quotient too small", int64Min, 1, int64Min},
    {"1 Hz, just past the limit", 9223372036855, 1, int64Max},
    {"1 Hz, just inside the limit", 9223372036854, 1, 9223372036854000000},
    {"1 Hz, just past the smallest", -9223372036855, 1, int64Min},
    {"1 MHz at the smallest value, which fits exactly", int64Min, 1000000, int64Min},
    {"a negative frequency flips the sign", 27, -10000000, -2},
    {"zero frequency", 123456, 0, 0},
    {"zero frequency, extreme ticks", int64Min, 0, 0},
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it, a row would
// show as raw bytes.
void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.what; }

class Conversion : public testing::TestWithParam<ConversionCase> {};

// Runs once for each row. Instances are numbered by position in the table, so a row inserted in
// the middle renumbers those after it.
TEST_P(Conversion, IsTheTruncatedQuotientOrItsLimit) {
  const ConversionCase& c = GetParam();
  EXPECT_EQ(timing::ticksToMicroseconds(c.ticks, c.frequency), c.microseconds) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Table, Conversion, testing::ValuesIn(conversionCases));

// With both previous readings at 0, the intervals are the readings themselves: 50000000123 ticks
// at 10 MHz give 5000000012 us. The adjustment is the 123 ticks between counter and vertical
// blank, cut to 12.
TEST(PassStep, FirstPassCountsFromTheOrigin) {
  timing::CarriedValues carried{10000000, 0, 0};
  const timing::PassFigures figures = timing::stepPass(50000000123, 50000000000, carried);
  EXPECT_EQ(figures.adjustment, 12);
  EXPECT_EQ(figures.flushInterval, 5000000012);
  EXPECT_EQ(figures.vblankInterval, 5000000000);
  EXPECT_EQ(carried.previousNow, 50000000123);
  EXPECT_EQ(carried.prevVsync, 50000000000);
  EXPECT_EQ(carried.frequency, 10000000);
}

TEST(PassStep, LaterPassesDifferFromThePreviousOne) {
  timing::CarriedValues carried{10000000, 0, 0};
  // Called only to fill `carried`; the next pass is measured from these readings: 1166900 -
  // 1000200 = 166700 ticks, or 16670 us.
  timing::stepPass(1000200, 1000000, carried);
  const timing::PassFigures next = timing::stepPass(1166900, 1166667, carried);
  EXPECT_EQ(next.adjustment, 23);
  EXPECT_EQ(next.flushInterval, 16670);
  EXPECT_EQ(next.vblankInterval, 16666);

  // The same vertical blank seen twice gives an interval of 0, while the flush interval still runs
  // from the previous call: 33100 ticks, or 3310 us.
  const timing::PassFigures sameVblank = timing::stepPass(1200000, 1166667, carried);
  EXPECT_EQ(sameVblank.vblankInterval, 0);
  EXPECT_EQ(sameVblank.flushInterval, 3310);
}

TEST(PassStep, VblankAfterTheCounterGivesANegativeAdjustment) {
  timing::CarriedValues carried{10000000, 0, 0};
  EXPECT_EQ(timing::stepPass(1000000, 1000250, carried).adjustment, -25);
}

TEST(PassStep, DifferencesWrapModulo2To64) {
  // A vertical-blank time of 2^63 or more is a negative counter value; the differences are
  // still the small ones the two readings are apart.
  const std::uint64_t vblank = (std::uint64_t{1} << 63) + 5000000;
  // As a signed value this lies 5000300 above the smallest one, so taking 166700 from it below
  // does not overflow.
  const auto now = static_cast<std::int64_t>(vblank + 300);
  timing::CarriedValues carried{10000000, now - 166700, static_cast<std::int64_t>(vblank - 166667)};
  const timing::PassFigures figures = timing::stepPass(now, vblank, carried);
  EXPECT_EQ(figures.adjustment, 30);
  EXPECT_EQ(figures.flushInterval, 16670);
  EXPECT_EQ(figures.vblankInterval, 16666);
  EXPECT_EQ(carried.prevVsync, static_cast<std::int64_t>(vblank));

  // A vertical blank just past the counter's top, the counter just before it.
  timing::CarriedValues wrapped{1000000, 0, 0};
  // The readings are 2^63 - 1 and 2^63, one tick apart. At 1 MHz that tick is a whole microsecond;
  // at 10 MHz it would be cut to 0 and show nothing.
  EXPECT_EQ(timing::stepPass(int64Max, std::uint64_t{1} << 63, wrapped).adjustment, -1);
}

// The length check also proves that the terminating zero stands right after the counted text. The
// returned string is a copy, as `line` ends with the call.
std::string formatted(const timing::PassFigures& figures) {
  char line[timing::reportLineCapacity];
  const std::size_t length = timing::formatReportLine(figures, line);
  EXPECT_EQ(length, std::strlen(line));
  return std::string(line, length);
}

// Figures are given in the order adjustment, flush interval, vertical-blank interval. The last
// label has no colon, unlike the other two, and the newline belongs to the line.
TEST(ReportLine, IsTheExactText) {
  EXPECT_EQ(formatted({12, 16670, 16666}),
            "Adjustment is: 12, dwm flush interval: 16670, vsync interval 16666\n");
  EXPECT_EQ(formatted({0, 0, 0}), "Adjustment is: 0, dwm flush interval: 0, vsync interval 0\n");
  EXPECT_EQ(formatted({-25, -1, -16666}),
            "Adjustment is: -25, dwm flush interval: -1, vsync interval -16666\n");
}

// The smallest value is the widest, 20 characters with its sign, one more than the largest. Three
// of them make a line of 115 characters, newline included, so the buffer needs at least 116 with
// the terminating zero.
TEST(ReportLine, FitsTheWidestFigures) {
  EXPECT_EQ(formatted({int64Min, int64Min, int64Min}),
            "Adjustment is: -9223372036854775808, dwm flush interval: -9223372036854775808, "
            "vsync interval -9223372036854775808\n");
}

}  // namespace
