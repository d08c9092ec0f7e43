// Frame segmentation: closing and cutting a hand-drawn frame, and the size
// test that decides which region is measured.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HandDrawnFrames.h"
#include "TextSplit.h"
#include "classification/state_classification.h"

namespace sc = state_classification;

namespace {

using classification_test::blank;
using classification_test::Canvas;
using classification_test::fill;
using classification_test::Frame;
using classification_test::frameOf;
using classification_test::measure;
using classification_test::Measured;
using classification_test::regionsOf;

// One block-shaped region and whether it should be measured. The contour can be shortened apart
// from the pixels, which tests its limit on its own.
struct SizeCase {
    const char* name;
    int rows, cols;  // block of the region
    int greenPixels;
    int contourKept;  // contour entries left; -1 keeps all
    bool measured;
};

// Lets GoogleTest show the case by name instead of as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeTest, DecidesWhetherARegionIsMeasured) {
    const SizeCase& c = GetParam();
    // The margin of one pixel keeps the block off the border, where segmentation would drop it.
    Canvas canvas = blank(c.rows + 2, c.cols + 2);
    fill(canvas, 1, c.rows, 1, c.cols, 'c');
    // Turns pixels green row by row from the top left: with 5 columns, i = 0 to 2 stay in the
    // first row. 'G' stays in the cell mask, so the region keeps its shape.
    for (int i = 0; i < c.greenPixels; ++i) canvas[1 + i / c.cols][1 + i % c.cols] = 'G';
    const Frame f = frameOf(canvas);
    std::vector<Region> regions = regionsOf(f);
    ASSERT_EQ(regions.size(), 1u);
    if (c.contourKept >= 0) regions[0].contour.resize(c.contourKept);
    EXPECT_EQ(sc::isMeasured(regions[0], f.fungal), c.measured);
    // The measuring itself must follow the same decision as isMeasured: one spot and one row, or
    // none of either.
    const Measured m = measure(f, regions, 1, 0, 1.0);
    EXPECT_EQ(m.spots.size(), c.measured ? 1u : 0u);
    EXPECT_EQ(testsupport::splitLines(m.table).size(), c.measured ? 1u : 0u);
}

// The cases sit on both sides of each limit: 11 pixels pass with one green, 10 fail even with
// three; 6 contour entries pass, 5 fail. A region without green is never measured, whatever its
// size.
INSTANTIATE_TEST_SUITE_P(Regions, SizeTest,
                         testing::Values(SizeCase{"ElevenPixelsOneGreen", 1, 11, 1, -1, true},
                                         SizeCase{"TenPixelsThreeGreen", 2, 5, 3, -1, false},
                                         SizeCase{"NoGreen", 6, 6, 0, -1, false},
                                         SizeCase{"SixContourPixels", 4, 4, 2, 6, true},
                                         SizeCase{"FiveContourPixels", 4, 4, 2, 5, false},
                                         SizeCase{"AllGreen", 3, 4, 12, -1, true}),
                         [](const testing::TestParamInfo<SizeCase>& info) {
                             return info.param.name;
                         });

TEST(SegmentFrame, ClosesOnePixelGapsBetweenCellAndFungus) {
    Canvas canvas = blank(12, 12);
    fill(canvas, 2, 7, 2, 5, 'c');
    fill(canvas, 2, 7, 7, 8, 'g');
    const Frame f = frameOf(canvas);
    const std::vector<Region> regions = sc::segmentFrame(f.binary, f.fungal);
    ASSERT_EQ(regions.size(), 1u);
    // Columns 2 to 8 over 6 rows: 24 cell pixels, 12 fungal ones and the 6 of the closed gap in
    // column 6.
    EXPECT_EQ(regions[0].getArea(), 6 * 7);
    EXPECT_TRUE(sc::isMeasured(regions[0], f.fungal));
}

TEST(SegmentFrame, DropsRegionsOnTheBorderAndKeepsTheCallersImages) {
    Canvas canvas = blank(12, 12);
    // This block touches row 0, so only the fungal block further down may remain.
    fill(canvas, 0, 3, 4, 7, 'c');
    fill(canvas, 7, 9, 7, 9, 'g');
    const Frame f = frameOf(canvas);
    // A plain copy would share its pixels with f.binary and change along with it; the clone keeps
    // the old values for the comparison.
    const cv::Mat binaryBefore = f.binary.clone();
    cv::Mat combined;
    const std::vector<Region> regions = sc::segmentFrame(f.binary, f.fungal, combined);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].pixels.front(), cv::Vec2i(7, 7));
    EXPECT_EQ(regions[0].getArea(), 9);
    EXPECT_EQ(cv::countNonZero(f.binary != binaryBefore), 0);
}

}  // namespace
