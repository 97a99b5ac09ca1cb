#include "summary/pieces.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "summary/system.h"

namespace pieces {
namespace {

constexpr std::size_t readSize = std::size_t{1} << 16;

// The extent [begin, end), not yet read; the first piece of a file starts at a line's start.
Extent unread(std::uint64_t begin, std::uint64_t end, bool first) {
  Extent extent;
  extent.begin = begin;
  extent.end = end;
  // A line belongs to the piece it starts in: one starts at the first piece's start and after
  // each line end. So a later piece skips to just past the first line end from begin - 1 on.
  extent.next = first ? begin : begin - 1;
  extent.skipping = !first;
  return extent;
}

// Reads on in `extent` of input `input`, open as `file`, taking its lines into `into` with their
// line numbers moved on by `lineOffset`, and into the piece's counts. Within the budget, it stops
// once `into` holds more than `pieceBudget`, to go on later where it stopped.
void summarise(int file, std::size_t input, Extent& extent, analysis::Piece& piece,
               analysis::Summary& into, std::uint64_t lineOffset, bool withinBudget) {
  std::vector<char> buffer(readSize);
  const auto onLine = [&](const analysis::RunLine& line) {
    analysis::takeLine(into, piece.counts, line, input, lineOffset);
  };
  while (!extent.done) {
    if (os::interrupted()) {
      extent.interrupted = true;
      return;
    }
    if (withinBudget && analysis::bytesHeld(into) > pieceBudget) {
      return;
    }
    const long got = os::readAt(file, buffer.data(), buffer.size(), extent.next);
    if (got < 0) {
      extent.readError = errno;
      return;
    }
    if (got == 0) {
      // The end of the file: a line cut short there is the piece's last.
      if (!extent.skipping) {
        analysis::finishRun(piece.reader, onLine);
      }
      extent.done = true;
      piece.whole = true;
      return;
    }
    std::string_view read(buffer.data(), static_cast<std::size_t>(got));
    if (extent.skipping) {
      const std::size_t lineEnd = read.find('\n');
      const std::size_t skipped = lineEnd == std::string_view::npos ? read.size() : lineEnd + 1;
      read.remove_prefix(skipped);
      extent.next += skipped;
      extent.skipping = lineEnd == std::string_view::npos;
      // Where that passes the piece's end, no line starts in it.
      extent.done = extent.next >= extent.end;
      piece.whole = extent.done;
      if (extent.skipping || extent.done) {
        continue;
      }
    }
    if (extent.next + read.size() >= extent.end) {
      // The first line end at or after end - 1 closes the piece's last line; past the end, the
      // first at all.
      const std::size_t from =
          extent.next < extent.end ? static_cast<std::size_t>(extent.end - 1 - extent.next) : 0;
      const std::size_t lastEnd = read.find('\n', from);
      if (lastEnd != std::string_view::npos) {
        read = read.substr(0, lastEnd + 1);
        extent.done = true;
      }
    }
    analysis::readPiece(piece.reader, read, onLine);
    extent.next += read.size();
    piece.whole = extent.done;
  }
}

}  // namespace

std::vector<Extent> cut(std::uint64_t start, std::uint64_t size, unsigned threads) {
  const std::uint64_t length = size > start ? size - start : 0;
  const std::uint64_t count =
      std::clamp<std::uint64_t>(length / smallestPiece, 1, std::max(threads, 1u));
  // start + length * k / count, without overflow for any length.
  const auto at = [&](std::uint64_t k) {
    return start + length / count * k + length % count * k / count;
  };
  std::vector<Extent> extents;
  for (std::uint64_t i = 0; i < count; ++i) {
    extents.push_back(unread(at(i), at(i + 1), i == 0));
  }
  return extents;
}

Outcome read(int file, std::size_t input, std::vector<Extent> extents, analysis::Summary& summary,
             analysis::LineCounts& counts) {
  std::vector<analysis::Piece> cutPieces(extents.size());
  for (std::size_t i = 0; i < cutPieces.size(); ++i) {
    cutPieces[i].reader = i == 0 ? analysis::RunReader{} : analysis::pieceReader();
    cutPieces[i].summary.timeline.bucketLimit = analysis::timelineLimit / cutPieces.size();
    cutPieces[i].summary.timeline.drawn = summary.timeline.drawn;
  }
  os::runInParallel(cutPieces.size(), [&](std::size_t i) {
    summarise(file, input, extents[i], cutPieces[i], cutPieces[i].summary, 0, true);
  });
  Outcome outcome;
  outcome.whole =
      analysis::addPieces(cutPieces, summary, counts,
                          [&](std::size_t i, bool fromStart, analysis::Piece& piece,
                              analysis::Summary& into, std::uint64_t lineOffset) {
                            Extent& extent = extents[i];
                            if (fromStart) {
                              extent = unread(extent.begin, extent.end, i == 0);
                            }
                            if (!extent.interrupted && extent.readError == 0) {
                              summarise(file, input, extent, piece, into, lineOffset, false);
                            }
                            outcome.readError = extent.readError;
                            return piece.whole && !os::interrupted();
                          });
  return outcome;
}

}  // namespace pieces
