#pragma once

#include <string>
#include <vector>

#include "analysis/statistics/bins.h"
#include "analysis/text/escape.h"
#include "analysis/text/format.h"

// What the summary's outputs share. Internal to the rendering layer.
namespace analysis {

// The names of the inputs, joined for a heading.
std::string inputsTitle(const std::vector<std::string>& names);

}  // namespace analysis
