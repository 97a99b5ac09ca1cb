/*
 * Reads through plain descriptors. Once endInputOnInterrupt has installed the handler, SIGINT sets
 * a flag that readSome tests before each read, so an interrupt looks like the end of the input.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "input.h"

namespace input {
namespace {

volatile sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

}  // namespace

int openFile(const char* path) { return open(path, O_RDONLY | O_CLOEXEC); }

int standardInput() { return STDIN_FILENO; }

void closeFile(int file) {
  if (file != STDIN_FILENO) {
    close(file);
  }
}

long readSome(int file, char* buffer, std::size_t capacity) {
  for (;;) {
    if (interrupted) {
      return 0;
    }
    const ssize_t got = read(file, buffer, capacity);
    // EINTR goes round again: after SIGINT the flag ends the input, after another signal the read
    // is repeated.
    if (got >= 0 || errno != EINTR) {
      return static_cast<long>(got);
    }
  }
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void endInputOnInterrupt() {
  // Without SA_RESTART, so that a read waiting on a pipe returns at once.
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace input
