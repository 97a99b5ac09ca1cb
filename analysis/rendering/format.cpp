/*
 * Builds the short phrases that the rendered outputs share: headings, line references and the
 * rules that passes are judged by. The line phrases stack up: whereExceeded asks shownLineList,
 * which cuts the list and hands it to lineList, which names single lines through describeLine. A
 * LineRef holds an index into the names, so these functions need the names of every input in
 * order, as inputNames gives them, and not the shorter list of namesRead.
 */
#include "analysis/rendering/format.h"

#include <algorithm>

#include "analysis/rendering/render.h"

namespace analysis {

std::string fixedRefreshHz(const Refresh& refresh) {
  return decimalWithin(refresh.leastHz, refresh.hz);
}

std::string againstNeighboursText() {
  return fmt::format("at least {:g} times the median of the {} passes before it and {} ms over it",
                     localFactor, localPasses, static_cast<double>(localMargin) / 1000);
}

std::string judgedByText(const Judged& judged, const std::string& measure, bool late) {
  const std::string by = judged.threshold ? measure + " >= " + number(*judged.threshold) + " us"
                                          : std::string("1.5 frames");
  if (!judged.byStretch) {
    return by;
  }
  if (!late) {
    return by + " where the refresh is fixed";
  }
  return judged.threshold ? by + ", or against those before" : "against the passes before";
}

std::string inputsTitle(const std::vector<std::string>& names) {
  std::string title;
  for (const std::string& name : names) {
    title += title.empty() ? "" : ", ";
    title += name;
  }
  return title;
}

// "line 7" or "lines 7, 9" for one input; "a.txt:7, b.txt:2" for several.
std::string lineList(const std::vector<LineRef>& lines, const std::vector<std::string>& names) {
  if (names.size() > 1 || lines.size() == 1) {
    std::string text;
    for (const LineRef& where : lines) {
      text += text.empty() ? "" : ", ";
      text += describeLine(where, names);
    }
    return text;
  }
  std::string text = "lines ";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    text += (i == 0 ? "" : ", ") + number(lines[i].line);
  }
  return text;
}

std::string shownLineList(const std::vector<LineRef>& lines, std::uint64_t count,
                          const std::vector<std::string>& names) {
  const std::size_t shown = std::min(lines.size(), shownLines);
  if (shown == 0) {
    return "";
  }
  // `count` is the event's total and not the size of `lines`, so the dots also appear when the
  // list was already cut short before it came here.
  return lineList({lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(shown)}, names) +
         (count > shown ? ", ..." : "");
}

std::string whereExceeded(const LimitVerdict& limit, const std::vector<std::string>& names) {
  if (!limit.value || limit.where.empty()) {
    return "";
  }
  return "first past it at " +
         shownLineList(limit.where, static_cast<std::uint64_t>(*limit.value), names);
}

std::vector<std::string> inputNames(const Report& report) {
  std::vector<std::string> names;
  for (const Input& input : report.inputs) {
    names.push_back(input.name);
  }
  return names;
}

std::vector<std::string> namesRead(const Report& report) {
  std::vector<std::string> names;
  for (const Input& input : report.inputs) {
    if (input.read) {
      names.push_back(input.name);
    }
  }
  return names;
}

std::string describeLine(const LineRef& where, const std::vector<std::string>& inputNames) {
  if (inputNames.size() > 1 && where.input < inputNames.size()) {
    return inputNames[where.input] + ":" + number(where.line);
  }
  return "line " + number(where.line);
}

}  // namespace analysis
