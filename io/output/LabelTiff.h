#pragma once
// 16-bit label images (one value per object, 0 background) as TIFF files
// compressed with PackBits, encoded here rather than through a general
// image writer: a label image is mostly long runs of zeros, which this
// encoder passes over a word at a time. Every TIFF reader reads the result:
// one strip per row, little-endian, grey with 0 black.

#include <opencv2/core.hpp>
#include <vector>

namespace io {

// The file's bytes for a CV_16UC1 image of at least one pixel; throws
// std::invalid_argument for another image and std::length_error for one whose
// file would not fit the 32-bit offsets of TIFF.
std::vector<unsigned char> labelTiff(const cv::Mat& labels);

// One row's bytes packed as PackBits packs them: a byte repeated 2 to 128
// times as (1 - count, byte), other bytes as (count - 1, bytes...) in
// pieces of at most 128.
void packBits(const unsigned char* bytes, std::size_t size, std::vector<unsigned char>& out);

}  // namespace io
