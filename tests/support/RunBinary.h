#pragma once
// Runs a program of the build as a child process (no shell involved) and
// captures its standard output, standard error and exit status.

#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `program` with `args` in the working directory `cwd`.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd);

// Reads a whole file; empty when it cannot be opened.
std::string readFile(const std::string& path);

// Replaces the asctime text of the start-up line by "<DATE>".
std::string maskDate(const std::string& text);

// Replaces the seconds of the closing "took\t... seconds" line by "<T>".
std::string maskTiming(const std::string& text);

}  // namespace testsupport
