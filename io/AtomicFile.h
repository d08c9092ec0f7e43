#pragma once
// Whole files or none, for files written in one piece such as pictures. The
// bytes go to a temporary file beside the final one, "<file>.partial-<pid>"
// (a PartialTable, so SIGINT and SIGTERM remove it as they remove a table's),
// and it is renamed into place only after every write, the close and an fsync
// succeeded. A reader of the final name sees the earlier file or the new one,
// never a cut-off file.

#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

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

}  // namespace io
