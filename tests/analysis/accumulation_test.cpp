// The accumulation layer: what a run's lines add up to as they come, its notes, its timeline and
// the first lines at or above a threshold found later.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "analysis/accumulation/episodes.h"
#include "analysis/accumulation/first_lines.h"
#include "analysis/accumulation/line_counts.h"
#include "analysis/accumulation/long_passes.h"
#include "analysis/accumulation/sink.h"
#include "analysis/accumulation/summary.h"
#include "analysis/accumulation/tiles.h"
#include "analysis/accumulation/timeline.h"
#include "analysis/input/report_line.h"
#include "tests/analysis/analysis_fixtures.h"
#include "tests/analysis/line_fixtures.h"
#include "tests/summary/fixture_logs.h"
#include "timing/timing.h"

namespace {

using fixture::lineNumbers;
using fixture::lineOf;
using fixture::replaced;

// A note longer than is kept of it, which a pipe may deliver cut anywhere: what is kept is the
// same however it arrived, even where the cut splits a character or falls by the CRLF.
TEST(KeepNote, KeepsTheSameOfALongNoteWhereverTheInputIsCut) {
  const std::size_t prefix = sizeof timing::notePrefix - 1;
  std::string longNote = std::string(timing::notePrefix) +
                         std::string(analysis::longestNote - prefix - 1, 'x') + "\xE2\x82\xAC";
  const std::string log = longNote + std::string(2000, 'y') + "\r\n" + longNote.substr(0, 1025) +
                          "\r\n" + lineOf("1", "16667", "16667") + "\n";
  const auto keptOf = [&](std::size_t pieceSize) {
    analysis::RunReader reader;
    analysis::Summary summary;
    analysis::LineCounts counts;
    const auto take = [&](const analysis::RunLine& line) {
      analysis::takeLine(summary, counts, line, 0, 0);
    };
    for (std::size_t at = 0; at < log.size(); at += pieceSize) {
      analysis::readPiece(reader, std::string_view(log).substr(at, pieceSize), take);
    }
    analysis::finishRun(reader, take);
    EXPECT_EQ(counts.faults, 0U);
    EXPECT_EQ(counts.reportLines, 1U);
    std::vector<std::string> kept;
    for (const analysis::Note& note : counts.firstNotes) {
      kept.push_back(note.text);
    }
    return kept;
  };
  const std::string cutShort = std::string(analysis::longestNote - prefix - 1, 'x') + replaced;
  const std::vector<std::string> expected = {cutShort, cutShort};
  for (const std::size_t pieceSize : {log.size(), std::size_t{1}, std::size_t{7}, std::size_t{512},
                                      std::size_t{1024}, std::size_t{1025}, std::size_t{1026}}) {
    EXPECT_EQ(keptOf(pieceSize), expected) << "pieces of " << pieceSize;
  }
}

TEST(Timeline, HoldsEveryPassInBoundedBuckets) {
  analysis::Summary summary;
  const std::uint64_t passes = 3 * analysis::timelineLimit + 17;
  for (std::uint64_t i = 0; i < passes; ++i) {
    analysis::addPass(summary, {100, fixture::frame, i == 5000 ? 0 : fixture::frame}, {0, i + 1},
                      analysis::RunStart::no);
  }
  const analysis::Timeline& timeline = summary.timeline;
  EXPECT_LE(timeline.buckets.size(), analysis::timelineLimit);
  std::uint64_t held = 0;
  std::uint64_t repeats = 0;
  for (const analysis::TimelineBucket& bucket : timeline.buckets) {
    held += bucket.passes;
    repeats += bucket.repeats;
    EXPECT_LE(bucket.passes, timeline.passesPerBucket);
  }
  EXPECT_EQ(held, passes);
  EXPECT_EQ(repeats, 1U);
  EXPECT_NEAR(analysis::inSeconds(timeline.elapsed), static_cast<double>(passes) * 0.016667, 1e-6);
}

// The first few lines at or above any threshold, against every line kept and searched.
TEST(FirstLines, NameTheFirstLinesAtOrAboveAnyThreshold) {
  std::mt19937_64 random(11);
  for (const std::int64_t spread : {std::int64_t{3}, std::int64_t{50}, std::int64_t{100000}}) {
    std::vector<std::int64_t> values;
    for (std::uint64_t line = 1; line <= 3000; ++line) {
      // Mostly near a frame, with a drift upwards, the hard case for what must be kept.
      const auto jump = static_cast<std::int64_t>(random() % 5) *
                        static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(spread));
      values.push_back(16667 + jump + static_cast<std::int64_t>(line) / 10);
    }
    analysis::Summary summary;
    for (std::size_t i = 0; i < values.size(); ++i) {
      analysis::addPass(summary, {0, values[i], values[i]}, {0, i + 1}, analysis::RunStart::no);
    }
    EXPECT_LE(summary.firstFlushLines.kept.size(), analysis::firstLinesLimit) << spread;
    const std::int64_t step = std::max<std::int64_t>(7, spread / 40);
    for (std::int64_t threshold = 16600; threshold < 16667 + 5 * spread + 400; threshold += step) {
      std::vector<std::uint64_t> expected;
      for (std::size_t i = 0; i < values.size() && expected.size() < analysis::keptLines; ++i) {
        if (values[i] >= threshold) {
          expected.push_back(i + 1);
        }
      }
      const auto found = analysis::firstLinesFrom(summary.firstFlushLines, threshold);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(lineNumbers(*found), expected) << "spread " << spread << ", from " << threshold;
    }
  }
}

