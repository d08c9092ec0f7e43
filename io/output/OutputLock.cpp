/*
 * Takes a non-blocking flock in the constructor and releases it in the destructor. Descriptors
 * that hold a lock are also listed in a process-wide vector, from which heldLockDescriptors
 * returns a copy for handing on to a child.
 */
#include "io/output/OutputLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace io {

namespace {

std::mutex heldMutex;
std::vector<int> held;  // guarded by heldMutex

}  // namespace

std::string lockPath(const std::string& output) { return output + "state_classifier.lock"; }

std::vector<int> heldLockDescriptors() {
    const std::lock_guard<std::mutex> lock(heldMutex);
    return held;
}

OutputLock::OutputLock(const std::string& output) : path_(lockPath(output)) {
    // Close-on-exec: only the children that are meant to share the lock get it.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        throw OutputLockError("Cannot create the lock file " + path_ + " of the output " + output +
                              ": " + std::strerror(errno));
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // errno is read before close, which may overwrite it. The descriptor must be closed here
        // because the destructor does not run for an object whose constructor throws.
        const bool busy = errno == EWOULDBLOCK;
        const std::string reason = std::strerror(errno);
        close(fd_);
        fd_ = -1;
        throw OutputLockError(busy ? "Another run is writing to the output " + output +
                                         " (it holds " + path_ + "); this run stops"
                                   : "Cannot lock " + path_ + " of the output " + output + ": " +
                                         reason);
    }
    const std::lock_guard<std::mutex> lock(heldMutex);
    held.push_back(fd_);
}

OutputLock::~OutputLock() {
    if (fd_ < 0) return;
    {
        const std::lock_guard<std::mutex> lock(heldMutex);
        // The descriptor leaves the list before it is closed, so a later heldLockDescriptors call
        // cannot return a number that is closed or already reused for another file.
        held.erase(std::find(held.begin(), held.end(), fd_));
    }
    close(fd_);
}

}  // namespace io
