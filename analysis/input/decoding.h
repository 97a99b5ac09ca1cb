#pragma once

#include <string>
#include <string_view>

// Logs in the encodings Windows writes them in: UTF-8 with or without a byte-order mark (as
// `Out-File -Encoding utf8` writes), and UTF-16 with one (as `>` in Windows PowerShell 5.1
// writes), read alike. The mark at an input's start says which; without one, it is UTF-8.
namespace analysis {

enum class Encoding { undecided, utf8, utf16le, utf16be };

struct Decoder {
  Encoding encoding = Encoding::undecided;
  std::string start;  // the input's first bytes, while too few to tell its encoding
  // UTF-16: a byte of a code unit that the next piece completes.
  bool oddByte = false;
  char held = 0;
  std::string decoded;  // the last piece as UTF-8, where it had to be made
};

// The encoding that the first bytes of an input name, and how many bytes its mark takes; none
// (`undecided`) where they are too few to tell.
struct Mark {
  Encoding encoding = Encoding::undecided;
  std::size_t length = 0;
};
Mark markOf(std::string_view first, bool atEnd);

// The next piece of an input as UTF-8 text for the line reader: the piece itself where the input
// is UTF-8 (less the mark, at its start), else its text made UTF-8. A UTF-16 code unit outside
// ASCII, which no report line holds, becomes a byte that is not one either.
std::string_view decode(Decoder& decoder, std::string_view piece);

// At the input's end: what the decoder still held, as text.
std::string_view finishDecoding(Decoder& decoder);

}  // namespace analysis
