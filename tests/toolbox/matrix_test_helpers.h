#pragma once
// Small matrix helpers shared by the toolbox tests; matrices are compared with
// EXPECT_SAME_MAT (tests/support/SameMat.h).

#include <opencv2/core.hpp>
#include <vector>

#include "SameMat.h"

namespace matrix_test {

// Reproducible uniform 8-bit noise.
inline cv::Mat randomImage(int rows, int cols, int seed) {
    cv::Mat image(rows, cols, CV_8UC1);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

}  // namespace matrix_test

// CV_8UC1 matrix written row by row.
inline cv::Mat matFromRows(const std::vector<std::vector<uchar>>& values) {
    cv::Mat m(static_cast<int>(values.size()), static_cast<int>(values[0].size()), CV_8UC1);
    for (int i = 0; i < m.rows; ++i) {
        for (int j = 0; j < m.cols; ++j) m.at<uchar>(i, j) = values[i][j];
    }
    return m;
}
