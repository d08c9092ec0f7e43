// The class the ground truth reads from the drawn masks for one cell of a
// touching pair cut apart by label: the other cell is not its outside, and a
// fungus reaching into the other cell is judged whole; the same region read
// alone, and the pair as one region of 0/255 masks.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "samplegen/RegionClass.h"

namespace {

using samplegen::regionClass;
using samplegen::SlotMasks;

// '1' the cell of the region, 'F' a fungus inside it, 'o' a fungus of the
// region outside the cell mask; '2' the other cell, 'g' a fungus of the other
// cell's part outside the cell mask; '.' background.
cv::Mat marked(const std::vector<std::string>& picture, const std::string& marks) {
    cv::Mat mask = cv::Mat::zeros(static_cast<int>(picture.size()),
                                  static_cast<int>(picture[0].size()), CV_8UC1);
    for (int r = 0; r < mask.rows; ++r) {
        for (int c = 0; c < mask.cols; ++c) {
            if (marks.find(picture[r][c]) != std::string::npos) mask.at<uchar>(r, c) = 255;
        }
    }
    return mask;
}

struct Case {
    std::string name;
    std::vector<std::string> picture;
    std::string cut, alone, pair;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ClassOfACutCell : public ::testing::TestWithParam<Case> {};

TEST_P(ClassOfACutCell, ReadsTheOtherCellAsNoOutside) {
    const Case& c = GetParam();
    SlotMasks masks;
    masks.cell = marked(c.picture, "12F");
    masks.fungal = marked(c.picture, "Fog");
    masks.deadBody = cv::Mat::zeros(masks.cell.size(), CV_8UC1);
    const cv::Mat region = marked(c.picture, "1Fo"), pair = marked(c.picture, "12Fog");
    EXPECT_EQ(regionClass(masks, region, pair), c.cut);
    EXPECT_EQ(regionClass(masks, region), c.alone);
    EXPECT_EQ(regionClass(masks, pair), c.pair);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ClassOfACutCell,
    ::testing::Values(Case{"EngulfedAtTheContactLine",
                           {".........", ".1112222.", ".11F2222.", ".1112222.", "........."},
                           "PHAGOCYTOSED",
                           "IMMUNE_TOUCHING_PATHOGEN",
                           "PHAGOCYTOSED"},
                      Case{"FungusAcrossTheCutReachingTheBackground",
                           {".........", "...g.....", ".11Fg222.", ".1112222.", "........."},
                           "IMMUNE_TOUCHING_PATHOGEN",
                           "IMMUNE_TOUCHING_PATHOGEN",
                           "IMMUNE_TOUCHING_PATHOGEN"},
                      // The masks cannot tell it from an engulfed fungus.
                      Case{"SqueezedBetweenTheCells",
                           {"........", ".1111...", ".111o22.", ".222222.", "........"},
                           "PHAGOCYTOSED",
                           "IMMUNE_TOUCHING_PATHOGEN",
                           "PHAGOCYTOSED"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
