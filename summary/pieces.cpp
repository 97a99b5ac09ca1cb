#include "summary/pieces.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <utility>

#include "analysis/rendering/render.h"
#include "summary/os/system.h"
#include "summary/outputs.h"

namespace pieces {
namespace {

constexpr std::size_t readSize = std::size_t{1} << 16;

// Where the `k`th of `count` stretches of the `length` bytes from `begin` starts, at a code
// unit's start: begin + length * k / count, without overflow for any length.
std::uint64_t cutAt(std::uint64_t begin, std::uint64_t length, std::uint64_t count, std::uint64_t k,
                    analysis::Encoding encoding) {
  const std::uint64_t unit = analysis::unitOf(encoding);
  return begin + (length / count * k + length % count * k / count) / unit * unit;
}

// The extent [begin, end), not yet read; the first piece of a file starts at a line's start.
Extent unread(std::uint64_t begin, std::uint64_t end, bool first, analysis::Encoding encoding) {
  Extent extent;
  extent.begin = begin;
  extent.end = end;
  extent.encoding = encoding;
  // A line belongs to the piece it starts in: one starts at the first piece's start and after
  // each line end. So a later piece skips to just past the first line end from the code unit
  // before its start on.
  extent.next = first ? begin : begin - analysis::unitOf(encoding);
  extent.skipping = !first;
  return extent;
}

// Reads on in `extent` of a regular file open as `file`, from where it stands, into `buffer`,
// handing its text to `readText` in pieces that end at line ends, and calling `finishText()` at
// the file's end, to the extent's end or until `full()` says so before a read.
template <typename ReadText, typename FinishText, typename Full>
void readExtentText(int file, Extent& extent, std::vector<char>& buffer, ReadText&& readText,
                    FinishText&& finishText, Full&& full) {
  const std::uint64_t unit = analysis::unitOf(extent.encoding);
  // Reads start at code units' starts and end at line ends, so a UTF-16 piece is decoded on its
  // own, from a decoder of its encoding.
  analysis::Decoder decoder;
  decoder.encoding = extent.encoding;
  const auto asText = [&](std::string_view bytes) {
    return unit == 1 ? bytes : analysis::decode(decoder, bytes);
  };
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
        if (unit != 1) {
          readText(analysis::finishDecoding(decoder));
        }
        finishText();
      }
      extent.done = true;
      return;
    }
    std::string_view read(buffer.data(), static_cast<std::size_t>(got));
    if (extent.skipping) {
      const std::size_t lineEnd = analysis::lineEndIn(read, 0, extent.encoding);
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
      // The first line end at or after the piece's last code unit closes the piece's last line;
      // past the end, the first at all.
      const std::size_t from =
          extent.next < extent.end ? static_cast<std::size_t>(extent.end - unit - extent.next) : 0;
      const std::size_t lastEnd = analysis::lineEndIn(read, from, extent.encoding);
      if (lastEnd != std::string_view::npos) {
        read = read.substr(0, lastEnd + 1);
        extent.done = true;
      }
    }
    readText(asText(read));
    extent.next += read.size();
  }
}

// Reads on in `extent` as readExtentText does, handing each line to `onLine` through `reader`.
template <typename OnLine, typename Full>
void readExtent(int file, Extent& extent, std::vector<char>& buffer, analysis::RunReader& reader,
                OnLine&& onLine, Full&& full) {
  readExtentText(
      file, extent, buffer,
      [&](std::string_view text) { analysis::readPiece(reader, text, onLine); },
      [&] { analysis::finishRun(reader, onLine); }, full);
}

// Reads on in `extent` for the places of its lines alone, into `buffer`: how the run's time moves
// on over it, and how many report lines and runs it holds.
void locate(int file, Extent& extent, std::vector<char>& buffer, analysis::Piece& piece) {
  readExtentText(
      file, extent, buffer,
      [&](std::string_view text) {
        analysis::locateLines(piece.reader, text, extent.runTime, piece.counts.reportLines,
                              piece.counts.runs);
      },
      // A line cut short at the end is no report line, and places nothing.
      [&] { analysis::finishRun(piece.reader, [](const analysis::RunLine&) {}); },
      [] { return false; });
  piece.whole = extent.done;
}

