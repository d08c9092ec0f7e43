/*
 * Holds an exclusive flock on a file beside the output for as long as the object lives, so a
 * second run on that output fails at once instead of waiting.
 */
#include "io/OutputLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace io {

// Plain concatenation: "out/" gives "out/state_classifier.lock", but "out" gives
// "outstate_classifier.lock".
std::string lockPath(const std::string& output) { return output + "state_classifier.lock"; }

OutputLock::OutputLock(const std::string& output) : path_(lockPath(output)) {
    // Close-on-exec: the classifier the run starts must not keep the lock
    // alive after the run has ended.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        throw OutputLockError("Cannot create the lock file " + path_ + " of the output " + output +
                              ": " + std::strerror(errno));
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which may overwrite it.
        const bool busy = errno == EWOULDBLOCK;
        const std::string reason = std::strerror(errno);
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        close(fd_);
        fd_ = -1;
        throw OutputLockError(busy ? "Another run is writing to the output " + output +
                                         " (it holds " + path_ + "); this run stops"
                                   : "Cannot lock " + path_ + " of the output " + output + ": " +
                                         reason);
    }
}

OutputLock::~OutputLock() {
    // Closing drops the lock; the file stays, so its presence alone does not mean a run is active.
    if (fd_ >= 0) close(fd_);
}

}  // namespace io
