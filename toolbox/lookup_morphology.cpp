#include "toolbox/lookup_morphology.h"

#include <initializer_list>
#include <iostream>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace ImageProcessingToolbox {

namespace {

constexpr int kTableSize = 512;

void checkLookupArguments(const cv::Mat& src, const cv::Mat& lut) {
    if (src.type() != CV_8UC1) cv::error(cv::Error::StsError, "er", "bwlookup", __FILE__, __LINE__);
    if (lut.type() != CV_8UC1 || lut.rows * lut.cols != kTableSize || !lut.isContinuous()) {
        cv::error(cv::Error::StsError, "lut size != 512", "bwlookup", __FILE__, __LINE__);
    }
}

// Index of the 3 x 3 window whose top-left pixel is column j of the given
// three padded rows; the weight of row offset r, column offset c is 2^(r + 3c).
int neighbourhoodIndex(const uchar* const rows[3], int j) {
    int index = 0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            if (rows[r][j + c] != 0) index += 1 << (r + 3 * c);
        }
    }
    return index;
}

// Entry k is 1 when the centre bit (16) of k is clear, so an unchanged table
// followed by the inversion in applyTable reproduces the centre pixel.
cv::Mat baseTable() {
    cv::Mat row;
    cv::hconcat(cv::Mat_<uchar>::ones(cv::Size(16, 1)), cv::Mat_<uchar>::zeros(cv::Size(16, 1)),
                row);
    cv::Mat table;
    cv::repeat(row, 1, 16, table);
    return table;
}

cv::Mat tableClearing(std::initializer_list<int> centresToClear) {
    cv::Mat table = baseTable();
    for (const int index : centresToClear) table.at<uchar>(0, index) = 1;
    return table;
}

// Output is 255 where the table entry is 0 and 0 where it is non-zero.
void applyTable(const cv::Mat& work, cv::Mat& dst, const cv::Mat& table) {
    bwlookup(work, dst, table, cv::BORDER_CONSTANT, cv::Scalar(0));
    dst = dst * 255;
    dst = cv::Scalar::all(255) - dst;
}

// H patterns: rows 111/010/111 (index 381) and 101/111/101 (index 471).
void hbreak(const cv::Mat& work, cv::Mat& dst) { applyTable(work, dst, tableClearing({381, 471})); }

// Centre with only its upper (24), lower (48), left (18) or right (144) neighbour.
void spur(const cv::Mat& work, cv::Mat& dst) {
    applyTable(work, dst, tableClearing({24, 48, 18, 144}));
}

void majority(const cv::Mat& work, cv::Mat& dst) {
    cv::Mat mean;
    cv::boxFilter(work, mean, -1, cv::Size(3, 3), cv::Point(-1, -1), true, cv::BORDER_ISOLATED);
    dst = (mean > 0.5555555555555556);
    dst.convertTo(dst, CV_8U, 1.0, 0.0);
}

cv::Scalar nextColour(cv::RNG& rng) {
    const int first = rng.uniform(0, 255);
    const int second = rng.uniform(0, 255);
    const int third = rng.uniform(0, 255);
    return cv::Scalar(third, second, first, 0);
}

// An open or degenerate edge contour encloses no area and has no mass centre.
constexpr float kNoCentre = std::numeric_limits<float>::quiet_NaN();

std::vector<cv::Point2f> massCentres(const std::vector<std::vector<cv::Point>>& contours) {
    std::vector<cv::Point2f> centres;
    centres.reserve(contours.size());
    for (const auto& contour : contours) {
        const cv::Moments m = cv::moments(contour, false);
        if (m.m00 == 0.0) {
            centres.emplace_back(kNoCentre, kNoCentre);
        } else {
            centres.emplace_back(static_cast<float>(m.m10 / m.m00),
                                 static_cast<float>(m.m01 / m.m00));
        }
    }
    return centres;
}

// A missing centre (NaN) fails every comparison. Far-off centres of nearly
// degenerate contours would overflow when rounded to int; their dots could not
// reach the drawing anyway.
bool dotReachesDrawing(const cv::Point2f& centre, cv::Size size, int radius) {
    return centre.x > -radius - 1 && centre.x < size.width + radius && centre.y > -radius - 1 &&
           centre.y < size.height + radius;
}