// A pass as the tests compare it: every figure of its place.
std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t, std::uint64_t>
placeOf(const analysis::PassPlace& pass) {
  return {pass.ordinal, pass.where.line, pass.startMicroseconds, pass.flush, pass.vblank, pass.run};
}

std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::uint64_t, std::int64_t>>
episodesOf(const analysis::EpisodeList& list) {
  std::vector<std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::uint64_t, std::int64_t>>
      episodes;
  for (const analysis::Episode& episode : list.listed) {
    episodes.emplace_back(episode.first.ordinal, episode.first.where.line,
                          episode.first.startMicroseconds, episode.passes,
                          analysis::lengthMicroseconds(episode));
  }
  episodes.emplace_back(list.leftOut, 0, 0, 0, 0);
  return episodes;
}

// Past the budget, the passes kept are those longer than the least interval above which no more
// than `longPassLimit` came, whatever the intervals (negative, far apart, many alike) and in
// whatever order they came.
TEST(LongPasses, KeepTheLongestWhateverTheirOrder) {
  struct Case {
    const char* name;
    std::int64_t least;
    std::uint64_t spread;
    std::size_t passes;
  };
  for (const Case& log :
       {Case{"a 60 Hz spread", 16467, 400, 100000},
        Case{"far apart", -(std::int64_t{1} << 40), std::uint64_t{1} << 41, 50000},
        Case{"all different", 300000, 1U << 30, 40000}, Case{"few values", -3, 7, 30000}}) {
    std::mt19937_64 random(11);
    std::vector<analysis::PassPlace> passes;
    for (std::size_t i = 0; i < log.passes; ++i) {
      analysis::PassPlace pass;
      pass.ordinal = i;
      pass.flush = log.least + static_cast<std::int64_t>(random() % log.spread);
      pass.vblank = random() % 4 == 0 ? pass.flush + 1 : 0;
      passes.push_back(pass);
    }
    // Worked out from every pass: the least interval with at most the budget's passes above it.
    std::vector<std::int64_t> longer;
    for (const analysis::PassPlace& pass : passes) {
      longer.push_back(analysis::longerInterval(pass));
    }
    std::sort(longer.begin(), longer.end(), std::greater<>());
    std::int64_t lostUpTo = longer.back();
    for (std::size_t above = 0; above < longer.size(); ++above) {
      if (above <= analysis::longPassLimit && (above == 0 || longer[above] != longer[above - 1])) {
        lostUpTo = longer[above];
      }
    }
    std::vector<std::uint64_t> expected;
    for (const analysis::PassPlace& pass : passes) {
      if (analysis::longerInterval(pass) > lostUpTo) {
        expected.push_back(pass.ordinal);
      }
    }
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(std::string(log.name) + (shuffled ? ", shuffled" : ", in order"));
      std::vector<analysis::PassPlace> order = passes;
      if (shuffled) {
        std::shuffle(order.begin(), order.end(), random);
      }
      analysis::LongPasses kept;
      for (const analysis::PassPlace& pass : order) {
        if (analysis::keepsLongPass(kept, analysis::longerInterval(pass))) {
          analysis::keepLongPass(kept, pass);
        }
      }
      ASSERT_TRUE(kept.lostAny);
      EXPECT_EQ(kept.lostUpTo, lostUpTo);
      const std::optional<std::vector<analysis::PassPlace>> from =
          analysis::longPassesFrom(kept, lostUpTo + 1);
      ASSERT_TRUE(from.has_value());
      std::vector<std::uint64_t> ordinals;
      for (const analysis::PassPlace& pass : *from) {
        ordinals.push_back(pass.ordinal);
      }
      EXPECT_EQ(ordinals, expected);
      EXPECT_EQ(kept.keptCount, expected.size());
    }
  }
}

