#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "render.h"
#include "report_line.h"
#include "summary.h"
#include "timing.h"

// Any bytes, read as a log: a line the parser accepts must be exactly what the probe prints for
// its figures, and no input, however wild its figures, may break the statistics or the texts.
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
  return 0;
}
