// A dwmapi.dll whose calls fail, for the tests: put in a Wine prefix's system32 in place of
// Wine's own, it is what the probe loads. FAULTY_DWMAPI in the environment says what fails:
// "flush", "timing" or "both". Each call
// of DwmFlush writes the number of calls so far to "dwmflush-calls" beside the library, so the
// tests can tell how fast the probe asked: into a new file moved over the old one, so that a
// reader, or a probe killed in the middle of a call, never leaves it empty.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr HRESULT compositionDisabled = static_cast<HRESULT>(0x80263001U);

wchar_t callsPath[MAX_PATH];
wchar_t newCallsPath[MAX_PATH];
unsigned long flushCalls = 0;

bool fails(const char* which) {
  char value[16];
  const DWORD length = GetEnvironmentVariableA("FAULTY_DWMAPI", value, sizeof(value));
  return length > 0 && length < sizeof(value) &&
         (std::strcmp(value, "both") == 0 || std::strcmp(value, which) == 0);
}

void countFlushCall() {
  ++flushCalls;
  char text[32];
  const int length = std::snprintf(text, sizeof(text), "%lu", flushCalls);
  const HANDLE file = CreateFileW(newCallsPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool whole = WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr) &&
                     written == static_cast<DWORD>(length);
  CloseHandle(file);
  if (whole) {
    MoveFileExW(newCallsPath, callsPath, MOVEFILE_REPLACE_EXISTING);
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    const DWORD length = GetModuleFileNameW(self, callsPath, MAX_PATH);
    DWORD folderEnd = length;
    while (folderEnd > 0 && callsPath[folderEnd - 1] != L'\\') {
      --folderEnd;
    }
    const wchar_t name[] = L"dwmflush-calls";
    const wchar_t newName[] = L"dwmflush-calls.new";
    if (folderEnd + sizeof(newName) / sizeof(wchar_t) > MAX_PATH) {
      return FALSE;
    }
    std::memcpy(newCallsPath, callsPath, folderEnd * sizeof(wchar_t));
    std::memcpy(callsPath + folderEnd, name, sizeof(name));
    std::memcpy(newCallsPath + folderEnd, newName, sizeof(newName));
  }
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DwmFlush() {
  countFlushCall();
  return fails("flush") ? compositionDisabled : S_OK;
}

extern "C" __declspec(dllexport) HRESULT WINAPI DwmGetCompositionTimingInfo(HWND, void*) {
  return fails("timing") ? compositionDisabled : S_OK;
}
