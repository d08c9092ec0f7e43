#pragma once
// Runs a program of the build with its standard error on a pseudo-terminal,
// as a user watching a run sees it, and its standard output in a file: for
// what a program shows only when standard error is a terminal.

#include <string>
#include <vector>

#include "RunBinary.h"

namespace testsupport {

// `err` holds every byte the program wrote to the terminal, as written (the
// terminal's own translation of line ends turned off).
RunResult runWithTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd);

// Whether this machine hands out pseudo-terminals (a container may have none).
bool terminalsAvailable();

}  // namespace testsupport