void drawContoursWithDots(cv::Mat& drawing, const std::vector<std::vector<cv::Point>>& contours,
                          const std::vector<cv::Vec4i>& hierarchy,
                          const std::vector<cv::Point2f>& centres, cv::RNG& rng) {
    constexpr int kDotRadius = 4;
    for (int i = 0; i < static_cast<int>(contours.size()); ++i) {
        const cv::Scalar colour = nextColour(rng);
        cv::drawContours(drawing, contours, i, colour, 2, cv::LINE_8, hierarchy, 0, cv::Point());
        if (dotReachesDrawing(centres[i], drawing.size(), kDotRadius)) {
            cv::circle(drawing, cv::Point(centres[i]), kDotRadius, colour, cv::FILLED, cv::LINE_8,
                       0);
        }
    }
}

void shrink(const cv::Mat& src, cv::Mat& dst) {
    cv::Mat gray = src.clone();
    cv::cvtColor(src, gray, cv::COLOR_BGR2GRAY, 0);
    cv::blur(gray, gray, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    cv::Mat edges;
    cv::Canny(gray, edges, 100.0, 200.0, 3, false);
    std::vector<std::vector<cv::Point>> contours;
    std::vector<cv::Vec4i> hierarchy;
    cv::findContours(edges, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE,
                     cv::Point(0, 0));
    const std::vector<cv::Point2f> centres = massCentres(contours);
    cv::Mat drawing = cv::Mat::zeros(edges.size(), CV_8UC3);
    cv::RNG rng(12345);
    // The second pass continues the generator, so everything is redrawn in new colours.
    for (int pass = 0; pass < 2; ++pass) {
        drawContoursWithDots(drawing, contours, hierarchy, centres, rng);
    }
    drawing.copyTo(dst);
}

void unknownOperation(const cv::Mat& src, cv::Mat& dst) {
    std::cout << "ERROR: Please choose one of the following operations: { hbreak, spur, erode, "
                 "majority, remove, dilate, shrink }"
              << std::endl;
    dst = cv::Mat::zeros(src.size(), src.type());
}

}  // namespace

// The toolbox's public signature, which other programs link: borderValue stays taken by value.
void bwlookup(const cv::Mat& src, cv::Mat& dst, const cv::Mat& lut, int borderType,
              cv::Scalar borderValue) {  // NOLINT(performance-unnecessary-value-param)
    checkLookupArguments(src, lut);
    if (dst.type() != src.type() || dst.size() != src.size()) dst.create(src.size(), src.type());
    cv::Mat padded;
    cv::copyMakeBorder(src, padded, 1, 1, 1, 1, borderType, borderValue);
    const uchar* table = lut.ptr<uchar>();
    for (int i = 0; i < src.rows; ++i) {
        const uchar* const window[3] = {padded.ptr<uchar>(i), padded.ptr<uchar>(i + 1),
                                        padded.ptr<uchar>(i + 2)};
        uchar* out = dst.ptr<uchar>(i);
        for (int j = 0; j < src.cols; ++j) out[j] = table[neighbourhoodIndex(window, j)];
    }
}

// The toolbox's public signature, which other programs link: op stays taken by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void bwmorph(const cv::Mat& src, cv::Mat& dst, std::string op) {
    cv::Mat work = src.clone();
    if (work.type() != CV_8UC1) work.convertTo(work, CV_8U, 1.0, 0.0);
    const cv::Mat square = cv::Mat::ones(cv::Size(3, 3), CV_32F);
    if (op == "hbreak") {
        hbreak(work, dst);
    } else if (op == "spur") {
        spur(work, dst);
    } else if (op == "erode") {
        cv::erode(src, dst, square, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    } else if (op == "majority") {
        majority(work, dst);
    } else if (op == "remove") {
        cv::morphologyEx(src, dst, cv::MORPH_GRADIENT, square, cv::Point(-1, -1), 1,
                         cv::BORDER_REFLECT_101, cv::morphologyDefaultBorderValue());
    } else if (op == "dilate") {
        cv::dilate(src, dst, square, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    } else if (op == "shrink") {
        shrink(src, dst);
    } else {
        unknownOperation(src, dst);
    }
}

}  // namespace ImageProcessingToolbox
