/*
 * Bytes reach the final name through a PartialTable, committed only after they are written and the
 * descriptor is closed. An image is first encoded in memory and then takes the same path. A
 * TableWriteError on the way becomes a FileWriteError.
 */
#include "io/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cerrno>
#include <opencv2/imgcodecs.hpp>

#include "io/PartialTable.h"

namespace io {

FileWriteError::FileWriteError(const std::string& finalPath)
    : std::runtime_error("cannot write " + finalPath), path_(finalPath) {}

namespace {

// write() may take fewer bytes than asked, and a signal may cut it short.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        // Zero counts as failure too, because retrying without progress could loop forever.
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool writeInto(const std::string& path, const std::vector<unsigned char>& bytes) {
    // Without O_CREAT the file must already exist here.
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = writeAll(fd, bytes.data(), bytes.size());
    // close() is evaluated first, so the descriptor is released even after a failed write.
    return close(fd) == 0 && written;
}

bool encode(const std::string& finalPath, const cv::Mat& image, std::vector<unsigned char>& bytes,
            const std::vector<int>& params) {
    const std::string extension = boost::filesystem::path(finalPath).extension().string();
    // An empty matrix gives false before imencode is reached.
    return !image.empty() && cv::imencode(extension, image, bytes, params);
}

}  // namespace

void writeWholeFile(const std::string& finalPath, const std::vector<unsigned char>& bytes) {
    try {
        PartialTable partial(finalPath);
        // Throwing here skips commit(), and the handler below lets this exception through
        // unchanged.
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

}  // namespace io
