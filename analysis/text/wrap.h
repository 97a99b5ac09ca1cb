#pragma once

#include <cstddef>
#include <string>

namespace analysis {

// `paragraph` broken at spaces into lines of at most `width` columns, each ending in "\n", the
// first indented by `firstIndent` spaces and the rest by `indent`. A word longer than a line
// stands on its own.
std::string wrappedTo(const std::string& paragraph, std::size_t width, std::size_t indent,
                      std::size_t firstIndent = 0);

}  // namespace analysis
