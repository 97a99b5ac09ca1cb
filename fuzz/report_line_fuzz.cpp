#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/accumulation/line_counts.h"
#include "analysis/accumulation/summary.h"
#include "analysis/input/pieces.h"
#include "analysis/input/report_line.h"
#include "analysis/judgement/findings.h"
#include "analysis/rendering/live.h"
#include "analysis/rendering/render.h"
#include "timing/timing.h"

namespace {

// Reads `text` with the piece's reader into `into`, to the input's end where `last`.
void readInto(analysis::Piece& piece, analysis::Summary& into, std::string_view text, bool last,
              std::uint64_t lineOffset = 0) {
  const auto take = [&](const analysis::RunLine& line) {
    analysis::takeLine(into, piece.counts, line, 0, lineOffset);
  };
  analysis::readPiece(piece.reader, text, take);
  if (last) {
    analysis::finishRun(piece.reader, take);
  }
  piece.whole = true;
}

std::string shown(const analysis::Summary& summary, const analysis::LineCounts& counts) {
  const analysis::Report report = analysis::reportOf(summary, {{"fuzz", true, counts}});
  return analysis::renderText(report) + analysis::renderJson(report);
}

// The log read as two pieces from the line start at or after `cut`, the second apart from the
// first, as a large file is read on two threads, and added up as the program adds them: it must
// give what the whole log gives.
std::string readInTwo(std::string_view input, std::size_t cut) {
  const std::size_t lineEnd = cut == 0 ? std::string_view::npos : input.find('\n', cut - 1);
  const std::size_t start = cut == 0                            ? 0
                            : lineEnd == std::string_view::npos ? input.size()
                                                                : lineEnd + 1;
  std::vector<analysis::Piece> cutPieces(2);
  readInto(cutPieces[0], cutPieces[0].summary, input.substr(0, start), start == input.size());
  cutPieces[1].reader = analysis::pieceReader();
  readInto(cutPieces[1], cutPieces[1].summary, input.substr(start), true);
  analysis::Summary summary;
  analysis::LineCounts counts;
  analysis::addPieces(cutPieces, summary, counts,
                      [&](std::size_t, bool, analysis::Piece& piece, analysis::Summary& into,
                          std::uint64_t lineOffset) {
                        readInto(piece, into, input.substr(start), true, lineOffset);
                        return true;
                      });
  return summary.passes > 0 ? shown(summary, counts) : std::string();
}

}  // namespace

// Any bytes, read as a log: a line the parser accepts must be exactly what the probe prints for
// its figures, no input, however wild its figures, may break the statistics or the texts, and
// read in two pieces it must give what it gives whole.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  analysis::Summary summary;
  analysis::LineCounts counts;
  analysis::LiveWindow window;
  analysis::RunReader reader;
  const auto take = [&](const analysis::RunLine& line) {
    analysis::takeLine(summary, counts, line, 0, 0);
    if (line.parsed.fault != analysis::LineFault::none) {
      return;
    }
    char printed[timing::reportLineCapacity];
    const std::size_t length = timing::formatReportLine(line.parsed.figures, printed);
    std::string_view original = line.text;
    if (!original.empty() && original.back() == '\r') {
      original.remove_suffix(1);
    }
    if (std::string_view(printed, length) != std::string(original) + "\n") {
      __builtin_trap();
    }
    if (!analysis::countsFromOrigin(line.start) &&
        analysis::addToWindow(window, line.parsed.figures)) {
      analysis::takeStatusLine(window, summary, nullptr);
    }
  };
  // Cut in two at a point the input chooses, so that lines spanning pieces are covered too.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  analysis::readPiece(reader, input.substr(0, cut), take);
  analysis::readPiece(reader, input.substr(cut), take);
  analysis::finishRun(reader, take);
  if (summary.passes > 0) {
    // No figure may come out as a number that is not one.
    for (const std::string& text :
         {analysis::renderText(analysis::reportOf(summary, {{"fuzz", true, {}}})),
          analysis::renderSvg(analysis::reportOf(summary, {{"fuzz", true, {}}}))}) {
      if (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos) {
        __builtin_trap();
      }
    }
  }
  if (readInTwo(input, cut) != (summary.passes > 0 ? shown(summary, counts) : std::string())) {
    __builtin_trap();
  }
  return 0;
}
