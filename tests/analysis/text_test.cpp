// The two lowest layers: checked arithmetic on 64-bit figures, and text.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/numerics/checked_math.h"
#include "analysis/text/escape.h"
#include "analysis/text/format.h"
#include "analysis/text/utf8.h"

namespace {

constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
constexpr std::uint64_t highestUnsigned = std::numeric_limits<std::uint64_t>::max();

// A sum or a difference that fits is given, one that does not says so and leaves the result as
// it was; a saturating sum is held at the limit on the side it ran past.
TEST(CheckedMath, SignedSumsAndDifferencesFitOrSaySo) {
  struct Case {
    std::int64_t a, b;
    std::optional<std::int64_t> sum, difference;
    std::int64_t saturatedSum;
  };
  const std::vector<Case> cases = {
      {5, -7, -2, 12, -2},
      {0, 0, 0, 0, 0},
      {highest, 0, highest, highest, highest},
      {lowest, 0, lowest, lowest, lowest},
      {highest, 1, std::nullopt, highest - 1, highest},
      {highest, -1, highest - 1, std::nullopt, highest - 1},
      {lowest, -1, std::nullopt, lowest + 1, lowest},
      {lowest, 1, lowest + 1, std::nullopt, lowest + 1},
      {highest, lowest, -1, std::nullopt, -1},
      {lowest, highest, -1, std::nullopt, -1},
      {highest, highest, std::nullopt, 0, highest},
      {lowest, lowest, std::nullopt, 0, lowest},
      {-1, lowest, std::nullopt, highest, lowest},
      {0, lowest, lowest, std::nullopt, lowest},
      {-1, highest, highest - 1, lowest, highest - 1},
      {-2, highest, highest - 2, std::nullopt, highest - 2},
      {1, highest, std::nullopt, lowest + 2, highest},
  };
  constexpr std::int64_t untouched = 12345;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
    for (const auto& [a, b] : {std::pair(c.a, c.b), std::pair(c.b, c.a)}) {
      std::int64_t sum = untouched;
      EXPECT_EQ(analysis::checkedAdd(a, b, sum), c.sum.has_value());
      EXPECT_EQ(sum, c.sum.value_or(untouched));
      EXPECT_EQ(analysis::saturatingAdd(a, b), c.saturatedSum);
    }
    std::int64_t difference = untouched;
    EXPECT_EQ(analysis::checkedSubtract(c.a, c.b, difference), c.difference.has_value());
    EXPECT_EQ(difference, c.difference.value_or(untouched));
  }
}

