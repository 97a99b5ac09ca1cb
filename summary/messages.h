#pragma once

#include <cstdio>
#include <utility>

#include <fmt/format.h>

// What vblank-summary tells whoever runs it, apart from its outputs: messages on standard error,
// each a line of its own after the program's name, and the exit status.
namespace messages {

inline constexpr const char* programName = "vblank-summary";

// 0 is a summary whose limits all held.
inline constexpr int inputFailure = 1;  // an input or an output failed
inline constexpr int usageFailure = 2;  // a bad command line
inline constexpr int limitExceeded = 3;

template <typename... Arguments>
void say(fmt::format_string<Arguments...> format, Arguments&&... arguments) {
  fmt::print(stderr, "{}: {}\n", programName,
             fmt::format(format, std::forward<Arguments>(arguments)...));
}

}  // namespace messages
