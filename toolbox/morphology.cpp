/*
 * Turns OpenCV's morphology, flood-fill, contour and labelling calls into mask operations.
 * Erosion, dilation, opening and closing share one helper that fixes anchor and border. Hole
 * filling and border clearing first prepare the image edge, then flood from the top-left pixel. No
 * state is kept between calls.
 */
#include "toolbox/morphology.h"

#include <climits>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace ImageProcessingToolbox {

namespace {

void reflectingMorphology(const cv::Mat& src, cv::Mat& dst, int op, const cv::Mat& kernel,
                          int iterations) {
    cv::morphologyEx(src, dst, op, kernel, cv::Point(-1, -1), iterations, cv::BORDER_REFLECT_101,
                     cv::morphologyDefaultBorderValue());
}

// Labels 0 to 65535, background included.
constexpr int kMaxLabelCount = 65536;

// The conversion saturates: 1 becomes 255, and 2 becomes 510, cut to 255, so 0/1 and 0/255 masks
// end up alike.
void scaleToBinary(cv::Mat& mask) { mask.convertTo(mask, CV_8U, 255.0, 0.0); }

}  // namespace

void imerode(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, const int& iterations) {
    reflectingMorphology(src, dst, cv::MORPH_ERODE, kernel, iterations);
    scaleToBinary(dst);
}

void imdilate(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, const int& iterations) {
    reflectingMorphology(src, dst, cv::MORPH_DILATE, kernel, iterations);
    scaleToBinary(dst);
}

void imopen(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, const int& iterations) {
    // With iterations 2, OpenCV erodes twice and then dilates twice; it does not repeat the whole
    // opening.
    reflectingMorphology(src, dst, cv::MORPH_OPEN, kernel, iterations);
}

void imclose(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, const int& iterations) {
    reflectingMorphology(src, dst, cv::MORPH_CLOSE, kernel, iterations);
}

void imfill(const cv::Mat& src, cv::Mat& dst) {
    // The single-value fill and the bitwise inversion assume one 8-bit channel;
    // other layouts would come out garbled instead of failing.
    if (src.type() != CV_8UC1) {
        cv::error(cv::Error::StsUnsupportedFormat, "src must be CV_8UC1", "imfill", __FILE__,
                  __LINE__);
    }
    cv::Mat work = src.clone();
    // Clearing row 0 makes it one connected strip, so a single fill from the corner reaches
    // background below it even where objects split the top edge.
    if (!work.empty()) work.row(0).setTo(cv::Scalar(0));
    cv::floodFill(work, cv::Point(0, 0), cv::Scalar(255), nullptr, cv::Scalar(), cv::Scalar(), 4);
    cv::Mat unreached;
    cv::bitwise_not(work, unreached);
    // In unreached, filled background is 0 and a hole 255. A foreground pixel of 200 gives 55
    // there, and 200 | 55 is 255.
    dst = src | unreached;
}

void imclearborder(const cv::Mat& src, cv::Mat& dst, const int& /*connectivity*/) {
    dst = (src > 127.0);
    // The frame joins the objects touching it into one 255 area, which the fill from the corner
    // then wipes out. An object starting at column 1 goes; one starting at column 2, clear of the
    // other edges, stays.
    cv::rectangle(dst, cv::Rect(0, 0, dst.cols, dst.rows), cv::Scalar(255), 1, cv::LINE_8, 0);
    cv::floodFill(dst, cv::Point(0, 0), cv::Scalar(0), nullptr, cv::Scalar(), cv::Scalar(), 4);
    dst.convertTo(dst, CV_8U, 1.0, 0.0);
}

void bwareaopen(const cv::Mat& src, cv::Mat& dst, const int& minArea) {
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    // Contours are taken before dst is cleared, so src and dst may be the same matrix.
    cv::findContours(src, contours, hierarchy, cv::RETR_LIST, cv::CHAIN_APPROX_SIMPLE, cv::Point());
    dst = cv::Mat::zeros(src.size(), CV_8U);
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        const double area = std::abs(cv::contourArea(contours[i], false));
        if (area >= minArea) {
            // Each contour is filled on its own, so holes and small objects inside a kept outline
            // turn 255 as well.
            cv::drawContours(dst, contours, i, cv::Scalar(255), cv::FILLED, cv::LINE_8,
                             cv::noArray(), INT_MAX, cv::Point());
        }
    }
}

void bwlabel(const cv::Mat_<uchar>& src, cv::Mat& labels, int& count, int connectivity) {
    // cv::connectedComponents crashes on an empty image instead of refusing it.
    if (src.empty()) cv::error(cv::Error::StsBadArg, "src is empty", "bwlabel", __FILE__, __LINE__);
    // OpenCV labelling straight into 16 bits silently wraps labels and count
    // past 65535 components; labelling in 32 bits first lets that be refused.
    cv::Mat wideLabels;
    const int wideCount = cv::connectedComponents(src, wideLabels, connectivity, CV_32S);
    // The count includes the background, so 65536 still passes: its highest label is 65535.
    if (wideCount > kMaxLabelCount) {
        cv::error(cv::Error::StsOutOfRange, "more than 65535 components for 16-bit labels",
                  "bwlabel", __FILE__, __LINE__);
    }
    wideLabels.convertTo(labels, CV_16U);
    count = wideCount;
}

bool contourTouchesImageBorder(std::vector<cv::Point>& contour, cv::Size& imageSize) {
    const cv::Rect box = cv::boundingRect(contour);
    // Width counts pixels: x 90 and width 10 end at column 99, the last of a 100-pixel-wide image.
    const int lastColumn = box.x + box.width - 1;
    const int lastRow = box.y + box.height - 1;
    return box.x <= 0 || box.y <= 0 || lastColumn >= imageSize.width - 1 ||
           lastRow >= imageSize.height - 1;
}

}  // namespace ImageProcessingToolbox
