#include <cstdio>
#include <cstdlib>

#include "platform/windows/platform.h"
#include "timing/timing.h"

namespace {

[[noreturn]] void refuseToStart(const char* what) {
  std::fprintf(stderr, "%s%s (error %lu)\n", timing::notePrefix, what, GetLastError());
  std::exit(EXIT_FAILURE);
}

template <typename Function>
Function resolve(HMODULE dwmapi, const char* name) {
  const FARPROC address = GetProcAddress(dwmapi, name);
  if (address == nullptr) {
    refuseToStart("dwmapi.dll in the system directory lacks an entry point the probe needs");
  }
  // Through the generic function pointer type, which compilers accept as a cast target.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

}  // namespace

// A library a program imports statically is looked for beside the program first, and dwmapi.dll
// is not one of the libraries Windows always takes from its own directory: a planted copy in a
// download folder would run inside the probe. Loading it by hand, from System32 only, closes that.
DwmApi loadDwmApi() {
  const HMODULE dwmapi = LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dwmapi == nullptr) {
    refuseToStart("cannot load dwmapi.dll from the system directory");
  }
  return DwmApi{resolve<decltype(DwmApi::DwmFlush)>(dwmapi, "DwmFlush"),
                resolve<decltype(DwmApi::DwmGetCompositionTimingInfo)>(
                    dwmapi, "DwmGetCompositionTimingInfo")};
}
