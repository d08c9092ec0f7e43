/*
 * Pins down the toolbox's intensity functions on small matrices whose results can be worked out by
 * hand, and on noise where OpenCV, called directly, gives the reference. The table-driven tests
 * share one pattern: a struct holds the input and the expected result, PrintTo gives googletest a
 * short text for it, and a TEST_P body makes the call and compares. EXPECT_SAME_MAT is used where
 * the result is exact, type included; results with square roots are checked for type or size of
 * error against a small tolerance instead.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExpectWrite.h"
#include "matrix_test_helpers.h"
#include "toolbox/intensity.h"

namespace ipt = ImageProcessingToolbox;
using matrix_test::randomImage;

// ---- imadjust ---------------------------------------------------------------

struct ImadjustCase {
    std::string name;
    cv::Mat_<uchar> src;
    // A percentage of the pixels. At 0 or below the limits in `in` are used as given, and above
    // 100 it acts as 100.
    int tol;
    cv::Vec2i in;
    // Grey values that the lower and upper input limits map to; they may be reversed or lie
    // outside 0 to 255.
    cv::Vec2i out;
    cv::Mat_<uchar> expected;
};

void PrintTo(const ImadjustCase& c, std::ostream* os) { *os << c.name; }

class Imadjust : public testing::TestWithParam<ImadjustCase> {};

TEST_P(Imadjust, StretchesAsExpected) {
    const ImadjustCase& c = GetParam();
    cv::Mat_<uchar> dst;
    ipt::imadjust(c.src, dst, c.tol, c.in, c.out);
    EXPECT_SAME_MAT(dst, c.expected);
}

const cv::Mat_<uchar> rampRow = (cv::Mat_<uchar>(1, 5) << 0, 1, 128, 254, 255);
// The results are rounded, not cut off: 128 * 127 / 255 is 63.75 and gives 64, and 254 * 127 / 255
// is 126.5 and gives 127.
const cv::Mat_<uchar> rampRowHalved = (cv::Mat_<uchar>(1, 5) << 0, 0, 64, 127, 127);

// Inside the limits the mapping is linear: with input 50 to 100 and output 10 to 200, 75 becomes
// 10 + 25 * 190 / 50 = 105. Equal limits leave no slope, so values below the limit take the lower
// output and the limit itself and above take the upper one. That is also why the constant image
// gives 250, as both of its limits fall on 7. Saturation comes after the mapping: with output -100
// to 400, 100 becomes 150, while 0 and 200 land on -100 and 400 and are cut to 0 and 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, Imadjust,
    testing::Values(
        ImadjustCase{"IdentityWithoutTolerance", rampRow, 0, {0, 255}, {0, 255}, rampRow},
        ImadjustCase{"HalvedOutputRange", rampRow, 0, {0, 255}, {0, 127}, rampRowHalved},
        ImadjustCase{
            "NegativeToleranceUsesGivenLimits", rampRow, -5, {0, 255}, {0, 127}, rampRowHalved},
        ImadjustCase{"ClampsOutsideInputLimits",
                     (cv::Mat_<uchar>(1, 5) << 20, 50, 75, 100, 150),
                     0,
                     {50, 100},
                     {10, 200},
                     (cv::Mat_<uchar>(1, 5) << 10, 10, 105, 200, 200)},
        ImadjustCase{"ToleranceOf100",
                     (cv::Mat_<uchar>(1, 3) << 10, 20, 30),
                     100,
                     {0, 255},
                     {0, 255},
                     (cv::Mat_<uchar>(1, 3) << 0, 0, 0)},
        ImadjustCase{"ToleranceAbove100ActsAs100",
                     (cv::Mat_<uchar>(1, 3) << 10, 20, 30),
                     150,
                     {0, 255},
                     {0, 255},
                     (cv::Mat_<uchar>(1, 3) << 0, 0, 0)},
        ImadjustCase{"EqualInputLimitsSplitAtTheLimit",
                     (cv::Mat_<uchar>(1, 3) << 99, 100, 101),
                     0,
                     {100, 100},
                     {20, 220},
                     (cv::Mat_<uchar>(1, 3) << 20, 220, 220)},
        ImadjustCase{"ConstantImageWithToleranceGivesUpperOutput",
                     (cv::Mat_<uchar>(2, 2) << 7, 7, 7, 7),
                     10,
                     {0, 255},
                     {3, 250},
                     (cv::Mat_<uchar>(2, 2) << 250, 250, 250, 250)},
        ImadjustCase{"OutputSaturatesTo8Bits",
                     (cv::Mat_<uchar>(1, 3) << 0, 100, 200),
                     0,
                     {0, 200},
                     {-100, 400},
                     (cv::Mat_<uchar>(1, 3) << 0, 150, 255)},
        ImadjustCase{"ReversedOutputRangeGivesTheNegative",
                     rampRow,
                     0,
                     {0, 255},
                     {255, 0},
                     (cv::Mat_<uchar>(1, 5) << 255, 254, 127, 1, 0)},
        ImadjustCase{"ReversedOutputRangeClampsOutsideInputLimits",
                     (cv::Mat_<uchar>(1, 5) << 20, 50, 75, 100, 150),
                     0,
                     {50, 100},
                     {200, 10},
                     (cv::Mat_<uchar>(1, 5) << 200, 200, 105, 10, 10)},
        ImadjustCase{"ReversedOutputRangeWithEqualInputLimits",
                     (cv::Mat_<uchar>(1, 3) << 99, 100, 101),
                     0,
                     {100, 100},
                     {220, 20},
                     (cv::Mat_<uchar>(1, 3) << 220, 20, 20)}),
    testsupport::caseName);

// 1 % of 100 pixels: the limits are the first grey values whose running
// counts reach 1 (value 5) and 99 (value 80); 200 lies above and saturates.
TEST(ImadjustTolerance, LimitsFromRunningHistogramOf10x10) {
    // The running counts are 1 at value 5, 2 at 20, 98 at 50, 99 at 80 and 100 at 200. With limits
    // 5 and 80, 20 becomes 15 * 255 / 75 = 51 and 50 becomes 45 * 255 / 75 = 153.
    cv::Mat_<uchar> src(10, 10, uchar(50));
    src(0, 0) = 5;
    src(0, 1) = 20;
    src(9, 8) = 80;
    src(9, 9) = 200;
    const cv::Mat_<uchar> expected =
        (cv::Mat_<uchar>(10, 10) << 0, 51, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153,
         153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153,
         153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153,
         153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153,
         153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153,
         153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 153, 255, 255);
    cv::Mat_<uchar> dst;
    // The limits {0, 0} show that a positive tolerance replaces the given ones: used as they are,
    // they would turn the whole image to 255.
    ipt::imadjust(src, dst, 1, {0, 0}, {0, 255});
    EXPECT_SAME_MAT(dst, expected);
}

TEST(ImadjustInPlace, SourceMayBeTheDestination) {
    // Source and destination share their pixels here, so limits or values read after the first
    // write would already be stretched ones.
    cv::Mat_<uchar> image = (cv::Mat_<uchar>(1, 3) << 0, 100, 200);
    ipt::imadjust(image, image, 0, {0, 200}, {0, 100});
    EXPECT_SAME_MAT(image, (cv::Mat_<uchar>(1, 3) << 0, 50, 100));
}

// ---- imbinarize -------------------------------------------------------------

TEST(ImbinarizeGlobal, StrictlyAboveThresholdIs255) {
    const cv::Mat src = (cv::Mat_<uchar>(1, 4) << 99, 100, 101, 255);
    cv::Mat_<uchar> dst;
    // A positive threshold selects the global mode, in which the last three arguments have no
    // effect: the result is neither inverted nor made of 7s.
    ipt::imbinarize(src, dst, 100.0, true, 7, 3.0f);
    EXPECT_SAME_MAT(dst, (cv::Mat_<uchar>(1, 4) << 0, 0, 255, 255));
}

// One call in the adaptive mode, with the block size that the image size should lead to.
struct AdaptiveCase {
    int rows;
    int cols;
    // 0, -1 and NaN all select the adaptive mode. A check written as `threshold <= 0` would miss
    // NaN, for which ordered comparisons are false.
    double threshold;
    bool inverse;
    int maxValue;
    float offset;
    // The sizes used here fit 2 * floor((rows + cols) / 32) + 1: 480 x 640 gives 1120 / 32 = 35
    // and so 71, 48 x 16 gives 5 and 16 x 16 gives 3.
    int blockSize;
};

void PrintTo(const AdaptiveCase& c, std::ostream* os) { *os << c.rows << " x " << c.cols; }

class ImbinarizeAdaptive : public testing::TestWithParam<AdaptiveCase> {};

// The block size is visible only through the result, so it is compared with
// OpenCV's threshold at that size and told apart from the neighbouring sizes.
TEST_P(ImbinarizeAdaptive, UsesBlockSizeFromImageSize) {
    const AdaptiveCase& c = GetParam();
    // The seed comes from the size, so each case has its own noise and repeats it from run to run.
    const cv::Mat src = randomImage(c.rows, c.cols, c.rows * 1000 + c.cols);
    const int type = c.inverse ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY;
    auto reference = [&](int blockSize) {
        cv::Mat out;
        cv::adaptiveThreshold(src, out, c.maxValue, cv::ADAPTIVE_THRESH_MEAN_C, type, blockSize,
                              c.offset);
        return out;
    };
    cv::Mat_<uchar> dst;
    ipt::imbinarize(src, dst, c.threshold, c.inverse, c.maxValue, c.offset);
    EXPECT_SAME_MAT(dst, reference(c.blockSize));
    // Guards the comparison above: if a neighbouring size gave the same picture, a match would not
    // prove which size was used.
    EXPECT_FALSE(testsupport::isSameMat(dst, reference(c.blockSize + 2)));
    // For 3 the next smaller size would be 1, which cv::adaptiveThreshold rejects, so the
    // reference itself would throw.
    if (c.blockSize > 3) {
        EXPECT_FALSE(testsupport::isSameMat(dst, reference(c.blockSize - 2)));
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImbinarizeAdaptive,
                         testing::Values(AdaptiveCase{480, 640, 0.0, false, 255, 0.0f, 71},
                                         AdaptiveCase{48, 16, -1.0, true, 200, 5.0f, 5},
                                         AdaptiveCase{16, 16,
                                                      std::numeric_limits<double>::quiet_NaN(),
                                                      false, 255, -2.0f, 3}));

// 10 x 20 is small enough for the block size to come out as 1. OpenCV demands an odd size above 1,
// and its exception has to reach the caller.
TEST(ImbinarizeAdaptiveRefusal, BlockSizeOneIsRefusedByOpenCV) {
    const cv::Mat src = randomImage(10, 20, 1);
    cv::Mat_<uchar> dst;
    EXPECT_THROW(ipt::imbinarize(src, dst, 0.0, false, 255, 0.0f), cv::Exception);
}

// ---- imsubtract / imadd -----------------------------------------------------

struct ArithmeticCase {
    std::string name;
    // A plain function pointer lets one test body run both operations, so both have to keep
    // exactly this signature.
    void (*operation)(const cv::Mat&, const cv::Mat&, cv::Mat&);
    cv::Mat expected;
};

void PrintTo(const ArithmeticCase& c, std::ostream* os) { *os << c.name; }

class SaturatingArithmetic : public testing::TestWithParam<ArithmeticCase> {};

// The first column goes below the range when subtracting, 10 - 20, and gives 0; the second goes
// above it when adding, 200 + 100, and gives 255. Wrapping would give 246 and 44.
TEST_P(SaturatingArithmetic, SaturatesToTheType) {
    const cv::Mat a = (cv::Mat_<uchar>(1, 3) << 10, 200, 50);
    const cv::Mat b = (cv::Mat_<uchar>(1, 3) << 20, 100, 20);
    cv::Mat dst;
    GetParam().operation(a, b, dst);
    EXPECT_SAME_MAT(dst, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Operations, SaturatingArithmetic,
                         testing::Values(ArithmeticCase{"Subtract", ipt::imsubtract,
                                                        (cv::Mat_<uchar>(1, 3) << 0, 100, 30)},
                                         ArithmeticCase{"Add", ipt::imadd,
                                                        (cv::Mat_<uchar>(1, 3) << 30, 255, 70)}),
                         testsupport::caseName);

TEST(SaturatingArithmeticRefusal, DifferentSizesAreRefused) {
    const cv::Mat a(2, 2, CV_8UC1, cv::Scalar(1));
    const cv::Mat b(3, 2, CV_8UC1, cv::Scalar(1));
    cv::Mat dst;
    EXPECT_THROW(ipt::imsubtract(a, b, dst), cv::Exception);
    EXPECT_THROW(ipt::imadd(a, b, dst), cv::Exception);
}

// ---- adapthisteq ------------------------------------------------------------

TEST(Adapthisteq, ClipLimitIsUsedAndMethodIgnored) {
    cv::Mat src = randomImage(64, 64, 7);
    // Blurring gathers the noise around its mean, which gives the tile histograms peaks for a clip
    // limit to cut.
    cv::GaussianBlur(src, src, cv::Size(9, 9), 3.0);
    cv::Mat expected;
    cv::createCLAHE(2.0, cv::Size(8, 8))->apply(src, expected);
    cv::Mat withDefaultLimit;
    cv::createCLAHE(40.0, cv::Size(8, 8))->apply(src, withDefaultLimit);
    // 40 is OpenCV's default limit. If both limits gave the same image, the loop below could not
    // tell whether the 2.0 had reached CLAHE.
    ASSERT_FALSE(testsupport::isSameMat(expected, withDefaultLimit));
    for (const std::string method : {"uniform", "rayleigh", "", "anything"}) {
        cv::Mat dst;
        ipt::adapthisteq(src, dst, 2.0, method);
        EXPECT_SAME_MAT(dst, expected) << method;
    }
}

// ---- imgradient -------------------------------------------------------------

TEST(Imgradient, MagnitudeAroundASinglePixel) {
    cv::Mat src = cv::Mat::zeros(5, 5, CV_8UC1);
    src.at<uchar>(2, 2) = 1;
    // A diagonal neighbour sees the pixel with weight 1 in both Sobel derivatives, hence sqrt(1 +
    // 1). A direct neighbour sees it with weight 2 in one and 0 in the other, and the centre has
    // weight 0 in both.
    const double d = std::sqrt(2.0);
    const cv::Mat expected = (cv::Mat_<double>(5, 5) << 0, 0, 0, 0, 0, 0, d, 2, d, 0, 0, 2, 0, 2, 0,
                              0, d, 2, d, 0, 0, 0, 0, 0, 0);
    cv::Mat dst;
    ipt::imgradient(src, dst);
    // The type is asserted first because cv::norm throws on matrices of different types, which
    // would hide the plain reason for the failure.
    ASSERT_EQ(dst.type(), CV_64FC1);
    EXPECT_LT(cv::norm(dst, expected, cv::NORM_INF), 1e-12) << dst;
}

// The reflect-101 border mirrors about the edge pixel itself, so a corner
// impulse has no copies and the corner's own gradient is 0.
TEST(Imgradient, ReflectOneHundredOneBorderAtACorner) {
    cv::Mat src = cv::Mat::zeros(3, 3, CV_8UC1);
    src.at<uchar>(0, 0) = 1;
    const double d = std::sqrt(2.0);
    // Beside the corner only the kernel's middle weight meets the impulse, giving 2. A replicated
    // border would repeat the impulse outside the image and give sqrt(10) there.
    const cv::Mat expected = (cv::Mat_<double>(3, 3) << 0, 2, 0, 2, d, 0, 0, 0, 0);
    cv::Mat dst;
    ipt::imgradient(src, dst);
    EXPECT_LT(cv::norm(dst, expected, cv::NORM_INF), 1e-12) << dst;
}

// ---- stdfilt / stdfilter ----------------------------------------------------

TEST(Stdfilt, ConstantImageHasNoDeviation) {
    const cv::Mat src(4, 6, CV_8UC1, cv::Scalar(77));
    cv::Mat dst;
    ipt::stdfilt(src, dst);
    // Compared exactly: the deviation has to be a true 0 in single precision, not a small rounding
    // remainder.
    EXPECT_SAME_MAT(dst, cv::Mat::zeros(4, 6, CV_32FC1));
}

// Reflected borders count the centre pixel 4 times in a corner window and
// twice in an edge window.
TEST(Stdfilt, DeviationAroundASinglePixel) {
    const cv::Mat src = (cv::Mat_<uchar>(3, 3) << 0, 0, 0, 0, 9, 0, 0, 0, 0);
    // The variance is the mean of the squares minus the squared mean, over all 9 window pixels.
    // With four 9s it is 324 / 9 - 4 * 4 = 20, with two 162 / 9 - 2 * 2 = 14, and with one 81 / 9
    // - 1 = 8. Dividing by 8 instead of 9 would give 9 for the centre.
    const float corner = std::sqrt(20.0f);
    const float edge = std::sqrt(14.0f);
    const float centre = std::sqrt(8.0f);
    const cv::Mat expected =
        (cv::Mat_<float>(3, 3) << corner, edge, corner, edge, centre, edge, corner, edge, corner);
    cv::Mat dst;
    ipt::stdfilt(src, dst);
    ASSERT_EQ(dst.type(), CV_32FC1);
    EXPECT_LT(cv::norm(dst, expected, cv::NORM_INF), 1e-4) << dst;
}

// The expected values are squared distances of each pixel from the mean of its 3 x 3 window,
// saturated to the type of the source.
struct StdfilterCase {
    std::string name;
    cv::Mat src;
    cv::Mat expected;
};

void PrintTo(const StdfilterCase& c, std::ostream* os) { *os << c.name; }

class Stdfilter : public testing::TestWithParam<StdfilterCase> {};

TEST_P(Stdfilter, SquaredDistanceFromLocalMean) {
    cv::Mat dst;
    ipt::stdfilter(GetParam().src, dst);
    EXPECT_SAME_MAT(dst, GetParam().expected);
}

TEST_P(Stdfilter, SourceMayBeTheDestination) {
    // Copying a cv::Mat shares its pixels, so without clone the call would overwrite the source
    // that the case keeps.
    cv::Mat image = GetParam().src.clone();
    ipt::stdfilter(image, image);
    EXPECT_SAME_MAT(image, GetParam().expected);
}

// The border is mirrored about the edge pixel. In the row 0, 0, 0, 30 the last window is 0, 30, 0
// with mean 10, so 20 * 20 = 400 saturates to 255, and the pixel before it gives 10 * 10 = 100. In
// the 16-bit row the first window is 300, 0, 300 with mean 200, and 200 * 200 = 40000 fits the
// type, where 8 bits would have stopped at 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stdfilter,
    testing::Values(StdfilterCase{"BinaryEdgeSaturates",
                                  (cv::Mat_<uchar>(2, 4) << 0, 0, 255, 255, 0, 0, 255, 255),
                                  (cv::Mat_<uchar>(2, 4) << 0, 255, 255, 0, 0, 255, 255, 0)},
                    StdfilterCase{"SmallDeviationIsSquared",
                                  (cv::Mat_<uchar>(2, 4) << 0, 0, 0, 30, 0, 0, 0, 30),
                                  (cv::Mat_<uchar>(2, 4) << 0, 0, 100, 255, 0, 0, 100, 255)},
                    StdfilterCase{"SixteenBitKeepsItsType", (cv::Mat_<ushort>(1, 3) << 0, 300, 0),
                                  (cv::Mat_<ushort>(1, 3) << 40000, 40000, 40000)}),
    testsupport::caseName);

// ---- unique -----------------------------------------------------------------

namespace {

// Element-wise identity: NaN matches NaN and the sign of zero must agree.
bool sameValues(const std::vector<float>& actual, const std::vector<float>& expected) {
    if (actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const float a = actual[i];
        const float e = expected[i];
        // NaN needs isnan because it is unequal to itself, and zeros need signbit because -0.0 ==
        // 0.0 holds.
        const bool same = std::isnan(e)
                              ? std::isnan(a)
                              : a == e && !std::isnan(a) && std::signbit(a) == std::signbit(e);
        if (!same) return false;
    }
    return true;
}

// std::to_string keeps the sign of zero, so a wrong zero can be seen in the failure message as
// -0.000000.
std::string show(const std::vector<float>& values) {
    std::string text;
    for (float v : values) text += std::to_string(v) + " ";
    return text;
}

const float notANumber = std::numeric_limits<float>::quiet_NaN();

}  // namespace

struct UniqueCase {
    std::string name;
    cv::Mat src;
    bool sort;
    std::vector<float> expected;
};

void PrintTo(const UniqueCase& c, std::ostream* os) { *os << c.name; }

class Unique : public testing::TestWithParam<UniqueCase> {};

TEST_P(Unique, DistinctValues) {
    std::vector<float> values;
    // The assignment runs inside the capture, which also checks that a single-channel matrix
    // brings no message on stderr.
    EXPECT_WRITE(stderr, values = ipt::unique(GetParam().src, GetParam().sort), "");
    EXPECT_TRUE(sameValues(values, GetParam().expected)) << show(values);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Unique,
    testing::Values(
        UniqueCase{"FirstAppearanceOrder", (cv::Mat_<uchar>(2, 2) << 3, 1, 3, 2), false, {3, 1, 2}},
        UniqueCase{"Sorted", (cv::Mat_<uchar>(2, 2) << 3, 1, 3, 2), true, {1, 2, 3}},
        UniqueCase{"NaNsKeptApartAndSignedZeroOnce",
                   (cv::Mat_<float>(1, 6) << notANumber, -0.0f, 1.0f, notANumber, 0.0f, 1.0f),
                   false,
                   {notANumber, -0.0f, 1.0f, notANumber}},
        UniqueCase{"SortedPutsNaNsLast",
                   (cv::Mat_<float>(1, 6) << notANumber, 5.0f, -1.0f, notANumber, 2.0f, 5.0f),
                   true,
                   {-1.0f, 2.0f, 5.0f, notANumber, notANumber}},
        UniqueCase{"SixteenBitValues",
                   (cv::Mat_<ushort>(1, 3) << 60000, 7, 60000),
                   false,
                   {60000.0f, 7.0f}}),
    testsupport::caseName);

// The channel count causes the refusal, as single-channel 8-bit and 16-bit matrices are accepted
// above. It is reported by a line on stderr and an empty vector, not by an exception.
TEST(UniqueMultiChannel, PrintsMessageAndReturnsNothing) {
    const cv::Mat src(2, 2, CV_8UC3, cv::Scalar(1, 2, 3));
    std::vector<float> values;
    EXPECT_WRITE(stderr, values = ipt::unique(src, true),
                 "unique !!! Only works with CV_32F 1-channel Mat\n");
    EXPECT_TRUE(values.empty());
}
