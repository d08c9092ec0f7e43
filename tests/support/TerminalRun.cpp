/*
 * Connects a child process to a fresh pseudo-terminal and collects what it writes. The child makes
 * the terminal its standard error and a temporary file its standard output, then gives way to the
 * program. The parent reads the master side until the last writer is gone and only then waits for
 * the child, because a program that fills the terminal's buffer would otherwise block with nobody
 * reading.
 */
#include "TerminalRun.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace testsupport {

namespace {

// A terminal that passes bytes through unchanged: no "\r\n" for "\n".
void rawOutput(int terminal) {
    termios settings{};
    if (tcgetattr(terminal, &settings) != 0) return;
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(terminal, TCSANOW, &settings);
}

[[noreturn]] void execOnTerminal(const std::string& program, const std::vector<std::string>& args,
                                 const std::string& cwd, const char* terminalName,
                                 const std::string& outPath) {
    // A new session has no controlling terminal, so on Linux the open below, without O_NOCTTY,
    // makes this one the child's own.
    setsid();
    const int terminal = open(terminalName, O_RDWR);
    const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
    if (terminal < 0 || out < 0 || dup2(out, 1) < 0 || dup2(terminal, 2) < 0 ||
        chdir(cwd.c_str()) != 0) {
        // _exit skips the exit handlers and the unflushed stdio buffers that fork copied from the
        // test process.
        _exit(126);
    }
    rawOutput(terminal);
    execProgram(program, args);
}

// Everything until the last writer closes its side (EIO on Linux).
std::string drain(int master) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            text.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return text;
        }
    }
}

}  // namespace

bool terminalsAvailable() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return false;
    const bool usable = grantpt(master) == 0 && unlockpt(master) == 0;
    close(master);
    return usable;
}

RunResult runWithTerminal(const std::string& program, const std::vector<std::string>& args,
                          const std::string& cwd) {
    RunResult result;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
    const std::string terminalName = ptsname(master);
    char outPattern[] = "/tmp/sc_tty_out_XXXXXX";
    const int outFd = mkstemp(outPattern);
    // Only the name is kept; the child opens the file without O_CREAT, so it must exist before the
    // fork.
    if (outFd >= 0) close(outFd);
    const pid_t child = fork();
    if (child == 0) execOnTerminal(program, args, cwd, terminalName.c_str(), outPattern);
    result.err = drain(master);
    close(master);
    int status = -1;
    waitpid(child, &status, 0);
    // Death by a signal is reported as a shell does: signal 11 gives 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readFile(outPattern);
    unlink(outPattern);
    return result;
}

}  // namespace testsupport
