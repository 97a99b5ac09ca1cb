#include "analysis/text/utf8.h"

#include <cstddef>
#include <cstdint>

namespace analysis {
namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string validUtf8(std::string_view text) {
  std::string valid;
  const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  for (std::size_t at = 0; at < text.size();) {
    const unsigned char lead = byte(at);
    // The length a lead byte announces, and the least value it may encode (no overlong forms).
    const std::size_t length = lead < 0x80                   ? 1
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
    std::uint32_t code = length == 1   ? lead
                         : length == 2 ? lead & 0x1Fu
                         : length == 3 ? lead & 0x0Fu
                                       : lead & 0x07u;
    bool ok = length != 0 && at + length <= text.size();
    for (std::size_t i = 1; ok && i < length; ++i) {
      ok = (byte(at + i) & 0xC0) == 0x80;
      code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
    if (ok) {
      valid.append(text.substr(at, length));
      at += length;
    } else {
      valid += replacementCharacter;  // for the one byte that cannot start a character here
      ++at;
    }
  }
  return valid;
}

std::string printableText(std::string_view text) {
  const std::string valid = validUtf8(text);
  std::string printable;
  printable.reserve(valid.size());
  for (std::size_t at = 0; at < valid.size(); ++at) {
    const auto byte = static_cast<unsigned char>(valid[at]);
    // In valid UTF-8, 0xC2 leads a character of two bytes: U+0080 to U+009F are the C1 controls.
    const bool c1 = byte == 0xC2 && static_cast<unsigned char>(valid[at + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F || c1) {
      printable += replacementCharacter;
      at += c1 ? 1 : 0;
    } else {
      printable += valid[at];
    }
  }
  return printable;
}

}  // namespace analysis
