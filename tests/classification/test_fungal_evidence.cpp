// Per-fungus evidence of a region: which sides of each fungus border the cell,
// other region pixels or holes, and the outside; and the rows it gives.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "classification/fungal_evidence.h"

namespace {

using state_classification::fungalEvidence;
using state_classification::RegionEvidence;

// A drawing of one region: '#' cell, 'f' fungus inside the cell mask, 'o'
// fungus outside it, '+' a region pixel in neither mask (a closed gap), '.'
// background (outside or a hole). A neighbouring cell cut apart from the
// region by label: 'n' its cell pixels, 'g' its fungal pixels outside the
// cell mask. The foreground is every pixel but the background.
struct Drawing {
    std::vector<cv::Vec2i> pixels;
    cv::Mat cell, green, foreground;
};

Drawing draw(const std::vector<std::string>& rows) {
    const int height = static_cast<int>(rows.size()), width = static_cast<int>(rows[0].size());
    Drawing d{{},
              cv::Mat::zeros(height, width, CV_8UC1),
              cv::Mat::zeros(height, width, CV_8UC1),
              cv::Mat::zeros(height, width, CV_8UC1)};
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            const char mark = rows[r][c];
            if (mark == '.') continue;
            d.foreground.at<uchar>(r, c) = 255;
            if (mark != 'n' && mark != 'g') d.pixels.push_back({r, c});
            if (mark == '#' || mark == 'f' || mark == 'n') d.cell.at<uchar>(r, c) = 255;
            if (mark == 'f' || mark == 'o' || mark == 'g') d.green.at<uchar>(r, c) = 255;
        }
    }
    return d;
}

std::string rowsOf(const std::vector<std::string>& picture) {
    const Drawing d = draw(picture);
    return state_classification::formatFungalEvidence(3, 7,
                                                      fungalEvidence(d.pixels, d.green, d.cell));
}

