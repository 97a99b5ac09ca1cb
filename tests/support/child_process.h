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

// Fresh output file paths under the test's temporary directory.
Output outputFiles(const std::string& name);

// A fresh, empty folder of that name under the test's temporary directory, for a run's files.
std::filesystem::path scratchFolder(const std::string& name);

// Runs `body` in a forked child whose standard output and error go to `output`; returns the
// child's wait status once it has ended by itself.
int runToEnd(const std::function<void()>& body, const Output& output);

struct Launch {
  std::vector<std::string> arguments;    // the program first
  std::vector<std::string> environment;  // NAME=value, added to this process's own
  std::string workingDirectory;          // empty: this process's own
};

// Starts a program whose standard output and error go to `output`; no standard input.
pid_t start(const Launch& launch, const Output& output);

// Runs a program to its end and returns its wait status.
int run(const Launch& launch, const Output& output);

// Ends `pid` with `signal` and returns its wait status.
int stop(pid_t pid, int signal);

}  // namespace child
