// Feature rows of hand-drawn frames: the table header, row formatting, the
// measures of each region and the table's failures.

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "HandDrawnFrames.h"
#include "RunBinary.h"
#include "TempDir.h"
#include "TextSplit.h"
#include "classification/state_classification.h"

namespace sc = state_classification;

namespace {

using classification_test::blank;
using classification_test::BrokenTable;
using classification_test::Canvas;
using classification_test::ellipseFields;
using classification_test::fill;
using classification_test::Frame;
using classification_test::frameOf;
using classification_test::kBrokenTables;
using classification_test::kHeader;
using classification_test::measure;
using classification_test::Measured;
using classification_test::regionsOf;
using testsupport::readFile;
using testsupport::TempDir;

TEST(FeatureTable, HeaderNamesTheTwentyColumns) {
    EXPECT_EQ(sc::featureTableHeader() + "\n", kHeader);
}

// A rectangle with both ends included. Paints are applied in order, so a later one covers an
// earlier one where they overlap.
struct Paint {
    int rowFrom, rowTo, colFrom, colTo;
    char ch;
};

// One drawn region and its expected row. The three ellipse columns between the two text halves are
// worked out during the test from the region's own contour.
struct RowCase {
    const char* name;
    int rows, cols;
    std::vector<Paint> paints;
    int t;
    double s;
    std::string beforeEllipse;  // columns t to RR
    std::string afterEllipse;   // columns sf and ID
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class FeatureRowOf : public testing::TestWithParam<RowCase> {};

TEST_P(FeatureRowOf, HandDrawnRegion) {
    const RowCase& c = GetParam();
    Canvas canvas = blank(c.rows, c.cols);
    for (const Paint& p : c.paints) fill(canvas, p.rowFrom, p.rowTo, p.colFrom, p.colTo, p.ch);
    const Measured m = measure(frameOf(canvas), c.t, 0, c.s);
    // The expected text is a single row, so the drawing must hold together as one region. The row
    // stands alone because computeFeatures writes no header.
    ASSERT_EQ(m.regions.size(), 1u);
    EXPECT_EQ(m.table, c.beforeEllipse + "\t" + ellipseFields(m.regions[0], c.s) + "\t" +
                           c.afterEllipse + "\n");
}

// Distances run between centroids already truncated to whole pixels, and are scaled afterwards. In
// ScaleTwo the region's centroid (6.5, 7.5) becomes (6, 7) and that of the 75 gray pixels, (7.33,
// 8.33), becomes (7, 8), so d_gray is sqrt(2) * 2 = 2.82843. The centroids themselves stay in
// pixels. FR is green over all pixels, 25 / 100, RR is dead over all, 10 / 100, and sf is the
// pixel count over the squared contour length, 100 / 36^2 = 0.0771605.
INSTANTIATE_TEST_SUITE_P(
    ComputeFeatures, FeatureRowOf,
    testing::Values(
        // All 25 pixels green: the gray centroid stays on the region's centroid.
        // d_green2 = (12 + 12 sqrt 2 + 8 sqrt 5) / 25, sf = 25 / 16^2.
        RowCase{"AllGreen",
                7,
                7,
                {{1, 5, 1, 5, 'G'}},
                3,
                1.0,
                "3\t3\t3\t3\t3\t0\t3\t3\t0\t1.87436\t25\t0\t25\t1\t0",
                "0.0976562\t1"},
        // Mean row 218 / 20 = 10.9 and mean column 404 / 20 = 20.2 truncate to
        // 10 and 20; 4 green pixels in row 12, 2 dead pixels, 18 contour pixels.
        RowCase{"TruncatedCentroids",
                16,
                30,
                {{10, 10, 17, 18, 'd'},
                 {10, 10, 19, 22, 'c'},
                 {11, 11, 16, 25, 'c'},
                 {12, 12, 19, 22, 'G'}},
                1,
                1.0,
                "1\t10\t20\t10\t20\t0\t12\t20\t2\t2.32514\t20\t16\t4\t0.2\t0.1",
                "0.0617284\t1"},
        // 10 x 10 cell with a 5 x 5 green corner and one dead row, at s = 2:
        // lengths double, areas quadruple, ratios and sf stay.
        RowCase{"ScaleTwo",
                14,
                16,
                {{2, 11, 3, 12, 'c'}, {2, 6, 3, 7, 'G'}, {11, 11, 3, 12, 'd'}},
                1,
                2.0,
                "1\t6\t7\t7\t8\t2.82843\t4\t5\t5.65685\t6.34723\t400\t300\t100\t0.25\t0.1",
                "0.0771605\t1"}),
    [](const testing::TestParamInfo<RowCase>& info) { return info.param.name; });

struct IdCase {
    int idBase;
    std::vector<std::string> ids;
};

class FeatureIds : public testing::TestWithParam<IdCase> {};

// Row-major region order: A measured, B no green, C green but 10 pixels,
// D measured, E no green, F green but its contour cut to 5 pixels.
TEST_P(FeatureIds, CountOnlyMeasuredRegions) {
    // The sizes place the regions on either side of the limits: A and D have 16 pixels and one
    // green pixel each, B has 9 and E has 25 without green, C has 10 with one green, and F has 16,
    // all green.
    Canvas canvas = blank(30, 30);
    fill(canvas, 1, 4, 1, 4, 'c');
    canvas[2][2] = 'G';
    fill(canvas, 1, 3, 10, 12, 'c');
    fill(canvas, 1, 2, 20, 24, 'c');
    canvas[1][20] = 'G';
    fill(canvas, 10, 13, 1, 4, 'c');
    canvas[12][3] = 'G';
    fill(canvas, 10, 14, 10, 14, 'c');
    fill(canvas, 20, 23, 20, 23, 'G');
    const Frame frame = frameOf(canvas);
    std::vector<Region> regions = regionsOf(frame);
    ASSERT_EQ(regions.size(), 6u);
    // F has enough pixels and green, so only the shortened contour can keep it out. measure
    // receives a copy of the regions, which leaves this vector intact for the comparisons below.
    regions[5].contour.resize(5);

    const Measured m = measure(frame, regions, 4, GetParam().idBase, 1.0);
    std::vector<std::string> ts, ids;
    for (const std::string& line : testsupport::splitLines(m.table)) {
        const std::vector<std::string> fields = testsupport::splitFields(line, '\t');
        ASSERT_EQ(fields.size(), 20u);
        ts.push_back(fields[0]);
        ids.push_back(fields[19]);
    }
    EXPECT_EQ(ts, (std::vector<std::string>{"4", "4"}));
    EXPECT_EQ(ids, GetParam().ids);

    // The spots carry the same IDs as the table rows and follow the same order, so a row and its
    // spot can be matched either way.
    ASSERT_EQ(m.spots.size(), 2u);
    EXPECT_EQ(std::to_string(m.spots[0].getId()), GetParam().ids[0]);
    EXPECT_EQ(std::to_string(m.spots[1].getId()), GetParam().ids[1]);
    EXPECT_EQ(m.spots[0].getClass(), cell_class::C);
    EXPECT_EQ(m.spots[1].getClass(), cell_class::C);
    EXPECT_EQ(m.spots[0].greenPixels, (std::vector<cv::Vec2i>{{2, 2}}));
    EXPECT_EQ(m.spots[1].greenPixels, (std::vector<cv::Vec2i>{{12, 3}}));
    EXPECT_EQ(m.spots[0].pixels, regions[0].pixels);

    // Only B and E are listed here. C and F have green pixels but are not measured, so they end up
    // in neither list.
    ASSERT_EQ(m.withoutGreen.size(), 2u);
    EXPECT_EQ(m.withoutGreen[0].pixels, regions[1].pixels);
    EXPECT_EQ(m.withoutGreen[1].pixels, regions[4].pixels);
}

// The first ID is idBase + 1, and regions passed over leave no gap: with base 7, A gets 8 and D
// gets 9 although B and C lie between them.
INSTANTIATE_TEST_SUITE_P(StartAtIdBase, FeatureIds,
                         testing::Values(IdCase{0, {"1", "2"}}, IdCase{7, {"8", "9"}}));

TEST(ComputeFeatures, NoRegionsAppendNothingAndEmptyTheLists) {
    TempDir dir;
    std::string path = dir / "features.csv";
    std::ofstream(path) << "kept\n";
    std::vector<Region> regions;
    // The lists start with entries in them to show that computeFeatures clears what an earlier
    // call left. The line already in the file must survive, since rows are appended.
    std::vector<Region> withoutGreen(2);
    std::vector<RegionP> spots(3);
    cv::Mat green = cv::Mat::zeros(5, 5, CV_8UC1), dead = green.clone();
    sc::computeFeatures(regions, withoutGreen, spots, green, dead, path, 1, 0, 1.0);
    EXPECT_EQ(readFile(path), "kept\n");
    EXPECT_TRUE(withoutGreen.empty());
    EXPECT_TRUE(spots.empty());
}

// Regions lying outside the given masks read as carrying no signal.
TEST(ComputeFeatures, MasksSmallerThanTheFrameAreNotReadOutside) {
    Canvas canvas = blank(12, 12);
    fill(canvas, 5, 10, 5, 10, 'G');
    Frame frame = frameOf(canvas);
    // The regions are cut from the full masks first; only then are the masks replaced by 2 x 2
    // ones. The region covers rows and columns 5 to 10, so none of its pixels falls inside them.
    // Though the small masks are 255 throughout, it counts as having no green and produces no row.
    const std::vector<Region> regions = regionsOf(frame);
    frame.fungal = cv::Mat(2, 2, CV_8UC1, cv::Scalar(255));
    frame.dead = frame.fungal.clone();
    const Measured m = measure(frame, regions, 1, 0, 1.0);
    EXPECT_EQ(m.table, "");
    EXPECT_EQ(m.withoutGreen.size(), 1u);
    EXPECT_TRUE(m.spots.empty());
}

class UnwritableTable : public testing::TestWithParam<BrokenTable> {};

// The lists are complete even when the table can't be written: the error is raised, yet the one
// green region is still found among the spots after the catch.
TEST_P(UnwritableTable, ComputeFeaturesReportsAfterFillingTheLists) {
    TempDir dir;
    std::string path = GetParam().prepare(dir);
    Canvas canvas = blank(7, 7);
    fill(canvas, 1, 5, 1, 5, 'G');
    Frame f = frameOf(canvas);
    std::vector<Region> regions = regionsOf(f), withoutGreen;
    std::vector<RegionP> spots;
    try {
        sc::computeFeatures(regions, withoutGreen, spots, f.fungal, f.dead, path, 1, 0, 1.0);
        // Reached only if computeFeatures returns normally, so a write failure that goes
        // unreported fails the test.
        ADD_FAILURE() << "no error for " << path;
    } catch (const sc::FeatureTableError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write the feature table " + path);
        EXPECT_EQ(e.path(), path);
    }
    EXPECT_EQ(spots.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Paths, UnwritableTable, testing::ValuesIn(kBrokenTables),
                         [](const testing::TestParamInfo<BrokenTable>& info) {
                             return info.param.name;
                         });

struct FormatCase {
    double value;
    const char* text;
};

class RowFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(RowFormat, FloatingFieldsLikePrintfG) {
    const double v = GetParam().value;
    // The whole-number fields get values of their own, so a swapped column would show in the text.
    // The value under test fills d_gray and the eleven columns from d_green to sf.
    const sc::FeatureRow row{7, 1, 2, 3, 4, v, 5, 6, v, v, v, v, v, v, v, v, v, v, v, 9};
    const std::string f = GetParam().text;
    std::string lastEleven = f;
    // Starts at 1 because lastEleven already holds the first copy; ten more make eleven.
    for (int i = 1; i < 11; ++i) lastEleven += "\t" + f;
    EXPECT_EQ(sc::formatFeatureRow(row), "7\t1\t2\t3\t4\t" + f + "\t5\t6\t" + lastEleven + "\t9\n");
}

// %g keeps six significant digits and drops trailing zeros. It turns to exponent form when the
// exponent after rounding is below -4 or at least 6: 123456 stays plain, 999999.5 rounds up to
// 1e+06, 0.0001 stays plain and 0.00001234 becomes 1.234e-05. Negative zero keeps its sign.
INSTANTIATE_TEST_SUITE_P(
    PercentG, RowFormat,
    testing::Values(FormatCase{0.5, "0.5"}, FormatCase{12.345678, "12.3457"},
                    FormatCase{1234567.0, "1.23457e+06"}, FormatCase{2.0, "2"},
                    FormatCase{0.0, "0"}, FormatCase{123456.0, "123456"},
                    FormatCase{999999.5, "1e+06"}, FormatCase{0.0001, "0.0001"},
                    FormatCase{0.00001234, "1.234e-05"}, FormatCase{-2.5, "-2.5"},
                    FormatCase{1.0 / 3.0, "0.333333"}, FormatCase{-0.0, "-0"},
                    FormatCase{std::numeric_limits<double>::quiet_NaN(), "nan"},
                    FormatCase{std::numeric_limits<double>::infinity(), "inf"},
                    FormatCase{-std::numeric_limits<double>::infinity(), "-inf"}));

}  // namespace