// `extent`, not yet read, cut into at most `count` parts at code units' starts, none shorter than
// `smallestLocatedPart` unless the whole is; `first` where it starts the file's first piece.
std::vector<Extent> locatedParts(const Extent& extent, std::size_t count, bool first) {
  const std::uint64_t length = extent.end - extent.begin;
  const std::uint64_t parts =
      std::clamp<std::uint64_t>(length / smallestLocatedPart, 1, std::max<std::size_t>(count, 1));
  const auto at = [&](std::uint64_t k) {
    return k == parts ? extent.end : cutAt(extent.begin, length, parts, k, extent.encoding);
  };
  std::vector<Extent> cut;
  for (std::uint64_t k = 0; k < parts; ++k) {
    cut.push_back(unread(at(k), at(k + 1), first && k == 0, extent.encoding));
  }
  return cut;
}

// The reader that the lines before piece `index` leave, once the pieces are added up: read with
// it, the piece's lines stand in their runs as in a reading of the whole input line by line.
analysis::RunReader readerBefore(const std::vector<analysis::Piece>& cutPieces, std::size_t index) {
  analysis::RunReader reader;
  if (index > 0) {
    const analysis::RunReader& before = cutPieces[index - 1].reader;
    reader.started = before.started;
    reader.underWay = before.underWay;
    reader.reached = before.reached;
    reader.heldUp = before.heldUp;
  }
  return reader;
}

// Makes `summary`, a piece's, hold its share, one of `shares`, of what the whole's may.
void holdAShare(analysis::Summary& summary, std::size_t shares) {
  summary.timeline.bucketLimit = analysis::timelineLimit / shares;
  summary.timeline.tallyLimit = analysis::tallyEntryLimit / shares;
  for (analysis::ValueCounts* counts :
       {&summary.adjustment, &summary.flushInterval, &summary.vblankInterval, &summary.jitter}) {
    counts->countDenseBelow(pieceDenseValues);
  }
}

// Fresh pieces for the parts `extents`, to be located: their readers alone are read into.
std::vector<analysis::Piece> locatingPieces(const std::vector<Extent>& extents) {
  std::vector<analysis::Piece> cutPieces(extents.size());
  for (std::size_t i = 0; i < cutPieces.size(); ++i) {
    cutPieces[i].reader = i == 0 ? analysis::RunReader{} : analysis::pieceReader();
  }
  return cutPieces;
}

// The outcome of extents read, by the first that did not end whole.
Outcome outcomeOf(int file, const std::vector<Extent>& extents, bool whole) {
  Outcome outcome;
  outcome.whole = whole;
  for (const Extent& extent : extents) {
    outcome.readError = outcome.readError != 0 ? outcome.readError : extent.readError;
    outcome.shrank = outcome.shrank || extent.shrank;
  }
  // A piece read before the file was cut short does not see it; the file's size at the end does.
  outcome.shrank = outcome.shrank || os::identifyOpenFile(file).size < extents.back().end;
  outcome.whole = outcome.whole && !outcome.shrank && outcome.readError == 0 &&
                  std::none_of(extents.begin(), extents.end(),
                               [](const Extent& extent) { return extent.interrupted; });
  return outcome;
}

// A piece read a second time, from where the lines before leave its run, into a sink of its own.
// Each on a cache line of its own, as `analysis::Piece` is.
struct alignas(64) Placed {
  Extent extent;
  analysis::RunReader start;  // as the lines before leave it
  analysis::RunReader reader;
  std::uint64_t lineOffset = 0;
  analysis::Sink sink;
  analysis::LineCounts counts;
  spool::Spool spool;
  csv::Position csv;
  // The CSV's rows of each located part of the piece: the line each part ends with, counted
  // from the piece's start, and the bytes its rows take.
  std::vector<std::uint64_t> partLastLines;
  std::vector<std::uint64_t> csvPartBytes;
  std::size_t csvPart = 0;  // where the rows counted have come to
  // Where counting the rows' bytes came to past the piece's share, read on for them alone.
  Extent csvRest;
  bool whole = false;
};

