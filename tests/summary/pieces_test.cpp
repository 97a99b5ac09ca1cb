#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/accumulation/line_counts.h"
#include "analysis/accumulation/sink.h"
#include "summary/os/system.h"
#include "summary/pieces.h"
#include "tests/summary/fixture_logs.h"

// A log file read in pieces, as the summary reads a large file, while something else changes it.
namespace {

namespace fs = std::filesystem;

struct LogFile {
  fs::path path;
  std::uint64_t size = 0;
  std::uint64_t reportLines = 0;
};

// A log large enough to be read in three pieces.
LogFile writeLog(const std::string& name) {
  const fs::path path = fs::path(testing::TempDir()) / (name + "-" + std::to_string(getpid()));
  const std::size_t passes = 3 * pieces::smallestPiece / 68;
  std::ofstream(path, std::ios::binary) << fixture::makeLog(fixture::steadyWith(passes, {})).text;
  return {path, fs::file_size(path), passes + 1};
}

struct Reading {
  pieces::Outcome outcome;
  analysis::Sink sink;
  analysis::LineCounts counts;
};

// Cuts the file as it stands, lets `meanwhile` change it, and then reads the pieces.
template <typename Meanwhile>
Reading readWhile(const LogFile& log, Meanwhile&& meanwhile) {
  const os::OpenFile file{os::openFile(log.path.string())};
  EXPECT_GE(file.descriptor, 0);
  std::vector<pieces::Extent> extents = pieces::cut(0, log.size, 3);
  EXPECT_EQ(extents.size(), 3U);
  meanwhile();
  Reading reading;
  reading.sink.stretches.kept = true;
  const analysis::Taking taking;
  const pieces::PlacedOutcome read = pieces::readPlaced(
      file.descriptor, 0, extents, pieces::Placing{reading.sink, reading.counts, taking});
  EXPECT_FALSE(read.unplaced);
  reading.outcome = read.outcome;
  return reading;
}

TEST(PiecesOfAFile, ThatShrinksWhileReadAreAFailure) {
  const LogFile log = writeLog("pieces-shrink");
  // Cut in the first piece, in the last, and by a single byte at the very end.
  for (const std::uint64_t keep : {log.size / 4, log.size - 1000, log.size - 1}) {
    const Reading reading = readWhile(log, [&] { fs::resize_file(log.path, keep); });
    EXPECT_TRUE(reading.outcome.shrank) << keep;
    EXPECT_FALSE(reading.outcome.whole) << keep;
    std::ofstream(log.path, std::ios::binary)
        << fixture::makeLog(fixture::steadyWith(log.reportLines - 1, {})).text;
  }
  fs::remove(log.path);
}

TEST(PiecesOfAFile, ThatGrowsWhileReadIsReadToWhereItStood) {
  const LogFile log = writeLog("pieces-grow");
  const Reading reading = readWhile(log, [&] {
    std::ofstream(log.path, std::ios::binary | std::ios::app)
        << fixture::reportLine(5, 16667, 16667) << fixture::reportLine(5, 16667, 16667);
  });
  EXPECT_FALSE(reading.outcome.shrank);
  EXPECT_TRUE(reading.outcome.whole);
  EXPECT_EQ(reading.counts.reportLines, log.reportLines);
  EXPECT_EQ(reading.counts.faults, 0U);
  fs::remove(log.path);
}

}  // namespace
