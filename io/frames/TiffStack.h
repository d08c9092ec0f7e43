#pragma once
// A time-lapse saved as one multi-page TIFF file (frame t = page t), as
// microscopes and Fiji write it, read through libtiff one page at a time.
// Opening reads the tags of every page, never its pixels, so a stack of any
// length is counted and checked in the memory of one page. Only stacks of
// single-channel, gray, 8- or 16-bit unsigned pages of one size and depth are
// read; any other is refused whole when it is opened (TiffStackRefused, its
// text the whole message).
//
// A page whose pixels cannot be decoded is an unreadable frame: frame() gives
// a black frame of the stack's size and warns, naming the file and the page,
// so every later frame keeps its place. libtiff's own messages never reach the
// console; they are kept for these warnings and refusals.

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/frames/StackDescription.h"

namespace io {

class TiffStackRefused : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Whether the file at `path` begins like a TIFF or BigTIFF file (either byte
// order): how a stack given in place of a directory is told apart.
bool looksLikeTiff(const std::string& path);

class TiffStack {
  public:
    // Throws TiffStackRefused for a file libtiff cannot open and for a stack
    // not of the kind described above.
    explicit TiffStack(const std::string& path);

    const std::string& path() const { return path_; }
    std::size_t size() const { return pages_.size(); }
    cv::Size frameSize() const { return size_; }
    int bitDepth() const { return bitDepth_; }  // 8 or 16
    const StackDescription& description() const { return description_; }
    std::optional<double> frameIntervalMinutes() const { return description_.frameIntervalMinutes; }

    // Page t as stored (CV_8UC1 or CV_16UC1); empty, with libtiff's reason in
    // `error` when given, when its pixels cannot be decoded. Safe to call from
    // several threads: each call reads through a handle of its own.
    cv::Mat page(std::size_t t, std::string* error = nullptr) const;

    // Page t as the 8-bit frame a directory file of the same depth gives: an
    // 8-bit page unchanged, a 16-bit one scaled by 255 / 65535 with rounding.
    // An unreadable page gives a black frame and the warning
    // unreadablePageWarning(t, reason) on standard error.
    cv::Mat frame(std::size_t t) const;

    // " [WARNING] io::TiffStack - <path> page <t + 1> of <n> cannot be
    // decoded (<reason>); a black frame stands in"
    std::string unreadablePageWarning(std::size_t t, const std::string& reason) const;

  private:
    std::string path_;
    std::vector<std::uint64_t> pages_;  // offset of each page's directory
    cv::Size size_;
    int bitDepth_ = 8;
    StackDescription description_;
};

}  // namespace io
