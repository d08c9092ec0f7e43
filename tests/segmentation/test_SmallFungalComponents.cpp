// Speck removal on hand-drawn fungal masks: 4-connectivity decides what one
// component is, and only components under the minimum go.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CaseName.h"
#include "SameMat.h"
#include "SmallFungusScenes.h"
#include "segmentation/SmallFungalComponents.h"

namespace {

// '#' fungal (255), '.' background (0).
cv::Mat maskOf(const std::vector<std::string>& rows) {
    cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC1);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) m.at<uchar>(r, c) = rows[r][c] == '#' ? 255 : 0;
    return m;
}

// By edge contact the drawing has five components: the 4 + 5 = 9 pixels at the top right, the 3
// pixels at the bottom right, and three single pixels. The pixels at (2,1) and (3,2) meet only
// diagonally; counting corners as contact would merge them into one component of 2, and every
// expected area list below would change.
const std::vector<std::string> kDrawn = {
    "#....####",  // a 1-pixel speck, a fungus of 8
    "....#####",  //
    ".#.......",  // two pixels touching at a corner only: two specks
    "..#...##.",  // a 3-pixel speck
    ".......#.",  //
};

struct Removal {
    const char* name;
    // The limit is exclusive: a component goes when its area is below this number and stays when
    // it equals it.
    int minArea;
    std::vector<std::string> expected;
    // Must be listed in ascending order, because the test sorts the returned areas before
    // comparing.
    std::vector<int> keptAreas;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Removal.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Removal& r, std::ostream* os) { *os << r.name; }

class FungalSpecksRemoval : public testing::TestWithParam<Removal> {};

TEST_P(FungalSpecksRemoval, ClearsTheComponentsUnderTheMinimum) {
    const Removal& r = GetParam();
    cv::Mat mask = maskOf(kDrawn);
    // The mask is changed in place while the areas of the surviving components are returned, so
    // both results are checked.
    std::vector<int> kept = Segmentation::removeFungalSpecks(mask, r.minArea);
    std::sort(kept.begin(), kept.end());
    EXPECT_SAME_MAT(mask, maskOf(r.expected));
    EXPECT_EQ(kept, r.keptAreas);
}

// The minimums sit on both sides of each area in the drawing: 1 and 2 around the single pixels, 3
// and 4 around the component of 3, and 10 just above the one of 9.
INSTANTIATE_TEST_SUITE_P(
    Minimums, FungalSpecksRemoval,
    testing::Values(Removal{"ZeroKeepsEverything", 0, kDrawn, {1, 1, 1, 3, 9}},
                    Removal{"OneKeepsEverything", 1, kDrawn, {1, 1, 1, 3, 9}},
                    Removal{"TwoDropsSinglePixelsEvenWhenTheyTouchAtCorners",
                            2,
                            {".....####", "....#####", ".........", "......##.", ".......#."},
                            {3, 9}},
                    Removal{"AComponentOfExactlyTheMinimumStays",
                            3,
                            {".....####", "....#####", ".........", "......##.", ".......#."},
                            {3, 9}},
                    Removal{"OnlyTheFungusAboveFour",
                            4,
                            {".....####", "....#####", ".........", ".........", "........."},
                            {9}},
                    Removal{"EverythingUnderTen",
                            10,
                            {".........", ".........", ".........", ".........", "........."},
                            {}}),
    testsupport::caseName);

TEST(FungalSpecks, AnyNonZeroValueIsFungalAndKeptValuesStay) {
    // The 7 stands alone with area 1 and is cleared. The values 1, 1, 1 and 200 form one block of
    // 4 pixels, which stays with its values unchanged instead of being set to 255.
    cv::Mat mask = (cv::Mat_<uchar>(2, 4) << 7, 0, 1, 1, 0, 0, 1, 200);
    Segmentation::removeFungalSpecks(mask, 2);
    EXPECT_SAME_MAT(mask, cv::Mat((cv::Mat_<uchar>(2, 4) << 0, 0, 1, 1, 0, 0, 1, 200)));
}

TEST(FungalSpecks, CleaningAFrameRecordsTheAreasThatRemain) {
    cv::Mat mask = maskOf(kDrawn);
    Segmentation::FungalSizeSurvey survey;
    Segmentation::cleanFungalMask(mask, 4, survey);
    EXPECT_SAME_MAT(mask,
                    maskOf({".....####", "....#####", ".........", ".........", "........."}));
    // One component of 9 pixels: nothing is small beside it.
    EXPECT_EQ(survey.warning(), std::nullopt);
}

// The fixture of the runs with and without min_fungal_area: three specks of
// two pixels beside one fungus far larger.
TEST(FungalSpecks, TheSpeckExperimentLosesExactlyItsThreeSpecks) {
    testsupport::TempDir dir;
    testsupport::writeSpeckExperiment(dir, dir / "config.json", 0);
    cv::Mat fungal = cv::imread(dir / "fungal/frame_0001.png", cv::IMREAD_GRAYSCALE);
    // A minimum of 0 clears nothing, so the same image can serve the second removal below.
    std::vector<int> all = Segmentation::removeFungalSpecks(fungal, 0);
    std::sort(all.begin(), all.end());
    // This has to be fatal: the lines below read the first three areas and all[3], which exist
    // only when there are four.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(std::vector<int>(all.begin(), all.begin() + 3),
              std::vector<int>(3, testsupport::kSpeckArea));
    EXPECT_GE(all[3], testsupport::kSpeckFungusArea);
    // With specks of 2 pixels the minimum is 3, the smallest that drops them.
    EXPECT_EQ(Segmentation::removeFungalSpecks(fungal, testsupport::kSpeckArea + 1),
              std::vector<int>{all[3]});
}

}  // namespace
