#include "classification/ClassifierRun.h"

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <exception>
#include <iostream>

#include "classification/RHome.h"
#include "io/output/OutputLock.h"
#include "io/output/PartialTable.h"

extern char** environ;

namespace state_classification {

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

// Blocks SIGINT and SIGTERM in the calling thread while it lives.
class InterruptsBlocked {
  public:
    InterruptsBlocked() {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
    }
    ~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsBlocked(const InterruptsBlocked&) = delete;
    InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

    const sigset_t& previous() const { return previous_; }

  private:
    sigset_t previous_;
};

// "/bin/sh -c command" in a process group of its own, with the signal mask
// `mask` and the output locks this process holds. Returns the child, or -1.
pid_t spawnShell(const std::string& command, const sigset_t& mask) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A descriptor duplicated onto itself loses close-on-exec in the child
    // only (glibc 2.29 on), so the program's own flags never change while
    // other threads may start processes.
    for (const int fd : io::heldLockDescriptors()) {
        posix_spawn_file_actions_adddup2(&actions, fd, fd);
    }
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/bin/sh", &actions, &attributes,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? child : -1;
}

// An interruption that landed between the spawn and the registration of the
// child's group would end this program and leave the shell running unseen.
// This thread blocks SIGINT and SIGTERM meanwhile, and a handler that runs on
// another thread defers them, so they take effect once the group is watched.
// As the children's subreaper this process also waits for the members of the
// group whose parent ended first.
pid_t startWatchedShell(const std::string& command) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const io::DeferredInterrupts untilWatched;
    const InterruptsBlocked blocked;
    const pid_t child = spawnShell(command, blocked.previous());
    if (child > 0) io::watchChildGroup(child);
    return child;
}

// Like std::system, but the shell gets a process group of its own that an
// interruption of this program ends too, SIGINT is not ignored meanwhile, and
// the shell and what it starts share the output's lock (see OutputLock.h).
// Returns the wait status, -1 when no shell could be started.
int runShell(const std::string& command) {
    const pid_t child = startWatchedShell(command);
    if (child < 0) return -1;
    int status = -1;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    io::watchChildGroup(0);
    return status;
}

std::string scriptCommand(const std::string& featuresPath, const std::string& classificationPath,
                          const std::string& modelPath) {
    std::string command = "Rscript ./src/classification.R " + shellQuote(featuresPath) + " " +
                          shellQuote(classificationPath);
    if (!modelPath.empty()) command += " " + shellQuote(modelPath);
    return command;
}

std::string absolute(const std::string& path) {
    return path.empty() ? path : boost::filesystem::absolute(path).string();
}

}  // namespace

// A program of a build tree keeps to the working directory even without the R
// code there: the project root is where it is run from, and one without the
// classifier is a failed run its caller reports (the workflow's project_root).
std::string classifierCommand(const std::string& featuresPath,
                              const std::string& classificationPath, const std::string& modelPath) {
    const RHome home = findRHome();
    if (home.source != RHome::Source::Installed) {
        return scriptCommand(featuresPath, classificationPath, modelPath);
    }
    return "cd " + shellQuote(home.directory) + " && " +
           scriptCommand(absolute(featuresPath), absolute(classificationPath), absolute(modelPath));
}

std::optional<int> runClassifier(const std::string& featuresPath,
                                 const std::string& classificationPath,
                                 const std::string& modelPath) {
    const std::string command = classifierCommand(featuresPath, classificationPath, modelPath);
    std::cout << " [2.3] R-Command:\t" << command << std::endl;
    std::optional<int> printed;
    try {
        const io::TableWatch classification(classificationPath);
        const int status = runShell(command);
        std::cout << " [2.4] std::system(cmd.c_str()):\t" << status << std::endl;
        printed = status;
    } catch (const std::exception& e) {
        std::cout << " [ERROR] by perform R-script" << std::endl;
        std::cerr << e.what() << std::endl;
    }
    // A classifier that was killed leaves its temporary table behind.
    io::removeLeftoverPartials(classificationPath);
    return printed;
}

}  // namespace state_classification
