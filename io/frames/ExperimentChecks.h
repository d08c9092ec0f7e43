#pragma once
// Checks of an experiment's directories that keep its frames correctly paired
// and its results apart from its inputs. Frames are paired by their place in
// the name-ordered listing of each directory, so an output written into an
// input directory, a file that only one directory holds, or masks that are
// not 8-bit 0/255 images silently spoil every later frame or table, and a
// named pipe among the frames would block the run for good. These functions
// only find such cases; the caller reports them.

#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace io {

// The first of `inputs` that holds the directory of the tables written at the
// prefix `output` (the same directory or one below it, links resolved as far
// as the paths exist); none when no input does.
std::optional<std::string> inputHoldingOutput(const std::string& output,
                                              const std::vector<std::string>& inputs);

// A file name that some directories hold and others do not.
struct MissingName {
    std::string name;
    std::vector<std::size_t> missingFrom;  // indices into the directories given
};

// When the directories share file names (at least one name is in all of
// them, the usual layout), every name missing from one or more of them, in
// byte-wise name order. Directories named otherwise give nothing.
std::vector<MissingName> namesMissingFromSome(
    const std::vector<std::vector<std::string>>& fileNames);

// What keeps the file at `path`, loaded as the 8-bit frame `frame`, from
// being a plain mask of 0 and 255: a colour or lossy (JPEG, lossy WebP) file,
// or other values after the conversion to 8 bits. None for a plain mask. The
// text names the file, or `shownAs` when given (a page of a stack).
std::optional<std::string> maskProblem(const std::string& path, const cv::Mat& frame,
                                       const std::string& shownAs = "");

// When `raw`, the file at `path` as decoded, holds a value other than 0 (its
// 8-bit frame being all 0, as the caller knows): "<path> holds the 16-bit
// values 0 to 3, which all become 0". None for an all-0 `raw`. Label images
// of numbered cells lose every cell that way.
std::optional<std::string> foregroundLost(const std::string& path, const cv::Mat& raw);

// When `raw`, a cell mask file as decoded (one channel, its own depth), reads
// as an instance label image of numbered cells rather than a mask: 16 bits
// with more than two different values, or 8 bits with more than two different
// values none of which is 255 (the 0/255 segmentation would find none of its
// cells). "<path> holds 37 different 16-bit values". None otherwise, so an
// 8-bit mask with smoothed edges (0, 255 and values between) is no label image.
std::optional<std::string> labelImageAsMask(const std::string& path, const cv::Mat& raw);

// What the entry at `path` is when it is neither a regular file nor a
// directory, links followed: "a named pipe (FIFO)", "a socket", "a character
// device", "a block device". Looked at without opening it: opening a named
// pipe waits for a writer. None for regular files, directories and paths that
// cannot be looked at (these are read and reported as unreadable files).
std::optional<std::string> specialFileKind(const std::string& path);

}  // namespace io
