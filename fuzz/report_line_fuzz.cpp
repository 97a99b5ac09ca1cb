#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "render.h"
#include "report_line.h"
#include "summary.h"
#include "timing.h"

namespace {

struct Piece {
  analysis::Summary summary;
  analysis::RunReader reader;
};

void readInto(Piece& piece, std::string_view text, bool last) {
  const auto take = [&](const analysis::RunLine& line) {
    if (line.parsed.fault == analysis::LineFault::none) {
      analysis::addPass(piece.summary, line.parsed.figures, {0, line.lineNumber}, line.start);
    }
  };
  analysis::readPiece(piece.reader, text, take);
  if (last) {
    analysis::finishRun(piece.reader, take);
  }
}

std::string shown(const analysis::Summary& summary) {
  return analysis::renderSummary(summary, {"fuzz"}, {"fuzz"}) +
         analysis::renderJson(summary, {{"fuzz", summary.passes, 0, summary.runs}}, {});
}

// The log read as two pieces from the line start at or after `cut`, the second apart from the
// first, as a large file is read on two threads: it must add up to what the whole log gives.
std::string readInTwo(std::string_view input, std::size_t cut) {
  const std::size_t lineEnd = cut == 0 ? std::string_view::npos : input.find('\n', cut - 1);
  const std::size_t start = cut == 0                            ? 0
                            : lineEnd == std::string_view::npos ? input.size()
                                                                : lineEnd + 1;
  Piece first;
  readInto(first, input.substr(0, start), start == input.size());
  Piece second;
  second.reader = analysis::pieceReader();
  readInto(second, input.substr(start), true);
  if (!analysis::guessHeld(second.reader, first.reader)) {
    Piece again;
    again.reader.started = first.reader.started;
    again.reader.reached = first.reader.reached;
    readInto(again, input.substr(start), true);
    second = std::move(again);
  }
  analysis::addSummary(first.summary, second.summary, first.reader.splitter.lineNumber);
  return first.summary.passes > 0 ? shown(first.summary) : std::string();
}

}  // namespace

// Any bytes, read as a log: a line the parser accepts must be exactly what the probe prints for
// its figures, no input, however wild its figures, may break the statistics or the texts, and
// read in two pieces it must give what it gives whole.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  analysis::Summary summary;
  analysis::LiveWindow window;
  analysis::RunReader reader;
  const auto take = [&](const analysis::RunLine& line) {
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
    analysis::addPass(summary, line.parsed.figures, {0, line.lineNumber}, line.start);
    if (line.start == analysis::RunStart::no &&
        analysis::addToWindow(window, line.parsed.figures)) {
      analysis::takeStatusLine(window, summary);
    }
  };
  // Cut in two at a point the input chooses, so that lines spanning pieces are covered too.
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  analysis::readPiece(reader, input.substr(0, cut), take);
  analysis::readPiece(reader, input.substr(cut), take);
  analysis::finishRun(reader, take);
  if (summary.passes > 0) {
    // No figure may come out as a number that is not one.
    for (const std::string& text : {analysis::renderSummary(summary, {"fuzz"}, {"fuzz"}),
                                    analysis::renderSvg(summary, {"fuzz"}, {"fuzz"})}) {
      if (text.find("nan") != std::string::npos || text.find("inf") != std::string::npos) {
        __builtin_trap();
      }
    }
  }
  if (readInTwo(input, cut) != (summary.passes > 0 ? shown(summary) : std::string())) {
    __builtin_trap();
  }
  return 0;
}
