#pragma once
// Input and output of the state classifier: the command line and its JSON
// configuration, the output directory, loading a directory of per-frame image
// files into an ordered sequence, and writing numbered images and diagnostic
// histogram plots for other programs of the system. Beside it in this folder:
// PartialTable.h (tables that appear whole or not at all, and the clean-up on
// SIGINT/SIGTERM), OutputLock.h (one run per output), ExperimentChecks.h
// (what would pair frames wrongly or mix results with inputs) and
// LargePageAllocator.h (memory for decoded frames).

#include <atomic>
#include <boost/filesystem.hpp>
#include <boost/optional.hpp>
#include <exception>
#include <mutex>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace io {

// Not enough memory to hold or work on something; the text names what.
class OutOfMemory : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether `error` reports a failed allocation: std::bad_alloc, or OpenCV's
// error for insufficient memory.
bool isOutOfMemory(const std::exception& error);

// Parses --config/-c and --help and returns the parsed configuration file.
// Never throws: null when no usable command line, the number 1 when the file
// cannot be opened or parsed.
nlohmann::json get_JSON(int argc, char** argv);

// Makes sure `directory` (joined with `subDirectory` when given) exists and
// returns that path. Filesystem errors propagate as exceptions.
std::string create_directory(const std::string& directory,
                             std::optional<std::string> subDirectory = std::nullopt);

// Appends the images of `directory`, in byte-wise file-name order, to `images`.
// Files are decoded on `threads` threads; what is stored and reported does not
// depend on it. A file the decoder refuses with an exception counts as an
// unreadable image: its message is reported and a black frame stands in, so
// every file keeps its place. So does a named pipe, socket or device (see
// specialFileKind in ExperimentChecks.h), which is reported without being
// opened. The black frame has the size of the first
// readable image of the directory, or `sizeWithoutImages` when the directory
// holds none. A PNG file whose header claims more pixels than its compressed
// data can inflate to is unreadable without being decoded, with a warning
// naming the claim. Every file is read as one channel, a colour float map included.
// Throws OutOfMemory, naming the directory, when the images cannot be held.
void read_images(const std::string& directory, std::vector<cv::Mat>& images, cv::ImreadModes mode,
                 std::optional<int> maxImages = std::nullopt,
                 std::optional<int> threads = std::nullopt,
                 std::optional<cv::Size> sizeWithoutImages = std::nullopt);

// A directory of frames indexed without holding its pixels: its files are
// reported exactly as read_images reports them, but a PNG file whose chunks
// are whole is known by its header (the first file's gives the scale) without
// reading its pixel data; other files are decoded once and dropped. frame() decodes one
// frame when it is needed, so a run of any length holds only the frames it is
// working on. Frames keep the scale of the first file and unreadable files
// stand in as black frames of the size read_images gives them. Throws
// OutOfMemory, naming the directory, when a file cannot be decoded for want of
// memory while indexing. frame() may be called from several threads.
class ImageSequence {
  public:
    // `checkMasks` looks at every frame handed out for files that are not
    // plain 8-bit masks of 0 and 255 (see maskProblem in ExperimentChecks.h),
    // for files whose values all become 0 in the conversion to 8 bits, and
    // for whether any frame holds foreground.
    ImageSequence(const std::string& directory, cv::ImreadModes mode, int threads,
                  std::optional<cv::Size> sizeWithoutImages = std::nullopt,
                  bool checkMasks = false);

    std::size_t size() const { return frames_.size(); }
    bool empty() const { return frames_.empty(); }
    cv::Size frameSize(std::size_t i) const { return frames_.at(i).size; }
    // Decoded and converted like read_images; a black frame for an unreadable
    // file, and for one whose pixels cannot be decoded as indexed (with a
    // warning naming it).
    cv::Mat frame(std::size_t i) const;
    // Reports what frame(i) would report, without handing out pixels: a plain
    // gray PNG file is only decompressed and checked, not decoded, so a
    // sequence that is only counted costs far less.
    void check(std::size_t i) const;
    // The mask problem of the first frame handed out so far that has one, when
    // masks are checked and every file gave a frame (otherwise files and
    // frames cannot be paired).
    std::optional<std::string> maskProblem() const {
        return allFilesGiveFrames_ ? maskProblem_.text() : std::nullopt;
    }
    // Likewise the first frame handed out that had values other than 0 in
    // its file and none after the conversion to 8 bits (see foregroundLost in
    // ExperimentChecks.h).
    std::optional<std::string> foregroundLost() const {
        return allFilesGiveFrames_ ? foregroundLost_.text() : std::nullopt;
    }
    // Whether frames were handed out and every one of them was all 0, when
    // masks are checked.
    bool onlyBlankFrames() const { return framesChecked_ > 0 && !foregroundSeen_; }

  private:
    struct Frame {
        std::string path;
        cv::Size size;
        bool readable = false;
    };
    // The problem of the lowest frame index offered so far: frames are
    // handed out in parallel, and which is named must not depend on that.
    class FirstProblem {
      public:
        bool holdsOneBefore(std::size_t i) const {
            const std::lock_guard<std::mutex> lock(mutex_);
            return first_ && first_->first < i;
        }
        void offer(std::size_t i, std::string text) {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!first_ || i < first_->first) first_.emplace(i, std::move(text));
        }
        std::optional<std::string> text() const {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (!first_) return std::nullopt;
            return first_->second;
        }

      private:
        mutable std::mutex mutex_;
        std::optional<std::pair<std::size_t, std::string>> first_;
    };
    void checkMask(std::size_t i, const cv::Mat& read, const cv::Mat& image) const;
    void recordMaskProblem(std::size_t i, const cv::Mat& image) const;

    cv::ImreadModes mode_;
    bool checkMasks_ = false;
    double scale_ = 1.0;
    std::vector<Frame> frames_;
    bool allFilesGiveFrames_ = false;
    mutable FirstProblem maskProblem_, foregroundLost_;
    mutable std::atomic<std::size_t> framesChecked_{0};
    mutable std::atomic<bool> foregroundSeen_{false};
};

// Appends the full path of every entry of `directory` and sorts the vector.
void read_filenames(const std::string& directory, std::vector<std::string>& filenames);

// Bits per pixel value of an OpenCV depth code; 8 for unknown codes.
int get_image_bit_depth(const int& depth);

// First entry below `directory` (recursive) whose file name is `fileName`.
boost::optional<boost::filesystem::path> find_file(const boost::filesystem::path& directory,
                                                   const boost::filesystem::path& fileName);

// Writes `image` as <directory>/<index, 3 digits at least>[_suffix].<extension or png>,
// whole or not at all (io/AtomicFile.h); throws io::FileWriteError when it cannot.
void write_image(const std::string& directory, const cv::Mat& image, const int& index,
                 std::optional<bool> verbose = std::nullopt,
                 std::optional<std::string> suffix = std::nullopt,
                 std::optional<std::string> extension = std::nullopt);

// Shows and writes two diagnostic images and a plot of their histograms into
// the current working directory.
void draw_images(const cv::Mat& tempvarImage, const cv::Mat& spatvarImage);

}  // namespace io