TEST(CheckedMath, UnsignedSumsAndProductsAreHeldAtTheLimit) {
  struct Case {
    std::uint64_t a, b, saturatedSum, saturatedProduct;
  };
  constexpr std::uint64_t half = std::uint64_t{1} << 63;
  constexpr std::uint64_t word = std::uint64_t{1} << 32;
  const std::vector<Case> cases = {
      {3, 7, 10, 21},
      {0, 0, 0, 0},
      {highestUnsigned, 0, highestUnsigned, 0},
      {highestUnsigned, 1, highestUnsigned, highestUnsigned},
      {highestUnsigned - 1, 1, highestUnsigned, highestUnsigned - 1},
      {highestUnsigned - 1, 2, highestUnsigned, highestUnsigned},
      {word, word - 1, 2 * word - 1, highestUnsigned - word + 1},
      {word, word, 2 * word, highestUnsigned},
      {2, half - 1, half + 1, highestUnsigned - 1},
      {2, half, half + 2, highestUnsigned},
      {half, half, highestUnsigned, highestUnsigned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
    for (const auto& [a, b] : {std::pair(c.a, c.b), std::pair(c.b, c.a)}) {
      EXPECT_EQ(analysis::saturatingAdd(a, b), c.saturatedSum);
      EXPECT_EQ(analysis::saturatingMultiply(a, b), c.saturatedProduct);
    }
  }
}

// A figure known within a range has the digits both its ends agree on, at its midpoint.
TEST(Decimals, AreThoseARangeSupports) {
  struct Case {
    double least;
    double most;
    const char* shown;
  };
  for (const Case& range :
       {Case{59.9988, 60.0024, "60.00"}, Case{143.999, 144.009, "144.0"},
        Case{59.99964, 60.00012, "60.000"}, Case{23.4, 26.1, "25"}, Case{60.0, 60.0, "60.0000"}}) {
    EXPECT_EQ(analysis::decimalWithin(range.least, range.most), range.shown)
        << range.least << " to " << range.most;
  }
}

TEST(Names, AreMadeValidUtf8) {
  EXPECT_EQ(analysis::validUtf8("run.txt"), "run.txt");
  EXPECT_EQ(analysis::validUtf8("gr\xC3\xB6\xC3\x9F"
                                "e.log"),
            "gr\xC3\xB6\xC3\x9F"
            "e.log");
  // Latin-1 as a Windows code page writes it, a lone continuation byte, an overlong form, a
  // surrogate and a cut sequence: each bad byte becomes U+FFFD.
  EXPECT_EQ(analysis::validUtf8("gr\xF6\xDF"
                                "e"),
            "gr\xEF\xBF\xBD\xEF\xBF\xBD"
            "e");
  EXPECT_EQ(analysis::validUtf8("\x80"), "\xEF\xBF\xBD");
  EXPECT_EQ(analysis::validUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(analysis::validUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(analysis::validUtf8("a\xE2\x82"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(analysis::validUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

// Text put into each document the summary writes, escaped as its format asks: what would be
// taken as markup is escaped, and what the format does not allow is replaced.
TEST(Escaping, KeepsTextAsItIsInEachFormat) {
  struct Case {
    std::string text;
    std::string markup, xml, markdown, labelValue;
  };
  const std::vector<Case> cases = {
      {"run.txt", "run.txt", "run.txt", "run.txt", "run.txt"},
      {"a<b>&\"c\"", "a&lt;b&gt;&amp;&quot;c&quot;", "a&lt;b&gt;&amp;&quot;c&quot;",
       "a\\<b\\>\\&\"c\"", "a<b>&\\\"c\\\""},
      {"one\ntwo\tthree\x01", "one?two?three?", "one\ntwo\tthree?", "one two three ",
       "one\\ntwo\tthree\x01"},
      {"| *bold* _x_ `code` [link](y) ~s~ #h !", "| *bold* _x_ `code` [link](y) ~s~ #h !",
       "| *bold* _x_ `code` [link](y) ~s~ #h !",
       "\\| \\*bold\\* \\_x\\_ \\`code\\` \\[link\\](y) \\~s\\~ \\#h \\!",
       "| *bold* _x_ `code` [link](y) ~s~ #h !"},
      // Not characters, which XML does not allow; U+FFFD is one.
      {"a\xEF\xBF\xBF"
       "b\xEF\xBF\xBE"
       "c\xEF\xBF\xBD",
       "a?b?c\xEF\xBF\xBD", "a?b?c\xEF\xBF\xBD",
       "a\xEF\xBF\xBF"
       "b\xEF\xBF\xBE"
       "c\xEF\xBF\xBD",
       "a\xEF\xBF\xBF"
       "b\xEF\xBF\xBE"
       "c\xEF\xBF\xBD"},
      {"back\\slash", "back\\slash", "back\\slash", "back\\\\slash", "back\\\\slash"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(analysis::markupText(c.text), c.markup) << c.text;
    EXPECT_EQ(analysis::xmlText(c.text), c.xml) << c.text;
    EXPECT_EQ(analysis::markdownText(c.text), c.markdown) << c.text;
    EXPECT_EQ(analysis::prometheusLabelValue(c.text), c.labelValue) << c.text;
  }
}

}  // namespace
