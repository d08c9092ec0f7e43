#pragma once
// Whole files or none, for files written in one piece such as pictures. The
// bytes go to a temporary file beside the final one, "<file>.partial-<pid>"
// (a PartialTable, so SIGINT and SIGTERM remove it as they remove a table's),
// and it is renamed into place only after every write, the close and an fsync
// succeeded. A reader of the final name sees the earlier file or the new one,
// never a cut-off file.

#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/output/PartialTable.h"

namespace io {

// A file that could not be written whole; what() is "cannot write <path>".
class FileWriteError : public std::runtime_error {
  public:
    explicit FileWriteError(const std::string& finalPath);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Writes `bytes` to `finalPath` as described above. Throws FileWriteError when
// any step fails; the temporary file is then gone and `finalPath` unchanged.
void writeWholeFile(const std::string& finalPath, const std::vector<unsigned char>& bytes);

// Encodes `image` in the format of the extension of `finalPath` (as
// cv::imwrite would; an extension without an encoder throws cv::Exception)
// and writes it whole. A picture that cannot be encoded or written leaves no
// file under its name: an earlier picture there is removed as well, so that it
// is not taken for the new one. Throws FileWriteError then.
// `params` are OpenCV's encoder settings (cv::imwrite).
void writeWholeImage(const std::string& finalPath, const cv::Mat& image,
                     const std::vector<int>& params = {});

// Files of one directory written whole or not at all as above, made durable
// together: for many small files, where an fsync of each would cost more than
// writing them. add() writes a file to its temporary name, into one of the
// batch's slots (from any thread); commit() syncs the file system once,
// renames the files into place in slot order and syncs the directory. Files
// not committed are removed with the batch. A batch has up to kBatchFiles
// slots.
class FileBatch {
  public:
    static constexpr std::size_t kBatchFiles = 64;

    explicit FileBatch(std::size_t slots);
    ~FileBatch();
    FileBatch(const FileBatch&) = delete;
    FileBatch& operator=(const FileBatch&) = delete;

    // Throws FileWriteError when the file cannot be written (its temporary
    // file is then gone); std::out_of_range for a slot beyond the batch or
    // taken.
    void add(std::size_t slot, const std::string& finalPath,
             const std::vector<unsigned char>& bytes);
    // Throws FileWriteError naming the file of the lowest slot that could not
    // be made durable or renamed; those of lower slots stay renamed, the
    // temporary files of the others are removed.
    void commit();

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<PartialTable>> files_;  // by slot; empty slots are skipped
};

}  // namespace io
