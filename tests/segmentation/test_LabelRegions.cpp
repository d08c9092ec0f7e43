// Label regions: touching cells apart, unlabelled parts to the longest border
// (the lowest label on a tie), and exactly the 0/255 walk's regions where
// every region holds one label at most.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "CaseName.h"
#include "segmentation/LabelRegions.h"
#include "segmentation/Segmentation.h"

namespace {

// '.' background; '1' to '9' a cell of that label; 'f' foreground without a
// label (a fungus, or what the closing filled in).
struct Frame {
    // Both images have the size of the drawing: labels holds 16-bit label numbers with 0 for none,
    // foreground holds 0 or 255. An 'f' pixel is the mixed case, foreground 255 with label 0.
    cv::Mat labels, foreground;
};

// The width is taken from the first row, so the drawing needs at least one row and the others must
// be no shorter than that one.
Frame frameOf(const std::vector<std::string>& rows) {
    const int height = static_cast<int>(rows.size()), width = static_cast<int>(rows[0].size());
    Frame frame{cv::Mat::zeros(height, width, CV_16UC1), cv::Mat::zeros(height, width, CV_8UC1)};
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const char ch = rows[r][c];
            if (ch == '.') continue;
            // Set for any character but '.', so a digit marks both images and an 'f' marks this
            // one alone.
            frame.foreground.at<uchar>(r, c) = 255;
            // The digit's distance from '0' is the label: '3' - '0' gives 3.
            if (ch >= '1' && ch <= '9') frame.labels.at<ushort>(r, c) = ch - '0';
        }
    }
    return frame;
}

// The regions drawn back: the first region's pixels 'a', the next 'b', ...
std::vector<std::string> drawn(const std::vector<Region>& regions, cv::Size size) {
    // Letters follow the position in the vector, so the drawing checks the order of the regions
    // along with their shapes. Should two regions share a pixel, the later letter would overwrite
    // the earlier one.
    std::vector<std::string> rows(size.height, std::string(size.width, '.'));
    for (std::size_t k = 0; k < regions.size(); ++k) {
        for (const cv::Vec2i& p : regions[k].pixels) rows[p[0]][p[1]] = static_cast<char>('a' + k);
    }
    return rows;
}

// The frame and the expected regions are drawn at the same size, since the result is drawn back at
// the size of the labels and compared row by row.
struct Case {
    const char* name;
    std::vector<std::string> frame;
    std::vector<std::string> regions;
};

// GoogleTest finds this by argument-dependent lookup and prints the name of a failing case instead
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Borders are counted in pixel sides. In the longer-border case the two 'f' pixels form one part:
// its left end has one side against label 1, its right end three sides against label 2, so both go
// to 2. In the tie case the 'f' has one side against each label and goes to 1, although 2 lies to
// its left. Letters are given after border regions are dropped, so in the border case label 2 is
// drawn as 'a'.
const Case kCases[] = {
    {"TouchingCellsOfDifferentLabelsStayApart",
     {"........",  //
      ".111222.",  //
      ".111222.",  //
      "........"},
     {"........",  //
      ".aaabbb.",  //
      ".aaabbb.",  //
      "........"}},
    {"AFungusTouchingTwoCellsGoesToTheLongerBorder",
     {"..........",  //
      ".111.222..",  //
      ".111ff22..",  //
      ".111.222..",  //
      ".........."},
     {"..........",  //
      ".aaa.bbb..",  //
      ".aaabbbb..",  //
      ".aaa.bbb..",  //
      ".........."}},
    {"ATieGoesToTheLowestLabel",
     {".........",  //
      ".222f111.",  //
      ".222.111.",  //
      "........."},
     {".........",  //
      ".aaabbbb.",  //
      ".aaa.bbb.",  //
      "........."}},
    {"AFungusInsideOneLabelStaysWithIt",
     {".........",  //
      ".1112222.",  //
      ".1f12222.",  //
      ".1112222.",  //
      "........."},
     {".........",  //
      ".aaabbbb.",  //
      ".aaabbbb.",  //
      ".aaabbbb.",  //
      "........."}},
    {"ACellWithItsFungusIsOneRegion",
     {"..........",  //
      ".1111.....",  //
      ".1111fff..",  //
      ".1111.f...",  //
      "......f...",  //
      ".........."},
     {"..........",  //
      ".aaaa.....",  //
      ".aaaaaaa..",  //
      ".aaaa.a...",  //
      "......a...",  //
      ".........."}},
    {"ALabelCutInTwoByAnotherGivesTwoRegions",
     {".......",  //
      ".11211.",  //
      ".11211.",  //
      "......."},
     {".......",  //
      ".aabcc.",  //
      ".aabcc.",  //
      "......."}},
    {"AFungusWithoutCellIsARegionOfItsOwn",
     {"..........",  //
      ".ff..111..",  //
      ".ff..111..",  //
      ".........."},
     {"..........",  //
      ".aa..bbb..",  //
      ".aa..bbb..",  //
      ".........."}},
    {"OnlyTheCellTouchingTheBorderIsLeftOut",
     {"1111....",  //
      "1111222.",  //
      "1111222.",  //
      "........"},
     {"........",  //
      "....aaa.",  //
      "....aaa.",  //
      "........"}},
    {"RegionsComeInRowMajorOrderOfTheirFirstPixel",
     {"..........",  //
      ".....222..",  //
      ".11112222.",  //
      ".1111.....",  //
      ".........."},
     {"..........",  //
      ".....aaa..",  //
      ".bbbbaaaa.",  //
      ".bbbb.....",  //
      ".........."}},
};

