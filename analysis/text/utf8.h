#pragma once

#include <string>
#include <string_view>

// Text from outside, made fit to be shown: file names in any encoding, notes from a log.
namespace analysis {

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD, so that a file
// name in any encoding can be shown in a document that must be UTF-8.
std::string validUtf8(std::string_view text);

// `validUtf8(text)` with every control character, C0, DEL and C1, as U+FFFD too: text from a log,
// shown as it stands, from which a terminal must take no escape sequence and XML no character it
// does not allow.
std::string printableText(std::string_view text);

}  // namespace analysis
