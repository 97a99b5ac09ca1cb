#pragma once

#include <string>
#include <vector>

// The program, with its command line as UTF-8: main (or wmain, on Windows) calls it. Exit
// status: 0 with a summary, 1 when an input or an output fails, 2 for a bad command line, 3 when
// a limit was exceeded.
int summaryMain(const std::vector<std::string>& arguments);
