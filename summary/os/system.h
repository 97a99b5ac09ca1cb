#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The few services the summary needs from the system, one file per platform behind this
// interface: raw reads that return what a pipe holds now, Ctrl+C, what a path names, and
// outputs that replace their file only once they are whole. Paths are UTF-8.
namespace os {

// Opens a file for reading as bytes; -1 if it cannot be, with errno telling why.
int openFile(const std::string& path);

// Standard input, read as bytes: a redirected Windows run keeps its CRLF endings for the parser.
int standardInput();
inline constexpr int standardOutput = 1;

void closeFile(int file);

// An open file, closed when it goes; standard input stays open.
struct OpenFile {
  int descriptor = -1;
  explicit OpenFile(int opened) : descriptor(opened) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (descriptor >= 0) {
      closeFile(descriptor);
    }
  }
};

// Reads what is there, up to `capacity` bytes, without waiting for a full buffer, so that the
// lines of a live pipe are counted as they come. Returns 0 at the end of the input or after an
// interrupt, and -1 on a read error.
long readSome(int file, char* buffer, std::size_t capacity);

// Reads up to `capacity` bytes of a regular file from `offset` on, so that threads can read one
// file at once. Returns 0 at the end of the file and -1 on a read error, with errno telling why.
// On POSIX the file's position stays where it was; on Windows, where a read at an offset moves
// it, it is left after the bytes read.
long readAt(int file, char* buffer, std::size_t capacity, std::uint64_t offset);

// Writes all `size` bytes at `data` to a regular file from `offset` on, so that threads can write
// one file at once; false with errno telling why not. The file's position is as readAt leaves it.
bool writeAt(int file, const char* data, std::size_t size, std::uint64_t offset);

// The descriptor under a stream.
int descriptorOf(std::FILE* stream);

// Where reading a regular file goes on from; none where that cannot be told.
std::optional<std::uint64_t> position(int file);
// Moves that to `offset`; false where it cannot be.
bool setPosition(int file, std::uint64_t offset);

// How many processors can run threads of the program.
unsigned processors();

// Calls `work(0)`, ..., `work(count - 1)`, each on a thread of its own, and returns once all have
// returned. Not std::thread: where the system has no thread to spare, it throws, and the summary
// handles no exceptions; here the calling thread does that work instead. The Windows build's
// compiler, MinGW-w64's GCC in its win32 thread model, has no std::thread at all.
void runInParallel(std::size_t count, const std::function<void(std::size_t)>& work);

bool isTerminal(std::FILE* stream);
// How many columns the terminal of `stream` has; 80 where it cannot be told.
std::size_t terminalColumns(std::FILE* stream);

// From now on an interrupt (Ctrl+C) makes reads return as at the end of the input, and is noted;
// any thread may ask whether one came.
void catchInterrupt();
bool interrupted();
// Ends the program as an interrupt ends a program that does not catch it.
[[noreturn]] void endAsInterrupted();

// From now on a signal that ends the program (SIGTERM, SIGHUP, SIGPIPE, SIGQUIT) first removes
// the files noted with removeOnAbort, and then ends it as that signal does, so that whoever
// started it sees the signal; a file grown past the user's limit (SIGXFSZ) fails its write
// instead. Where the system has no such signals, nothing.
void catchAbort();
// Notes a temporary file for an abort to remove, and forgets it once it is gone or put in place.
// At most `abortRemovals` are noted at once; any more are left to their owner.
inline constexpr std::size_t abortRemovals = 16;
void removeOnAbort(const std::string& path);
void keepOnAbort(const std::string& path);

// What a path or an open file is: which file (device and inode, or volume and file ID), whether
// it is a regular file, and then how long. A path that names nothing has `exists` false.
struct FileIdentity {
  bool exists = false;
  bool regular = false;
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.exists && b.exists && a.device == b.device && a.file == b.file;
  }
};
FileIdentity identifyPath(const std::string& path);
// The device that discards what is written to it: "/dev/null", or "NUL" on Windows.
extern const char* const nullDevice;
// What ends the input typed at a terminal: "Ctrl+D", or "Ctrl+Z and Enter" on Windows.
extern const char* const endOfInputKeys;
FileIdentity identifyOpenFile(int file);

// Whether two paths name the same place, whether or not a file is there yet: the same folder,
// its links followed, and the same name in it (without regard to case on Windows).
bool samePlace(const std::string& a, const std::string& b);

// The file a path names once the symbolic links it ends in are followed, into `target`: the one an
// output replaces, made where it does not exist. False, with lastError() saying why, where the
// system would not follow one for a write (a link in a sticky folder that anyone may write,
// owned by neither the user nor the folder's owner) or they go round in a loop.
bool followLinks(const std::string& path, std::string& target);

// Whether `target`, where it exists, is a file the user may write; false with lastError() saying
// why not. A new file is checked as it is made.
bool mayWrite(const std::string& target);

// A new file beside `target` for writing, opened as bytes, with the mode, and where the system
// allows it the owner and group, of `target` if it exists; null where it cannot be made.
std::FILE* createBeside(const std::string& target, std::string& createdPath);

// A second name, beside `target`, for the file it names, into `copyPath`: under it the file stays
// once the name is replaced, so that it can be put back. False where the system gives none.
bool keepUnderSecondName(const std::string& target, std::string& copyPath);

// Moves `from` over `to`, replacing it in one step; errno (or the system's error) says why not.
bool replaceFile(const std::string& from, const std::string& to);

void removeFile(const std::string& path);

// A new file, open for reading and writing as bytes, for data too large to hold in memory: in
// the system's folder for temporary files, and gone once closed or the program ends. Null where
// it cannot be made, with lastError() saying why.
std::FILE* temporaryFile();

// The system's words for the last error of a file operation.
std::string lastError();

}  // namespace os
