#pragma once

#include <string>

// Text put into the documents the summary writes, escaped as each format asks.
namespace analysis {

// `text` as a JSON string, quoted and escaped.
std::string jsonString(const std::string& text);

// Names, quantities and the like in the text of SVG or HTML: the characters XML gives a meaning
// escaped, and control characters, which XML 1.0 does not allow, as '?'.
std::string markupText(const std::string& text);

// Text content of an XML element that keeps its lines: as `markupText`, but line ends and tabs,
// which XML allows, are kept.
std::string xmlText(const std::string& text);

// Text from a log or a command line put into GitHub-flavoured Markdown, a table's cell too: the
// characters that would start markup, a link, an HTML tag or a cell's end are escaped with a
// backslash, and line ends and other control characters are spaces, so that it reads as it is.
std::string markdownText(const std::string& text);

// A label's value in Prometheus' text exposition format, without its quotes.
std::string prometheusLabelValue(const std::string& text);

}  // namespace analysis
