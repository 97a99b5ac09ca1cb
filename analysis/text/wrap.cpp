/*
 * Fills lines greedily, word by word, counting bytes as columns; an empty paragraph gives just the
 * first indent and a newline.
 */
#include "analysis/text/wrap.h"

namespace analysis {

std::string wrappedTo(const std::string& paragraph, std::size_t width, std::size_t indent,
                      std::size_t firstIndent) {
  std::string text;
  std::string line(firstIndent, ' ');
  bool lineHasWord = false;
  std::size_t at = 0;
  while (at < paragraph.size()) {
    std::size_t end = paragraph.find(' ', at);
    end = end == std::string::npos ? paragraph.size() : end;
    const std::string word = paragraph.substr(at, end - at);
    // The 1 is the joining space. Without `lineHasWord`, an overlong first word would push out a
    // line holding only the indent.
    if (lineHasWord && line.size() + 1 + word.size() > width) {
      text += line + '\n';
      line = std::string(indent, ' ') + word;
    } else {
      line += (lineHasWord ? " " : "") + word;
    }
    lineHasWord = true;
    at = end + 1;
  }
  return text + line + '\n';
}

}  // namespace analysis