// The passes kept with their places and the episodes they make: the same wherever the log is cut
// and its pieces added up, past the passes' and the episodes' budgets too; and the episodes at a
// threshold are those of every pass at or above it, in groups no more than `episodeGap` apart.
TEST(LongPasses, KeepTheSamePassesAndEpisodesWhereverTheLogIsCut) {
  struct Case {
    const char* name;
    std::size_t passes;
    std::uint64_t spread;     // of the long passes' flush intervals
    std::size_t burstsEvery;  // one stretch of 40 passes in so many has a burst of late ones
  };
  for (const Case& log :
       {Case{"few long passes", 3000, 40, 5}, Case{"past the passes' budget", 60000, 9000, 5},
        Case{"more late passes than the budget", 60000, 9000, 1}}) {
    std::mt19937_64 random(5);
    std::vector<timing::PassFigures> figures;
    for (std::size_t i = 0; i < log.passes; ++i) {
      // Late passes in bursts, now and then one alone; a repeated blank every 13 or so passes.
      const bool late = (i / 40) % log.burstsEvery == 0 ? random() % 3 == 0 : random() % 97 == 0;
      const std::int64_t flush = late ? 25001 + static_cast<std::int64_t>(random() % log.spread)
                                      : 16600 + static_cast<std::int64_t>(random() % 100);
      const std::int64_t vblank = i % 13 == 0 || (i > 20000 && i % 7 == 0) ? 0 : flush;
      figures.push_back({0, flush, vblank});
    }
    const auto summarise = [&](std::size_t from, std::size_t to) {
      analysis::Summary summary;
      for (std::size_t i = from; i < to; ++i) {
        analysis::addPass(summary, figures[i], {0, i + 1},
                          i == 0 ? analysis::RunStart::underWay : analysis::RunStart::no);
      }
      return summary;
    };
    const analysis::Summary whole = summarise(0, figures.size());
    constexpr std::int64_t threshold = 25001;
    const auto lateEpisodes = [](const analysis::Summary& summary) {
      const auto passes = analysis::longPassesFrom(summary.longPasses, threshold);
      if (!passes) {
        return std::optional<analysis::EpisodeList>();
      }
      analysis::Episodes episodes;
      for (const analysis::PassPlace& pass : *passes) {
        if (pass.flush >= threshold) {
          analysis::addToEpisodes(episodes, pass, pass.flush);
        }
      }
      return std::optional(analysis::listEpisodes(episodes));
    };
    // Worked out from every pass.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> expected;  // first ordinal, passes
    for (std::size_t i = 0; i < figures.size(); ++i) {
      if (figures[i].flushInterval < threshold) {
        continue;
      }
      if (!expected.empty() &&
          i + 1 - (expected.back().first + expected.back().second) <= analysis::episodeGap) {
        expected.back().second = i - expected.back().first + 1;
      } else {
        expected.emplace_back(i, 1);
      }
    }
    const std::optional<analysis::EpisodeList> wholeLate = lateEpisodes(whole);
    EXPECT_EQ(whole.longPasses.lostAny, log.passes > analysis::longPassLimit);
    EXPECT_LE(whole.longPasses.keptCount, analysis::longPassLimit);
    EXPECT_EQ(wholeLate.has_value(), log.burstsEvery > 1);
    if (wholeLate) {
      ASSERT_EQ(wholeLate->listed.size(), expected.size());
      for (std::size_t k = 0; k < expected.size(); ++k) {
        const analysis::Episode& episode = wholeLate->listed[k];
        EXPECT_EQ(episode.first.ordinal, expected[k].first) << k;
        EXPECT_EQ(episode.lastOrdinal - episode.first.ordinal + 1, expected[k].second) << k;
      }
    }
    if (log.passes > 20000) {
      EXPECT_GT(analysis::listEpisodes(whole.repeatedEpisodes).leftOut, 0U);
    }
    ASSERT_EQ(whole.worstFlush.longest.size(), analysis::worstPasses);
    for (std::size_t k = 1; k < analysis::worstPasses; ++k) {
      EXPECT_GE(whole.worstFlush.longest[k - 1].flush, whole.worstFlush.longest[k].flush);
    }
    const auto keptInOrder = [](const analysis::Summary& summary) {
      std::vector<decltype(placeOf(analysis::PassPlace{}))> kept;
      for (const analysis::PassPlace& pass : analysis::keptPasses(summary.longPasses)) {
        kept.push_back(placeOf(pass));
      }
      std::sort(kept.begin(), kept.end());
      return kept;
    };
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{7}, log.passes / 3, log.passes / 2 + 3, log.passes - 2}) {
      analysis::Summary pieces = summarise(0, cut);
      analysis::addSummary(pieces, summarise(cut, figures.size()), 0);
      SCOPED_TRACE(std::string(log.name) + ", cut before pass " + std::to_string(cut));
      EXPECT_EQ(keptInOrder(pieces), keptInOrder(whole));
      EXPECT_EQ(pieces.longPasses.lostUpTo, whole.longPasses.lostUpTo);
      std::vector<decltype(placeOf(analysis::PassPlace{}))> worst;
      std::vector<decltype(placeOf(analysis::PassPlace{}))> wholeWorst;
      for (std::size_t k = 0; k < analysis::worstPasses; ++k) {
        worst.push_back(placeOf(pieces.worstFlush.longest[k]));
        wholeWorst.push_back(placeOf(whole.worstFlush.longest[k]));
      }
      EXPECT_EQ(worst, wholeWorst);
      EXPECT_EQ(episodesOf(analysis::listEpisodes(pieces.repeatedEpisodes)),
                episodesOf(analysis::listEpisodes(whole.repeatedEpisodes)));
      const std::optional<analysis::EpisodeList> late = lateEpisodes(pieces);
      ASSERT_EQ(late.has_value(), wholeLate.has_value());
      if (late) {
        EXPECT_EQ(episodesOf(*late), episodesOf(*wholeLate));
      }
    }
  }
}

