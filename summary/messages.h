#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "analysis/text/wrap.h"

// What vblank-summary tells whoever runs it, apart from its outputs: messages on standard error,
// each a line of its own after the program's name, and the exit status.
namespace messages {

inline constexpr const char* programName = "vblank-summary";

// 0 is a summary whose limits all held.
inline constexpr int inputFailure = 1;  // an input or an output failed
inline constexpr int usageFailure = 2;  // a bad command line
inline constexpr int limitExceeded = 3;

// How wide a message may be: a terminal's least width. A longer one goes on in lines indented
// by two spaces, so that only the program's own first lines begin with its name.
inline constexpr std::size_t messageWidth = 80;

template <typename... Arguments>
void say(fmt::format_string<Arguments...> format, Arguments&&... arguments) {
  const std::string message =
      std::string(programName) + ": " + fmt::format(format, std::forward<Arguments>(arguments)...);
  fmt::print(stderr, "{}", analysis::wrappedTo(message, messageWidth, 2));
}

}  // namespace messages
