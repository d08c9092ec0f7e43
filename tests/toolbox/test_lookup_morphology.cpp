/*
 * Checks lookup-table and named morphology operations against small matrices worked out by hand.
 * The helpers in the unnamed namespace turn functions that write to an output argument into ones
 * that return a matrix, so a case needs only an input and an expected result. The lookup tests pin
 * the weight of each neighbour, the accepted table shapes and the errors raised. The morphology
 * tests pick operations by name and mostly compare whole images, shrink's fixed colours included.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ExpectWrite.h"
#include "tests/toolbox/matrix_test_helpers.h"
#include "toolbox/lookup_morphology.h"

namespace ipt = ImageProcessingToolbox;

namespace {

// Foreground value of the expected outputs. Some hbreak inputs hold 1 or 3 instead and still come
// out as 255, so pixels are tested for being nonzero and then rewritten.
constexpr uchar X = 255;

// Covers the 2^9 = 512 patterns of set and unset pixels in a 3 x 3 window. The parameter is a
// plain function pointer, so a lambda passed here must not capture anything.
cv::Mat tableOf(uchar (*entry)(int)) {
    cv::Mat table(1, 512, CV_8UC1);
    for (int k = 0; k < 512; ++k) table.at<uchar>(0, k) = entry(k);
    return table;
}

// The full 9-bit neighbourhood index of every pixel, read through two tables
// that give its low byte and its top bit.
cv::Mat neighbourhoodIndices(const cv::Mat& src, int borderType) {
    // One output byte cannot hold an index up to 511, hence two passes: index 432 comes back as
    // 176 in low and 1 in high.
    cv::Mat low, high;
    ipt::bwlookup(src, low, tableOf([](int k) { return static_cast<uchar>(k & 255); }), borderType,
                  cv::Scalar(0));
    ipt::bwlookup(src, high, tableOf([](int k) { return static_cast<uchar>(k >> 8); }), borderType,
                  cv::Scalar(0));
    cv::Mat index;
    // Widening must come before the sum, since 8-bit matrix addition saturates at 255. The factor
    // in the second conversion restores the top bit: 176 + 1 * 256 = 432.
    low.convertTo(index, CV_16U);
    cv::Mat highPart;
    high.convertTo(highPart, CV_16U, 256.0);
    return index + highPart;
}

cv::Mat bwmorph(const cv::Mat& src, const std::string& op) {
    cv::Mat dst;
    ipt::bwmorph(src, dst, op);
    return dst;
}

struct MorphCase {
    const char* label;
    const char* op;
    cv::Mat src;
    cv::Mat expected;
};

void expectMorphCases(const std::vector<MorphCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_SAME_MAT(bwmorph(c.src, c.op), c.expected) << c.label;
    }
}

// Three-channel image holding colour where the mask is set and black elsewhere.
cv::Mat paint(const cv::Mat& mask, const cv::Scalar& colour) {
    cv::Mat image = cv::Mat::zeros(mask.size(), CV_8UC3);
    // The mask only has to be nonzero where colour belongs, so a matrix of 0 and 1 works too.
    image.setTo(colour, mask);
    return image;
}

}  // namespace

// The left column weighs 1, 2, 4 from top to bottom, the middle one 8, 16, 32 and the right one
// 64, 128, 256. The lone pixel is the lower right neighbour of (0, 0), which therefore reads 256.
// With all pixels set and the outside unset, (0, 0) sees itself, the pixel below, the right one
// and the lower right one: 16 + 32 + 128 + 256 = 432.
TEST(Bwlookup, WeighsNeighboursColumnByColumn) {
    const cv::Mat single = matFromRows({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
    const cv::Mat allSet = cv::Mat(3, 3, CV_8UC1, cv::Scalar(7));
    const struct {
        const char* label;
        cv::Mat src;
        int borderType;
        cv::Mat expected;
    } cases[] = {
        {"single pixel seen from each neighbour", single, cv::BORDER_CONSTANT,
         (cv::Mat_<ushort>(3, 3) << 256, 32, 4, 128, 16, 2, 64, 8, 1)},
        {"all set, outside unset", allSet, cv::BORDER_CONSTANT,
         (cv::Mat_<ushort>(3, 3) << 432, 438, 54, 504, 511, 63, 216, 219, 27)},
        {"all set, outside replicated", allSet, cv::BORDER_REPLICATE,
         cv::Mat(3, 3, CV_16UC1, cv::Scalar(511))},
    };
    for (const auto& c : cases) {
        EXPECT_SAME_MAT(neighbourhoodIndices(c.src, c.borderType), c.expected) << c.label;
    }
}

TEST(Bwlookup, AcceptsAnyContinuousShapeOfFiveHundredTwelveBytes) {
    const cv::Mat table(2, 256, CV_8UC1, cv::Scalar(9));
    cv::Mat dst;
    ipt::bwlookup(cv::Mat::zeros(2, 2, CV_8UC1), dst, table, cv::BORDER_CONSTANT, cv::Scalar(0));
    EXPECT_SAME_MAT(dst, cv::Mat(2, 2, CV_8UC1, cv::Scalar(9)));
}

TEST(Bwlookup, RefusalsNameTheFunctionAndLeaveDstAlone) {
    const cv::Mat goodTable(1, 512, CV_8UC1, cv::Scalar(0));
    // Its first 256 columns give 2 x 256 = 512 entries of the right type, but the rows lie 300
    // bytes apart. A check of the element count alone would let that view pass.
    const cv::Mat wideTable(2, 300, CV_8UC1, cv::Scalar(0));
    const cv::Mat goodSrc = cv::Mat::zeros(3, 3, CV_8UC1);
    const struct {
        const char* label;
        cv::Mat src;
        cv::Mat table;
        const char* message;
    } cases[] = {
        {"three channels", cv::Mat::zeros(3, 3, CV_8UC3), goodTable, "er"},
        {"16-bit source", cv::Mat::zeros(3, 3, CV_16UC1), goodTable, "er"},
        {"511 entries", goodSrc, cv::Mat(1, 511, CV_8UC1, cv::Scalar(0)), "lut size != 512"},
        {"16-bit table", goodSrc, cv::Mat(1, 512, CV_16UC1, cv::Scalar(0)), "lut size != 512"},
        {"not continuous", goodSrc, wideTable.colRange(0, 256), "lut size != 512"},
    };
    for (const auto& c : cases) {
        cv::Mat dst = matFromRows({{5}});
        try {
            ipt::bwlookup(c.src, dst, c.table, cv::BORDER_CONSTANT, cv::Scalar(0));
            // Reached only when nothing was thrown; the checks in the catch block would then be
            // skipped silently.
            ADD_FAILURE() << c.label << ": no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.code, cv::Error::StsError) << c.label;
            EXPECT_EQ(e.err, c.message) << c.label;
            EXPECT_EQ(e.func, "bwlookup") << c.label;
        }
        EXPECT_SAME_MAT(dst, matFromRows({{5}})) << c.label;
    }
}

TEST(Bwmorph, HbreakClearsTheCentreOfBothHShapes) {
    expectMorphCases({
        {"H with bars on top and bottom", "hbreak",
         matFromRows(
             {{0, 0, 0, 0, 0}, {0, X, X, X, 0}, {0, 0, X, 0, 0}, {0, X, X, X, 0}, {0, 0, 0, 0, 0}}),
         matFromRows({{0, 0, 0, 0, 0},
                      {0, X, X, X, 0},
                      {0, 0, 0, 0, 0},
                      {0, X, X, X, 0},
                      {0, 0, 0, 0, 0}})},
        {"H with bars left and right, foreground 1", "hbreak",
         matFromRows(
             {{0, 0, 0, 0, 0}, {0, 1, 0, 1, 0}, {0, 1, 1, 1, 0}, {0, 1, 0, 1, 0}, {0, 0, 0, 0, 0}}),
         matFromRows({{0, 0, 0, 0, 0},
                      {0, X, 0, X, 0},
                      {0, X, 0, X, 0},
                      {0, X, 0, X, 0},
                      {0, 0, 0, 0, 0}})},
        {"no H: only binarised", "hbreak", matFromRows({{0, 0, 0, 0}, {0, 3, 3, 0}, {0, 3, 3, 0}}),
         matFromRows({{0, 0, 0, 0}, {0, X, X, 0}, {0, X, X, 0}})},
    });
}

// One call takes one pixel off each end, so four in a row leave the middle two. The outside counts
// as unset, which makes the pixel on the top edge an end as well. In the L, (2, 2) also touches
// (3, 3) diagonally and stays; (3, 3) stays because its only neighbour is diagonal.
TEST(Bwmorph, SpurClearsEndsOfStraightLines) {
    expectMorphCases({
        {"horizontal line", "spur",
         matFromRows({{0, 0, 0, 0, 0, 0}, {0, X, X, X, X, 0}, {0, 0, 0, 0, 0, 0}}),
         matFromRows({{0, 0, 0, 0, 0, 0}, {0, 0, X, X, 0, 0}, {0, 0, 0, 0, 0, 0}})},
        {"vertical line from the top edge", "spur",
         matFromRows({{0, X, 0}, {0, X, 0}, {0, X, 0}, {0, 0, 0}}),
         matFromRows({{0, 0, 0}, {0, X, 0}, {0, 0, 0}, {0, 0, 0}})},
        {"L keeps its corner, diagonal ends and lone pixels stay", "spur",
         matFromRows(
             {{X, 0, 0, 0, 0}, {X, 0, 0, 0, X}, {X, X, X, 0, 0}, {0, 0, 0, X, 0}, {0, 0, 0, 0, 0}}),
         matFromRows({{0, 0, 0, 0, 0},
                      {X, 0, 0, 0, X},
                      {X, X, X, 0, 0},
                      {0, 0, 0, X, 0},
                      {0, 0, 0, 0, 0}})},
    });
}

// In the first case (1, 0) just reaches five: three pixels in its own column, two to the right and
// none from outside. (0, 0) has four and is cleared. Pixel values matter, not only how many are
// set: a single 255 turns on all nine pixels around it, while four pixels of value 1 turn on none.
TEST(Bwmorph, MajorityNeedsFiveOfNineWithForegroundOne) {
    expectMorphCases({
        {"five set", "majority", matFromRows({{1, 1, 0}, {1, 1, 0}, {1, 0, 0}}),
         matFromRows({{0, 0, 0}, {X, X, 0}, {0, 0, 0}})},
        {"four set", "majority", matFromRows({{1, 1, 0}, {1, 1, 0}, {0, 0, 0}}),
         cv::Mat::zeros(3, 3, CV_8UC1)},
        {"lone 255 fills its window", "majority",
         matFromRows({{0, 0, 0, 0}, {0, X, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
         matFromRows({{X, X, X, 0}, {X, X, X, 0}, {X, X, X, 0}, {0, 0, 0, 0}})},
    });
}

// The band expected from remove is dilation minus erosion: the 3 x 3 square grows to 5 x 5 and
// shrinks to (3, 3) alone, which leaves 24 pixels.
TEST(Bwmorph, FilterOperationsTreatOutsideAsUnset) {
    expectMorphCases({
        {"erode clears the outer ring", "erode", cv::Mat(4, 5, CV_8UC1, cv::Scalar(X)),
         matFromRows({{0, 0, 0, 0, 0}, {0, X, X, X, 0}, {0, X, X, X, 0}, {0, 0, 0, 0, 0}})},
        {"dilate grows a pixel to 3 x 3", "dilate",
         matFromRows({{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, X, 0}, {0, 0, 0, 0}}),
         matFromRows({{0, 0, 0, 0}, {0, X, X, X}, {0, X, X, X}, {0, X, X, X}})},
        {"dilate at the corner", "dilate", matFromRows({{X, 0, 0}, {0, 0, 0}, {0, 0, 0}}),
         matFromRows({{X, X, 0}, {X, X, 0}, {0, 0, 0}})},
        {"remove keeps a band along the boundary", "remove",
         matFromRows({{0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, X, X, X, 0, 0},
                      {0, 0, X, X, X, 0, 0},
                      {0, 0, X, X, X, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0}}),
         matFromRows({{0, 0, 0, 0, 0, 0, 0},
                      {0, X, X, X, X, X, 0},
                      {0, X, X, X, X, X, 0},
                      {0, X, X, 0, X, X, 0},
                      {0, X, X, X, X, X, 0},
                      {0, X, X, X, X, X, 0},
                      {0, 0, 0, 0, 0, 0, 0}})},
    });
}

// Names are case-sensitive, so "Erode" is unknown. The zeros take both size and type from src,
// here with three channels.
TEST(Bwmorph, UnknownNamePrintsChoicesAndGivesZeros) {
    const cv::Mat src(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
    for (const char* op : {"Erode", "", "thin"}) {
        cv::Mat dst;
        EXPECT_WRITE(stdout, dst = bwmorph(src, op),
                     "ERROR: Please choose one of the following operations: { hbreak, spur, erode, "
                     "majority, remove, dilate, shrink }\n")
            << op;
        EXPECT_SAME_MAT(dst, cv::Mat::zeros(2, 3, CV_8UC3)) << op;
    }
}

TEST(Bwmorph, TableOperationsRefuseSeveralChannels) {
    cv::Mat dst;
    for (const char* op : {"hbreak", "spur"}) {
        EXPECT_THROW(ipt::bwmorph(cv::Mat::zeros(3, 3, CV_8UC3), dst, op), cv::Exception) << op;
    }
}

TEST(Bwmorph, ShrinkOfBlackImageIsBlack) {
    const cv::Mat black = cv::Mat::zeros(6, 8, CV_8UC3);
    EXPECT_SAME_MAT(bwmorph(black, "shrink"), black);
}

TEST(Bwmorph, ShrinkDrawsNoDotForContourWithoutArea) {
    // The only edge runs straight from top to bottom: a contour enclosing
    // nothing. It is drawn twice; the colour is the generator's second.
    cv::Mat src = cv::Mat::zeros(6, 8, CV_8UC3);
    src.colRange(0, 4).setTo(cv::Scalar::all(X));
    // The line is three pixels wide and centred on column 3, the last white one. The fixed colour
    // holds only while the generator starts from the same state in each call.
    const cv::Mat line = matFromRows({{0, 0, 1, 1, 1, 0, 0, 0},
                                      {0, 0, 1, 1, 1, 0, 0, 0},
                                      {0, 0, 1, 1, 1, 0, 0, 0},
                                      {0, 0, 1, 1, 1, 0, 0, 0},
                                      {0, 0, 1, 1, 1, 0, 0, 0},
                                      {0, 0, 1, 1, 1, 0, 0, 0}});
    EXPECT_SAME_MAT(bwmorph(src, "shrink"), paint(line, cv::Scalar(229, 109, 176)));
}

// The square spans rows and columns 10 to 29, so its centre is at 19.5 and the dot must cover (20,
// 20). The pixel at (20, 14) lies between outline and dot; its being black rules out a filled
// shape.
TEST(Bwmorph, ShrinkMarksTheMassCentreOfAClosedOutline) {
    cv::Mat src = cv::Mat::zeros(40, 40, CV_8UC3);
    src(cv::Rect(10, 10, 20, 20)).setTo(cv::Scalar::all(X));
    const cv::Mat first = bwmorph(src, "shrink");
    EXPECT_NE(first.at<cv::Vec3b>(20, 20), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(first.at<cv::Vec3b>(20, 14), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(first.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
    EXPECT_SAME_MAT(bwmorph(src, "shrink"), first);
}
