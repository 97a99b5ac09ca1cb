#pragma once

#include <string>

// Text put into the documents the summary writes, escaped as each format asks.
namespace analysis {

// `text` as a JSON string, quoted and escaped.
std::string jsonString(const std::string& text);

// Names, quantities and the like in the text of SVG or HTML: the characters XML gives a meaning
// escaped, and control characters, which XML 1.0 does not allow, as '?'.
std::string markupText(const std::string& text);

}  // namespace analysis
