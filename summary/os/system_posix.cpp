#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "summary/os/system.h"

namespace os {
namespace {

// Lock-free, so that the handler may set it, and atomic, so that every thread sees it.
std::atomic<bool> interruptSeen{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onInterrupt(int) { interruptSeen = true; }

// The temporary files an abort removes: fixed storage, since a signal's handler may not allocate,
// each slot's path written before it is marked noted.
struct AbortRemoval {
  std::atomic<bool> noted{false};
  char path[PATH_MAX] = {};
};
AbortRemoval abortRemoval[abortRemovals];

void onAbort(int signal) {
  for (AbortRemoval& removal : abortRemoval) {
    if (removal.noted.load()) {
      unlink(removal.path);
    }
  }
  // The handler was reset as it was called: raised again, the signal ends the program once this
  // returns, as it would have.
  raise(signal);
}

FileIdentity identityOf(const struct stat& status) {
  return {true, S_ISREG(status.st_mode), static_cast<std::uint64_t>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino),
          status.st_size > 0 ? static_cast<std::uint64_t>(status.st_size) : 0};
}

}  // namespace

int openFile(const std::string& path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int standardInput() { return STDIN_FILENO; }

void closeFile(int file) {
  if (file != STDIN_FILENO) {
    close(file);
  }
}

long readSome(int file, char* buffer, std::size_t capacity) {
  for (;;) {
    if (interruptSeen) {
      return 0;
    }
    const ssize_t got = read(file, buffer, capacity);
    if (got >= 0 || errno != EINTR) {
      return static_cast<long>(got);
    }
  }
}

long readAt(int file, char* buffer, std::size_t capacity, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = pread(file, buffer, capacity, static_cast<off_t>(offset));
    if (got >= 0 || errno != EINTR) {
      return static_cast<long>(got);
    }
  }
}

bool writeAt(int file, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t put = pwrite(file, data, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      errno = put < 0 ? errno : EIO;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
    offset += static_cast<std::uint64_t>(put);
  }
  return true;
}

int descriptorOf(std::FILE* stream) { return fileno(stream); }

std::optional<std::uint64_t> position(int file) {
  const off_t at = lseek(file, 0, SEEK_CUR);
  return at >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(at)) : std::nullopt;
}

bool setPosition(int file, std::uint64_t offset) {
  return lseek(file, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

unsigned processors() {
  // Those the program may run on (taskset, a container's share), not all the machine has: a
  // thread more than there are processors only waits its turn.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? count : 1;
}

namespace {

struct ThreadWork {
  const std::function<void(std::size_t)>* work;
  std::size_t index;
};

void* runThreadWork(void* parameter) {
  const auto* threadWork = static_cast<const ThreadWork*>(parameter);
  (*threadWork->work)(threadWork->index);
  return nullptr;
}

}  // namespace

void runInParallel(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<ThreadWork> works;
  for (std::size_t i = 0; i < count; ++i) {
    works.push_back({&work, i});
  }
  std::vector<pthread_t> threads;
  for (ThreadWork& threadWork : works) {
    pthread_t thread{};
    if (pthread_create(&thread, nullptr, runThreadWork, &threadWork) != 0) {
      // No thread to spare: this one does the work.
      runThreadWork(&threadWork);
    } else {
      threads.push_back(thread);
    }
  }
  for (pthread_t thread : threads) {
    pthread_join(thread, nullptr);
  }
}

bool isTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

std::size_t terminalColumns(std::FILE* stream) {
  winsize size{};
  return ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void catchInterrupt() {
  // Without SA_RESTART, so that a read waiting on a pipe returns at once.
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool interrupted() { return interruptSeen; }

void catchAbort() {
  struct sigaction action {};
  action.sa_handler = onAbort;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  // Each blocked while the handler runs, so that two do not remove at once.
  sigemptyset(&action.sa_mask);
  const int aborts[] = {SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};
  for (const int signal : aborts) {
    sigaddset(&action.sa_mask, signal);
  }
  for (const int signal : aborts) {
    struct sigaction before {};
    // A signal ignored by whoever started the program stays ignored.
    if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  }
  signal(SIGXFSZ, SIG_IGN);
}

void removeOnAbort(const std::string& path) {
  for (AbortRemoval& removal : abortRemoval) {
    if (!removal.noted.load() && path.size() < sizeof removal.path) {
      std::memcpy(removal.path, path.c_str(), path.size() + 1);
      removal.noted.store(true);
      return;
    }
  }
}

void keepOnAbort(const std::string& path) {
  for (AbortRemoval& removal : abortRemoval) {
    if (removal.noted.load() && path == removal.path) {
      removal.noted.store(false);
      return;
    }
  }
}

void endAsInterrupted() {
  signal(SIGINT, SIG_DFL);
  raise(SIGINT);
  _exit(128 + SIGINT);
}

const char* const nullDevice = "/dev/null";
const char* const endOfInputKeys = "Ctrl+D";

FileIdentity identifyPath(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? identityOf(status) : FileIdentity{};
}

FileIdentity identifyOpenFile(int file) {
  struct stat status {};
  return fstat(file, &status) == 0 ? identityOf(status) : FileIdentity{};
}

bool followLinks(const std::string& path, std::string& target) {
  target = path;
  // As many links as the system itself follows in a row.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (lstat(target.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      return true;
    }
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    struct stat folderStatus {};
    if (stat(folder.c_str(), &folderStatus) == 0 && (folderStatus.st_mode & S_ISVTX) != 0 &&
        (folderStatus.st_mode & S_IWOTH) != 0 && link.st_uid != geteuid() &&
        link.st_uid != folderStatus.st_uid) {
      errno = EACCES;
      return false;
    }
    // Room for one byte more than the link holds, to tell that it did not change meanwhile.
    std::vector<char> linked(static_cast<std::size_t>(link.st_size > 0 ? link.st_size : 255) + 2);
    const ssize_t length = readlink(target.c_str(), linked.data(), linked.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= linked.size()) {
      errno = length < 0 ? errno : ENAMETOOLONG;
      return false;
    }
    const std::string to(linked.data(), static_cast<std::size_t>(length));
    target = to.front() == '/' || slash == std::string::npos ? to : folder + to;
  }
  errno = ELOOP;
  return false;
}

namespace {

// The folder of `path` with its links followed, and the name in it; the path as it is where its
// folder cannot be found.
std::string placeOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (name.empty() || name == "." || name == "..") {
    folder = path;
    name.clear();
  }
  char* const resolved = realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) {
    return path;
  }
  std::string place = std::string(resolved) + "/" + name;
  std::free(resolved);
  return place;
}

}  // namespace

