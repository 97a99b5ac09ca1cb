/*
 * Gives the program its files, threads, console and interrupts on Windows, through the C runtime's
 * descriptors and the Win32 calls beneath them. Paths come in as UTF-8 and pass through wide() to
 * calls that take UTF-16. The interrupt handler and readSome share one flag, which is never
 * cleared here. Reads and writes at an offset leave the reason for a failure in errno, while
 * lastError() words the system's own last error, so it has to be asked before another call
 * replaces that.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "summary/os/system.h"

namespace {

// Asks for the length first, then converts into a string of just that size. The byte count is
// passed instead of -1, so no terminator is counted: the three bytes of "€" become one unit.
std::wstring wide(const std::string& text) {
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring converted(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), converted.data(),
                      length);
  return converted;
}

// Lock-free, so that the handler may set it, and atomic, so that every thread sees it.
std::atomic<bool> interruptSeen{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Ctrl+C ends the probe that writes into the pipe as well, so the read that waits on it ends
// with the end of the input; the flag stops any read after that.
void onInterrupt(int) {
  interruptSeen = true;
  // The C runtime puts the default action back before it calls a handler, so without this a second
  // Ctrl+C would end the program at once.
  std::signal(SIGINT, onInterrupt);
}

os::FileIdentity identityOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION information{};
  if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &information)) {
    return {};
  }
  return {true, GetFileType(handle) == FILE_TYPE_DISK, information.dwVolumeSerialNumber,
          (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow,
          (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow};
}

}  // namespace

namespace os {

int openFile(const std::string& path) { return _wopen(wide(path).c_str(), _O_RDONLY | _O_BINARY); }

int standardInput() {
  const int file = _fileno(stdin);
  _setmode(file, _O_BINARY);
  return file;
}

void closeFile(int file) {
  if (file != _fileno(stdin)) {
    _close(file);
  }
}

long readSome(int file, char* buffer, std::size_t capacity) {
  if (interruptSeen) {
    return 0;
  }
  const auto count = static_cast<unsigned>(capacity < INT_MAX ? capacity : INT_MAX);
  return _read(file, buffer, count);
}

long readAt(int file, char* buffer, std::size_t capacity, std::uint64_t offset) {
  // A read with its own offset on a handle opened for ordinary reads: the system takes each
  // thread's in turn, and none moves another's place.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  // At most 1 GiB at a time, so that the count fits a DWORD and the result a long, which has 32
  // bits on Windows.
  const auto wanted = static_cast<DWORD>(capacity < (1u << 30) ? capacity : (1u << 30));
  if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(file)), buffer, wanted, &got, &at)) {
    // With an offset given, a read that starts at the end fails with this error instead of
    // returning no bytes, so it is turned into 0.
    if (GetLastError() == ERROR_HANDLE_EOF) {
      return 0;
    }
    errno = EIO;
    return -1;
  }
  return static_cast<long>(got);
}

bool writeAt(int file, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD put = 0;
    const auto wanted = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    // A write that puts no bytes counts as failed too, since the loop would otherwise never end.
    if (!WriteFile(reinterpret_cast<HANDLE>(_get_osfhandle(file)), data, wanted, &put, &at) ||
        put == 0) {
      const DWORD error = GetLastError();
      errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EIO;
      return false;
    }
    data += put;
    size -= put;
    offset += put;
  }
  return true;
}

int descriptorOf(std::FILE* stream) { return _fileno(stream); }

std::optional<std::uint64_t> position(int file) {
  const __int64 at = _lseeki64(file, 0, SEEK_CUR);
  return at >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(at)) : std::nullopt;
}

bool setPosition(int file, std::uint64_t offset) {
  return _lseeki64(file, static_cast<__int64>(offset), SEEK_SET) >= 0;
}

unsigned processors() {
  // Those the process may run on (start /affinity, a job's share), not all the machine has.
  DWORD_PTR allowed = 0;
  DWORD_PTR onMachine = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &allowed, &onMachine) && allowed != 0) {
    unsigned count = 0;
    // Each round clears the lowest set bit, so the rounds count the processors: 1011 goes to 1010,
    // 1000 and 0, which makes 3.
    for (; allowed != 0; allowed &= allowed - 1) {
      ++count;
    }
    return count;
  }
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  return system.dwNumberOfProcessors > 0 ? system.dwNumberOfProcessors : 1;
}

namespace {

struct ThreadWork {
  const std::function<void(std::size_t)>* work;
  std::size_t index;
};

DWORD WINAPI runThreadWork(void* parameter) {
  const auto* threadWork = static_cast<const ThreadWork*>(parameter);
  (*threadWork->work)(threadWork->index);
  return 0;
}

}  // namespace

void runInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
  // Filled completely before the first thread starts: a later push_back could move the elements
  // that running threads point to.
  std::vector<ThreadWork> works;
  for (std::size_t i = 0; i < count; ++i) {
    works.push_back({&work, i});
  }
  std::vector<HANDLE> threads;
  // A work done on this thread holds up the start of those after it, so no work may wait for a
  // later one.
  for (ThreadWork& threadWork : works) {
    const HANDLE thread = CreateThread(nullptr, 0, runThreadWork, &threadWork, 0, nullptr);
    if (thread == nullptr) {
      // No thread to spare: this one does the work.
      runThreadWork(&threadWork);
    } else {
      threads.push_back(thread);
    }
  }
  for (HANDLE thread : threads) {
    // The threads only borrow `works` and `work`, so all must have ended before this returns. One
    // wait on several handles would take at most 64.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::size_t terminalColumns(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO console{};
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  if (!GetConsoleScreenBufferInfo(handle, &console)) {
    return 80;
  }
  // Both edges are columns inside the window, hence the 1: from 0 to 119 makes 120.
  return static_cast<std::size_t>(console.srWindow.Right - console.srWindow.Left + 1);
}

void catchInterrupt() { std::signal(SIGINT, onInterrupt); }

bool interrupted() { return interruptSeen; }

// Windows ends a console program with none of these signals: a closed pipe fails the write, and
// an ended program's temporary files are left to its owner.
void catchAbort() {}
void removeOnAbort(const std::string&) {}
void keepOnAbort(const std::string&) {}

void endAsInterrupted() {
  // What a console program that Ctrl+C ends exits with.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

namespace {

// The full path of `path`, its folder's "." and ".." taken away; the path as it is where that
// cannot be had.
std::wstring fullPath(const std::string& path) {
  const std::wstring given = wide(path);
  // Without a buffer the call returns the room needed with the terminator, with one the length
  // without it: for C:\a, 5 and then 4.
  const DWORD length = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (length == 0) {
    return given;
  }
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
  // No room left means that the path grew between the two calls, as when the current folder
  // changed; it is then taken as given.
  full.resize(written < length ? written : 0);
  return full.empty() ? given : full;
}

}  // namespace

bool samePlace(const std::string& a, const std::string& b) {
  // Names on Windows are told apart without regard to case.
  return CompareStringOrdinal(fullPath(a).c_str(), -1, fullPath(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

const char* const nullDevice = "NUL";
const char* const endOfInputKeys = "Ctrl+Z and Enter";

FileIdentity identifyPath(const std::string& path) {
  // Asks for no access to the contents and shares everything, so that a file held open elsewhere
  // can still be identified. FILE_FLAG_BACKUP_SEMANTICS lets folders be opened too.
  const HANDLE handle =
      CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const FileIdentity identity = identityOf(handle);
  if (handle != INVALID_HANDLE_VALUE) {
    CloseHandle(handle);
  }
  return identity;
}

FileIdentity identifyOpenFile(int file) {
  return identityOf(reinterpret_cast<HANDLE>(_get_osfhandle(file)));
}

bool followLinks(const std::string& path, std::string& target) {
  target = path;
  return true;
}

bool mayWrite(const std::string& target) {
  const DWORD attributes = GetFileAttributesW(wide(target).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    // Reading the attributes succeeded, so the reason is set here for lastError() to word.
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

std::FILE* createBeside(const std::string& target, std::string& createdPath) {
  // For out.txt in process 4120 the names are out.txt.4120-0, out.txt.4120-1 and so on. CREATE_NEW
  // fails on a name in use, so no existing file is overwritten; any other error ends the search.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name =
        target + "." + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
    const HANDLE handle = CreateFileW(wide(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() == ERROR_FILE_EXISTS) {
        continue;
      }
      return nullptr;
    }
    // The descriptor takes over the handle, and the stream the descriptor, so closing the stream
    // closes all three.
    const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
    createdPath = name;
    return _fdopen(file, "wb");
  }
  return nullptr;
}

bool keepUnderSecondName(const std::string& target, std::string& copyPath) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = target + "." + std::to_string(GetCurrentProcessId()) + "." +
                             std::to_string(GetTickCount64() + attempt);
    // The new name comes first. A file system without hard links fails here, and only a name
    // already taken is worth another try.
    if (CreateHardLinkW(wide(name).c_str(), wide(target).c_str(), nullptr)) {
      copyPath = name;
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return false;
    }
  }
  return false;
}

bool replaceFile(const std::string& from, const std::string& to) {
  // Without MOVEFILE_COPY_ALLOWED a move to another volume fails instead of becoming a copy, which
  // would not replace the file in one step.
  return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

void removeFile(const std::string& path) { DeleteFileW(wide(path).c_str()); }

std::FILE* temporaryFile() {
  wchar_t folder[MAX_PATH + 1];
  wchar_t name[MAX_PATH + 1];
  // Given 0, GetTempFileNameW creates an empty file to hold the name, so CREATE_ALWAYS below opens
  // that file again, and a failed open has to delete it.
  if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"vbs", 0, name) == 0) {
    return nullptr;
  }
  // Removed once closed, however the program ends; kept in memory where the system can.
  const HANDLE handle = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DeleteFileW(name);
    return nullptr;
  }
  const int file = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  return _fdopen(file, "w+b");
}

std::string lastError() {
  // Fetched first, before another call can replace it.
  const DWORD error = GetLastError();
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                error, 0, text, sizeof(text), nullptr);
  // System messages end in a full stop and a line break: "Access is denied." with its line break
  // becomes "Access is denied".
  while (length > 0 && std::strchr(" .\r\n", text[length - 1]) != nullptr) {
    --length;
  }
  return length > 0 ? std::string(text, length) : "error " + std::to_string(error);
}

}  // namespace os