// Whether a piece's own sink holds more than its share, one of `shares`, of what the run's may:
// its summary more than `pieceBudget`, or its stretches more than their share of
// `mostThreads` times their budget (the pieces' may add up to fewer once their run's
// stretches are made alike in length): no less than the budget itself, at which they bin.
// Past it, the rest of the piece is read into the run's sink, which keeps to the budget as one
// reading would. Each piece's share is its own, so that where it stops, and what the outputs
// show there, depends on the log alone and not on how the threads happened to run.
bool pastShare(const analysis::Sink& sink, std::size_t shares) {
  return analysis::bytesHeld(sink.summary) > pieceBudget ||
         sink.stretches.entries > mostThreads * analysis::stretchEntryLimit / shares;
}

// Counts the bytes of the CSV row of `line`, a report line of `placed`, in its part's.
void countCsvRow(Placed& placed, const analysis::RunLine& line) {
  while (placed.csvPart + 1 < placed.partLastLines.size() &&
         line.lineNumber > placed.partLastLines[placed.csvPart]) {
    ++placed.csvPart;
  }
  placed.csvPartBytes[placed.csvPart] +=
      csv::rowLength(placed.csv, line.parsed.figures, line.start);
}

// Reads on in a placed piece from where it stands, into `sink` (its own, or the run's), as
// `taking` asks, counting its CSV rows' bytes where `csvCounted`; read apart, one of `shares`
// pieces, it stops once its own sink holds more than its share, and it stops once `sink` has
// reached the stop. The page's passes go to `spool` in blocks of `spoolBlock` bytes.
void takePlaced(int file, std::size_t input, Placed& placed, analysis::Sink& sink,
                const analysis::Taking& taking, spool::Spool* spool, bool csvCounted,
                std::size_t shares, std::size_t spoolBlock, analysis::LineCounts& counts) {
  std::vector<char> buffer(readSize);
  readExtent(
      file, placed.extent, buffer, placed.reader,
      [&](const analysis::RunLine& line) {
        if (!analysis::takeIntoSink(sink, counts, line, input, placed.lineOffset, taking)) {
          return;
        }
        if (spool != nullptr && sink.page.pending.size() >= spoolBlock) {
          spool->take(sink.page);
        }
        if (csvCounted) {
          countCsvRow(placed, line);
        }
      },
      [&] { return sink.stopped || (shares > 0 && pastShare(sink, shares)); });
  placed.whole = placed.extent.done;
}

// Reads on past where a placed piece stopped at its share, for its CSV rows' bytes alone, from
// where it stands but leaving it there: the rest is read into the run's sink later, while the
// rows are written, which needs every part's bytes first.
void countRestOfCsv(int file, Placed& placed) {
  placed.csvRest = placed.extent;
  analysis::RunReader reader = placed.reader;
  std::vector<char> buffer(readSize);
  readExtent(
      file, placed.csvRest, buffer, reader,
      [&](const analysis::RunLine& line) {
        if (line.parsed.fault == analysis::LineFault::none) {
          countCsvRow(placed, line);
        }
      },
      [] { return false; });
}

// A part of the CSV's rows: those of the lines of `extent`, read from `start` on, the first at
// `position`, taking `bytes`.
struct CsvPart {
  Extent extent;
  analysis::RunReader start;
  csv::Position position;
  std::uint64_t bytes = 0;
};

