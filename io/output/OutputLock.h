#pragma once
// One run per output. A run holds an exclusive flock on the file
// "<output>state_classifier.lock" (the output prefix followed by that name, so
// it lies in the directory that holds the tables, beside them) for as long as
// it lives. A second run on the same output fails at once instead of mixing
// its rows with the first run's. The kernel drops the lock when its last
// holder ends in any way, a SIGKILL included, so the lock of a run of which no
// process is left never blocks; the file itself stays and is harmless. Runs on different prefixes
// in one directory write different tables and do not block each other.
//
// The lock's descriptor is close-on-exec, so programs the run starts do not
// get it by chance. The R classifier is given it on purpose (see
// heldLockDescriptors): the lock then lasts until the run and its classifier
// have both ended, so a classifier that outlives a killed run keeps the next
// run out until it has renamed its table into place or died.

#include <stdexcept>
#include <string>
#include <vector>

namespace io {

// Another process holds the lock, or the lock file cannot be created.
class OutputLockError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class OutputLock {
  public:
    // Takes the lock of `output` without waiting; throws OutputLockError.
    explicit OutputLock(const std::string& output);
    ~OutputLock();
    OutputLock(const OutputLock&) = delete;
    OutputLock& operator=(const OutputLock&) = delete;

    const std::string& path() const { return path_; }

  private:
    std::string path_;
    int fd_ = -1;
};

// "<output>state_classifier.lock".
std::string lockPath(const std::string& output);

// The descriptors of the OutputLocks this process holds now. A child process
// that inherits one shares the lock: it stays taken while either lives.
std::vector<int> heldLockDescriptors();

}  // namespace io