bool samePlace(const std::string& a, const std::string& b) { return placeOf(a) == placeOf(b); }

bool mayWrite(const std::string& target) {
  struct stat status {};
  return stat(target.c_str(), &status) != 0 || access(target.c_str(), W_OK) == 0;
}

std::FILE* createBeside(const std::string& target, std::string& createdPath) {
  std::string name = target + ".XXXXXX";
  const int file = mkstemp(name.data());
  if (file < 0) {
    return nullptr;
  }
  // mkstemp makes it private to its owner; give it the owner, where the user may, and the mode of
  // the file it replaces, or the mode a new file of the user's would have. The mode comes last:
  // a change of owner clears the set-user-ID bits.
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0) {
    // Where the user may not give the file away, the group alone may still be kept; where not
    // even that, it stays the user's, as a file the user made.
    const bool ownerKept = fchown(file, existing.st_uid, existing.st_gid) == 0 ||
                           fchown(file, static_cast<uid_t>(-1), existing.st_gid) == 0;
    static_cast<void>(ownerKept);
    fchmod(file, existing.st_mode & 07777);
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(file, 0666 & ~mask);
  }
  createdPath = name;
  return fdopen(file, "wb");
}

bool keepUnderSecondName(const std::string& target, std::string& copyPath) {
  // A name no other file has, taken as mkstemp finds one and then given to the file as a link.
  std::string name = target + ".XXXXXX";
  const int reserved = mkstemp(name.data());
  if (reserved < 0) {
    return false;
  }
  close(reserved);
  unlink(name.c_str());
  if (link(target.c_str(), name.c_str()) != 0) {
    return false;
  }
  copyPath = name;
  return true;
}

bool replaceFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

void removeFile(const std::string& path) { unlink(path.c_str()); }

std::FILE* temporaryFile() {
  const char* folder = std::getenv("TMPDIR");
  std::string name = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                     "/vblank-summary-XXXXXX";
  const int file = mkstemp(name.data());
  if (file < 0) {
    return nullptr;
  }
  // Unnamed at once, it goes with the last descriptor, however the program ends.
  unlink(name.c_str());
  std::FILE* stream = fdopen(file, "w+b");
  if (stream == nullptr) {
    close(file);
  }
  return stream;
}

std::string lastError() { return std::strerror(errno); }

}  // namespace os
