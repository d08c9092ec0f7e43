/*
 * Tests the adaptive noise filter wiener2, which returns the filtered image and a noise estimate
 * through reference arguments. Refused windows and channel counts must leave both arguments as
 * they were. Accepted input is checked against images whose result can be worked out by hand, and
 * then against a slow second computation that takes mean and variance pixel by pixel from integer
 * sums.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "CaseName.h"
#include "matrix_test_helpers.h"
#include "toolbox/wiener.h"

namespace ipt = ImageProcessingToolbox;
using matrix_test::randomImage;

namespace {

// Message of the WienerFilterError thrown by the call, or "" when none is.
std::string refusalOf(const cv::Mat& src, cv::Mat& dst, cv::Size kSize, double& noise) {
    // Only WienerFilterError is turned into text. An unrelated exception, such as a cv::Exception,
    // passes through and fails the calling test.
    try {
        ipt::wiener2(src, dst, kSize, noise);
    } catch (const ipt::WienerFilterError& e) {
        return e.what();
    }
    return "";
}

}  // namespace

struct WindowCase {
    cv::Size kSize;
    std::string message;
};

// Without cv::Size's brackets, which would keep CTest from labelling the case.
void PrintTo(const WindowCase& c, std::ostream* os) {
    *os << c.kSize.width << " x " << c.kSize.height;
}

class WienerWindow : public testing::TestWithParam<WindowCase> {};

TEST_P(WienerWindow, AcceptsOnlyOddSidesAboveOne) {
    const cv::Mat src = randomImage(6, 7, 3);
    // dst and noise start with values the filter would not produce here, so the refused cases can
    // show that neither was touched.
    cv::Mat dst = (cv::Mat_<uchar>(1, 1) << 42);
    const cv::Mat dstBefore = dst.clone();
    double noise = -7.0;
    EXPECT_EQ(refusalOf(src, dst, GetParam().kSize, noise), GetParam().message);
    if (GetParam().message.empty()) {
        EXPECT_EQ(dst.size(), src.size());
        EXPECT_EQ(dst.type(), CV_8UC1);
    } else {
        EXPECT_SAME_MAT(dst, dstBefore);
        EXPECT_EQ(noise, -7.0);
    }
}

// "5x3", "Minus3x3".
std::string windowName(const testing::TestParamInfo<WindowCase>& info) {
    // Test names may hold letters, digits and underscores, so a minus sign has to be spelled out.
    // That is done for the width alone; a negative height would give an invalid name.
    const cv::Size size = info.param.kSize;
    const std::string width = std::to_string(std::abs(size.width));
    return (size.width < 0 ? "Minus" + width : width) + "x" + std::to_string(size.height);
}

// A side of 1 is odd but still refused. {3, 4} and {1, 3} have one bad side each, so a check of a
// single side would not do.
INSTANTIATE_TEST_SUITE_P(Windows, WienerWindow,
                         testing::Values(WindowCase{{3, 3}, ""}, WindowCase{{5, 3}, ""},
                                         WindowCase{{3, 4}, "Invalid block dimensions"},
                                         WindowCase{{1, 3}, "Invalid block dimensions"},
                                         WindowCase{{4, 4}, "Invalid block dimensions"},
                                         WindowCase{{-3, 3}, "Invalid block dimensions"}),
                         windowName);

struct ChannelCase {
    std::string name;
    cv::Mat src;
    cv::Mat dst;
};

void PrintTo(const ChannelCase& c, std::ostream* os) { *os << c.name; }

class WienerChannels : public testing::TestWithParam<ChannelCase> {};

TEST_P(WienerChannels, RefusesColourImagesBeforeWriting) {
    // Copies of a cv::Mat share their pixels, so the test works on a clone and keeps the parameter
    // unchanged.
    cv::Mat dst = GetParam().dst.clone();
    const cv::Mat dstBefore = dst.clone();
    double noise = 12.5;
    EXPECT_EQ(refusalOf(GetParam().src, dst, {3, 3}, noise),
              "src and dst must be one channel grayscale images");
    EXPECT_SAME_MAT(dst, dstBefore);
    EXPECT_EQ(noise, 12.5);
}

// The second case has a valid source: a three-channel destination is refused as well, although its
// 2 x 2 size does not match the source anyway.
INSTANTIATE_TEST_SUITE_P(
    Channels, WienerChannels,
    testing::Values(ChannelCase{"ColourSource", cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)),
                                cv::Mat()},
                    ChannelCase{"ColourDestination", cv::Mat(4, 4, CV_8UC1, cv::Scalar(9)),
                                cv::Mat(2, 2, CV_8UC3, cv::Scalar(4, 5, 6))}),
    testsupport::caseName);

// Only the windows of columns 4 and 5 straddle the edge: variance 14450 there,
// so the noise is 2 * 14450 / 10 = 2890 and the gain 0.8.
TEST(Wiener2, HalfDarkHalfBrightImage) {
    cv::Mat src(4, 10, CV_8UC1, cv::Scalar(0));
    src.colRange(5, 10).setTo(255);
    // In column 4 the window holds six 0s and three 255s, mean 85, so the pixel becomes 85 + (0 -
    // 85) * 0.8 = 17. In column 5 the mean is 170 and the result 170 + 85 * 0.8 = 238.
    const cv::Mat expected = (cv::Mat_<uchar>(4, 10) << 0, 0, 0, 0, 17, 238, 255, 255, 255, 255, 0,
                              0, 0, 0, 17, 238, 255, 255, 255, 255, 0, 0, 0, 0, 17, 238, 255, 255,
                              255, 255, 0, 0, 0, 0, 17, 238, 255, 255, 255, 255);
    cv::Mat dst;
    double noise = -123.0;
    ipt::wiener2(src, dst, {3, 3}, noise);
    EXPECT_SAME_MAT(dst, expected);
    EXPECT_NEAR(noise, 2890.0, 1e-9);
}

// A bright column 3: a window 3 wide leaves column 1 flat and black, one 5
// wide reaches the column and lifts it.
TEST(Wiener2, WindowIsWidthThenHeight) {
    cv::Mat src(7, 7, CV_8UC1, cv::Scalar(0));
    src.col(3).setTo(200);
    double noise = 0.0;
    cv::Mat narrow, wide;
    ipt::wiener2(src, narrow, {3, 5}, noise);
    // In column 1 the mean is 200 / 5 = 40 and the variance 6400. Five of the seven columns have
    // that variance, so the noise is about 4571, the gain about 0.29 and the result about 29 in
    // all seven rows.
    ipt::wiener2(src, wide, {5, 3}, noise);
    EXPECT_EQ(cv::countNonZero(narrow.col(1)), 0) << narrow;
    EXPECT_EQ(cv::countNonZero(wide.col(1)), 7) << wide;
}

TEST(Wiener2, ConstantImageIsKept) {
    // All variances and the noise are 0 here, where a plain (variance - noise) / variance would be
    // 0 / 0. The pixels must still come out as 93.
    const cv::Mat src(5, 6, CV_8UC1, cv::Scalar(93));
    cv::Mat dst;
    double noise = 1.0;
    ipt::wiener2(src, dst, {3, 5}, noise);
    EXPECT_SAME_MAT(dst, src);
    EXPECT_NEAR(noise, 0.0, 1e-9);
}

TEST(Wiener2, SourceMayBeTheDestination) {
    const cv::Mat src = randomImage(12, 9, 5);
    cv::Mat expected;
    double expectedNoise = 0.0;
    ipt::wiener2(src, expected, {3, 3}, expectedNoise);
    cv::Mat image = src.clone();
    double noise = 0.0;
    // A pixel's window needs the original neighbours, so results written straight into the shared
    // image would spoil the pixels that follow.
    ipt::wiener2(image, image, {3, 3}, noise);
    EXPECT_SAME_MAT(image, expected);
    EXPECT_EQ(noise, expectedNoise);
}

TEST(Wiener2, OtherDepthsAreFilteredAs8BitValues) {
    const cv::Mat src8 = randomImage(10, 11, 9);
    cv::Mat srcFloat;
    // The float copy holds whole numbers from 0 to 255, so it converts back without loss and both
    // results can be compared exactly.
    src8.convertTo(srcFloat, CV_32F);
    cv::Mat expected;
    cv::Mat dst;
    double expectedNoise = 0.0;
    double noise = 0.0;
    ipt::wiener2(src8, expected, {5, 5}, expectedNoise);
    ipt::wiener2(srcFloat, dst, {5, 5}, noise);
    EXPECT_SAME_MAT(dst, expected);
    EXPECT_EQ(noise, expectedNoise);
}

// ---- cross-check against a direct per-pixel computation ---------------------

namespace {

struct LocalStatistics {
    double mean;
    double variance;
};

// Window statistics with a replicated border, from exact integer sums.
LocalStatistics directStatistics(const cv::Mat& image, int row, int col, cv::Size kSize) {
    long long sum = 0;
    long long sumOfSquares = 0;
    // The minus applies before the division, which truncates towards zero: a side of 5 runs from
    // -2 to 2. This is symmetric and covers kSize.area() pixels only for odd sides.
    for (int dr = -kSize.height / 2; dr <= kSize.height / 2; ++dr) {
        for (int dc = -kSize.width / 2; dc <= kSize.width / 2; ++dc) {
            // Clamping repeats the edge pixel for positions outside the image.
            const int r = std::clamp(row + dr, 0, image.rows - 1);
            const int c = std::clamp(col + dc, 0, image.cols - 1);
            const long long v = image.at<uchar>(r, c);
            sum += v;
            sumOfSquares += v * v;
        }
    }
    const double n = static_cast<double>(kSize.area());
    const double mean = sum / n;
    // The mean of the squares less the square of the mean, divided by n and not n - 1.
    return {mean, sumOfSquares / n - mean * mean};
}

// The noise is the mean variance over the whole image, border pixels included, so the border rule
// affects it even though only interior pixels are compared later.
double directNoise(const cv::Mat& image, cv::Size kSize) {
    double total = 0.0;
    for (int r = 0; r < image.rows; ++r) {
        for (int c = 0; c < image.cols; ++c) {
            total += directStatistics(image, r, c, kSize).variance;
        }
    }
    return total / (image.rows * image.cols);
}

}  // namespace

TEST(Wiener2CrossCheck, InteriorMatchesDirectComputation) {
    // Smoothed noise gives both flat areas (gain 0) and busy ones (gain > 0).
    cv::Mat src = randomImage(40, 50, 11);
    // Pixels above 100 in the upper rows become 128, which makes patches of equal value; the lower
    // half stays random.
    src.rowRange(0, 20).setTo(128, src.rowRange(0, 20) > 100);
    const cv::Size kSize(5, 3);
    cv::Mat dst;
    double noise = 0.0;
    ipt::wiener2(src, dst, kSize, noise);

    const double expectedNoise = directNoise(src, kSize);
    EXPECT_NEAR(noise, expectedNoise, 1e-9 * expectedNoise);

    // Leaves out the pixels whose window crosses the edge: with a 5 x 3 window, two columns at
    // either side and one row at top and bottom.
    const cv::Rect interior(kSize.width / 2, kSize.height / 2, src.cols - 2 * (kSize.width / 2),
                            src.rows - 2 * (kSize.height / 2));
    cv::Mat expected(interior.size(), CV_8UC1);
    for (int r = 0; r < interior.height; ++r) {
        for (int c = 0; c < interior.width; ++c) {
            const int row = r + interior.y;
            const int col = c + interior.x;
            const LocalStatistics s = directStatistics(src, row, col, kSize);
            // The gain is 0 where the variance does not exceed the noise, which yields the local
            // mean. Otherwise it is 1 - noise / variance, near 1 in busy areas, which keeps the
            // pixel.
            const double gain =
                std::max(0.0, s.variance - expectedNoise) / std::max(s.variance, expectedNoise);
            const double v = src.at<uchar>(row, col);
            expected.at<uchar>(r, c) = cv::saturate_cast<uchar>((v - s.mean) * gain + s.mean);
        }
    }
    EXPECT_SAME_MAT(dst(interior), expected);
    // The picture must hold both smoothed and untouched pixels to mean anything.
    EXPECT_GT(cv::countNonZero(dst(interior) != src(interior)), 0);
    EXPECT_GT(cv::countNonZero(dst(interior) == src(interior)), 0);
}
