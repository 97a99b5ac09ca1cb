#include <windows.h>

#include <string>
#include <vector>

#include "summary/main.h"

namespace {

std::string utf8(const wchar_t* text) {
  // A lone surrogate, which no UTF-8 can carry, becomes U+FFFD.
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string converted(static_cast<std::size_t>(length > 0 ? length : 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, converted.data(), length, nullptr, nullptr);
  converted.resize(converted.size() - 1);
  return converted;
}

}  // namespace

// The command line as the system holds it, in UTF-16, so that names outside the ANSI code page
// arrive whole.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    arguments.push_back(utf8(argv[i]));
  }
  return summaryMain(arguments);
}
