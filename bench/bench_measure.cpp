// Runs one command and reports its wall time and peak resident memory, taken
// from the kernel's accounting of the child (wait4), so the numbers do not
// depend on an external time(1) being installed.
//
// Usage: bench_measure <report file> <program> [arguments...]
// The report file receives "wall_seconds <s>", "cpu_seconds <s>" (user and
// system time of the child and its waited-for children), "max_rss_kb <kB>"
// and "exit_status <n>" lines; the child's own output passes through unchanged.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

namespace {

int exitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: bench_measure <report file> <program> [arguments...]" << std::endl;
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) < 0) {
        std::perror("wait4");
        return 2;
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::ofstream report(argv[1]);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    report << "wall_seconds " << wall.count() << "\n"
           << "cpu_seconds " << seconds(usage.ru_utime) + seconds(usage.ru_stime) << "\n"
           << "max_rss_kb " << usage.ru_maxrss << "\n"
           << "exit_status " << exitStatusOf(status) << "\n";
    return report ? 0 : 2;
}
