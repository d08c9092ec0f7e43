#pragma once
// Small matrix helpers shared by the toolbox tests.

#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "toolbox/type2str.h"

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

// Type, size and every element of a matrix as text: comparing two of these
// compares matrices whole and prints both on a mismatch.
inline std::string describe(const cv::Mat& m) {
    std::ostringstream out;
    out << ImageProcessingToolbox::type2str(m.type()) << ' ' << m.rows << 'x' << m.cols << '\n'
        << m;
    return out.str();
}

// CV_8UC1 matrix written row by row.
inline cv::Mat matFromRows(const std::vector<std::vector<uchar>>& values) {
    cv::Mat m(static_cast<int>(values.size()), static_cast<int>(values[0].size()), CV_8UC1);
    for (int i = 0; i < m.rows; ++i) {
        for (int j = 0; j < m.cols; ++j) m.at<uchar>(i, j) = values[i][j];
    }
    return m;
}
