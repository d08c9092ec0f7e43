/*
 * Compares two matrices in the order type, shape, elements, and stops at the first difference,
 * since each step relies on the one before. sameMat builds the assertion result; the helpers in
 * detail read single elements through a flat index and put values, shapes and positions into
 * words. The macros pass the source text of both arguments along for the message, while isSameMat
 * keeps only the yes or no.
 */
#pragma once
// EXPECT_SAME_MAT(actual, expected): same type, same shape and every element
// equal (0.0 and -0.0 alike, NaN where NaN is). A failure names what differs: the
// types, the shapes, or the first differing element in storage order with
// both values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>

#include "toolbox/type2str.h"

namespace testsupport {

namespace detail {

// Reads one channel of the element at a flat index. The matrix must be continuous, because gaps
// between rows are not skipped. Double holds every 8, 16 and 32-bit integer and every float
// exactly, so comparing the results loses nothing.
inline double elementValue(const cv::Mat& m, int index, int channel) {
    const uchar* data = m.ptr() + static_cast<std::size_t>(index) * m.elemSize();
    const int at = channel;
    switch (m.depth()) {
        case CV_8U:
            return reinterpret_cast<const std::uint8_t*>(data)[at];
        case CV_8S:
            return reinterpret_cast<const std::int8_t*>(data)[at];
        case CV_16U:
            return reinterpret_cast<const std::uint16_t*>(data)[at];
        case CV_16S:
            return reinterpret_cast<const std::int16_t*>(data)[at];
        case CV_32S:
            return reinterpret_cast<const std::int32_t*>(data)[at];
        case CV_32F:
            return reinterpret_cast<const float*>(data)[at];
        default:
            return reinterpret_cast<const double*>(data)[at];
    }
}

inline std::string elementText(const cv::Mat& m, int index) {
    std::ostringstream text;
    if (m.channels() > 1) text << '(';
    for (int c = 0; c < m.channels(); ++c) text << (c ? ", " : "") << elementValue(m, index, c);
    if (m.channels() > 1) text << ')';
    return text.str();
}

inline bool sameElement(const cv::Mat& a, const cv::Mat& b, int index) {
    for (int c = 0; c < a.channels(); ++c) {
        const double x = elementValue(a, index, c);
        const double y = elementValue(b, index, c);
        // NaN is unequal even to itself, so a pair of NaNs needs its own test; == already takes
        // 0.0 and -0.0 as equal.
        if (!(x == y || (std::isnan(x) && std::isnan(y)))) return false;
    }
    return true;
}

inline std::string shapeText(const cv::Mat& m) {
    std::ostringstream text;
    for (int i = 0; i < m.dims; ++i) text << (i ? " x " : "") << m.size[i];
    return m.dims == 0 ? "empty" : text.str();
}

// Row and column of a two-dimensional matrix, the flat index otherwise.
inline std::string positionText(const cv::Mat& m, int index) {
    if (m.dims > 2) return "element " + std::to_string(index);
    // In a matrix of 4 columns index 7 gives row 7 / 4 = 1 and column 7 % 4 = 3.
    return "pixel (row " + std::to_string(index / m.cols) + ", column " +
           std::to_string(index % m.cols) + ")";
}

// A region cut out of a larger matrix has gaps between its rows; clone() packs it so that flat
// indexing works. A matrix that is already continuous is passed on without copying its elements.
inline cv::Mat continuous(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }

}  // namespace detail

inline testing::AssertionResult sameMat(const char* actualText, const char* expectedText,
                                        const cv::Mat& actual, const cv::Mat& expected) {
    const auto failure = [&] {
        return testing::AssertionFailure()
               << actualText << " differs from " << expectedText << ": ";
    };
    // Has to come first: sameElement takes the channel count from one matrix and uses it for both.
    if (actual.type() != expected.type()) {
        return failure() << "type " << ImageProcessingToolbox::type2str(actual.type()) << " vs "
                         << ImageProcessingToolbox::type2str(expected.type());
    }
    if (actual.dims != expected.dims || actual.size != expected.size) {
        return failure() << "shape " << detail::shapeText(actual) << " vs "
                         << detail::shapeText(expected);
    }
    const cv::Mat a = detail::continuous(actual);
    const cv::Mat b = detail::continuous(expected);
    const int count = static_cast<int>(a.total());
    // Two matrices of equal type and shape without elements never enter the loop and count as the
    // same.
    for (int i = 0; i < count; ++i) {
        if (!detail::sameElement(a, b, i)) {
            return failure() << detail::positionText(a, i) << " is " << detail::elementText(a, i)
                             << ", expected " << detail::elementText(b, i);
        }
    }
    return testing::AssertionSuccess();
}

// For the cases where a difference is what is expected.
inline bool isSameMat(const cv::Mat& a, const cv::Mat& b) {
    // The texts are left empty because the message is thrown away.
    return static_cast<bool>(sameMat("", "", a, b));
}

}  // namespace testsupport

#define EXPECT_SAME_MAT(actual, expected) \
    EXPECT_PRED_FORMAT2(::testsupport::sameMat, actual, expected)
// Returns from the current function on failure, so it can be used only in functions returning
// void.
#define ASSERT_SAME_MAT(actual, expected) \
    ASSERT_PRED_FORMAT2(::testsupport::sameMat, actual, expected)
