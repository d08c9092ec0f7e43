/*
 * Spills batches of pixel runs through a memory buffer into an unlinked temporary file and reads a
 * batch back by position. append hands out a Ref counted in runs, not bytes; flush moves the
 * buffer to the file and raises written_, and read refuses a Ref that reaches past it. The name is
 * gone at once, so the open descriptor keeps the file alive until the destructor closes it.
 */
#include "linking/SpilledRuns.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace linking {

namespace {

// Runs gathered before one write.
const std::size_t kBufferRuns = 1 << 16;

// TMPDIR as given: a directory that is missing is reported, not passed over.
std::string chosenDirectory(const std::string& directory) {
    if (!directory.empty()) return directory;
    const char* temporary = std::getenv("TMPDIR");
    return temporary && *temporary ? temporary : "/tmp";
}

}  // namespace

SpilledRuns::SpilledRuns(const std::string& directory) : directory_(chosenDirectory(directory)) {
    std::string name = (boost::filesystem::path(directory_) / "pixel-runs-XXXXXX").string();
    // mkostemp fills in the X characters in place, so the string must be writable, and afterwards
    // it holds the path that unlink needs.
    fd_ = mkostemp(&name[0], O_CLOEXEC);
    if (fd_ < 0) {
        throw SpillError("cannot make a temporary file in " + directory_ + ": " +
                         std::strerror(errno));
    }
    unlink(name.c_str());
}

SpilledRuns::~SpilledRuns() {
    if (fd_ >= 0) close(fd_);
}

void SpilledRuns::writeOut(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = write(fd_, data, size);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            throw SpillError("cannot write to a temporary file in " + directory_ + ": " +
                             std::strerror(done < 0 ? errno : ENOSPC));
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped.
        data += done;
        size -= static_cast<std::size_t>(done);
    }
}

SpilledRuns::Ref SpilledRuns::append(const std::vector<PixelRun>& runs) {
    // Taken before the insert: with 100 runs written and 20 buffered, a batch of 5 gets offset 120
    // and count 5.
    const Ref ref{written_ + buffer_.size(), static_cast<std::uint32_t>(runs.size())};
    buffer_.insert(buffer_.end(), runs.begin(), runs.end());
    if (buffer_.size() >= kBufferRuns) flush();
    return ref;
}

void SpilledRuns::flush() {
    writeOut(reinterpret_cast<const char*>(buffer_.data()), buffer_.size() * sizeof(PixelRun));
    written_ += buffer_.size();
    buffer_.clear();
}

std::vector<PixelRun> SpilledRuns::read(const Ref& ref) const {
    if (ref.offset + ref.count > written_)
        throw std::logic_error("pixel runs read before they were written out");
    std::vector<PixelRun> runs(ref.count);
    char* data = reinterpret_cast<char*>(runs.data());
    std::size_t size = runs.size() * sizeof(PixelRun);
    off_t at = static_cast<off_t>(ref.offset * sizeof(PixelRun));
    while (size > 0) {
        // pread takes its own position and leaves the shared file offset alone, so parallel reads
        // do not disturb each other.
        const ssize_t done = pread(fd_, data, size, at);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            throw SpillError("cannot read a temporary file in " + directory_ + ": " +
                             std::strerror(done < 0 ? errno : EIO));
        }
        data += done;
        size -= static_cast<std::size_t>(done);
        at += done;
    }
    return runs;
}

}  // namespace linking
