#include "analysis/input/decoding.h"

#include <utility>

namespace analysis {
namespace {

constexpr std::string_view utf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view utf16leMark = "\xFF\xFE";
constexpr std::string_view utf16beMark = "\xFE\xFF";

// What stands for a code unit outside ASCII: a byte that is never part of a report line, nor a
// line end.
constexpr char outsideAscii = '\x80';

void appendUnit(std::string& text, unsigned char first, unsigned char second, Encoding encoding) {
  const unsigned low = encoding == Encoding::utf16le ? first : second;
  const unsigned high = encoding == Encoding::utf16le ? second : first;
  text += high == 0 && low < 0x80 ? static_cast<char>(low) : outsideAscii;
}

std::string_view decodeUtf16(Decoder& decoder, std::string_view piece) {
  decoder.decoded.clear();
  std::size_t at = 0;
  if (decoder.oddByte && !piece.empty()) {
    appendUnit(decoder.decoded, static_cast<unsigned char>(decoder.held),
               static_cast<unsigned char>(piece[0]), decoder.encoding);
    decoder.oddByte = false;
    at = 1;
  }
  for (; at + 1 < piece.size(); at += 2) {
    appendUnit(decoder.decoded, static_cast<unsigned char>(piece[at]),
               static_cast<unsigned char>(piece[at + 1]), decoder.encoding);
  }
  if (at < piece.size()) {
    decoder.oddByte = true;
    decoder.held = piece[at];
  }
  return decoder.decoded;
}

}  // namespace

Mark markOf(std::string_view first, bool atEnd) {
  for (const auto& [mark, encoding] :
       {std::pair{utf8Mark, Encoding::utf8}, std::pair{utf16leMark, Encoding::utf16le},
        std::pair{utf16beMark, Encoding::utf16be}}) {
    if (first.substr(0, mark.size()) == mark) {
      return {encoding, mark.size()};
    }
    if (!atEnd && first.size() < mark.size() && mark.substr(0, first.size()) == first) {
      return {};  // the start of this mark, so far
    }
  }
  return {Encoding::utf8, 0};
}

std::string_view decode(Decoder& decoder, std::string_view piece) {
  if (decoder.encoding == Encoding::undecided) {
    // Nearly always the first piece alone tells; only where it does not are bytes held.
    if (decoder.start.empty() && piece.size() >= utf8Mark.size()) {
      const Mark mark = markOf(piece, false);
      decoder.encoding = mark.encoding;
      piece.remove_prefix(mark.length);
    } else {
      decoder.start.append(piece);
      const Mark mark = markOf(decoder.start, false);
      if (mark.encoding == Encoding::undecided) {
        return {};
      }
      decoder.encoding = mark.encoding;
      const std::string held = std::exchange(decoder.start, {}).substr(mark.length);
      if (decoder.encoding != Encoding::utf8) {
        return decodeUtf16(decoder, held);
      }
      decoder.decoded = held;
      return decoder.decoded;
    }
  }
  return decoder.encoding == Encoding::utf8 ? piece : decodeUtf16(decoder, piece);
}

std::string_view finishDecoding(Decoder& decoder) {
  if (decoder.encoding == Encoding::undecided) {
    // Bytes that began a mark but ended before it did: text of its own, in no mark.
    decoder.encoding = Encoding::utf8;
    decoder.decoded = std::exchange(decoder.start, {});
    return decoder.decoded;
  }
  if (decoder.oddByte) {
    decoder.oddByte = false;
    decoder.decoded.assign(1, outsideAscii);
    return decoder.decoded;
  }
  return {};
}

}  // namespace analysis
