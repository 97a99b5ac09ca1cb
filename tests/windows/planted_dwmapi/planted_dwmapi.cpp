// A dwmapi.dll as an attacker would plant it beside a downloaded program. Loading it leaves a
// file named "planted-dwmapi-loaded" beside it, which the tests look for.
#include <windows.h>

#include <cstddef>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    std::size_t folderEnd = length;
    while (folderEnd > 0 && path[folderEnd - 1] != L'\\') {
      --folderEnd;
    }
    const wchar_t mark[] = L"planted-dwmapi-loaded";
    if (folderEnd + sizeof(mark) / sizeof(wchar_t) <= MAX_PATH) {
      for (std::size_t i = 0; i < sizeof(mark) / sizeof(wchar_t); ++i) {
        path[folderEnd + i] = mark[i];
      }
      const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
      CloseHandle(file);
    }
  }
  return TRUE;
}

// The two entry points the probe resolves, so that a program importing them would start.
extern "C" __declspec(dllexport) HRESULT WINAPI DwmFlush() { return S_OK; }
extern "C" __declspec(dllexport) HRESULT WINAPI DwmGetCompositionTimingInfo(HWND, void*) {
  return S_OK;
}
