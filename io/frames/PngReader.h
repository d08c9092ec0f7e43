#pragma once
// What the image sequence knows of a PNG file without OpenCV: its header and
// chunk layout, read without its pixel data, and the program's own decoder of
// plain gray files. Every file that this reader does not take for sure is
// left to imread, so that it is decoded and reported as imread does it.

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace io {

// What the header of a PNG file tells before any pixel is decoded.
struct PngHeader {
    cv::Size size;
    int depth = CV_8U;  // what the decoder gives with IMREAD_ANYDEPTH
    // Whether its chunks run whole from the signature to IEND.
    bool whole = false;
    // The fewest bytes its rows inflate to; 0 when the header is one that
    // libpng refuses by itself.
    std::uint64_t pixelBytes = 0;
    // The most compressed bytes the decoder can be given: the data of its
    // IDAT chunks, and all bytes after the last whole chunk.
    std::uint64_t compressedBytes = 0;
};

// The header of a PNG file; none for any other file, and for a header that
// OpenCV or libpng refuse before decoding, so that they report it.
std::optional<PngHeader> pngHeader(const std::string& path);

// The warning for a PNG file whose compressed data cannot inflate to the rows
// its header claims; none for a file that may hold them.
std::optional<std::string> claimBeyondItsData(const std::string& path, const PngHeader& header);

// Reads the gray PNG at `path`, of size `size`, when libpng would read it
// without a word. With `image`, the pixels go there as imread gives them
// (IMREAD_ANYDEPTH), into its own buffer when it has that size and type
// already, and only once the file has proved whole; without, they are only
// checked. Each thread keeps the reader's working memory (the file's bytes
// and its inflated rows) for its next file. False only means that the file
// is to be decoded by imread to find out.
bool readCleanGrayPng(const std::string& path, cv::Size size, cv::Mat* image);

}  // namespace io
