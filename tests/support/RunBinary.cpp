/*
 * Starts a child with fork and execv, sends its two output streams to temporary files and turns
 * its wait status into a RunResult. The files are created before the fork, so parent and child
 * know the same paths; the parent reads and deletes them after the child has ended. A child can be
 * reaped only once, so running(), wait() and the destructor share endedWith_ and waited_ to agree
 * on who has done it. The remaining helpers find programs, read files and replace the parts of an
 * output that change from run to run.
 */
#include "RunBinary.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

namespace testsupport {

namespace {

std::string tempFile(const char* tag) {
    std::string pattern = std::string("/tmp/sc_run_") + tag + "_XXXXXX";
    // mkstemp writes the unique name over the X's in place and creates the file, which is why
    // execChild can open it without O_CREAT.
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) close(fd);
    return pattern;
}

void applyLimits(const ChildLimits& limits) {
    // An ignored signal stays ignored across execv, so the setting reaches the started program; a
    // handler would be reset.
    if (limits.fileSizeBytes) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{*limits.fileSizeBytes, *limits.fileSizeBytes};
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    if (limits.addressSpaceBytes) {
        const rlimit cap{*limits.addressSpaceBytes, *limits.addressSpaceBytes};
        setrlimit(RLIMIT_AS, &cap);
    }
}

[[noreturn]] void execChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& cwd, const std::string& outPath,
                            const std::string& errPath, const ChildLimits& limits) {
    const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    const int err = open(errPath.c_str(), O_WRONLY | O_TRUNC);
    // The status 126 marks a failed setup, apart from the 127 of a failed execv. _exit leaves the
    // stdio buffers copied from the parent unflushed, so the parent's pending output does not
    // appear twice.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
        _exit(126);
    }
    applyLimits(limits);
    // The change of directory has already happened, so a relative program path is resolved against
    // cwd, not against the directory of the test.
    execProgram(program, args);
}

}  // namespace

void execProgram(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    // execv needs the null pointer to find the end of the list.
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails, since on success it does not return.
    _exit(127);
}

std::string findOnPath(const std::string& program) {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    std::string directory;
    while (std::getline(path, directory, ':')) {
        const std::string candidate = directory + "/" + program;
        if (!directory.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> names;
    boost::system::error_code error;
    // A failure to open or to advance sets the error code and ends the loop instead of throwing.
    // Subdirectories are listed like files.
    for (boost::filesystem::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

RunningProgram::RunningProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& cwd, const ChildLimits& limits)
    : outPath_(tempFile("out")), errPath_(tempFile("err")) {
    pid_ = fork();
    if (pid_ == 0) execChild(program, args, cwd, outPath_, errPath_, limits);
}

RunningProgram::~RunningProgram() {
    if (!waited_ && pid_ > 0) {
        // Once running() has reaped the child, its pid may belong to another process, so it must
        // not be signalled.
        if (!endedWith_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        unlink(outPath_.c_str());
        unlink(errPath_.c_str());
    }
}

void RunningProgram::signal(int signalNumber) const {
    if (pid_ > 0 && !endedWith_) kill(pid_, signalNumber);
}

bool RunningProgram::running() const {
    if (endedWith_ || pid_ <= 0) return false;
    int wstatus = 0;
    // WNOHANG gives 0 while the child runs. When it has ended this call reaps it, so the status
    // must be kept for wait(), whose own waitpid could no longer get it.
    if (waitpid(pid_, &wstatus, WNOHANG) == pid_) endedWith_ = wstatus;
    return !endedWith_;
}

// Call it once, as it deletes the captured files. The status stays -1 when the fork failed or the
// child could not be reaped.
RunResult RunningProgram::wait() {
    RunResult result;
    int wstatus = 0;
    if (endedWith_) {
        wstatus = *endedWith_;
    } else if (pid_ <= 0 || waitpid(pid_, &wstatus, 0) != pid_) {
        wstatus = -1;
    }
    if (wstatus != -1) {
        // An exit code is passed on as it is; a child killed by SIGKILL (9) gives 128 + 9 = 137.
        result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    waited_ = true;
    result.out = readFile(outPath_);
    result.err = readFile(errPath_);
    unlink(outPath_.c_str());
    unlink(errPath_.c_str());
    return result;
}

RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& cwd, const ChildLimits& limits) {
    return RunningProgram(program, args, cwd, limits).wait();
}

std::string maskDate(const std::string& text) {
    // The day may begin with a space because asctime pads single digits that way.
    static const std::regex date(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4})");
    return std::regex_replace(text, date, "<DATE>");
}

std::string maskTiming(const std::string& text) {
    static const std::regex took(R"(took\t[-+.e0-9]+ seconds)");
    return std::regex_replace(text, took, "took\t<T> seconds");
}

}  // namespace testsupport
