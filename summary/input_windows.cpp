#include <fcntl.h>
#include <io.h>

#include <climits>
#include <csignal>

#include "input.h"

namespace input {
namespace {

volatile std::sig_atomic_t interrupted = 0;

// Ctrl+C ends the probe that writes into the pipe as well, so the read that waits on it ends
// with the end of the input; the flag stops any read after that.
void onInterrupt(int) {
  interrupted = 1;
  std::signal(SIGINT, onInterrupt);
}

}  // namespace

int openFile(const char* path) { return _open(path, _O_RDONLY | _O_BINARY); }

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
  if (interrupted) {
    return 0;
  }
  const auto count = static_cast<unsigned>(capacity < INT_MAX ? capacity : INT_MAX);
  return _read(file, buffer, count);
}

bool isTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

void endInputOnInterrupt() { std::signal(SIGINT, onInterrupt); }

}  // namespace input
