#include "analysis/rendering/format.h"

#include "analysis/rendering/render.h"

namespace analysis {

std::string inputsTitle(const std::vector<std::string>& names) {
  std::string title;
  for (const std::string& name : names) {
    title += title.empty() ? "" : ", ";
    title += name;
  }
  return title;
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
