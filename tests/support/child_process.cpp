/*
 * Runs programs and test functions in forked children whose output lands in files, and hands back
 * raw wait statuses. `run` and `runUntilLines` both launch through `start`: one waits for the end,
 * the other polls the child and its output file, then signals if needed. A static object owns the
 * folder for those files and deals with it on exit. Children here leave through `_exit`, with 125,
 * 126 or 127 where redirecting, changing folder or `execv` failed.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <gtest/gtest.h>

#include "tests/support/report_lines.h"

namespace child {
namespace {

void redirect(const std::string& path, int target) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || dup2(fd, target) < 0) {
    _exit(125);
  }
  close(fd);
}

void redirectAll(const Output& output) {
  const int devNull = open("/dev/null", O_RDONLY);
  if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0) {
    _exit(125);
  }
  close(devNull);
  redirect(output.stdoutPath, STDOUT_FILENO);
  redirect(output.stderrPath, STDERR_FILENO);
}

// Without the retry on EINTR, a signal handled during the wait would leave `status` at 0, which
// reads as a normal exit with code 0.
int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

struct OwnedFolder {
  std::filesystem::path path;
  pid_t owner = getpid();

  OwnedFolder() {
    std::string pattern = testing::TempDir() + "vblank-test-XXXXXX";
    // Overwrites the X's in place, so `pattern` then holds the folder's real name.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path = pattern;
  }
  OwnedFolder(const OwnedFolder&) = delete;
  OwnedFolder& operator=(const OwnedFolder&) = delete;

  ~OwnedFolder() {
    // A forked child that ends through exit() leaves the folder to the process that made it.
    if (getpid() != owner) {
      return;
    }
    if (testing::UnitTest::GetInstance()->Failed()) {
      std::fprintf(stderr, "the test's files are kept in %s\n", path.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& privateFolder() {
  static const OwnedFolder folder;
  return folder.path;
}

Output outputFiles(const std::string& name) {
  const std::string base = (privateFolder() / name).string();
  return Output{base + ".out", base + ".err"};
}

std::filesystem::path scratchFolder(const std::string& name) {
  const std::filesystem::path folder = privateFolder() / name;
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

int runToEnd(const std::function<void()>& body, const Output& output) {
  // Text still buffered would be copied into the child by the fork and could come out twice.
  // `body` must flush its own stdio output, since `_exit` does not.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    redirectAll(output);
    body();
    _exit(0);
  }
  return waitFor(pid);
}

void applyEnvironment(const std::vector<std::string>& environment) {
  for (const std::string& variable : environment) {
    // Splits at the first '=': "A=b=c" sets A to "b=c", and "A=" sets it to an empty value rather
    // than unsetting it.
    const std::size_t equals = variable.find('=');
    if (equals == std::string::npos) {
      unsetenv(variable.c_str());
    } else {
      setenv(variable.substr(0, equals).c_str(), variable.c_str() + equals + 1, 1);
    }
  }
}

std::vector<std::string> simulatedDisplay() {
  const std::filesystem::path runtime = scratchFolder("empty-runtime");
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  return {"WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR=" + runtime.string()};
}

pid_t start(const Launch& launch, const Output& output) {
  std::vector<char*> argv;
  for (const std::string& argument : launch.arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  // Emptied before the child starts, so that a caller watching them never reads a previous
  // run's output.
  for (const std::string& path : {output.stdoutPath, output.stderrPath}) {
    close(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Relative output paths are opened before the change of folder, so they name the files the
    // parent just emptied; a relative program path is looked up after it, from the new folder.
    redirectAll(output);
    if (!launch.workingDirectory.empty() && chdir(launch.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    applyEnvironment(launch.environment);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int run(const Launch& launch, const Output& output) { return waitFor(start(launch, output)); }

int runUntilLines(const Launch& launch, const Output& output, std::size_t lines, unsigned tenths,
                  int signal) {
  const pid_t pid = start(launch, output);
  int status = 0;
  bool ended = false;
  waitUntil(
      [&] {
        // Once this reaps the child, its pid must not be signalled or waited for again, hence
        // `ended`. A child that ends after the last look is still unreaped, so `stop` gets its
        // real status.
        ended = waitpid(pid, &status, WNOHANG) == pid;
        return ended || linesIn(output.stdoutPath) >= lines;
      },
      tenths / 10.0);
  return ended ? status : stop(pid, signal);
}

// Tests `done` before the clock, so it is called at least once, even for 0 seconds, and again
// after the last sleep.
bool waitUntil(const std::function<bool()>& done, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    usleep(10000);
  }
  return true;
}

std::size_t linesIn(const std::string& path) {
  const std::string text = report::readFile(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

int stop(pid_t pid, int signal) {
  kill(pid, signal);
  return waitFor(pid);
}

}  // namespace child
