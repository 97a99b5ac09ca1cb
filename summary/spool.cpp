/*
 * Passes travel from a run's feed to temporary files as raw bytes, and come back in file order as
 * the page's data. `open` must succeed before a feed with pending bytes is taken, since writes go
 * to the last file. The first error is held in `error_`, stops further writes and is reported only
 * by `pageData`. `thresholdsOf` stands apart from the spool and turns findings into the limits
 * `pageData` is given.
 */
#include "summary/spool.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "analysis/accumulation/spool_record.h"
#include "summary/messages.h"
#include "summary/os/system.h"

namespace spool {

bool Spool::open() {
  files_.emplace_back(os::temporaryFile());
  if (!files_.back()) {
    files_.clear();
    messages::say("cannot make a temporary file for the page's passes: {}", os::lastError());
    return false;
  }
  return true;
}

void Spool::take(analysis::PageFeed& feed) {
  if (error_ == 0 && !feed.pending.empty() &&
      std::fwrite(feed.pending.data(), 1, feed.pending.size(), files_.back().get()) !=
          feed.pending.size()) {
    error_ = errno;
  }
  // Cleared even after a failed write, so that the pending bytes do not pile up while the log is
  // read on.
  feed.pending.clear();
}

void Spool::adopt(Spool&& later, analysis::PageFeed& feed) {
  // Written to this spool's own last file first, so that these passes stay ahead of those in the
  // files appended below.
  take(feed);
  error_ = error_ != 0 ? error_ : later.error_;
  for (auto& file : later.files_) {
    files_.push_back(std::move(file));
  }
  later.files_.clear();
}

std::optional<std::string> Spool::pageData(analysis::PageFeed& feed,
                                           const analysis::PageThresholds& thresholds,
                                           const std::string& name,
                                           const std::vector<std::string>& inputNames) {
  take(feed);
  for (const auto& file : files_) {
    // Buffered bytes may fail to reach the disk only here; `rewind` would flush them too, but
    // gives no result to check.
    if (error_ == 0 && std::fflush(file.get()) != 0) {
      error_ = errno;
    }
  }
  if (error_ != 0) {
    messages::say("writing the page's passes to a temporary file failed: {}",
                  std::strerror(error_));
    return std::nullopt;
  }
  analysis::PageBuild build = analysis::startPage(feed, thresholds);
  std::vector<char> piece(analysis::spoolChunk);
  // Each piece's passes are judged on one thread while the last piece's are made into columns
  // on another: the two halves of the page's data take about as long as each other.
  std::vector<analysis::ColumnPass> forColumns;
  // Room for the most passes a piece holds, once, rather than grown by doubling past it.
  for (std::vector<analysis::ColumnPass>* passes : {&forColumns, &build.columnPasses}) {
    passes->reserve(piece.size() / analysis::shortestRecord);
  }
  for (const auto& file : files_) {
    std::rewind(file.get());
    analysis::startSpoolFile(build);
    for (;;) {
      const std::size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
      os::runInParallel(2, [&](std::size_t half) {
        if (half == 0) {
          analysis::takeSpool(build, std::string_view(piece.data(), got));
        } else {
          analysis::addColumnPasses(build.columns, forColumns);
        }
      });
      forColumns.clear();
      // For pieces A, B, C: A is judged alone, B while A becomes columns, C while B does, and C is
      // left for the call after the loops. The swap hands the emptied vector back with its room.
      std::swap(forColumns, build.columnPasses);
      // A short read is the end or an error, which `ferror` tells apart below.
      if (got < piece.size()) {
        break;
      }
    }
    if (std::ferror(file.get()) != 0) {
      messages::say("reading the page's passes back from a temporary file failed: {}",
                    std::strerror(errno));
      return std::nullopt;
    }
  }
  analysis::addColumnPasses(build.columns, forColumns);
  return analysis::finishPage(build, name, inputNames);
}

analysis::PageThresholds thresholdsOf(const analysis::Findings& findings) {
  const analysis::Pacing& pacing = findings.pacing;
  analysis::PageThresholds thresholds{
      pacing.lateJudged, pacing.skippedJudged, std::nullopt, std::nullopt, {}};
  if (!pacing.lateJudged.byStretch) {
    return thresholds;
  }
  thresholds.lateLines = pacing.late.everyLine;
  thresholds.skippedLines = analysis::isJudged(pacing.skippedJudged)
                                ? pacing.skipped.everyLine
                                : std::optional(std::vector<analysis::LineRef>{});
  const std::vector<analysis::StretchFigures>& stretches = findings.stretches;
  for (const auto& [first, last] : analysis::varyingRanges(stretches)) {
    // Of five stretches, a range 1 to 2 ends at the first line of stretch 3; a range 3 to 4 has no
    // end.
    thresholds.varying.emplace_back(
        stretches[first].firstLine,
        last + 1 < stretches.size() ? std::optional(stretches[last + 1].firstLine) : std::nullopt);
  }
  return thresholds;
}

}  // namespace spool
