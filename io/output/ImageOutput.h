#pragma once
// Images written for other programs of the system and for a look by eye:
// numbered frames, and diagnostic images with a plot of their histograms.

#include <opencv2/core.hpp>
#include <optional>
#include <string>

namespace io {

// Writes `image` as <directory>/<index, 3 digits at least>[_suffix].<extension or png>,
// whole or not at all (io/output/AtomicFile.h); throws io::FileWriteError when it cannot.
void write_image(const std::string& directory, const cv::Mat& image, const int& index,
                 std::optional<bool> verbose = std::nullopt,
                 std::optional<std::string> suffix = std::nullopt,
                 std::optional<std::string> extension = std::nullopt);

// Shows and writes two diagnostic images and a plot of their histograms into
// the current working directory.
void draw_images(const cv::Mat& tempvarImage, const cv::Mat& spatvarImage);

}  // namespace io