// The parameterized tests run under the suite name Cases/LabelRegions, so the plain TESTs below
// can use the name LabelRegions without clashing with this fixture.
class LabelRegions : public testing::TestWithParam<Case> {};

// Compares membership and region order through the drawing. Pixel order within a region and
// contours don't show there; the tests below compare them directly.
TEST_P(LabelRegions, CutsTheForegroundByLabel) {
    const Case& c = GetParam();
    const Frame frame = frameOf(c.frame);
    const std::vector<Region> regions = Segmentation::labelRegions(frame.labels, frame.foreground);
    EXPECT_EQ(drawn(regions, frame.labels.size()), c.regions);
}

// A new entry in kCases becomes a test of its own without further changes here.
INSTANTIATE_TEST_SUITE_P(Cases, LabelRegions, testing::ValuesIn(kCases), testsupport::caseName);

// Where two cells touch, each one's pixels along the shared side are contour:
// every cell is closed on its own.
TEST(LabelRegions, TheSharedSideIsOnBothContours) {
    // Two blocks of 3 x 4 pixels meet between columns 4 and 5. The 3 x 3 window around (2, 4) is
    // all foreground, so a contour rule that looks for 0 in the foreground would miss that pixel.
    const Frame frame = frameOf({"..........",  //
                                 ".11112222.",  //
                                 ".11112222.",  //
                                 ".11112222.",  //
                                 ".........."});
    const std::vector<Region> regions = Segmentation::labelRegions(frame.labels, frame.foreground);
    ASSERT_EQ(regions.size(), 2u);
    // '#' marks pixels whose whole 3 x 3 window lies in their own block: columns 2 and 3 of the
    // left one, 6 and 7 of the right one.
    const std::vector<std::string> interior = {"..........",  //
                                               "..........",  //
                                               "..##..##..",  //
                                               "..........",  //
                                               ".........."};
    for (std::size_t k = 0; k < 2; ++k) {
        // Filtering the region's own pixel list keeps its order, so the contour must follow the
        // walk order too.
        std::vector<cv::Vec2i> expected;
        for (const cv::Vec2i& p : regions[k].pixels) {
            if (interior[p[0]][p[1]] == '.') expected.push_back(p);
        }
        EXPECT_EQ(regions[k].contour, expected) << "region " << k;
    }
}

// The pixels of a split region come in the walk's own order over that region.
TEST(LabelRegions, ASplitRegionIsWalkedLikeAMaskOfItsOwn) {
    // The 'f' at (2, 2) has three sides against label 1 and one against label 2, so it joins label
    // 1. Without it that region would be walked in another order.
    const Frame frame = frameOf({"........",  //
                                 ".1122...",  //
                                 ".1f22...",  //
                                 ".11.22..",  //
                                 "..1.....",  //
                                 "........"});
    const std::vector<Region> regions = Segmentation::labelRegions(frame.labels, frame.foreground);
    ASSERT_EQ(regions.size(), 2u);
    for (const Region& region : regions) {
        // A fresh mask for each region, because the walk overwrites the pixels it visits and must
        // not meet the neighbouring region.
        cv::Mat own = cv::Mat::zeros(frame.labels.size(), CV_8UC1);
        for (const cv::Vec2i& p : region.pixels) own.at<uchar>(p[0], p[1]) = 255;
        std::vector<cv::Vec2i> walked;
        // Starts at the region's first pixel, which is the seed if the region was grown by the
        // same walk. The comparison covers order as well as membership.
        Segmentation::getRegion2DRecursive(own, region.pixels[0][0], region.pixels[0][1], walked);
        EXPECT_EQ(region.pixels, walked);
    }
}

