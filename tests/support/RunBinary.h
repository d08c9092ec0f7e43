#pragma once
// Runs a program of the build as a child process (no shell involved) and
// captures its standard output, standard error and exit status. The child can
// be given resource limits (a full disk through the file size limit, a small
// memory through the address-space limit) and can be signalled while it runs.

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;  // standard output
    std::string err;  // standard error
};

// Limits set in the child before it starts the program. With a file size
// limit SIGXFSZ is ignored, so that writes beyond it fail instead of killing
// the child. The limit counts for the captured output files too.
struct ChildLimits {
    std::optional<rlim_t> fileSizeBytes;
    std::optional<rlim_t> addressSpaceBytes;
};

// A program started in the background; the destructor kills (SIGKILL) and
// reaps it when wait() was not called.
class RunningProgram {
  public:
    RunningProgram(const std::string& program, const std::vector<std::string>& args,
                   const std::string& cwd, const ChildLimits& limits = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    pid_t pid() const { return pid_; }
    void signal(int signalNumber) const;
    // Whether the program is still running (not yet ended).
    bool running() const;
    RunResult wait();

  private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
    bool waited_ = false;
    mutable std::optional<int> endedWith_;  // wait status, once reaped by running()
};

// Runs `program` with `args` in the working directory `cwd`.
RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const ChildLimits& limits = {});

// In a child process: becomes `program` with `args`, or exits with 127.
[[noreturn]] void execProgram(const std::string& program, const std::vector<std::string>& args);

// Full path of `program` in the directories of PATH; empty when none holds it.
std::string findOnPath(const std::string& program);

// Reads a whole file; empty when it cannot be opened.
std::string readFile(const std::string& path);

// The names of the entries of `directory`, sorted; empty when it cannot be listed.
std::vector<std::string> filesIn(const std::string& directory);

// Replaces the asctime text of the start-up line by "<DATE>".
std::string maskDate(const std::string& text);

// Replaces the seconds of the closing "took\t... seconds" line by "<T>".
std::string maskTiming(const std::string& text);

}  // namespace testsupport
