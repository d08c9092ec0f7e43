#include "io/output/ChildGroup.h"

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>

namespace io {

namespace {

std::atomic<pid_t> childGroup{0};

// Ends when no child of this process is left in `group`: the members whose
// parent ended first count too when this process is their subreaper.
void waitForGroup(pid_t group) {
    while (waitpid(-group, nullptr, 0) > 0 || errno == EINTR) {
    }
}

}  // namespace

void watchChildGroup(pid_t group) { childGroup.store(group); }

void endChildGroup(int signal) {
    const pid_t group = childGroup.load();
    if (group > 0) {
        kill(-group, signal);
        waitForGroup(group);
    }
}

}  // namespace io