// A bucket counts its passes at or above a threshold found only later, and names the first:
// exactly while its values fit the timeline's budget, and within a bin of the threshold once
// they are binned.
TEST(Timeline, CountsABucketsPassesAtOrAboveAThresholdFoundLater) {
  const std::vector<std::int64_t> flushes = {16667, 30000, 16667, 26000, 40000, 16667, 30000};
  for (const bool binned : {false, true}) {
    analysis::Summary summary;
    summary.timeline.bucketLimit = 1;
    summary.timeline.tallyLimit = binned ? 1 : analysis::tallyEntryLimit;
    for (std::size_t i = 0; i < flushes.size(); ++i) {
      analysis::addPass(summary, {0, flushes[i], 16667}, {0, i + 1}, analysis::RunStart::no);
    }
    ASSERT_EQ(summary.timeline.buckets.size(), 1U);
    EXPECT_EQ(summary.timeline.binned, binned);
    const analysis::TimelineBucket& bucket = summary.timeline.buckets[0];
    const auto reaching = [&](std::int64_t threshold) {
      const analysis::Reaching found =
          analysis::reaching(bucket.tallies.flush, bucket.flushRecords, binned, threshold);
      return std::tuple(found.count, found.about, found.first.line);
    };
    EXPECT_EQ(reaching(35000), std::tuple(1U, false, 5U)) << binned;
    EXPECT_EQ(reaching(25001), std::tuple(4U, false, 2U)) << binned;
    EXPECT_EQ(reaching(50000), std::tuple(0U, false, 0U)) << binned;
    // 30000 is in the bin from 29952, 128 wide, whose middle is above it.
    EXPECT_EQ(reaching(30000), std::tuple(3U, binned, 2U)) << binned;
    EXPECT_EQ(reaching(30017), std::tuple(1U, binned, 5U)) << binned;
    EXPECT_EQ(bucket.greatestFlush.value, 40000);
    EXPECT_EQ(bucket.greatestFlush.where.line, 5U);
  }
}

}  // namespace