// Writes the CSV's rows in `csvParts`, each at its place, on threads of their own, and meanwhile
// calls `meanwhile` on one more; how reading the lines again for the rows ended, not whole where
// a write failed.
Outcome writeCsvParts(int file, std::vector<CsvPart>& csvParts, const Placing& placing,
                      const std::function<void()>& meanwhile) {
  csv::writeOut(*placing.csv);
  std::vector<std::uint64_t> lengths;
  std::vector<Extent> again;
  for (const CsvPart& part : csvParts) {
    lengths.push_back(part.bytes);
    again.push_back(part.extent);
  }
  const bool written = placing.csv->file->writeParts(
      lengths,
      [&](std::size_t i, const outputs::File::PutBytes& put) {
        analysis::RunReader reader = csvParts[i].start;
        csv::Position position = csvParts[i].position;
        // A block, put out before a row more could outgrow it: each thread holds one.
        std::string rows;
        rows.reserve(csv::block);
        bool putAll = true;
        std::vector<char> buffer(readSize);
        readExtent(
            file, again[i], buffer, reader,
            [&](const analysis::RunLine& line) {
              if (line.parsed.fault == analysis::LineFault::none) {
                csv::appendRow(rows, position, line.parsed.figures, line.start);
                if (rows.size() > csv::block - analysis::longestCsvRow) {
                  putAll = putAll && put(rows);
                  rows.clear();
                }
              }
            },
            [&] { return !putAll; });
        if (!putAll) {
          return outputs::File::PartEnd::failed;
        }
        if (!again[i].done) {
          return outputs::File::PartEnd::stopped;
        }
        return put(rows) ? outputs::File::PartEnd::whole : outputs::File::PartEnd::failed;
      },
      meanwhile);
  return outcomeOf(file, again, written);
}

}  // namespace

std::vector<Extent> cut(std::uint64_t start, std::uint64_t size, unsigned threads,
                        analysis::Encoding encoding) {
  const std::uint64_t length = size > start ? size - start : 0;
  const std::uint64_t count =
      std::clamp<std::uint64_t>(length / smallestPiece, 1, std::max(threads, 1u));
  const auto at = [&](std::uint64_t k) {
    return k == count ? size : cutAt(start, length, count, k, encoding);
  };
  std::vector<Extent> extents;
  for (std::uint64_t i = 0; i < count; ++i) {
    extents.push_back(unread(at(i), at(i + 1), i == 0, encoding));
  }
  return extents;
}

