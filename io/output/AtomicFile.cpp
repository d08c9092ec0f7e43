/*
 * Writes each file under the temporary name a PartialTable supplies and lets that object put it in
 * place. The bytes go through plain file descriptors, so that short writes and a failing close are
 * noticed. FileBatch splits the same work in two: add() writes the temporary files, and commit()
 * makes them durable with one syncfs before renaming them. A TableWriteError from a PartialTable
 * leaves these functions as a FileWriteError.
 */
#include "io/output/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "io/output/PartialTable.h"

namespace io {

FileWriteError::FileWriteError(const std::string& finalPath)
    : std::runtime_error("cannot write " + finalPath), path_(finalPath) {}

namespace {

// write() may take fewer bytes than asked, and a signal may cut it short.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        // A result of 0 counts as failure too, since repeating it might never end.
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeInto(const std::string& path, const std::vector<unsigned char>& bytes) {
    // Without O_CREAT the file must already exist, so the PartialTable has to be constructed
    // first. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    // close() stands first so that it also runs after a failed write; it can itself report a write
    // error that came late.
    return close(fd) == 0 && written;
}

bool encode(const std::string& finalPath, const cv::Mat& image, std::vector<unsigned char>& bytes,
            const std::vector<int>& params) {
    const std::string extension = boost::filesystem::path(finalPath).extension().string();
    // An empty image counts as a failure and never reaches the encoder.
    return !image.empty() && cv::imencode(extension, image, bytes, params);
}

}  // namespace

void writeWholeFile(const std::string& finalPath, const std::vector<unsigned char>& bytes) {
    try {
        PartialTable partial(finalPath);
        if (!writeInto(partial.path(), bytes)) throw FileWriteError(finalPath);
        partial.commit();
    } catch (const TableWriteError&) {
        throw FileWriteError(finalPath);
    }
}

void writeWholeImage(const std::string& finalPath, const cv::Mat& image,
                     const std::vector<int>& params) {
    std::vector<unsigned char> bytes;
    try {
        if (!encode(finalPath, image, bytes, params)) throw FileWriteError(finalPath);
        writeWholeFile(finalPath, bytes);
    } catch (const FileWriteError&) {
        unlink(finalPath.c_str());  // not rmdir: a directory in the way stays
        throw;
    }
}

FileBatch::FileBatch(std::size_t slots) {
    if (slots > kBatchFiles) throw std::out_of_range("a file batch of more than 64 files");
    files_.resize(slots);
}

FileBatch::~FileBatch() = default;

void FileBatch::add(std::size_t slot, const std::string& finalPath,
                    const std::vector<unsigned char>& bytes) {
    {
        // Held for the check only, so that threads can write files for different slots at the same
        // time.
        const std::lock_guard<std::mutex> lock(mutex_);
        if (slot >= files_.size() || files_[slot])
            throw std::out_of_range("file batch slot " + std::to_string(slot) + " for " +
                                    finalPath);
    }
    try {
        auto partial = std::make_unique<PartialTable>(finalPath);
        if (!writeInto(partial->path(), bytes)) throw FileWriteError(finalPath);
        const std::lock_guard<std::mutex> lock(mutex_);
        // The slot is filled once the file is completely written, so commit() finds no
        // half-written one.
        files_[slot] = std::move(partial);
    } catch (const TableWriteError&) {
        throw FileWriteError(finalPath);
    }
}

void FileBatch::commit() {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto first = std::find_if(files_.begin(), files_.end(),
                                    [](const std::unique_ptr<PartialTable>& f) { return !!f; });
    if (first == files_.end()) return;
    // The directory of the first file stands for all of them, which is why a batch must stay
    // within one directory.
    const std::string directory =
        boost::filesystem::path((*first)->finalPath()).parent_path().string();
    const int fd =
        open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The data must be on disk before any rename; otherwise a crash could leave a final name on an
    // incomplete file.
    const bool synced = fd >= 0 && syncfs(fd) == 0;
    if (!synced) {
        if (fd >= 0) close(fd);
        // Copied before clear() destroys the table that holds it.
        const std::string failed = (*first)->finalPath();
        files_.clear();  // the temporary files go with their tables
        throw FileWriteError(failed);
    }
    try {
        for (const auto& file : files_) {
            if (file) file->commitSynced();
        }
    } catch (const TableWriteError& e) {
        close(fd);
        files_.clear();
        throw FileWriteError(e.path());
    }
    // The renames reach the disk with the directory; a failure here leaves
    // complete files under one of their two names, so it is not an error.
    fsync(fd);
    close(fd);
    files_.clear();
}

}  // namespace io