// The tiles of a comparison's noise, read whole or in pieces each into a sink of its own.
namespace {

struct TileReading {
  std::vector<analysis::Tile> tiles;
  std::uint64_t leftOut = 0;
};

bool sameTiles(const analysis::Tile& a, const analysis::Tile& b) {
  const auto sameTally = [](const analysis::Tally& x, const analysis::Tally& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](const analysis::Tallied& p, const analysis::Tallied& q) {
                        return p.value == q.value && p.count == q.count;
                      });
  };
  return a.passes == b.passes && a.microseconds == b.microseconds && sameTally(a.flush, b.flush) &&
         sameTally(a.vblank, b.vblank) && sameTally(a.jitter, b.jitter) && a.changes == b.changes &&
         a.changeSum == b.changeSum && a.repeats == b.repeats && a.backwards == b.backwards;
}

// Reads `text` cut before each line of `cuts`, each piece into a sink of its own that starts
// where the lines before leave their run, as the program's threads do, and adds them up.
TileReading readTiles(const std::string& text, const std::vector<std::uint64_t>& cuts) {
  std::vector<analysis::RunLine> lines;
  analysis::RunReader reader;
  // Each line's view is of `text`, read in one piece.
  const auto keep = [&lines](const analysis::RunLine& line) { lines.push_back(line); };
  analysis::readPiece(reader, text, keep);
  analysis::finishRun(reader, keep);
  analysis::Sink whole;
  whole.tiles.kept = true;
  analysis::Sink sink = whole;
  analysis::Sink* piece = &sink;
  std::vector<analysis::Sink> later;
  later.reserve(cuts.size());
  analysis::LineCounts counts;
  for (const analysis::RunLine& line : lines) {
    if (std::find(cuts.begin(), cuts.end(), line.lineNumber) != cuts.end()) {
      // Where the lines before leave their run, which the pieces' places give.
      later.push_back(
          analysis::pieceSink(whole, whole.runMicroseconds, whole.summary.lastFlush, {}));
      piece = &later.back();
    }
    analysis::takeIntoSink(whole, counts, line, 0, 0, {});
    analysis::takeIntoSink(*piece, counts, line, 0, 0, {});
  }
  for (analysis::Sink& each : later) {
    analysis::addSink(sink, std::move(each));
  }
  const std::vector<analysis::Tile> wholeTiles = analysis::tilesOf(whole.tiles);
  const std::vector<analysis::Tile> added = analysis::tilesOf(sink.tiles);
  EXPECT_EQ(wholeTiles.size(), added.size());
  for (std::size_t i = 0; i < std::min(wholeTiles.size(), added.size()); ++i) {
    EXPECT_TRUE(sameTiles(wholeTiles[i], added[i])) << "tile " << i;
  }
  EXPECT_EQ(whole.tiles.leftOut, sink.tiles.leftOut);
  return {added, sink.tiles.leftOut};
}

