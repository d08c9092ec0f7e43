/*
 * Checks imoverlay and regionprops on images small enough to list pixel by pixel. A table of
 * colour names runs through one parameterised test, where an unknown name must give an unpainted
 * three-channel copy and a message on stdout; separate tests take float input and a mask of the
 * wrong size. A second table pairs images with the point lists that regionprops must return, and a
 * last test gives it an unknown method name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaseName.h"
#include "ExpectWrite.h"
#include "matrix_test_helpers.h"
#include "toolbox/overlay.h"

namespace ipt = ImageProcessingToolbox;

namespace {

using Bgr = cv::Vec3b;

const cv::Mat grey = (cv::Mat_<uchar>(2, 2) << 10, 20, 30, 40);
const cv::Mat diagonalMask = (cv::Mat_<uchar>(2, 2) << 255, 0, 0, 255);

cv::Mat bgrImage(const Bgr& topLeft, const Bgr& topRight, const Bgr& bottomLeft,
                 const Bgr& bottomRight) {
    return (cv::Mat_<Bgr>(2, 2) << topLeft, topRight, bottomLeft, bottomRight);
}

}  // namespace

struct OverlayCase {
    std::string color;
    cv::Mat expected;
    std::string message;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stay in the namespace of
// OverlayCase. Failures then show the colour instead of raw bytes.
void PrintTo(const OverlayCase& c, std::ostream* os) { *os << c.color; }

class Imoverlay : public testing::TestWithParam<OverlayCase> {};

TEST_P(Imoverlay, PaintsMaskOverImage) {
    cv::Mat dst;
    EXPECT_WRITE(stdout, ipt::imoverlay(grey, diagonalMask, dst, GetParam().color),
                 GetParam().message);
    EXPECT_SAME_MAT(dst, GetParam().expected);
}

// The mask covers the corners holding 10 and 40, so these take the paint while 20 and 30 stay
// grey. "green" and "Blue" show that an unknown name, or one in another case, paints nothing.
INSTANTIATE_TEST_SUITE_P(
    Colors, Imoverlay,
    testing::Values(
        OverlayCase{"blue", bgrImage({255, 0, 0}, {20, 20, 20}, {30, 30, 30}, {255, 0, 0}), ""},
        OverlayCase{"red", bgrImage({0, 0, 255}, {20, 20, 20}, {30, 30, 30}, {0, 0, 255}), ""},
        OverlayCase{"yellow", bgrImage({0, 255, 255}, {20, 20, 20}, {30, 30, 30}, {0, 255, 255}),
                    ""},
        OverlayCase{"green", bgrImage({10, 10, 10}, {20, 20, 20}, {30, 30, 30}, {40, 40, 40}),
                    "ERROR: pleasy choose one of the following colors: { blue, red, yellow }\n"},
        OverlayCase{"Blue", bgrImage({10, 10, 10}, {20, 20, 20}, {30, 30, 30}, {40, 40, 40}),
                    "ERROR: pleasy choose one of the following colors: { blue, red, yellow }\n"}),
    [](const testing::TestParamInfo<OverlayCase>& info) { return info.param.color; });

TEST(ImoverlayConversion, FloatImageAndMaskBecome8Bit) {
    // Conversion rounds and saturates: 10.4 becomes 10, 300 becomes 255 and -5 becomes 0. The last
    // pixel is painted because its mask value is 255.
    const cv::Mat floatGrey = (cv::Mat_<float>(2, 2) << 10.4f, 300.0f, -5.0f, 40.0f);
    const cv::Mat floatMask = (cv::Mat_<float>(2, 2) << 0.0f, 0.0f, 0.0f, 255.0f);
    cv::Mat dst;
    ipt::imoverlay(floatGrey, floatMask, dst, "red");
    EXPECT_SAME_MAT(dst, bgrImage({10, 10, 10}, {255, 255, 255}, {0, 0, 0}, {0, 0, 255}));
}

TEST(ImoverlayRefusal, MaskOfOtherSizeIsRefusedByOpenCVWhateverTheColour) {
    // Three rows against the two of the image. "green" is no valid colour either, yet nothing may
    // be printed: the size error has to come before the colour message and before dst is
    // allocated.
    const cv::Mat mask(3, 2, CV_8UC1, cv::Scalar(255));
    for (const char* color : {"blue", "green"}) {
        cv::Mat dst;
        EXPECT_WRITE(stdout, EXPECT_THROW(ipt::imoverlay(grey, mask, dst, color), cv::Exception),
                     "")
            << color;
        EXPECT_TRUE(dst.empty()) << color;
    }
}

// ---- regionprops ------------------------------------------------------------

using PixelLists = std::vector<std::vector<cv::Point>>;

struct RegionpropsCase {
    std::string name;
    cv::Mat src;
    PixelLists expected;
};

void PrintTo(const RegionpropsCase& c, std::ostream* os) { *os << c.name; }

class Regionprops : public testing::TestWithParam<RegionpropsCase> {};

TEST_P(Regionprops, ListsPixelsPerObject) {
    // The lists start filled, so a case that expects no objects also proves that old content is
    // dropped.
    PixelLists lists = {{{9, 9}}};
    ipt::regionprops(GetParam().src, lists, "PixelIdxList");
    EXPECT_EQ(lists, GetParam().expected);
}

namespace {

cv::Mat withPixels(int rows, int cols, const std::vector<cv::Point>& pixels) {
    cv::Mat image = cv::Mat::zeros(rows, cols, CV_8UC1);
    // A cv::Point is (x, y), so {5, 0} means column 5 of row 0.
    for (const cv::Point& p : pixels) image.at<uchar>(p) = 255;
    return image;
}

}  // namespace

// Pixels touching at a corner belong together, pixels within an object run row by row, and objects
// follow the row scan of their first pixels. In the float row 0.4 rounds to 0 and 0.6 to 1,
// leaving objects at columns 2 and 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, Regionprops,
    testing::Values(RegionpropsCase{"AllZero", cv::Mat::zeros(4, 4, CV_8UC1), {}},
                    RegionpropsCase{"EmptyImageHasNoObjects", cv::Mat(), {}},
                    RegionpropsCase{"CornerNeighboursFormOneObject",
                                    withPixels(4, 4, {{1, 1}, {2, 2}}),
                                    {{{1, 1}, {2, 2}}}},
                    RegionpropsCase{"BlockInRowMajorOrder",
                                    withPixels(8, 6, {{4, 6}, {3, 5}, {3, 6}, {4, 5}}),
                                    {{{3, 5}, {4, 5}, {3, 6}, {4, 6}}}},
                    RegionpropsCase{"ObjectsInLabelOrder",
                                    withPixels(5, 6, {{5, 0}, {0, 2}, {5, 1}, {1, 2}, {0, 4}}),
                                    {{{5, 0}, {5, 1}}, {{0, 2}, {1, 2}}, {{0, 4}}}},
                    RegionpropsCase{"FloatValuesRoundedTo8Bit",
                                    (cv::Mat_<float>(1, 5) << 0.4f, 0.0f, 0.6f, 0.0f, 7.0f),
                                    {{{2, 0}}, {{4, 0}}}}),
    testsupport::caseName);

TEST(RegionpropsMethod, UnknownMethodPrintsMessageAndKeepsLists) {
    const PixelLists before = {{{1, 2}, {3, 4}}, {{5, 6}}};
    PixelLists lists = before;
    // The method name is case sensitive, and a refused one must leave the caller's lists alone.
    EXPECT_WRITE(stdout, ipt::regionprops(withPixels(3, 3, {{1, 1}}), lists, "pixelidxlist"),
                 "ERROR: Please choose one of the following methods: { PixelIdxList }\n");
    EXPECT_EQ(lists, before);
}
