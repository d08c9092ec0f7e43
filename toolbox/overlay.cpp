#include "toolbox/overlay.h"

#include <iostream>
#include <opencv2/imgproc.hpp>
#include <optional>

namespace ImageProcessingToolbox {

namespace {

std::optional<cv::Scalar> colorByName(const std::string& name) {
    if (name == "blue") return cv::Scalar(255, 0, 0, 0);
    if (name == "red") return cv::Scalar(0, 0, 255, 0);
    if (name == "yellow") return cv::Scalar(0, 255, 255, 0);
    return std::nullopt;
}

cv::Mat toGray8(const cv::Mat& image) {
    cv::Mat converted;
    image.convertTo(converted, CV_8U, 1.0, 0.0);
    return converted;
}

cv::Mat toBgr8(const cv::Mat& gray8) {
    cv::Mat bgr;
    cv::cvtColor(gray8, bgr, cv::COLOR_GRAY2BGR, 0);
    return bgr;
}

}  // namespace

// The toolbox's public signature, which other programs link: color stays taken by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void imoverlay(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, std::string color) {
    const cv::Mat imageCopy = toBgr8(toGray8(src));
    const cv::Mat mask8 = toGray8(mask);
    const cv::Mat maskCopy = toBgr8(mask8);
    // Refused whatever the colour, so a wrong mask never passes unnoticed.
    CV_Assert(mask8.size() == imageCopy.size());
    const std::optional<cv::Scalar> paint = colorByName(color);
    if (!paint) {
        std::cout << "ERROR: pleasy choose one of the following colors: { blue, red, yellow }"
                  << std::endl;
        dst = imageCopy;
        return;
    }
    // The image outside the mask, black inside; then the mask area gets the colour.
    cv::Mat outsideMask;
    cv::bitwise_not(maskCopy, outsideMask);
    cv::bitwise_and(outsideMask, imageCopy, dst);
    dst.setTo(*paint, mask8);
}

void regionprops(const cv::Mat& src, std::vector<std::vector<cv::Point>>& pixelLists,
                 const std::string& method) {
    const cv::Mat work = toGray8(src);
    if (method != "PixelIdxList") {
        std::cout << "ERROR: Please choose one of the following methods: { PixelIdxList }"
                  << std::endl;
        return;
    }
    pixelLists.clear();
    // OpenCV's labelling does not cope with an empty image, which has no objects anyway.
    if (work.empty()) {
        return;
    }
    cv::Mat labels;
    const int count = cv::connectedComponents(work, labels, 8, CV_32S);
    pixelLists.resize(count - 1);
    for (int r = 0; r < labels.rows; ++r) {
        const int* row = labels.ptr<int>(r);
        for (int c = 0; c < labels.cols; ++c) {
            if (row[c] > 0) {
                pixelLists[row[c] - 1].emplace_back(c, r);
            }
        }
    }
}

}  // namespace ImageProcessingToolbox