TEST(TilesOfARun, AddUpFromPiecesToWhatTheWholeLogGives) {
  // Two runs, the second after a restart, a clock that goes back and a repeated blank.
  std::string text = fixture::pacedRunLog({1, 1000});
  text += fixture::reportLine(100, 16667, 0) + fixture::reportLine(100, -40, 16667);
  text += fixture::pacedRunLog({2, 700});
  const TileReading read = readTiles(text, {2, 119, 120, 121, 500, 1002, 1003, 1004, 1300});
  // 1000 passes at 60 Hz are about 17 s, 9 tiles; 700 are 6 more.
  ASSERT_EQ(read.tiles.size(), 15U);
  std::uint64_t passes = 0;
  std::uint64_t repeats = 0;
  std::uint64_t backwards = 0;
  for (const analysis::Tile& tile : read.tiles) {
    passes += tile.passes;
    repeats += tile.repeats;
    backwards += tile.backwards;
  }
  EXPECT_EQ(passes, 1002U + 700U);  // each run's first line counts from the counter's origin
  EXPECT_EQ(repeats, 1U);
  EXPECT_EQ(backwards, 1U);
}

// The blanks stamped off, evened for the refresh of the whole log and of each stretch: the same
// wherever the log is cut, each piece read into a sink of its own as the program's threads do,
// however short the pieces; around a repeated blank, a pass after the report was held up and an
// appended run; in stretches of a second and in stretches so short that they are lengthened.
TEST(StampedBlanks, AreEvenedAlikeWhereverTheLogIsCut) {
  const fixture::DisplayLog first =
      fixture::displayRunLog({.seed = 7, .passes = 3000, .stampedShare = 0.15});
  const fixture::DisplayLog second =
      fixture::displayRunLog({.seed = 8, .passes = 1500, .stampedShare = 0.15});
  const std::string text = first.text + fixture::reportLine(100, 16667, 0) +
                           "vblank-probe: writing the report blocked for 60 ms; the next line's "
                           "intervals include that wait\n" +
                           fixture::reportLine(100, 76667, 76667) + second.text;
  std::vector<analysis::RunLine> lines;
  analysis::RunReader reader;
  const auto keep = [&lines](const analysis::RunLine& line) { lines.push_back(line); };
  analysis::readPiece(reader, text, keep);
  analysis::finishRun(reader, keep);
  using Counted = std::vector<std::pair<std::int64_t, std::uint64_t>>;
  const auto countedOf = [](const analysis::ValueCounts& counts) {
    Counted counted;
    counts.forEachValue(
        [&](std::int64_t value, std::uint64_t count) { counted.emplace_back(value, count); });
    return counted;
  };
  const auto talliedOf = [](const analysis::Tally& tally) {
    Counted counted;
    for (const analysis::Tallied& entry : tally) {
      counted.emplace_back(entry.value, entry.count);
    }
    return counted;
  };
  using StretchEvened = std::tuple<std::uint64_t, std::int64_t, Counted, Counted>;
  const auto stretchesOf = [&](const analysis::Stretches& stretches) {
    std::vector<StretchEvened> evened;
    for (std::size_t i = 0; i < stretches.list.size(); ++i) {
      const analysis::Stretch stretch = analysis::settledStretch(stretches, i);
      evened.emplace_back(stretch.run, stretch.index,
                          talliedOf(analysis::refreshIntervalsOf(stretch)),
                          talliedOf(stretch.evenedFrom));
    }
    return evened;
  };
  for (const std::int64_t stretchLength : {std::int64_t{1000000}, std::int64_t{20000}}) {
    analysis::Sink whole;
    whole.stretches.kept = true;
    whole.stretches.lengthMicroseconds = stretchLength;
    analysis::LineCounts counts;
    for (const analysis::RunLine& line : lines) {
      analysis::takeIntoSink(whole, counts, line, 0, 0, {});
    }
    // Every stamp is found, and each stretch of a second finds those within it.
    ASSERT_EQ(whole.summary.evened.from.total(), 2 * (first.stampedBlanks + second.stampedBlanks));
    std::uint64_t inStretches = 0;
    for (const analysis::Stretch& stretch : whole.stretches.list) {
      for (const analysis::Tallied& entry : stretch.evenedFrom) {
        inStretches += entry.count;
      }
    }
    EXPECT_GT(inStretches,
              stretchLength == 1000000 ? whole.summary.evened.from.total() * 9 / 10 : 0U);
    analysis::ValueCounts evened;
    const Counted wholeIntervals = countedOf(analysis::refreshIntervalsOf(whole.summary, evened));
    const std::vector<StretchEvened> wholeStretches = stretchesOf(whole.stretches);
    // Pieces of one to twelve lines about a line, at each place about a stamp and where the runs
    // meet.
    std::vector<std::vector<std::uint64_t>> cutSets;
    for (std::uint64_t at = 200; at < 214; ++at) {
      cutSets.push_back({at, at + 1, at + 3, at + 6, at + 12});
    }
    for (std::uint64_t at = 2995; at < 3010; ++at) {
      cutSets.push_back({at, at + 2, at + 4});
    }
    cutSets.push_back({2, 3, 4, 5, 6, 7, 8, 9});
    for (const std::vector<std::uint64_t>& cuts : cutSets) {
      SCOPED_TRACE("stretches of " + std::to_string(stretchLength) + " us, cut before line " +
                   std::to_string(cuts.front()));
      analysis::Sink sink;
      sink.stretches.kept = true;
      sink.stretches.lengthMicroseconds = stretchLength;
      analysis::Sink before = sink;
      analysis::Sink* piece = &sink;
      std::vector<analysis::Sink> later;
      later.reserve(cuts.size());
      for (const analysis::RunLine& line : lines) {
        if (std::find(cuts.begin(), cuts.end(), line.lineNumber) != cuts.end()) {
          later.push_back(
              analysis::pieceSink(before, before.runMicroseconds, before.summary.lastFlush, {}));
          piece = &later.back();
        }
        analysis::takeIntoSink(before, counts, line, 0, 0, {});
        analysis::takeIntoSink(*piece, counts, line, 0, 0, {});
      }
      // Added in the order of the log, and the later pieces first added up among themselves.
      analysis::Sink inOrder = sink;
      for (const analysis::Sink& each : later) {
        analysis::addSink(inOrder, each);
      }
      EXPECT_EQ(countedOf(analysis::refreshIntervalsOf(inOrder.summary, evened)), wholeIntervals);
      EXPECT_EQ(stretchesOf(inOrder.stretches), wholeStretches);
      for (std::size_t i = later.size() - 1; i > 0; --i) {
        analysis::addSink(later[i - 1], std::move(later[i]));
      }
      analysis::addSink(sink, std::move(later.front()));
      EXPECT_EQ(countedOf(analysis::refreshIntervalsOf(sink.summary, evened)), wholeIntervals);
      EXPECT_EQ(stretchesOf(sink.stretches), wholeStretches);
    }
  }
}

TEST(TilesOfARun, ALongRunGetsLongerTilesWithinTheBudget) {
  // Past 2048 tiles of 2 s, or past the values their budget holds, longer tiles: alike whether
  // the cut falls before or after that.
  const std::size_t passes = 2048 * 120 + 6000;
  const TileReading read = readTiles(fixture::pacedRunLog({3, passes}), {2000, 200000, 246000});
  EXPECT_LE(read.tiles.size(), analysis::tileLimit);
  std::size_t entries = 0;
  for (const analysis::Tile& tile : read.tiles) {
    entries += tile.flush.size() + tile.vblank.size() + tile.jitter.size();
  }
  EXPECT_LE(entries, analysis::tileEntryLimit);
  // Made no longer than the budget asks: tiles half as long would hold more than it.
  EXPECT_GT(2 * entries, analysis::tileEntryLimit / 2);
  EXPECT_EQ(read.leftOut, 0U);
  std::uint64_t counted = 0;
  for (const analysis::Tile& tile : read.tiles) {
    counted += tile.passes;
  }
  EXPECT_EQ(counted, passes);
}

}  // namespace
