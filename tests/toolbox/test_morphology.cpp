/*
 * Checks erosion, dilation, opening, closing, hole filling, border clearing, area filtering,
 * labelling and a contour test on small matrices. The first four share one signature, so their
 * cases carry the operation itself and run through one common loop; the other functions are called
 * directly by their own tests. Besides shapes, the cases pin how pixels outside the image are
 * treated and whether a foreground of 1 stays 1 or becomes 255. Some labelling refusals also
 * require the outputs to stay unwritten.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/toolbox/matrix_test_helpers.h"
#include "toolbox/morphology.h"
#include "toolbox/structuring_elements.h"
#include "toolbox/type2str.h"

namespace ipt = ImageProcessingToolbox;

namespace {

constexpr uchar X = 255;

using Morphology = std::function<void(const cv::Mat&, cv::Mat&, const cv::Mat&, const int&)>;

// Holding the operation as a std::function lets erosion, dilation, opening and closing use the
// same runner. An empty kernel and 0 iterations are both valid entries.
struct MorphologyCase {
    std::string label;
    Morphology operation;
    cv::Mat src;
    cv::Mat kernel;
    int iterations;
    cv::Mat expected;
};

void expectMorphologyCases(const std::vector<MorphologyCase>& cases) {
    for (const auto& c : cases) {
        // A new dst for each case means that an operation writing nothing is compared as an empty
        // matrix, not as the previous result.
        cv::Mat dst;
        c.operation(c.src, dst, c.kernel, c.iterations);
        EXPECT_SAME_MAT(dst, c.expected) << c.label;
    }
}

const cv::Mat kSquare3 = cv::Mat::ones(3, 3, CV_8U);
const cv::Mat kHorizontal3 = cv::Mat::ones(1, 3, CV_8U);
// Used as input and as expected result of the same case. Copies of a cv::Mat share their pixels,
// so an operation that wrote into its input would change the expectation too.
const cv::Mat kAllSet = cv::Mat(4, 5, CV_8UC1, cv::Scalar(X));

}  // namespace

// Without iterations the kernel has no effect on the shape, yet the result is no plain copy: 1
// must come out as 255.
TEST(Morphology, ZeroIterationsCopyAndScaleToBinary) {
    const cv::Mat src = matFromRows({{0, 1, 0}, {1, 1, 0}});
    const cv::Mat scaled = matFromRows({{0, X, 0}, {X, X, 0}});
    expectMorphologyCases({
        {"imerode", ipt::imerode, src, kSquare3, 0, scaled},
        {"imdilate", ipt::imdilate, src, kSquare3, 0, scaled},
    });
}

// If the outside counted as unset, erosion would eat into a fully set image from its edges,
// further with each iteration. Mirrored pixels are as set as those inside, so even three passes
// change nothing.
TEST(Morphology, ReflectingBorderErodesNothingFromOutside) {
    expectMorphologyCases({
        {"disk5 once", ipt::imerode, kAllSet, ipt::createKernel("disk5"), 1, kAllSet},
        {"disk 2 three times", ipt::imerode, kAllSet, ipt::create_disk(2), 3, kAllSet},
        {"empty kernel twice", ipt::imerode, kAllSet, cv::Mat(), 2, kAllSet},
    });
}

TEST(Morphology, EdgePixelsSeeTheirReflectedNeighbours) {
    // The anti-diagonal reaches outside at the corners (0, 0) and (2, 2); the
    // reflection brings the centre pixel in there.
    const cv::Mat line45 = ipt::createKernel("line3_45");
    expectMorphologyCases({
        {"erode", ipt::imerode, matFromRows({{X, X, X}, {X, 0, X}, {X, X, X}}), line45, 1,
         matFromRows({{0, X, 0}, {X, 0, X}, {0, X, 0}})},
        {"dilate", ipt::imdilate, matFromRows({{0, 0, 0}, {0, X, 0}, {0, 0, 0}}), line45, 1,
         matFromRows({{X, 0, X}, {0, X, 0}, {X, 0, X}})},
    });
}

TEST(Morphology, EmptyKernelActsAsThreeByThreeSquare) {
    const cv::Mat dot = matFromRows({{0, 0, 0, 0}, {0, X, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    expectMorphologyCases({
        {"dilate", ipt::imdilate, dot, cv::Mat(), 1,
         matFromRows({{X, X, X, 0}, {X, X, X, 0}, {X, X, X, 0}, {0, 0, 0, 0}})},
    });
}

// Foreground 1 stays 1 here, unlike in the zero-iteration cases. Closing dilates first, which sets
// column 2, and the erosion after it keeps that pixel. Opening erodes first: column 4 has an unset
// neighbour in column 3 and vanishes, while the run in columns 0 to 2 leaves enough for dilation
// to restore it.
TEST(Morphology, OpenAndCloseKeepTheInputScale) {
    expectMorphologyCases({
        {"close bridges a gap", ipt::imclose,
         matFromRows({{0, 0, 0, 0, 0}, {1, 1, 0, 1, 1}, {0, 0, 0, 0, 0}}), kHorizontal3, 1,
         matFromRows({{0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, {0, 0, 0, 0, 0}})},
        {"open drops a lone pixel", ipt::imopen,
         matFromRows({{0, 0, 0, 0, 0}, {1, 1, 1, 0, 1}, {0, 0, 0, 0, 0}}), kHorizontal3, 1,
         matFromRows({{0, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {0, 0, 0, 0, 0}})},
    });
}

// Background stays open only if it connects to row 0. Rows 3 and 4 below the full-width line touch
// the other three edges and are filled all the same, while the middle of the cup reaches (0, 1)
// and stays empty. A foreground 1 in row 0 keeps its value, but the one in row 2 becomes 255.
TEST(Imfill, FillsAreasUnreachableFromTheTopRow) {
    const struct {
        const char* label;
        cv::Mat src;
        cv::Mat expected;
    } cases[] = {
        {"ring",
         matFromRows({{0, 0, 0, 0, 0, 0, 0},
                      {0, X, X, X, X, X, 0},
                      {0, X, 0, 0, 0, X, 0},
                      {0, X, 0, 0, 0, X, 0},
                      {0, X, 0, 0, 0, X, 0},
                      {0, X, X, X, X, X, 0},
                      {0, 0, 0, 0, 0, 0, 0}}),
         matFromRows({{0, 0, 0, 0, 0, 0, 0},
                      {0, X, X, X, X, X, 0},
                      {0, X, X, X, X, X, 0},
                      {0, X, X, X, X, X, 0},
                      {0, X, X, X, X, X, 0},
                      {0, X, X, X, X, X, 0},
                      {0, 0, 0, 0, 0, 0, 0}})},
        {"line from left to right",
         matFromRows({{0, 0, 0, 0}, {0, 0, 0, 0}, {X, X, X, X}, {0, 0, 0, 0}, {0, 0, 0, 0}}),
         matFromRows({{0, 0, 0, 0}, {0, 0, 0, 0}, {X, X, X, X}, {X, X, X, X}, {X, X, X, X}})},
        {"foreground 1 in and below row 0",
         matFromRows({{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 0}}),
         matFromRows({{0, 1, 0, 0}, {0, 0, 0, 0}, {0, 0, X, 0}, {0, 0, 0, 0}})},
        {"cup open to row 0 is no hole", matFromRows({{X, 0, X}, {X, 0, X}, {X, X, X}}),
         matFromRows({{X, 0, X}, {X, 0, X}, {X, X, X}})},
    };
    for (const auto& c : cases) {
        cv::Mat dst;
        ipt::imfill(c.src, dst);
        EXPECT_SAME_MAT(dst, c.expected) << c.label;
    }
}

TEST(Imfill, RefusesInputOtherThanOneByteChannel) {
    for (const int type : {CV_8UC3, CV_32FC1, CV_16UC1}) {
        cv::Mat dst;
        EXPECT_THROW(ipt::imfill(cv::Mat(3, 3, type, cv::Scalar::all(0)), dst), cv::Exception)
            << ipt::type2str(type);
    }
}

// In a 7 x 7 image an object must stay within rows and columns 2 to 4 to survive. It is judged as
// a whole: the one starting at (1, 1) loses (2, 2) and (2, 3) as well. The output is binary, with
// 128 and 200 turned into 255, and 127 and 1 into 0.
TEST(Imclearborder, RemovesObjectsReachingTheTwoOuterRings) {
    const struct {
        const char* label;
        cv::Mat src;
        cv::Mat expected;
    } cases[] = {
        {"object in row 1",
         matFromRows({{0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, X, 0, 0, 0},
                      {0, 0, 0, X, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0}}),
         cv::Mat::zeros(7, 7, CV_8UC1)},
        {"object from row 2, threshold above 127",
         matFromRows({{0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 200, 128, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 127, 0, 1, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0}}),
         matFromRows({{0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, X, X, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0}})},
        {"object joined to a removed one",
         matFromRows({{0, 0, 0, 0, 0, 0, 0},
                      {0, X, 0, 0, 0, 0, 0},
                      {0, X, X, X, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0},
                      {0, 0, 0, 0, 0, 0, 0}}),
         cv::Mat::zeros(7, 7, CV_8UC1)},
    };
    for (const auto& c : cases) {
        // No object here is joined only at a corner, so both connectivities must give the same
        // result.
        for (const int connectivity : {4, 8}) {
            cv::Mat dst;
            ipt::imclearborder(c.src, dst, connectivity);
            EXPECT_SAME_MAT(dst, c.expected) << c.label << ", " << connectivity;
        }
    }
}

TEST(Bwareaopen, KeepsFilledContoursOfAtLeastMinArea) {
    // A single pixel and a straight line enclose area 0, a 2 x 2 block area 1,
    // a 3 x 3 ring with a one-pixel hole area 4.
    const cv::Mat src = matFromRows({{0, 0, 0, 0, 0, 0, 0, 0, 0},
                                     {0, X, 0, X, X, X, 0, 0, 0},
                                     {0, 0, 0, 0, 0, 0, 0, 0, 0},
                                     {0, X, X, X, 0, X, X, 0, 0},
                                     {0, X, 0, X, 0, X, X, 0, 0},
                                     {0, X, X, X, 0, 0, 0, 0, 0},
                                     {0, 0, 0, 0, 0, 0, 0, 0, 0}});
    // The ring comes back with its hole closed, because kept contours are filled.
    const cv::Mat ringFilled = matFromRows({{0, 0, 0, 0, 0, 0, 0, 0, 0},
                                            {0, 0, 0, 0, 0, 0, 0, 0, 0},
                                            {0, 0, 0, 0, 0, 0, 0, 0, 0},
                                            {0, X, X, X, 0, 0, 0, 0, 0},
                                            {0, X, X, X, 0, 0, 0, 0, 0},
                                            {0, X, X, X, 0, 0, 0, 0, 0},
                                            {0, 0, 0, 0, 0, 0, 0, 0, 0}});
    const cv::Mat ringAndBlock = matFromRows({{0, 0, 0, 0, 0, 0, 0, 0, 0},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 0},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 0},
                                              {0, X, X, X, 0, X, X, 0, 0},
                                              {0, X, X, X, 0, X, X, 0, 0},
                                              {0, X, X, X, 0, 0, 0, 0, 0},
                                              {0, 0, 0, 0, 0, 0, 0, 0, 0}});
    const cv::Mat everythingFilled = matFromRows({{0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                  {0, X, 0, X, X, X, 0, 0, 0},
                                                  {0, 0, 0, 0, 0, 0, 0, 0, 0},
                                                  {0, X, X, X, 0, X, X, 0, 0},
                                                  {0, X, X, X, 0, X, X, 0, 0},
                                                  {0, X, X, X, 0, 0, 0, 0, 0},
                                                  {0, 0, 0, 0, 0, 0, 0, 0, 0}});
    // Area is measured between the centres of outline pixels, so the 2 x 2 block spans 1 x 1 and
    // the ring 2 x 2. The limit is inclusive: 4 keeps the ring, 5 drops it, and 0 keeps even the
    // shapes without area.
    const struct {
        int minArea;
        cv::Mat expected;
    } cases[] = {
        {0, everythingFilled},
        {1, ringAndBlock},
        {4, ringFilled},
        {5, cv::Mat::zeros(7, 9, CV_8UC1)},
    };
    for (const auto& c : cases) {
        cv::Mat dst;
        ipt::bwareaopen(src, dst, c.minArea);
        EXPECT_SAME_MAT(dst, c.expected) << c.minArea;
        // The later cases still need src, so the call that writes over its own input gets a clone.
        cv::Mat inPlace = src.clone();
        ipt::bwareaopen(inPlace, inPlace, c.minArea);
        EXPECT_SAME_MAT(inPlace, c.expected) << c.minArea << " in place";
    }
}

// The count includes the background, so an all-zero image gives 1 and one object gives 2. The
// diagonal pair is a single object with connectivity 8 but two with 4, where (1, 1) gets label 2.
TEST(Bwlabel, CountsBackgroundAndFollowsConnectivity) {
    const cv::Mat diagonalPair = matFromRows({{X, 0, 0}, {0, X, 0}, {0, 0, 0}});
    const struct {
        const char* label;
        cv::Mat src;
        int connectivity;
        int count;
        cv::Mat labels;
    } cases[] = {
        {"all zero", cv::Mat::zeros(2, 3, CV_8UC1), 8, 1, cv::Mat::zeros(2, 3, CV_16UC1)},
        {"corner touch, 8", diagonalPair, 8, 2,
         (cv::Mat_<ushort>(3, 3) << 1, 0, 0, 0, 1, 0, 0, 0, 0)},
        {"corner touch, 4", diagonalPair, 4, 3,
         (cv::Mat_<ushort>(3, 3) << 1, 0, 0, 0, 2, 0, 0, 0, 0)},
        // The 8-connected scan goes by 2 x 2 blocks: (1, 0) is met before (0, 2).
        {"numbered in OpenCV's block order", matFromRows({{0, 0, X}, {X, 0, 0}}), 8, 3,
         (cv::Mat_<ushort>(2, 3) << 0, 0, 2, 1, 0, 0)},
    };
    for (const auto& c : cases) {
        cv::Mat labels;
        int count = 0;
        ipt::bwlabel(c.src, labels, count, c.connectivity);
        EXPECT_EQ(count, c.count) << c.label;
        EXPECT_SAME_MAT(labels, c.labels) << c.label;
    }
}

TEST(Bwlabel, RefusesMoreComponentsThanSixteenBitLabels) {
    // 300 x 300 isolated pixels: 90000 components.
    cv::Mat grid = cv::Mat::zeros(600, 600, CV_8UC1);
    // Steps of 2 leave an unset row and column between the pixels, so not even 8-connectivity
    // joins them. Labels of 16 bits end at 65535, well below 90000.
    for (int i = 0; i < grid.rows; i += 2) {
        for (int j = 0; j < grid.cols; j += 2) grid.at<uchar>(i, j) = X;
    }
    cv::Mat labels;
    int count = -1;
    EXPECT_THROW(ipt::bwlabel(grid, labels, count, 8), cv::Exception);
    // No labelling can yield -1, so finding it again shows that count was not written before the
    // refusal.
    EXPECT_EQ(count, -1);
    EXPECT_TRUE(labels.empty());
}

TEST(Bwlabel, RefusesConnectivityOtherThanFourOrEight) {
    cv::Mat labels;
    int count = 0;
    EXPECT_THROW(ipt::bwlabel(cv::Mat::zeros(2, 2, CV_8UC1), labels, count, 6), cv::Exception);
}

TEST(Bwlabel, RefusesEmptyImage) {
    // The second matrix has a type and five columns but no rows, so it is empty without being
    // default-constructed.
    for (const cv::Mat& empty : {cv::Mat(), cv::Mat(0, 5, CV_8UC1)}) {
        cv::Mat labels;
        int count = -1;
        // EXPECT_THROW checks only the type of the exception; reading err and func takes an
        // explicit catch.
        try {
            ipt::bwlabel(empty, labels, count, 4);
            ADD_FAILURE() << "no exception";
        } catch (const cv::Exception& e) {
            EXPECT_EQ(e.err, "src is empty");
            EXPECT_EQ(e.func, "bwlabel");
        }
        EXPECT_EQ(count, -1);
    }
}

// The size is width by height, so the last column is 9 and the last row 7, and points are given as
// (x, y). A box ending at (8, 6) thus stops one pixel short on both axes. Two opposite corners are
// enough for a contour, as only the bounding box counts.
TEST(ContourTouchesImageBorder, ComparesBoundingBoxWithOuterRowsAndColumns) {
    cv::Size size(10, 8);
    const struct {
        const char* label;
        std::vector<cv::Point> contour;
        bool touches;
    } cases[] = {
        {"inside", {{1, 1}, {8, 6}}, false},   {"last column", {{1, 1}, {9, 6}}, true},
        {"last row", {{1, 1}, {8, 7}}, true},  {"first column", {{0, 3}, {4, 4}}, true},
        {"first row", {{3, 0}, {4, 4}}, true},
    };
    // Here c is a copy, not a const reference, so the call receives a contour that is not const
    // and the table stays unchanged.
    for (auto c : cases) {
        EXPECT_EQ(ipt::contourTouchesImageBorder(c.contour, size), c.touches) << c.label;
    }
}
