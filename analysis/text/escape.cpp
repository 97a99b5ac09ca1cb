/*
 * Escapes text for JSON, XML, Markdown and Prometheus labels in one pass over its bytes, copying
 * whatever the target format gives no special meaning. The functions share no state, and each
 * returns a new string. The two XML forms run through one helper and differ only in whether
 * newlines and tabs survive.
 */
#include "analysis/text/escape.h"

#include <string_view>

#include "analysis/text/format.h"

namespace analysis {

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          append(out, "\\u{:04x}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

namespace {

// XML's special characters escaped; control characters and U+FFFE and U+FFFF, which XML 1.0
// does not allow, as '?', but for line ends and tabs where `keepLines`.
std::string xmlEscaped(const std::string& text, bool keepLines) {
  std::string escaped;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8. Skipping two bytes here, with the
        // loop's own step, turns all three into one '?'.
        if (text.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < text.size() &&
            (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
          escaped += '?';
          i += 2;
        } else {
          // A carriage return becomes '?' in either mode.
          const bool kept = keepLines && (c == '\n' || c == '\t');
          escaped += static_cast<unsigned char>(c) < 0x20 && !kept ? '?' : c;
        }
    }
  }
  return escaped;
}

}  // namespace

std::string markupText(const std::string& text) { return xmlEscaped(text, false); }

std::string xmlText(const std::string& text) { return xmlEscaped(text, true); }

std::string markdownText(const std::string& text) {
  constexpr std::string_view markup = "\\`*_[]<>|~&#!";
  std::string escaped;
  for (const char c : text) {
    if (markup.find(c) != std::string_view::npos) {
      escaped += '\\';
    }
    escaped += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return escaped;
}

std::string prometheusLabelValue(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '"':
        escaped += "\\\"";
        break;
      case '\n':
        escaped += "\\n";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace analysis
