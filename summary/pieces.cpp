#include "pieces.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "system.h"

namespace pieces {
namespace {

constexpr std::size_t readSize = std::size_t{1} << 16;

}  // namespace

Piece unread(std::uint64_t begin, std::uint64_t end, bool first) {
  Piece piece;
  piece.begin = begin;
  piece.end = end;
  // A line belongs to the piece it starts in: one starts at the first piece's start and after
  // each line end. So a later piece skips to just past the first line end from begin - 1 on.
  piece.next = first ? begin : begin - 1;
  piece.skipping = !first;
  return piece;
}

std::vector<Piece> cut(std::uint64_t start, std::uint64_t size, unsigned threads) {
  const std::uint64_t length = size > start ? size - start : 0;
  const std::uint64_t count =
      std::clamp<std::uint64_t>(length / smallestPiece, 1, std::max(threads, 1u));
  // start + length * k / count, without overflow for any length.
  const auto at = [&](std::uint64_t k) {
    return start + length / count * k + length % count * k / count;
  };
  std::vector<Piece> cutPieces;
  for (std::uint64_t i = 0; i < count; ++i) {
    cutPieces.push_back(unread(at(i), at(i + 1), i == 0));
  }
  return cutPieces;
}

void summarise(int file, std::size_t input, Piece& piece, analysis::Summary& into,
               std::uint64_t lineOffset, bool withinBudget) {
  std::vector<char> buffer(readSize);
  const auto onLine = [&](const analysis::RunLine& line) {
    if (line.parsed.fault != analysis::LineFault::none) {
      if (piece.firstFaults.size() < analysis::shownLines) {
        piece.firstFaults.emplace_back(analysis::LineRef{input, line.lineNumber},
                                       line.parsed.fault);
      }
      ++piece.faults;
      return;
    }
    analysis::addPass(into, line.parsed.figures, {input, line.lineNumber + lineOffset}, line.start);
    ++piece.reportLines;
    piece.runs += line.start == analysis::RunStart::no ? 0 : 1;
  };
  while (!piece.done) {
    if (os::interrupted()) {
      piece.interrupted = true;
      return;
    }
    if (withinBudget && analysis::bytesHeld(into) > pieceBudget) {
      return;
    }
    const long got = os::readAt(file, buffer.data(), buffer.size(), piece.next);
    if (got < 0) {
      piece.readError = errno;
      return;
    }
    if (got == 0) {
      // The end of the file: a line cut short there is the piece's last.
      if (!piece.skipping) {
        analysis::finishRun(piece.reader, onLine);
      }
      piece.done = true;
      return;
    }
    std::string_view read(buffer.data(), static_cast<std::size_t>(got));
    if (piece.skipping) {
      const std::size_t lineEnd = read.find('\n');
      const std::size_t skipped = lineEnd == std::string_view::npos ? read.size() : lineEnd + 1;
      read.remove_prefix(skipped);
      piece.next += skipped;
      piece.skipping = lineEnd == std::string_view::npos;
      // Where that passes the piece's end, no line starts in it.
      piece.done = piece.next >= piece.end;
      if (piece.skipping || piece.done) {
        continue;
      }
    }
    if (piece.next + read.size() >= piece.end) {
      // The first line end at or after end - 1 closes the piece's last line; past the end, the
      // first at all.
      const std::size_t from =
          piece.next < piece.end ? static_cast<std::size_t>(piece.end - 1 - piece.next) : 0;
      const std::size_t lastEnd = read.find('\n', from);
      if (lastEnd != std::string_view::npos) {
        read = read.substr(0, lastEnd + 1);
        piece.done = true;
      }
    }
    analysis::readPiece(piece.reader, read, onLine);
    piece.next += read.size();
  }
}

}  // namespace pieces
