#include "summary/pieces.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "summary/os/system.h"
#include "summary/outputs.h"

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

// Reads on in `extent` of a regular file open as `file`, from where it stands, handing each line
// to `onLine` through `reader`, to its end or until `full()` says so before a read.
template <typename OnLine, typename Full>
void readExtent(int file, Extent& extent, analysis::RunReader& reader, OnLine&& onLine,
                Full&& full) {
  std::vector<char> buffer(readSize);
  while (!extent.done) {
    if (os::interrupted()) {
      extent.interrupted = true;
      return;
    }
    if (full()) {
      return;
    }
    const long got = os::readAt(file, buffer.data(), buffer.size(), extent.next);
    if (got < 0) {
      extent.readError = errno;
      return;
    }
    if (got == 0) {
      if (extent.next < extent.end) {
        extent.shrank = true;
        return;
      }
      // The end of the file: a line cut short there is the piece's last.
      if (!extent.skipping) {
        analysis::finishRun(reader, onLine);
      }
      extent.done = true;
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
    analysis::readPiece(reader, read, onLine);
    extent.next += read.size();
  }
}

// Reads on in `extent` of input `input`, taking its lines into `into` with their line numbers
// moved on by `lineOffset`, and into the piece's counts; where `timed`, into its run time too.
// Within the budget, it stops once `into` holds more than `pieceBudget`, to go on later where it
// stopped.
void summarise(int file, std::size_t input, Extent& extent, analysis::Piece& piece,
               analysis::Summary& into, std::uint64_t lineOffset, bool withinBudget, bool timed) {
  readExtent(
      file, extent, piece.reader,
      [&](const analysis::RunLine& line) {
        analysis::takeLine(into, piece.counts, line, input, lineOffset);
        if (timed && line.parsed.fault == analysis::LineFault::none) {
          csv::addToRunTime(extent.runTime, line.parsed.figures, line.start);
        }
      },
      [&] { return withinBudget && analysis::bytesHeld(into) > pieceBudget; });
  piece.whole = extent.done;
}

// Writes the CSV rows of the extent's lines, read again from its start with `reader`, from
// `position` on; the extent as that reading left it.
Extent writeRows(int file, const Extent& extent, bool first, analysis::RunReader reader,
                 csv::Position& position, csv::Rows& rows) {
  Extent again = unread(extent.begin, extent.end, first);
  readExtent(
      file, again, reader,
      [&](const analysis::RunLine& line) {
        if (line.parsed.fault == analysis::LineFault::none) {
          csv::addRow(rows, position, line.parsed.figures, line.start);
        }
      },
      [] { return false; });
  csv::writeOut(rows);
  return again;
}

// The reader that the lines before piece `index` leave, once the pieces are added up: read with
// it, the piece's lines stand in their runs as in a reading of the whole input line by line.
analysis::RunReader readerBefore(const std::vector<analysis::Piece>& cutPieces, std::size_t index) {
  analysis::RunReader reader;
  if (index > 0) {
    reader.started = cutPieces[index - 1].reader.started;
    reader.underWay = cutPieces[index - 1].reader.underWay;
    reader.reached = cutPieces[index - 1].reader.reached;
  }
  return reader;
}

// Writes the CSV rows of an input read in pieces: each piece's rows apart, on a thread of its own,
// the first's into the CSV and the others' into files beside it, which the CSV then takes in. Where
// a piece's place in its run cannot be told from the pieces before it, or no file can be made
// beside the CSV, the pieces are written one after another straight into it.
Outcome writeCsv(int file, const std::vector<Extent>& extents,
                 const std::vector<analysis::Piece>& cutPieces, const CsvRows& csvRows) {
  csv::writeOut(csvRows.rows);
  std::vector<csv::Position> starts{csvRows.position};
  for (std::size_t i = 0; i + 1 < cutPieces.size(); ++i) {
    csv::Position next = starts.back();
    next.passes += cutPieces[i].counts.reportLines;
    next.runs += cutPieces[i].counts.runs;
    if (!csv::runTimeAfter(extents[i].runTime, starts.back().runMicroseconds,
                           next.runMicroseconds)) {
      break;
    }
    starts.push_back(next);
  }
  // The first piece's rows go straight into the CSV, the others' beside it.
  std::vector<outputs::File> parts(cutPieces.size() - 1);
  bool apart = starts.size() == cutPieces.size();
  for (outputs::File& part : parts) {
    apart = apart && part.openBeside(*csvRows.rows.file);
  }
  std::vector<Extent> read(cutPieces.size());
  if (!apart) {
    for (std::size_t i = 0; i < cutPieces.size(); ++i) {
      read[i] = writeRows(file, extents[i], i == 0, readerBefore(cutPieces, i), csvRows.position,
                          csvRows.rows);
      if (!read[i].done) {
        return {false, read[i].readError, read[i].shrank};
      }
    }
    return {true, 0, false};
  }
  csv::Position end;
  os::runInParallel(cutPieces.size(), [&](std::size_t i) {
    // The thread's own, not an element of a vector beside the other threads': a cache line
    // written by several processors at every row would be passed from one to another.
    csv::Position position = starts[i];
    csv::Rows rows{i == 0 ? csvRows.rows.file : &parts[i - 1], {}};
    const Extent extent =
        writeRows(file, extents[i], i == 0, readerBefore(cutPieces, i), position, rows);
    read[i] = extent;
    if (i + 1 == cutPieces.size()) {
      end = position;
    }
  });
  for (const Extent& extent : read) {
    if (!extent.done) {
      return {false, extent.readError, extent.shrank};
    }
  }
  if (!csvRows.rows.file->appendAll(parts)) {
    return {false, 0, false};
  }
  csvRows.position = end;
  return {true, 0, false};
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
             analysis::LineCounts& counts, const std::optional<CsvRows>& csvRows) {
  const bool timed = csvRows.has_value();
  std::vector<analysis::Piece> cutPieces(extents.size());
  for (std::size_t i = 0; i < cutPieces.size(); ++i) {
    cutPieces[i].reader = i == 0 ? analysis::RunReader{} : analysis::pieceReader();
    cutPieces[i].summary.timeline.bucketLimit = analysis::timelineLimit / cutPieces.size();
    cutPieces[i].summary.timeline.drawn = summary.timeline.drawn;
    cutPieces[i].summary.timeline.tallyLimit = analysis::tallyEntryLimit / cutPieces.size();
    for (analysis::ValueCounts* counts :
         {&cutPieces[i].summary.adjustment, &cutPieces[i].summary.flushInterval,
          &cutPieces[i].summary.vblankInterval, &cutPieces[i].summary.jitter}) {
      counts->countDenseBelow(pieceDenseValues);
    }
  }
  os::runInParallel(cutPieces.size(), [&](std::size_t i) {
    summarise(file, input, extents[i], cutPieces[i], cutPieces[i].summary, 0, true, timed);
  });
  Outcome outcome;
  const auto readOn = [&](std::size_t i, bool fromStart, analysis::Piece& piece,
                          analysis::Summary& into, std::uint64_t lineOffset) {
    Extent& extent = extents[i];
    if (fromStart) {
      extent = unread(extent.begin, extent.end, i == 0);
    }
    if (!extent.interrupted && extent.readError == 0 && !extent.shrank) {
      summarise(file, input, extent, piece, into, lineOffset, false, timed);
    }
    outcome.readError = extent.readError;
    return piece.whole && !os::interrupted();
  };
  outcome.whole = analysis::addPieces(cutPieces, summary, counts, readOn);
  if (outcome.whole && csvRows) {
    outcome = writeCsv(file, extents, cutPieces, *csvRows);
  }
  // A piece read before the file was cut short does not see it; the file's size at the end does.
  outcome.shrank = outcome.shrank ||
                   std::any_of(extents.begin(), extents.end(),
                               [](const Extent& extent) { return extent.shrank; }) ||
                   os::identifyOpenFile(file).size < extents.back().end;
  outcome.whole = outcome.whole && !outcome.shrank;
  return outcome;
}

}  // namespace pieces