PlacedOutcome readPlaced(int file, std::size_t input, std::vector<Extent> extents,
                         const Placing& placing) {
  // First where each piece starts in its run: the lines before it are read for their places
  // alone, each piece but the last in parts where there are threads to spare. The last piece's
  // own lines place no piece after them; where the CSV is written, it is located too, since each
  // part's rows are then written on a thread of their own, from the part's place.
  const bool csvCounted = placing.csv != nullptr;
  std::vector<Extent> parts;
  std::vector<std::size_t> firstPart;  // of each piece, in `parts`, and past the last
  const std::size_t locatedPieces =
      csvCounted ? extents.size() : std::max<std::size_t>(extents.size(), 2) - 1;
  const std::size_t partsEach =
      std::max<std::size_t>(std::min(os::processors(), mostLocatingThreads) / locatedPieces, 1);
  for (std::size_t i = 0; i < extents.size(); ++i) {
    firstPart.push_back(parts.size());
    if (i + 1 == extents.size() && !csvCounted) {
      break;
    }
    for (const Extent& part : locatedParts(extents[i], partsEach, i == 0)) {
      parts.push_back(part);
    }
  }
  firstPart.push_back(parts.size());
  std::vector<analysis::Piece> cutPieces = locatingPieces(parts);
  // The threads' buffers are this one's: a buffer a thread took would stay with the memory the
  // threads that read the sinks after them keep, where the C library keeps an arena a thread.
  std::vector<std::vector<char>> buffers(parts.size(), std::vector<char>(readSize));
  os::runInParallel(cutPieces.size(),
                    [&](std::size_t i) { locate(file, parts[i], buffers[i], cutPieces[i]); });
  analysis::Summary none;
  analysis::LineCounts noCounts;
  const auto readOn = [&](std::size_t i, bool fromStart, analysis::Piece& piece, analysis::Summary&,
                          std::uint64_t) {
    Extent& extent = parts[i];
    if (fromStart) {
      extent = unread(extent.begin, extent.end, i == 0, extent.encoding);
    }
    if (!extent.interrupted && extent.readError == 0 && !extent.shrank) {
      locate(file, extent, buffers.front(), piece);
    }
    return piece.whole && !os::interrupted();
  };
  const bool locatedAll = analysis::addPieces(cutPieces, none, noCounts, readOn);
  buffers = {};
  // A file that shrinks or fails to be read in the last piece does so when it is read.
  Outcome outcome;
  outcome.whole = locatedAll;
  if (!parts.empty()) {
    outcome = outcomeOf(file, parts, locatedAll);
  }
  if (!outcome.whole) {
    return {outcome, false};
  }
  // Then each piece again, from its place, into a sink of its own.
  const analysis::Taking& taking = placing.taking;
  const analysis::Taking apart{taking.fromSeconds, taking.toSeconds, std::nullopt};
  std::vector<Placed> placed(extents.size());
  std::int64_t runMicroseconds = placing.sink.runMicroseconds;
  std::optional<std::int64_t> lastFlush = placing.sink.stretches.lastFlush;
  csv::Position position = placing.csvPosition != nullptr ? *placing.csvPosition : csv::Position{};
  std::uint64_t lineOffset = 0;
  // Where each part's CSV rows start, as far as that can be told.
  std::vector<csv::Position> partPositions;
  // Notes where part `k` starts and moves the run on over it; false where its time is past 64
  // bits, so that where the parts after it start cannot be told.
  const auto passPart = [&](std::size_t k) {
    partPositions.push_back(position);
    const analysis::RunTime& time = parts[k].runTime;
    if (!analysis::runTimeAfter(time, runMicroseconds, runMicroseconds)) {
      return false;
    }
    lastFlush = time.reportLines ? time.lastFlush : lastFlush;
    position.passes += cutPieces[k].counts.reportLines;
    position.runs += cutPieces[k].counts.runs;
    position.runMicroseconds = runMicroseconds;
    lineOffset += cutPieces[k].reader.splitter.lineNumber;
    return true;
  };
  for (std::size_t i = 0; i < placed.size(); ++i) {
    Placed& piece = placed[i];
    // The parts of the piece before move the run on to where this one starts.
    for (std::size_t k = i > 0 ? firstPart[i - 1] : 0; k < firstPart[i]; ++k) {
      if (!passPart(k)) {
        return {outcome, true};
      }
    }
    piece.extent = unread(extents[i].begin, extents[i].end, i == 0, extents[i].encoding);
    piece.start = readerBefore(cutPieces, firstPart[i]);
    piece.reader = piece.start;
    piece.lineOffset = lineOffset;
    piece.sink = analysis::pieceSink(placing.sink, runMicroseconds, lastFlush, taking);
    holdAShare(piece.sink.summary, placed.size());
    piece.csv = position;
    std::uint64_t lastLine = 0;
    for (std::size_t k = firstPart[i]; k < firstPart[i + 1]; ++k) {
      lastLine += cutPieces[k].reader.splitter.lineNumber;
      piece.partLastLines.push_back(lastLine);
    }
    piece.csvPartBytes.assign(std::max<std::size_t>(piece.partLastLines.size(), 1), 0);
    if (placing.spool != nullptr && !piece.spool.open()) {
      return {outcome, true};
    }
  }
  os::runInParallel(placed.size(), [&](std::size_t i) {
    Placed& piece = placed[i];
    takePlaced(file, input, piece, piece.sink, apart,
               placing.spool != nullptr ? &piece.spool : nullptr, csvCounted, placed.size(),
               analysis::spoolChunk / placed.size(), piece.counts);
    if (csvCounted && !piece.whole) {
      countRestOfCsv(file, piece);
    }
  });
  // The pieces' sinks added up in order; the piece where the data taken reaches the stop is read
  // again into the run's sink, to the stop.
  analysis::Sink& sink = placing.sink;
  const auto addUp = [&] {
    for (Placed& piece : placed) {
      if (!piece.whole && (piece.extent.interrupted || piece.extent.readError != 0 ||
                           piece.extent.shrank || os::interrupted())) {
        return outcomeOf(file, {piece.extent}, false);
      }
      if (taking.stopAfterSeconds) {
        analysis::Elapsed both = sink.summary.timeline.elapsed;
        analysis::addElapsed(both, piece.sink.summary.timeline.elapsed.microseconds);
        both.wraps += piece.sink.summary.timeline.elapsed.wraps;
        if (analysis::inSeconds(both) >= *taking.stopAfterSeconds || !piece.whole) {
          piece.extent = unread(piece.extent.begin, piece.extent.end, &piece == &placed.front(),
                                piece.extent.encoding);
          piece.reader = piece.start;
          analysis::LineCounts counts;
          takePlaced(file, input, piece, sink, taking, placing.spool, false, 0,
                     analysis::spoolChunk, counts);
          analysis::addLineCounts(placing.counts, counts, piece.lineOffset);
          if (sink.stopped || !piece.whole) {
            break;
          }
          continue;
        }
      }
      if (placing.spool != nullptr) {
        piece.spool.take(piece.sink.page);
        placing.spool->adopt(std::move(piece.spool), sink.page);
      }
      analysis::addLineCounts(placing.counts, piece.counts, piece.lineOffset);
      analysis::addSink(sink, std::move(piece.sink));
      if (!piece.whole) {
        // It stopped at its budget: the rest of it goes straight into the run's sink.
        analysis::LineCounts rest;
        takePlaced(file, input, piece, sink, apart, placing.spool, false, 0, analysis::spoolChunk,
                   rest);
        analysis::addLineCounts(placing.counts, rest, piece.lineOffset);
      }
    }
    std::vector<Extent> read;
    for (const Placed& piece : placed) {
      read.push_back(piece.extent);
    }
    return outcomeOf(file, read, std::all_of(placed.begin(), placed.end(), [&](const Placed& p) {
                       return p.whole || sink.stopped;
                     }));
  };
  if (!csvCounted) {
    return {addUp(), false};
  }
  // The CSV's rows are written while the pieces' sinks are added up, each part's bytes counted.
  std::vector<Extent> counted;
  for (const Placed& piece : placed) {
    counted.push_back(piece.whole ? piece.extent : piece.csvRest);
  }
  if (!std::all_of(counted.begin(), counted.end(), [](const Extent& e) { return e.done; })) {
    const Outcome added = addUp();
    return {added.whole ? outcomeOf(file, counted, false) : added, false};
  }
  // The last piece's parts, where their places can be told; a part whose place cannot is
  // written with the one before.
  for (std::size_t k = firstPart[placed.size() - 1]; k < parts.size(); ++k) {
    if (!passPart(k)) {
      break;
    }
  }
  std::vector<CsvPart> csvParts;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placed& piece = placed[i];
    for (std::size_t k = firstPart[i]; k < firstPart[i + 1]; ++k) {
      const std::uint64_t bytes = piece.csvPartBytes[k - firstPart[i]];
      if (k >= partPositions.size()) {
        csvParts.back().extent.end = parts[k].end;
        csvParts.back().bytes += bytes;
        continue;
      }
      const Extent& part = parts[k];
      csvParts.push_back({unread(part.begin, part.end, k == 0, part.encoding),
                          readerBefore(cutPieces, k), partPositions[k], bytes});
    }
  }
  Outcome added;
  outcome = writeCsvParts(file, csvParts, placing, [&] { added = addUp(); });
  if (!added.whole) {
    return {added, false};
  }
  if (outcome.whole) {
    *placing.csvPosition = placed.back().csv;
  }
  return {outcome, false};
}

}  // namespace pieces
