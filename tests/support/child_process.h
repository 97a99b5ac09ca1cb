#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Running the probe in a process of its own: it never returns, so the tests end it from outside,
// as its users do, and read back what it wrote.
namespace child {

struct Output {
  std::string stdoutPath;
  std::string stderrPath;
};

// This test process's own folder under the system's temporary one, made on first use. It goes,
// with all that was written in it, when the process ends, unless a test failed: then it is kept,
// and named on standard error, for looking into.
const std::filesystem::path& privateFolder();

// Fresh output file paths in the private folder.
Output outputFiles(const std::string& name);

// A fresh, empty folder of that name in the private folder, for a run's files.
std::filesystem::path scratchFolder(const std::string& name);

// Runs `body` in a forked child whose standard output and error go to `output`; returns the
// child's wait status once it has ended by itself.
int runToEnd(const std::function<void()>& body, const Output& output);

struct Launch {
  std::vector<std::string> arguments;    // the program first
  std::vector<std::string> environment;  // NAME=value, set over this process's own; NAME, unset
  std::string workingDirectory;          // empty: this process's own
};

// Changes this process's environment as a launch's `environment` says.
void applyEnvironment(const std::vector<std::string>& environment);

// The environment of a run that means the simulated display, whatever desktop the tests run
// on: no compositor named, and a private, empty runtime folder in which none is found.
std::vector<std::string> simulatedDisplay();

// Starts a program whose standard output and error go to `output`; no standard input.
pid_t start(const Launch& launch, const Output& output);

// Runs a program to its end and returns its wait status.
int run(const Launch& launch, const Output& output);

// Runs a program until it ends by itself, has written `lines` lines to standard output or has
// run for `tenths` tenths of a second, whichever comes first; then ends it with `signal` if it
// is still running. Returns its wait status. A run is best bounded by what it must show
// rather than by a time: how soon a program starts and how fast lines come depend on the
// machine.
int runUntilLines(const Launch& launch, const Output& output, std::size_t lines, unsigned tenths,
                  int signal);

// Whether `done` came true within `seconds`, looking every 10 ms. A test waits on what must
// happen, bounded far beyond its time, rather than for a time that a loaded machine may need more
// than.
bool waitUntil(const std::function<bool()>& done, double seconds);

// The number of whole lines, each ended by a newline, in the file at `path`.
std::size_t linesIn(const std::string& path);

// Ends `pid` with `signal` and returns its wait status.
int stop(pid_t pid, int signal);

}  // namespace child