struct Case {
    std::string name;
    std::vector<std::string> picture;
    std::string rows;  // t ID fungus area edge_cell edge_other edge_outside cell_area
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FungalEvidence : public ::testing::TestWithParam<Case> {};

TEST_P(FungalEvidence, GivesTheRowsOfItsFungi) {
    EXPECT_EQ(rowsOf(GetParam().picture), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, FungalEvidence,
    ::testing::Values(
        Case{"EngulfedBordersOnlyTheCell",
             {".....", ".###.", ".#f#.", ".###.", "....."},
             "3\t7\t1\t1\t4\t0\t0\t9\n"},
        Case{"AttachedBordersCellAndOutside",
             {"......", ".###o.", ".###o.", ".###..", "......"},
             "3\t7\t1\t2\t2\t0\t4\t9\n"},
        // Two fungi on opposite sides: the centroids of an engulfed one, but
        // each borders the outside.
        Case{"TwoAttachedOnOppositeSides",
             {".......", ".o###o.", ".......", "......."},
             "3\t7\t1\t1\t1\t0\t3\t3\n3\t7\t2\t1\t1\t0\t3\t3\n"},
        // A hole the region encloses is inside, not outside; so is a closed gap.
        Case{"HoleAndClosedGapAreNotOutside",
             {".......", ".#####.", ".#.f+#.", ".#####.", "......."},
             "3\t7\t1\t1\t2\t2\t0\t13\n"},
        // Background that reaches the outside only diagonally is still outside.
        Case{"DiagonalLeakIsOutside",
             {"......", "..###.", ".#.f#.", ".####.", "......"},
             "3\t7\t1\t1\t3\t0\t1\t10\n"},
        Case{"FreeFungusHasNoCell",
             {".....", ".oo..", ".oo..", "....."},
             "3\t7\t1\t4\t0\t0\t8\t0\n"},
        Case{"NoGreenGivesNoRow", {"....", ".##.", "...."}, ""},
        // A pixel that a ragged outline broke off an attached fungus, meeting
        // it at a corner inside the cell, is part of it, not an engulfed fungus.
        Case{"OutlineFragmentAtACornerJoinsItsFungus",
             {"........", ".####oo.", ".####oo.", ".###f##.", ".######.", "........"},
             "3\t7\t1\t5\t8\t0\t4\t20\n"},
        Case{"FungusLargerThanAFragmentAtACornerStaysApart",
             {"........", ".####oo.", ".####oo.", ".##ff##.", ".##ff##.", ".######.", "........"},
             "3\t7\t1\t4\t4\t0\t4\t26\n3\t7\t2\t4\t8\t0\t0\t26\n"},
        Case{"PixelClearOfTheFungusStaysApart",
             {"........", ".####oo.", ".####oo.", ".######.", ".##f###.", ".######.", "........"},
             "3\t7\t1\t4\t4\t0\t4\t26\n3\t7\t2\t1\t4\t0\t0\t26\n"},
        // Neither is larger than a fragment: nothing to join them to.
        Case{"TwoFragmentsAtACornerStayApart",
             {"......", ".####.", ".#f##.", ".##f#.", ".####.", "......"},
             "3\t7\t1\t1\t4\t0\t0\t16\n3\t7\t2\t1\t4\t0\t0\t16\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// One cell of two touching ones cut apart by label: read with the foreground
// the cells were cut from (rows), and alone as a region of its own (alone).
struct CutCase {
    std::string name;
    std::vector<std::string> picture;
    std::string rows, alone;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class FungalEvidenceOfACutCell : public ::testing::TestWithParam<CutCase> {};

TEST_P(FungalEvidenceOfACutCell, ReadsTheNeighbourAsNoOutside) {
    const Drawing d = draw(GetParam().picture);
    const auto rows = [&d](const cv::Mat& foreground) {
        return state_classification::formatFungalEvidence(
            3, 7, fungalEvidence(d.pixels, d.green, d.cell, foreground));
    };
    EXPECT_EQ(rows(d.foreground), GetParam().rows);
    EXPECT_EQ(rows(cv::Mat()), GetParam().alone);
}

INSTANTIATE_TEST_SUITE_P(
    Cells, FungalEvidenceOfACutCell,
    ::testing::Values(
        // Engulfed against the contact line: its side on the neighbour is a cell side.
        CutCase{"EngulfedAtTheContactLine",
                {".........", ".###nnnn.", ".##fnnnn.", ".###nnnn.", "........."},
                "3\t7\t1\t1\t4\t0\t0\t9\n",
                "3\t7\t1\t1\t3\t0\t1\t9\n"},
        // Seated in the cleft, shared out between the cells by the cut: measured
        // whole, it borders the outside.
        CutCase{"FungusAcrossTheCutIsMeasuredWhole",
                {"...g.....", ".##fgnnn.", ".###nnnn.", "........."},
                "3\t7\t1\t3\t4\t0\t4\t6\n",
                "3\t7\t1\t1\t2\t0\t2\t6\n"},
        // Squeezed between the cells without a side on the background: the
        // masks cannot tell it from an engulfed one, as with 0/255 masks.
        CutCase{"SqueezedBetweenTheCellsBordersNoOutside",
                {"........", ".####...", ".###onn.", ".nnnnnn.", "........"},
                "3\t7\t1\t1\t4\t0\t0\t7\n",
                "3\t7\t1\t1\t2\t0\t2\t7\n"},
        // Background closed in by both cells together is a hole.
        CutCase{"HoleClosedByBothCells",
                {".......", ".###nn.", ".#o.nn.", ".###nn.", "......."},
                "3\t7\t1\t1\t3\t1\t0\t7\n",
                "3\t7\t1\t1\t3\t0\t1\t7\n"},
        // The neighbour closes a hole beyond the region's own bounding box.
        CutCase{"HoleClosedBeyondTheRegionsBox",
                {".........", ".nnnnnnn.", ".n.....n.", ".n.##o.n.", ".n.###nn.", ".nnnnnnn.",
                 "........."},
                "3\t7\t1\t1\t2\t2\t0\t5\n",
                "3\t7\t1\t1\t2\t0\t2\t5\n"}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST(FungalEvidence, FungiAreNumberedInRowMajorOrderOfTheirFirstPixel) {
    const Drawing d = draw({".......", ".#####o", ".oo####", "......."});
    const RegionEvidence evidence = fungalEvidence(d.pixels, d.green, d.cell);
    ASSERT_EQ(evidence.fungi.size(), 2u);
    EXPECT_EQ(evidence.fungi[0].area, 1);
    EXPECT_EQ(evidence.fungi[1].area, 2);
}

TEST(FungalEvidence, MasksSmallerThanTheRegionCountAsUnset) {
    const Drawing d = draw({"....", ".oo.", ".oo.", "...."});
    const RegionEvidence evidence =
        fungalEvidence(d.pixels, cv::Mat::ones(2, 2, CV_8UC1), cv::Mat());
    ASSERT_EQ(evidence.fungi.size(), 1u);
    EXPECT_EQ(evidence.fungi[0].area, 1);  // only (1, 1) lies within the 2 x 2 mask
    EXPECT_EQ(evidence.cellArea, 0);
}

TEST(FungalEvidence, HeaderNamesTheColumnsOfARow) {
    EXPECT_EQ(state_classification::fungalEvidenceHeader(),
              "t\tID\tfungus\tarea\tedge_cell\tedge_other\tedge_outside\tcell_area");
}

}  // namespace
