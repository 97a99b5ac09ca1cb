#include "tests/summary/fixture_logs.h"

namespace fixture {

std::string reportLine(std::int64_t adjustment, std::int64_t flush, std::int64_t vblank,
                       const std::string& newline) {
  return "Adjustment is: " + std::to_string(adjustment) +
         ", dwm flush interval: " + std::to_string(flush) + ", vsync interval " +
         std::to_string(vblank) + newline;
}

Log makeLog(const std::vector<Pass>& passes, const std::string& newline) {
  Log log;
  log.text = reportLine(57, 3806066723, 3806066666, newline);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const std::uint64_t lineNumber = i + 2;
    const auto adjustment = static_cast<std::int64_t>(100 + i % 50);
    switch (passes[i]) {
      case Pass::steady:
        log.text += reportLine(adjustment, frame, frame, newline);
        break;
      case Pass::repeated:
        log.text += reportLine(adjustment, frame, 0, newline);
        log.repeated.push_back(lineNumber);
        break;
      case Pass::skipOne:
        log.text += reportLine(adjustment, 2 * frame, 2 * frame, newline);
        log.skipped.push_back(lineNumber);
        log.late.push_back(lineNumber);
        log.skippedBlanks += 1;
        break;
      case Pass::skipTwo:
        log.text += reportLine(adjustment, frame, 3 * frame, newline);
        log.skipped.push_back(lineNumber);
        log.skippedBlanks += 2;
        break;
      case Pass::late:
        log.text += reportLine(adjustment, frame + frame / 2 + 1, frame, newline);
        log.late.push_back(lineNumber);
        break;
      case Pass::almostLate:
        log.text += reportLine(adjustment, frame + frame / 2, frame, newline);
        break;
      case Pass::garbage:
        log.text += "Adjustment is: 12, dwm flush interval: 16667, vsync interval 1666x" + newline;
        log.garbage.push_back(lineNumber);
        break;
    }
  }
  return log;
}

std::vector<Pass> steadyWith(std::size_t count,
                             const std::vector<std::pair<std::size_t, Pass>>& events) {
  std::vector<Pass> passes(count, Pass::steady);
  for (const auto& [at, kind] : events) {
    passes.at(at) = kind;
  }
  return passes;
}

}  // namespace fixture
