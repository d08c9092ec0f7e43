/*
 * Builds small 0/1 matrices that serve as kernels for morphology. A disk is computed from its
 * radius, while named kernels are picked by string comparison from a fixed set of shapes. The
 * shape helpers return different element types, and the public lookup converts them to one 8-bit
 * type at the end.
 */
#include "toolbox/structuring_elements.h"

#include <algorithm>
#include <iostream>
#include <opencv2/imgproc.hpp>

namespace ImageProcessingToolbox {

cv::Mat create_disk(int radius) {
    const int side = 2 * radius + 1;
    cv::Mat disk(side, side, CV_8UC1, cv::Scalar(0));
    const int centre = disk.rows / 2;
    const double radiusSquared = static_cast<double>(radius) * radius;
    for (int i = 0; i < disk.rows; ++i) {
        for (int j = 0; j < disk.cols; ++j) {
            const double dx = j - centre;
            const double dy = i - centre;
            // For radius 2 the limit is 4: the diagonal neighbour at 1 + 1 = 2 is inside, the
            // pixel two columns away at 4 is not, which leaves a 3 x 3 block in a 5 x 5 matrix.
            if (radiusSquared > dx * dx + dy * dy) disk.at<uchar>(i, j) = 255;
        }
    }
    cv::divide(disk, 255.0, disk, 1.0, -1);
    return disk;
}

namespace {

// Ones everywhere except the pixels within the given city-block distance of
// each of the four corners.
cv::Mat onesWithCutCorners(int side, int cornerDistance) {
    cv::Mat kernel = cv::Mat::ones(side, side, CV_32F);
    const int last = side - 1;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            const int rowDistance = std::min(i, last - i);
            const int colDistance = std::min(j, last - j);
            // Distances to the nearer edge let one test serve all four corners. With side 9 and
            // cornerDistance 1, pixel (7, 8) has 1 + 0 and is cut; (7, 7) has 2 and stays.
            if (rowDistance + colDistance <= cornerDistance) kernel.at<float>(i, j) = 0.0f;
        }
    }
    return kernel;
}

cv::Mat diagonalLine(bool antiDiagonal) {
    cv::Mat kernel = cv::Mat::zeros(3, 3, CV_32F);
    for (int i = 0; i < 3; ++i) kernel.at<float>(i, antiDiagonal ? 2 - i : i) = 1.0f;
    return kernel;
}

cv::Mat fallbackKernel() {
    std::cout << "please specify valid kernel type: [disk3, disk5, line3_135, line3_45, diamond1]"
              << std::endl;
    // Nothing is thrown, so a caller gets a usable kernel and only the printed hint tells of the
    // unknown name.
    return cv::Mat::ones(9, 9, CV_8U);
}

cv::Mat namedKernel(const std::string& name) {
    if (name == "disk3") return cv::Mat::ones(5, 5, CV_32F);
    if (name == "disk5") return onesWithCutCorners(9, 1);
    if (name == "disk10") return onesWithCutCorners(20, 3);
    if (name == "line3_135") return diagonalLine(false);
    if (name == "line3_45") return diagonalLine(true);
    if (name == "diamond1") return cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    return fallbackKernel();
}

}  // namespace

// The toolbox's public signature, which other programs link: name stays taken by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
cv::Mat createKernel(std::string name) {
    cv::Mat kernel;
    namedKernel(name).convertTo(kernel, CV_8U, 1.0, 0.0);
    return kernel;
}

}  // namespace ImageProcessingToolbox
