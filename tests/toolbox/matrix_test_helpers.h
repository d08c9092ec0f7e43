#pragma once
// Small matrix helpers shared by the toolbox tests.

#include <opencv2/core.hpp>

namespace matrix_test {

// Same type, size and every element (exact comparison).
inline bool sameMat(const cv::Mat& a, const cv::Mat& b) {
    return a.type() == b.type() && a.size() == b.size() &&
           (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0.0);
}

// Reproducible uniform 8-bit noise.
inline cv::Mat randomImage(int rows, int cols, int seed) {
    cv::Mat image(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

}  // namespace matrix_test
