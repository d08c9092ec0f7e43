#pragma once
// A directory of per-frame image files as an ordered sequence of 8-bit
// frames: every file keeps its place (an unreadable one as a black frame),
// the bit depth of the first file sets the scale of all, and every file is
// reported the same way whether it is loaded at once (read_images) or frame
// by frame (ImageSequence). Plain gray PNG files are read by PngReader.h.
//
// A file given in place of the directory is a multi-page TIFF stack
// (TiffStack.h), frame t being page t, converted and reported as a directory
// of the same pages would be; only a page that cannot be decoded is told
// apart, when its frame is decoded, by TiffStack's warning naming it.

#include <atomic>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "io/frames/DirectoryListing.h"
#include "io/frames/OutOfMemory.h"
#include "io/frames/TiffStack.h"

namespace io {

// Bits per pixel value of an OpenCV depth code; 8 for unknown codes.
int get_image_bit_depth(const int& depth);

// Whether `path` names a regular file (links followed) rather than a
// directory: such an input is read as a TIFF stack (and refused with
// TiffStackRefused when it is none). A named pipe or device is no stack:
// opening it could wait for a writer for good.
bool givenAsStack(const std::string& path);

// The warning of a directory whose frames `order` takes in byte-wise name
// order while natural order would take them otherwise (frameOrderWarning in
// DirectoryListing.h); none in natural order or when both orders agree.
std::optional<std::string> frameOrderProblem(const std::string& directory,
                                             const std::vector<std::string>& files,
                                             FrameOrder order);

// Appends the images of `directory`, in `order` of their file names (byte-wise
// unless natural order is asked for), to `images`; when the directory is
// read in name order and natural order differs, frameOrderProblem's warning
// comes first. For a stack (givenAsStack), every page in turn; TiffStackRefused
// for a stack that cannot be read.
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
                 std::optional<cv::Size> sizeWithoutImages = std::nullopt,
                 FrameOrder order = FrameOrder::Name);

// A directory of frames indexed without holding its pixels: its files are
// reported exactly as read_images reports them, but a PNG file whose chunks
// are whole is known by its header (the first file's gives the scale) without
// reading its pixel data; other files are decoded once and dropped. frame() decodes one
// frame when it is needed, so a run of any length holds only the frames it is
// working on. Frames keep the scale of the first file and unreadable files
// stand in as black frames of the size read_images gives them. Throws
// OutOfMemory, naming the directory, when a file cannot be decoded for want of
// memory while indexing. frame() may be called from several threads. A stack
// is indexed by its tags alone (TiffStackRefused when it cannot be read); its
// frames are named "<path> page <t + 1>" in the mask warnings.
class ImageSequence {
  public:
    // `checkMasks` looks at every frame handed out for files that are not
    // plain 8-bit masks of 0 and 255 (see maskProblem in ExperimentChecks.h),
    // for files whose values all become 0 in the conversion to 8 bits, and
    // for whether any frame holds foreground.
    ImageSequence(const std::string& directory, cv::ImreadModes mode, int threads,
                  std::optional<cv::Size> sizeWithoutImages = std::nullopt, bool checkMasks = false,
                  FrameOrder order = FrameOrder::Name);

    std::size_t size() const { return frames_.size(); }
    bool empty() const { return frames_.empty(); }
    cv::Size frameSize(std::size_t i) const { return frames_.at(i).size; }
    const std::string& framePath(std::size_t i) const { return frames_.at(i).path; }
    // Decoded and converted like read_images; a black frame for an unreadable
    // file, and for one whose pixels cannot be decoded as indexed (with a
    // warning naming it).
    cv::Mat frame(std::size_t i) const;
    // The same frame in `image`, decoded into its buffer when that has the
    // frame's size and type already, so that a caller looping over frames
    // allocates no pixel memory; every matrix sharing that buffer sees the
    // new pixels.
    void frame(std::size_t i, cv::Mat& image) const;
    // The frame at its file's own depth, unscaled, as imread gives it with
    // IMREAD_ANYDEPTH (one channel); empty for an unreadable file or one that
    // cannot be decoded as indexed (with the warning frame() gives). Nothing is
    // checked or recorded.
    cv::Mat fullDepthFrame(std::size_t i) const;
    // The frame as a cell label image: an 8- or 16-bit file or page as it is, unscaled,
    // decoded into the buffer of `labels` when it fits; a black CV_16UC1 frame
    // where frame() gives a black frame. Throws std::runtime_error naming the
    // file for any other depth (labels are whole numbers of 8 or 16 bits). When
    // masks are checked, only the file's format and whether any label is set
    // are looked at: the values of a label image are not those of a mask.
    void labelFrame(std::size_t i, cv::Mat& labels) const;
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
    void indexStack(const std::string& path);
    // The page as stored, or empty after TiffStack's warning naming it.
    cv::Mat stackPage(std::size_t i) const;
    std::string frameName(std::size_t i) const;

    cv::ImreadModes mode_;
    bool checkMasks_ = false;
    double scale_ = 1.0;
    std::vector<Frame> frames_;
    std::shared_ptr<const TiffStack> stack_;  // set when a stack was given
    bool allFilesGiveFrames_ = false;
    mutable FirstProblem maskProblem_, foregroundLost_;
    mutable std::atomic<std::size_t> framesChecked_{0};
    mutable std::atomic<bool> foregroundSeen_{false};
};

}  // namespace io