// Cells apart (each foreground region holding one label at most, some none):
// the regions of the 0/255 walk, pixel order, contours and all.
TEST(LabelRegions, RegionsOfOneLabelAtMostAreThoseOfTheMaskWalk) {
    // The fixed seed repeats the same sequence of frames on each run with the same standard
    // library.
    std::mt19937 rng(7);
    std::bernoulli_distribution on(0.55), labelled(0.7);
    for (int round = 0; round < 20; ++round) {
        cv::Mat foreground(40, 50, CV_8UC1);
        for (int r = 0; r < foreground.rows; ++r) {
            for (int c = 0; c < foreground.cols; ++c)
                foreground.at<uchar>(r, c) = on(rng) ? 255 : 0;
        }
        cv::Mat components, labels = cv::Mat::zeros(foreground.size(), CV_16UC1);
        // Numbers the 4-connected components from 1, with 0 for the background, so no component
        // can receive two different labels below.
        cv::connectedComponents(foreground, components, 4, CV_32S);
        for (int r = 0; r < foreground.rows; ++r) {
            for (int c = 0; c < foreground.cols; ++c) {
                // About three in ten pixels stay unlabelled, so components are partly labelled and
                // small ones may have no label at all.
                if (labelled(rng)) {
                    // Times 3 leaves gaps between the labels (3, 6, 9) while background stays 0.
                    // With 2000 pixels the products stay far below the 16-bit limit.
                    labels.at<ushort>(r, c) = static_cast<ushort>(components.at<int>(r, c) * 3);
                }
            }
        }
        std::vector<Region> expected;
        Segmentation::segmentRegionPixelBased2DRecursive(foreground, expected);
        const std::vector<Region> regions = Segmentation::labelRegions(labels, foreground);
        // Stops the test on a mismatch, since the loop indexes both vectors with the same k.
        ASSERT_EQ(regions.size(), expected.size()) << "round " << round;
        for (std::size_t k = 0; k < regions.size(); ++k) {
            EXPECT_EQ(regions[k].pixels, expected[k].pixels) << "round " << round << ", " << k;
            EXPECT_EQ(regions[k].contour, expected[k].contour) << "round " << round << ", " << k;
        }
    }
}

// The 'f' has one side against each label, so the tie rule has to work on the narrow labels as
// well.
TEST(LabelRegions, EightBitLabelsAreReadAsSixteenBitOnes) {
    const Frame frame = frameOf({".......",  //
                                 ".11f22.",  //
                                 ".11.22.",  //
                                 "......."});
    cv::Mat narrow;
    // Labels 1 and 2 fit into 8 bits unchanged; convertTo would saturate values above 255 and
    // merge those cells.
    frame.labels.convertTo(narrow, CV_8U);
    EXPECT_EQ(drawn(Segmentation::labelRegions(narrow, frame.foreground), narrow.size()),
              drawn(Segmentation::labelRegions(frame.labels, frame.foreground), narrow.size()));
}

// Each call breaks one condition and keeps the others: 32-bit labels, then labels one column wider
// than the foreground, then a 16-bit foreground.
TEST(LabelRegions, RefusesImagesItCannotRead) {
    const cv::Mat foreground = cv::Mat::zeros(4, 4, CV_8UC1);
    EXPECT_THROW(Segmentation::labelRegions(cv::Mat::zeros(4, 4, CV_32SC1), foreground),
                 std::invalid_argument);
    EXPECT_THROW(Segmentation::labelRegions(cv::Mat::zeros(4, 5, CV_16UC1), foreground),
                 std::invalid_argument);
    EXPECT_THROW(
        Segmentation::labelRegions(cv::Mat::zeros(4, 4, CV_16UC1), cv::Mat::zeros(4, 4, CV_16UC1)),
        std::invalid_argument);
}

}  // namespace
