// Feature rows of hand-drawn frames, the frame pipeline over threads, the
// feature table's failures and the hand-over to the classifier.

#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "MemoryCap.h"
#include "RunBinary.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "TextSplit.h"
#include "classification/state_classification.h"
#include "io/IOputs.h"
#include "segmentation/Segmentation.h"

namespace sc = state_classification;

namespace {

using testsupport::readFile;
using testsupport::StubRscript;
using testsupport::TempDir;

using Canvas = std::vector<std::string>;

// All three masks have one size and hold 255 for signal and 0 for none. Copying a Frame copies
// only the cv::Mat headers, so copies share their pixels; use clone() where a test needs a
// snapshot.
struct Frame {
    cv::Mat binary, fungal, dead;
};

// '.' background, 'c' cell, 'G' cell with fungal signal, 'g' fungal signal
// only, 'd' dead cell, 'D' dead cell with fungal signal.
Frame frameOf(const Canvas& rows) {
    // The canvas needs at least one row, and no row may be shorter than the first, because the
    // first row sets the width for all of them.
    const int height = static_cast<int>(rows.size());
    const int width = static_cast<int>(rows[0].size());
    Frame f{cv::Mat::zeros(height, width, CV_8UC1), cv::Mat::zeros(height, width, CV_8UC1),
            cv::Mat::zeros(height, width, CV_8UC1)};
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const char ch = rows[r][c];
            // The masks overlap on purpose: 'D' sets a pixel in all three, 'G' in binary and
            // fungal, while 'g' leaves the binary mask empty.
            if (ch == 'c' || ch == 'G' || ch == 'd' || ch == 'D') f.binary.at<uchar>(r, c) = 255;
            if (ch == 'g' || ch == 'G' || ch == 'D') f.fungal.at<uchar>(r, c) = 255;
            if (ch == 'd' || ch == 'D') f.dead.at<uchar>(r, c) = 255;
        }
    return f;
}

Canvas blank(int rows, int cols) { return Canvas(rows, std::string(cols, '.')); }

// Both ends of each range are inclusive and nothing checks them against the canvas. Rows 1 to 5
// and columns 1 to 5 paint 25 pixels, and a later fill overwrites an earlier one.
void fill(Canvas& canvas, int rowFrom, int rowTo, int colFrom, int colTo, char ch) {
    for (int r = rowFrom; r <= rowTo; ++r)
        for (int c = colFrom; c <= colTo; ++c) canvas[r][c] = ch;
}

// The regions exactly as drawn: cells and fungal signal joined, no closing.
std::vector<Region> regionsOf(const Frame& f) {
    cv::Mat joined;
    // On masks of 0 and 255 the maximum is their union. Both masks must have the same size here.
    cv::max(f.binary, f.fungal, joined);
    std::vector<Region> regions;
    Segmentation::segmentRegionPixelBased2DRecursive(joined, regions);
    return regions;
}

// "%g" keeps six significant digits and drops trailing zeros, so 1.874359 becomes "1.87436", the
// form expected in the table's floating columns.
std::string gFormat(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// height, width and aspect_ratio as OpenCV's ellipse fit gives them for the
// region's contour.
std::string ellipseFields(const Region& region, double s) {
    std::vector<cv::Point> points;
    // Contour entries are (row, column) while cv::Point wants (x, y), hence the swap; without it
    // height and width would belong to a transposed region. cv::fitEllipse throws on fewer than
    // five points.
    for (const cv::Vec2i& p : region.contour) points.emplace_back(p[1], p[0]);
    const cv::Size2f size = cv::fitEllipse(points).size;
    // Lengths are multiplied by s, but the aspect ratio is not, since the scale cancels out in
    // width / height.
    return gFormat(size.height * s) + "\t" + gFormat(size.width * s) + "\t" +
           gFormat(static_cast<double>(size.width) / size.height);
}

// Keeps what one computeFeatures call left behind: the regions passed in, the two lists it filled,
// and the text of the table file.
struct Measured {
    std::vector<Region> regions;
    std::vector<Region> withoutGreen;
    std::vector<RegionP> spots;
    std::string table;
};

// The regions come by value, so a test can still compare its own list with the results afterwards.
// The table starts in a fresh directory and computeFeatures appends rows without a header, so the
// table text holds rows only.
Measured measure(Frame f, std::vector<Region> regions, int t, int idBase, double s) {
    TempDir dir;
    std::string path = dir / "features.csv";
    Measured m;
    m.regions = std::move(regions);
    sc::computeFeatures(m.regions, m.withoutGreen, m.spots, f.fungal, f.dead, path, t, idBase, s);
    // The file has to be read before the function returns, because the temporary directory lives
    // only as long as dir.
    m.table = readFile(path);
    return m;
}

// Shorthand for regions taken exactly as drawn; tests that first alter the regions or the masks
// call the longer overload.
Measured measure(const Frame& f, int t = 1, int idBase = 0, double s = 1.0) {
    return measure(f, regionsOf(f), t, idBase, s);
}

// The trailing newline belongs to the table and not to featureTableHeader(), so whole-table
// comparisons can put this string directly in front of the rows. The first field is t and the
// twentieth is ID.
const std::string kHeader =
    "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\td_green2\tA\tA_gray\t"
    "A_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID\n";

TEST(FeatureTable, HeaderNamesTheTwentyColumns) {
    EXPECT_EQ(sc::featureTableHeader() + "\n", kHeader);
}

struct Paint {
    int rowFrom, rowTo, colFrom, colTo;
    char ch;
};

// The expected row is split around height, width and aspect_ratio: 15 hand-computed fields before
// them and 2 after. The three in between come from OpenCV's fit at run time, so no digits of that
// fit are fixed here.
struct RowCase {
    const char* name;
    int rows, cols;
    std::vector<Paint> paints;
    int t;
    double s;
    std::string beforeEllipse;  // columns t to RR
    std::string afterEllipse;   // columns sf and ID
};

// GoogleTest finds this overload through argument-dependent lookup and prints the case's name on
// failure instead of the bytes of the struct.
void PrintTo(const RowCase& c, std::ostream* os) { *os << c.name; }

class FeatureRowOf : public testing::TestWithParam<RowCase> {};

TEST_P(FeatureRowOf, HandDrawnRegion) {
    const RowCase& c = GetParam();
    Canvas canvas = blank(c.rows, c.cols);
    // Paints apply in order, so later ones win. ScaleTwo relies on this: its green corner and its
    // dead row overwrite parts of the cell painted first.
    for (const Paint& p : c.paints) fill(canvas, p.rowFrom, p.rowTo, p.colFrom, p.colTo, p.ch);
    const Measured m = measure(frameOf(canvas), c.t, 0, c.s);
    // This must be an ASSERT, because the next statement reads regions[0].
    ASSERT_EQ(m.regions.size(), 1u);
    EXPECT_EQ(m.table, c.beforeEllipse + "\t" + ellipseFields(m.regions[0], c.s) + "\t" +
                           c.afterEllipse + "\n");
}

// Centroids are truncated to whole pixels before distances are taken. In ScaleTwo the region's
// mean (6.5, 7.5) becomes (6, 7) and the 75 non-green pixels' mean (7.33, 8.33) becomes (7, 8), so
// d_gray is sqrt(2) * 2 = 2.82843. FR is green over area, 25 / 100, RR is dead over area, 10 /
// 100, and sf is unscaled area over squared contour length, 100 / 36^2 = 0.0771605.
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
    // B has only 9 pixels and still ends up in withoutGreen, so the size limit plays no part for
    // regions without signal. C and F have signal but are too small or too short in contour, and
    // they appear in neither list.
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
    // The indexes used below, 1 for B, 4 for E and 5 for F, depend on exactly six regions in
    // row-major order.
    ASSERT_EQ(regions.size(), 6u);
    // F is a 4 x 4 block with 12 contour pixels and 16 area pixels. Cutting only the contour makes
    // the contour length the sole reason for leaving it out.
    regions[5].contour.resize(5);

    const Measured m = measure(frame, regions, 4, GetParam().idBase, 1.0);
    std::vector<std::string> ts, ids;
    for (const std::string& line : testsupport::splitLines(m.table)) {
        const std::vector<std::string> fields = testsupport::splitFields(line, '\t');
        ASSERT_EQ(fields.size(), 20u);
        ts.push_back(fields[0]);
        // Field 19 is the ID. Numbering starts at idBase + 1 and advances only for measured
        // regions, so D gets the number right after A although B and C lie between them.
        ids.push_back(fields[19]);
    }
    EXPECT_EQ(ts, (std::vector<std::string>{"4", "4"}));
    EXPECT_EQ(ids, GetParam().ids);

    ASSERT_EQ(m.spots.size(), 2u);
    // The ID in the spot list has to match the one in the table row, as both describe the same
    // region.
    EXPECT_EQ(std::to_string(m.spots[0].getId()), GetParam().ids[0]);
    EXPECT_EQ(std::to_string(m.spots[1].getId()), GetParam().ids[1]);
    EXPECT_EQ(m.spots[0].getClass(), cell_class::C);
    EXPECT_EQ(m.spots[1].getClass(), cell_class::C);
    EXPECT_EQ(m.spots[0].greenPixels, (std::vector<cv::Vec2i>{{2, 2}}));
    EXPECT_EQ(m.spots[1].greenPixels, (std::vector<cv::Vec2i>{{12, 3}}));
    // This comparison works because measure() received a copy and the test's own regions were left
    // untouched.
    EXPECT_EQ(m.spots[0].pixels, regions[0].pixels);

    ASSERT_EQ(m.withoutGreen.size(), 2u);
    EXPECT_EQ(m.withoutGreen[0].pixels, regions[1].pixels);
    EXPECT_EQ(m.withoutGreen[1].pixels, regions[4].pixels);
}

// With base 7 the two measured regions become 8 and 9, which shows that the base is added and not
// just used as the first ID.
INSTANTIATE_TEST_SUITE_P(StartAtIdBase, FeatureIds,
                         testing::Values(IdCase{0, {"1", "2"}}, IdCase{7, {"8", "9"}}));

TEST(ComputeFeatures, NoRegionsAppendNothingAndEmptyTheLists) {
    TempDir dir;
    std::string path = dir / "features.csv";
    // The file and both lists start out filled, so the test can tell "nothing appended" from "file
    // truncated" and "list cleared" from "list never touched".
    std::ofstream(path) << "kept\n";
    std::vector<Region> regions;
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
    // The regions must be taken before the masks are swapped, since regionsOf joins two masks of
    // equal size.
    const std::vector<Region> regions = regionsOf(frame);
    // The small mask is 255 throughout, so a lookup clamped or wrapped into it would find signal.
    // With the region at rows and columns 5 to 10, only treating outside pixels as empty gives no
    // rows and one region without green.
    frame.fungal = cv::Mat(2, 2, CV_8UC1, cv::Scalar(255));
    frame.dead = frame.fungal.clone();
    const Measured m = measure(frame, regions, 1, 0, 1.0);
    EXPECT_EQ(m.table, "");
    EXPECT_EQ(m.withoutGreen.size(), 1u);
    EXPECT_TRUE(m.spots.empty());
}

// Each case sets up its obstacle in the directory the test has just made. The lambdas capture
// nothing, which is what lets them convert to this plain function pointer.
struct BrokenTable {
    const char* name;
    std::string (*prepare)(const TempDir& dir);  // returns the table path
};

void PrintTo(const BrokenTable& c, std::ostream* os) { *os << c.name; }

// The cases fail at different moments. A missing parent and a directory at the table's name
// already stop the file from being opened for writing, whereas /dev/full opens normally and
// refuses the data once it is written. Order matters, as UnwritableOutput picks its cases by
// index.
const BrokenTable kBrokenTables[] = {
    {"MissingParent", [](const TempDir& dir) { return dir / "missing/features.csv"; }},
    {"FullDevice",
     [](const TempDir& dir) {
         boost::filesystem::create_symlink("/dev/full", dir / "features.csv");
         return dir / "features.csv";
     }},
    {"Directory",
     [](const TempDir& dir) {
         boost::filesystem::create_directory(dir / "features.csv");
         return dir / "features.csv";
     }},
};

class UnwritableTable : public testing::TestWithParam<BrokenTable> {};

TEST_P(UnwritableTable, ComputeFeaturesReportsAfterFillingTheLists) {
    TempDir dir;
    std::string path = GetParam().prepare(dir);
    Canvas canvas = blank(7, 7);
    fill(canvas, 1, 5, 1, 5, 'G');
    Frame f = frameOf(canvas);
    std::vector<Region> regions = regionsOf(f), withoutGreen;
    std::vector<RegionP> spots;
    // A try block is used in place of EXPECT_THROW because the message and the path carried by the
    // exception are checked too. ADD_FAILURE covers the case in which nothing is thrown.
    try {
        sc::computeFeatures(regions, withoutGreen, spots, f.fungal, f.dead, path, 1, 0, 1.0);
        ADD_FAILURE() << "no error for " << path;
    } catch (const sc::FeatureTableError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot write the feature table " + path);
        EXPECT_EQ(e.path(), path);
    }
    // The caller still gets its one spot although the table failed, so the lists must be filled
    // before the error is raised.
    EXPECT_EQ(spots.size(), 1u);
}

// The pipeline writes beside the table and renames, so a link to a full device
// at the table's name is replaced rather than written through; the full disk
// itself is the file-size test further down.
class UnwritableOutput : public testing::TestWithParam<BrokenTable> {};

TEST_P(UnwritableOutput, PipelineStopsBeforeTheClassifier) {
    TempDir dir;
    const std::string path = GetParam().prepare(dir);
    // The pipeline takes a prefix and appends the file name itself, so "features.csv" is cut off
    // the prepared path: ".../missing/features.csv" gives ".../missing/".
    std::string output = path.substr(0, path.size() - std::string("features.csv").size());
    StubRscript rscript;
    Canvas canvas = blank(7, 7);
    fill(canvas, 1, 5, 1, 5, 'G');
    const Frame f = frameOf(canvas);
    testing::internal::CaptureStdout();
    EXPECT_THROW(sc::stateClassification({f.binary}, {f.fungal}, {f.dead}, output, 1, false),
                 sc::FeatureTableError);
    // Neither a hand-over line nor a call of Rscript may happen without a table; the empty
    // argument record below shows that the stub was not started.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rscript.arguments(), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, UnwritableTable, testing::ValuesIn(kBrokenTables),
                         [](const testing::TestParamInfo<BrokenTable>& info) {
                             return info.param.name;
                         });
// Entries 0 and 2 are MissingParent and Directory. Inserting or reordering entries in
// kBrokenTables changes which cases run here.
INSTANTIATE_TEST_SUITE_P(Paths, UnwritableOutput,
                         testing::Values(kBrokenTables[0], kBrokenTables[2]),
                         [](const testing::TestParamInfo<BrokenTable>& info) {
                             return info.param.name;
                         });

struct SizeCase {
    const char* name;
    int rows, cols;  // block of the region
    int greenPixels;
    int contourKept;  // contour entries left; -1 keeps all
    bool measured;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeTest : public testing::TestWithParam<SizeCase> {};

TEST_P(SizeTest, DecidesWhetherARegionIsMeasured) {
    const SizeCase& c = GetParam();
    // The extra two rows and columns leave an empty margin of one pixel around the block.
    Canvas canvas = blank(c.rows + 2, c.cols + 2);
    fill(canvas, 1, c.rows, 1, c.cols, 'c');
    // Green pixels are laid row by row from the block's top left corner. In a 3 x 4 block, i = 11
    // lands on row 1 + 2 and column 1 + 3, the last pixel, so greenPixels must not exceed rows *
    // cols.
    for (int i = 0; i < c.greenPixels; ++i) canvas[1 + i / c.cols][1 + i % c.cols] = 'G';
    const Frame f = frameOf(canvas);
    std::vector<Region> regions = regionsOf(f);
    ASSERT_EQ(regions.size(), 1u);
    // Shortening the contour after segmentation varies its length alone; the 4 x 4 block keeps its
    // 16 pixels and 2 green ones.
    if (c.contourKept >= 0) regions[0].contour.resize(c.contourKept);
    EXPECT_EQ(sc::isMeasured(regions[0], f.fungal), c.measured);
    // isMeasured and computeFeatures have to agree, so the same region goes through both.
    const Measured m = measure(f, regions, 1, 0, 1.0);
    EXPECT_EQ(m.spots.size(), c.measured ? 1u : 0u);
    EXPECT_EQ(testsupport::splitLines(m.table).size(), c.measured ? 1u : 0u);
}

// The cases sit on either side of each limit: 11 pixels are enough and 10 are not, 6 contour
// pixels are enough and 5 are not, and one green pixel suffices while none does not.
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

struct FormatCase {
    double value;
    const char* text;
};

class RowFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(RowFormat, FloatingFieldsLikePrintfG) {
    const double v = GetParam().value;
    // The fields are filled by position. The integer columns get distinct values so that two
    // swapped ones would show, and the twelve floating columns share v: one after the gray
    // centroid and eleven after the green one.
    const sc::FeatureRow row{7, 1, 2, 3, 4, v, 5, 6, v, v, v, v, v, v, v, v, v, v, v, 9};
    const std::string f = GetParam().text;
    std::string lastEleven = f;
    for (int i = 1; i < 11; ++i) lastEleven += "\t" + f;
    EXPECT_EQ(sc::formatFeatureRow(row), "7\t1\t2\t3\t4\t" + f + "\t5\t6\t" + lastEleven + "\t9\n");
}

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

struct ScaleCase {
    int rows;
    double scale;
};

class Scale : public testing::TestWithParam<ScaleCase> {};

TEST_P(Scale, BringsFramesToTheReferenceHeight) {
    // The comparison of doubles is exact, so the expected 2048.0 / 2049.0 must come from the same
    // division.
    EXPECT_EQ(sc::scaleFactor(GetParam().rows), GetParam().scale);
}

// Factors above 1 lose their fraction: 2048 / 700 = 2.93 gives 2 and 2048 / 682 = 3.003 gives 3.
// Factors below 1 keep it, as with 2049 and 4096 rows. Zero rows give 0 and not infinity.
INSTANTIATE_TEST_SUITE_P(Rows, Scale,
                         testing::Values(ScaleCase{1024, 2.0}, ScaleCase{2048, 1.0},
                                         ScaleCase{1000, 2.0}, ScaleCase{700, 2.0},
                                         ScaleCase{682, 3.0}, ScaleCase{2049, 2048.0 / 2049.0},
                                         ScaleCase{4096, 0.5}, ScaleCase{0, 0.0}));

// The expected block is half open: begin is its first frame and end is one past its last, so equal
// values mean an empty block.
struct BlockCase {
    int frames, threads, thread;
    int begin, end;
};

class Blocks : public testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, AreContiguousWithTheRemainderUpFront) {
    const BlockCase& c = GetParam();
    const sc::FrameBlock block = sc::frameBlock(c.frames, c.threads, c.thread);
    EXPECT_EQ(block.begin, c.begin);
    EXPECT_EQ(block.end, c.end);
}

// Ten frames over three threads split into 4, 3 and 3, the one left over going to the first
// thread. With two frames and four threads, the last two threads get the empty block 2 to 2.
INSTANTIATE_TEST_SUITE_P(Split, Blocks,
                         testing::Values(BlockCase{10, 3, 0, 0, 4}, BlockCase{10, 3, 1, 4, 7},
                                         BlockCase{10, 3, 2, 7, 10}, BlockCase{7, 2, 0, 0, 4},
                                         BlockCase{7, 2, 1, 4, 7}, BlockCase{5, 1, 0, 0, 5},
                                         BlockCase{2, 4, 0, 0, 1}, BlockCase{2, 4, 1, 1, 2},
                                         BlockCase{2, 4, 2, 2, 2}, BlockCase{2, 4, 3, 2, 2},
                                         BlockCase{0, 2, 1, 0, 0}, BlockCase{9, 3, 2, 6, 9}));

TEST(Blocks, TileAllFramesInOrder) {
    for (int frames = 0; frames <= 20; ++frames)
        for (int threads = 1; threads <= 8; ++threads) {
            // Each block must begin where the one before it ended, and the last must end at the
            // frame count. Together this rules out gaps, overlaps and frames left over.
            int next = 0;
            for (int k = 0; k < threads; ++k) {
                const sc::FrameBlock block = sc::frameBlock(frames, threads, k);
                EXPECT_EQ(block.begin, next) << frames << " frames, " << threads << " threads";
                EXPECT_GE(block.end, block.begin);
                EXPECT_LE(block.end - block.begin, frames / threads + 1);
                next = block.end;
            }
            EXPECT_EQ(next, frames);
        }
}

struct QuoteCase {
    const char* text;
    const char* quoted;
};

class Quote : public testing::TestWithParam<QuoteCase> {};

TEST_P(Quote, MakesOneShellWord) { EXPECT_EQ(sc::shellQuote(GetParam().text), GetParam().quoted); }

// Inside single quotes the shell takes everything literally except the quote itself. That one
// closes the word, adds an escaped quote and opens the word again, so it's becomes 'it'\''s'.
// Empty text still yields '' and so remains an argument of its own.
INSTANTIATE_TEST_SUITE_P(Words, Quote,
                         testing::Values(QuoteCase{"", "''"}, QuoteCase{"out/", "'out/'"},
                                         QuoteCase{"a b", "'a b'"}, QuoteCase{"it's", "'it'\\''s'"},
                                         QuoteCase{"''", "''\\'''\\'''"},
                                         QuoteCase{"$(x);`y`\\\"", "'$(x);`y`\\\"'"}));

TEST(SegmentFrame, ClosesOnePixelGapsBetweenCellAndFungus) {
    Canvas canvas = blank(12, 12);
    fill(canvas, 2, 7, 2, 5, 'c');
    // Column 6 stays empty between the cell in columns 2 to 5 and the fungus in columns 7 and 8.
    // One region of 6 * 7 pixels results only if closing fills that whole column.
    fill(canvas, 2, 7, 7, 8, 'g');
    const Frame f = frameOf(canvas);
    const std::vector<Region> regions = sc::segmentFrame(f.binary, f.fungal);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].getArea(), 6 * 7);
    EXPECT_TRUE(sc::isMeasured(regions[0], f.fungal));
}

TEST(SegmentFrame, DropsRegionsOnTheBorderAndKeepsTheCallersImages) {
    Canvas canvas = blank(12, 12);
    // This block touches row 0 and has to disappear, while the 3 x 3 fungus-only block at (7, 7)
    // stays with all its 9 pixels.
    fill(canvas, 0, 3, 4, 7, 'c');
    fill(canvas, 7, 9, 7, 9, 'g');
    const Frame f = frameOf(canvas);
    // A plain copy would share its pixels with f.binary and change along with it, so only a clone
    // can reveal a write to the caller's image.
    const cv::Mat binaryBefore = f.binary.clone();
    cv::Mat combined;
    const std::vector<Region> regions = sc::segmentFrame(f.binary, f.fungal, combined);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].pixels.front(), cv::Vec2i(7, 7));
    EXPECT_EQ(regions[0].getArea(), 9);
    EXPECT_EQ(cv::countNonZero(f.binary != binaryBefore), 0);
}

// Pipeline runs: frames of 2048 rows keep s = 1.
constexpr int kRows = 2048;
// The blocks are 5 wide and start at column 4 at the latest, so they end at column 8 and stay
// clear of the border, where segmentFrame drops regions.
constexpr int kCols = 12;

Frame blockFrame(int top, int left) {
    Canvas canvas = blank(kRows, kCols);
    fill(canvas, top, top + 4, left, left + 4, 'G');
    return frameOf(canvas);
}

// The full row for blockFrame(top, left) at s = 1. The block is the AllGreen square, so only t and
// the centroid (top + 2, left + 2) vary: blockRow(1, 100, 3) starts with 1, 102, 5. The ID is 1 in
// any frame, as numbering restarts with each frame and the block is the only region.
std::string blockRow(int t, int top, int left) {
    const Frame f = blockFrame(top, left);
    const std::string cx = std::to_string(top + 2), cy = std::to_string(left + 2);
    return std::to_string(t) + "\t" + cx + "\t" + cy + "\t" + cx + "\t" + cy + "\t0\t" + cx + "\t" +
           cy + "\t0\t1.87436\t25\t0\t25\t1\t0\t" + ellipseFields(regionsOf(f)[0], 1.0) +
           "\t0.0976562\t1\n";
}

// Index i in all three vectors belongs to the same frame, which appears in the table as t = i + 1.
struct Sequences {
    std::vector<cv::Mat> binary, fungal, dead;
    void add(const Frame& f) {
        binary.push_back(f.binary);
        fungal.push_back(f.fungal);
        dead.push_back(f.dead);
    }
};

struct PipelineRun {
    std::string out, err, table;
};

// Output is a prefix put directly in front of the file names, so a directory needs its trailing
// slash. Use this only for runs expected to finish: an exception would leave both captures open,
// and GoogleTest allows only one capture per stream at a time.
PipelineRun runPipeline(const Sequences& s, const std::string& output, int threads) {
    std::string prefix = output;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sc::stateClassification(s.binary, s.fungal, s.dead, prefix, threads, false);
    PipelineRun run;
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    run.table = readFile(output + "features.csv");
    return run;
}

// The complete standard output of a successful hand-over. The status is the raw result of
// std::system and not the exit code. The paths are quoted without escaping, so this fits only
// prefixes that contain no apostrophe.
std::string handOver(const std::string& output, int status) {
    return " [2.2] Write features.csv to:\t" + output +
           "\n [2.3] R-Command:\tRscript ./src/classification.R '" + output + "features.csv' '" +
           output + "classification.csv'\n [2.4] std::system(cmd.c_str()):\t" +
           std::to_string(status) + "\n";
}

// The stub records each argument in angle brackets on a line of its own, so a path split at a
// space by the shell would show up as extra lines.
std::string stubArguments(const std::string& output) {
    return "<./src/classification.R>\n<" + output + "features.csv>\n<" + output +
           "classification.csv>\n";
}

// The blocks differ in both row and column, so a row that carries another frame's number or place
// cannot match.
Sequences threeBlockFrames() {
    Sequences s;
    s.add(blockFrame(100, 3));
    s.add(blockFrame(1500, 4));
    s.add(blockFrame(7, 2));
    return s;
}

TEST(Pipeline, OneThreadWritesTheRowsInFrameOrder) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(threeBlockFrames(), output, 1);
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(2, 1500, 4) + blockRow(3, 7, 2));
    EXPECT_EQ(run.out, handOver(output, 0));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(rscript.arguments(), stubArguments(output));
}

// The frame loop turns OpenCV's own threads off while it runs; a library
// caller gets its own setting back, whatever it was.
TEST(Pipeline, GivesOpenCvItsThreadCountBack) {
    // The thread count is a setting of the whole process, so the value found here is put back at
    // the end for the tests that follow.
    const int before = cv::getNumThreads();
    for (const int callers : {1, 3}) {
        TempDir dir;
        StubRscript rscript;
        cv::setNumThreads(callers);
        runPipeline(threeBlockFrames(), dir.str() + "/", 2);
        EXPECT_EQ(cv::getNumThreads(), callers);
    }
    cv::setNumThreads(before);
}

TEST(Pipeline, ReplacesALinkAtTheTablesNameInsteadOfWritingThroughIt) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    boost::filesystem::create_symlink("/dev/full", output + "features.csv");
    const PipelineRun run = runPipeline(threeBlockFrames(), output, 1);
    // If the rows had gone through the link, they would have met the full device. A regular file
    // holding the complete table shows that the name itself was taken over.
    EXPECT_FALSE(boost::filesystem::is_symlink(output + "features.csv"));
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(2, 1500, 4) + blockRow(3, 7, 2));
}

// An old classification table goes before the new feature table arrives, and
// nothing but the feature and evidence tables is left.
TEST(Pipeline, ReplacesAnExistingTable) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    std::ofstream(output + "features.csv") << "old\tcontent\nmore old content\n";
    std::ofstream(output + "classification.csv") << "old classification\n";
    std::ofstream(output + "fungi.csv") << "old evidence\n";
    Sequences s;
    s.add(blockFrame(10, 3));
    EXPECT_EQ(runPipeline(s, output, 1).table, kHeader + blockRow(1, 10, 3));
    EXPECT_EQ(readFile(output + "fungi.csv").substr(0, 6), "t\tID\tf");
    EXPECT_FALSE(boost::filesystem::exists(output + "classification.csv"));
    // The two entries are features.csv and fungi.csv. The count also catches a temporary table
    // left behind, and the classification table is absent because the stub writes none.
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.str()),
                            boost::filesystem::directory_iterator()),
              2);
}

const std::string kEvidenceHeader =
    "t\tID\tfungus\tarea\tedge_cell\tedge_other\tedge_outside\tcell_area\n";

// Region 1 holds its fungus inside the cell mask, region 2 one on its edge.
Sequences engulfedAndAttached() {
    // Both fungi are 2 x 2, with area 4 and 8 pixel sides. The first lies within the 8 x 8 cell,
    // so all 8 sides face the cell. The second fills columns 23 and 24 beside a cell ending at
    // column 22, so 2 sides face the cell and 6 face the outside. The cell area is 64 in both,
    // since 'G' pixels count as cell.
    Canvas canvas = blank(14, 30);
    fill(canvas, 2, 9, 2, 9, 'c');
    fill(canvas, 5, 6, 5, 6, 'G');
    fill(canvas, 2, 9, 15, 22, 'c');
    fill(canvas, 5, 6, 23, 24, 'g');
    Sequences s;
    s.add(frameOf(canvas));
    return s;
}

TEST(Pipeline, WritesTheEvidenceOfEveryMeasuredRegionBesideTheTable) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(engulfedAndAttached(), output, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(output + "fungi.csv"),
              kEvidenceHeader + "1\t1\t1\t4\t8\t0\t0\t64\n1\t2\t1\t4\t2\t0\t6\t64\n");
}

TEST(Pipeline, EvidenceThatCannotBeWrittenIsReportedAndLeftOut) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    // A directory at the evidence table's name blocks the file even when the tests run with rights
    // that would get round file permissions.
    boost::filesystem::create_directories(output + "fungi.csv");
    const PipelineRun run = runPipeline(engulfedAndAttached(), output, 1);
    EXPECT_EQ(run.err, " [WARNING] Cannot write the evidence table " + output +
                           "fungi.csv; the classifier works from the feature table alone\n");
    EXPECT_EQ(testsupport::splitLines(run.table).size(), 3u);  // header and both rows
    EXPECT_TRUE(boost::filesystem::is_directory(output + "fungi.csv"));
    // Unlike a failure of the feature table, this one costs only a warning: the rows are written
    // and the classifier is still called.
    EXPECT_EQ(run.out, handOver(output, 0));
}

// Frames of several cells with scattered fungal and dead pixels.
Sequences randomFrames(int count) {
    std::mt19937 rng(12345);
    // A cell starts at 50 at the latest and is at most 9 long, so it ends at 58 or before, inside
    // the 64 x 64 canvas and off its border. The standard fixes the generator's sequence but not
    // the distribution's, so tests compare runs with each other and not with stored rows.
    std::uniform_int_distribution<int> pos(1, 50), side(2, 9), percent(0, 99);
    Sequences s;
    for (int i = 0; i < count; ++i) {
        Canvas canvas = blank(64, 64);
        for (int cell = 0; cell < 6; ++cell) {
            const int top = pos(rng), left = pos(rng), h = side(rng), w = side(rng);
            for (int r = top; r < top + h; ++r)
                for (int c = left; c < left + w; ++c) {
                    const int p = percent(rng);
                    // The thresholds are cumulative: 0 to 14 gives 15 percent 'G', 15 to 19 gives
                    // 5 percent 'd', 20 and 21 give 2 percent 'D', and the rest is plain cell.
                    // Cells may overlap, and the later one overwrites the earlier.
                    canvas[r][c] = p < 15 ? 'G' : p < 20 ? 'd' : p < 22 ? 'D' : 'c';
                }
        }
        s.add(frameOf(canvas));
    }
    return s;
}

class ThreadCounts : public testing::TestWithParam<int> {};

TEST_P(ThreadCounts, GiveTheRowsOfOneThread) {
    TempDir dir;
    StubRscript rscript;
    const Sequences frames = randomFrames(7);
    // Two prefixes in one directory keep the tables of the two runs apart.
    const std::string single = dir / "one_", multi = dir / "many_";
    const std::vector<std::string> expected =
        testsupport::splitLines(runPipeline(frames, single, 1).table);
    const PipelineRun run = runPipeline(frames, multi, GetParam());
    const std::vector<std::string> lines = testsupport::splitLines(run.table);
    // Guards against an empty comparison: the header and at least eight rows mean that some of the
    // seven frames hold more than one region.
    ASSERT_GT(expected.size(), 8u);
    ASSERT_EQ(lines.front() + "\n", kHeader);

    // Indexed by t, which runs from 1 to 7, so slot 0 stays unused. Rows of different frames may
    // interleave, but within a frame the IDs must still count 1, 2, 3 in file order.
    std::vector<int> lastIdOfFrame(8, 0);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = testsupport::splitFields(lines[i], '\t');
        ASSERT_EQ(fields.size(), 20u) << lines[i];
        const int t = std::stoi(fields[0]), id = std::stoi(fields[19]);
        EXPECT_EQ(id, lastIdOfFrame.at(t) + 1) << "rows of frame " << t << " out of order";
        lastIdOfFrame[t] = id;
    }
    // Sorting both sides ignores the order of the frames yet still notices a missing, doubled or
    // altered row.
    std::vector<std::string> sortedExpected(expected), sortedLines(lines);
    std::sort(sortedExpected.begin(), sortedExpected.end());
    std::sort(sortedLines.begin(), sortedLines.end());
    EXPECT_EQ(sortedLines, sortedExpected);
    EXPECT_EQ(run.out, handOver(multi, 0));
}

// Eight threads for seven frames cover the case of more threads than work.
INSTANTIATE_TEST_SUITE_P(Pipeline, ThreadCounts, testing::Values(2, 3, 8));

std::vector<std::string> sortedLinesOf(const std::string& path) {
    std::vector<std::string> lines = testsupport::splitLines(readFile(path));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<cv::Size> sizesOf(const std::vector<cv::Mat>& images) {
    std::vector<cv::Size> sizes;
    for (const cv::Mat& image : images) sizes.push_back(image.size());
    return sizes;
}

class StreamedFrames : public testing::TestWithParam<int> {};

// Frames handed out one at a time, as fresh copies, give the feature and
// evidence rows of the same frames passed as vectors; each frame is asked for
// once, a skipped one never, and the end of the frames is announced once,
// after the last.
TEST_P(StreamedFrames, GiveTheRowsOfTheVectorApi) {
    TempDir dir;
    StubRscript rscript;
    Sequences frames = randomFrames(9);
    // The frame at index 4 gets a dead image one row short, so it is skipped. That is why 4 is
    // missing from the loaded indexes below.
    frames.dead[4] = cv::Mat::zeros(63, 64, CV_8UC1);
    const std::string fromVectors = dir / "vectors_", streamed = dir / "streamed_";
    const PipelineRun expected = runPipeline(frames, fromVectors, 1);

    std::mutex loadedMutex;
    std::vector<int> loaded;
    std::vector<std::size_t> loadedBeforeTheEnd;
    // The sizes are passed up front, which allows a mismatched frame to be ruled out without
    // loading it. The lambdas refer to local variables, so those must outlive the call.
    const sc::FrameSequences sequences{
        sizesOf(frames.binary), sizesOf(frames.fungal), sizesOf(frames.dead),
        [&](int i) {
            // Worker threads may ask for frames at the same time, and push_back on a shared vector
            // needs the lock.
            const std::lock_guard<std::mutex> lock(loadedMutex);
            loaded.push_back(i);
            return sc::FrameImages{frames.binary[i].clone(), frames.fungal[i].clone(),
                                   frames.dead[i].clone()};
        },
        [&] { loadedBeforeTheEnd.push_back(loaded.size()); }};
    std::string prefix = streamed;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sc::stateClassification(sequences, prefix, GetParam(), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), handOver(streamed, 0));
    // The warning about the skipped frame has to read the same through both interfaces.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected.err);

    EXPECT_EQ(sortedLinesOf(streamed + "features.csv"),
              sortedLinesOf(fromVectors + "features.csv"));
    EXPECT_EQ(sortedLinesOf(streamed + "fungi.csv"), sortedLinesOf(fromVectors + "fungi.csv"));
    EXPECT_GT(sortedLinesOf(streamed + "fungi.csv").size(), 9u);
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8}));
    EXPECT_EQ(loadedBeforeTheEnd, std::vector<std::size_t>{8});
}

INSTANTIATE_TEST_SUITE_P(Pipeline, StreamedFrames, testing::Values(1, 3));

TEST(Pipeline, ShortSequencesLimitTheFrames) {
    TempDir dir;
    StubRscript rscript;
    Sequences s = threeBlockFrames();
    // The shortest of the three sequences sets the number of frames, so the third frame is left
    // out although its binary and dead images exist.
    s.fungal.pop_back();
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(s, output, 1);
    EXPECT_EQ(run.err,
              " [WARNING] The sequences hold 3 binary, 2 fungal and 3 dead images; only the first "
              "2 frames are processed\n");
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(2, 1500, 4));
    EXPECT_EQ(run.out, handOver(output, 0));
}

TEST(Pipeline, FrameOfMixedSizesIsSkipped) {
    TempDir dir;
    StubRscript rscript;
    Sequences s = threeBlockFrames();
    // OpenCV prints a size as width x height, so the missing row shows as 12 x 2047. The message
    // counts frames from 1, and the frame after the skipped one keeps t = 3 and does not move up.
    s.dead[1] = cv::Mat::zeros(kRows - 1, kCols, CV_8UC1);
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(s, output, 1);
    EXPECT_EQ(run.err,
              " [WARNING] Frame 2 is skipped: its binary, fungal and dead images differ in size "
              "([12 x 2048], [12 x 2048], [12 x 2047])\n");
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(3, 7, 2));
    EXPECT_EQ(run.out, handOver(output, 0));
}

class TooFewThreads : public testing::TestWithParam<int> {};

TEST_P(TooFewThreads, RunWithOne) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(threeBlockFrames(), output, GetParam());
    EXPECT_EQ(run.err, " [WARNING] n_threads " + std::to_string(GetParam()) +
                           " is below 1; running with 1 thread\n");
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(2, 1500, 4) + blockRow(3, 7, 2));
}

INSTANTIATE_TEST_SUITE_P(Pipeline, TooFewThreads, testing::Values(0, -3));

// The stub's exit code goes in, and what std::system returns comes out. On Linux that is a wait
// status with the exit code in its second byte, so 3 becomes 3 * 256 = 768. No stub status stands
// for no Rscript at all, which the shell reports as 127.
struct ClassifierCase {
    const char* name;
    std::optional<int> stubStatus;
    int status;
    const char* err;
};

void PrintTo(const ClassifierCase& c, std::ostream* os) { *os << c.name; }

class ClassifierStatus : public testing::TestWithParam<ClassifierCase> {};

TEST_P(ClassifierStatus, IsPrintedAndNotRaised) {
    TempDir dir;
    StubRscript rscript(GetParam().stubStatus);
    // The space and the apostrophe test the quoting through a real shell. The printed command
    // shows the escaped form, while the stub must receive the path exactly as written here.
    const std::string output = dir / "a b'c/";
    boost::filesystem::create_directories(output);
    Sequences s;
    s.add(blockFrame(10, 3));
    const PipelineRun run = runPipeline(s, output, 1);
    EXPECT_EQ(run.out, " [2.2] Write features.csv to:\t" + output +
                           "\n [2.3] R-Command:\tRscript ./src/classification.R '" + dir.str() +
                           "/a b'\\''c/features.csv' '" + dir.str() +
                           "/a b'\\''c/classification.csv'\n [2.4] std::system(cmd.c_str()):\t" +
                           std::to_string(GetParam().status) + "\n");
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_EQ(rscript.arguments(), GetParam().stubStatus ? stubArguments(output) : "");
}

// The message of the Missing case is the wording of dash, so it holds where /bin/sh is dash.
INSTANTIATE_TEST_SUITE_P(Pipeline, ClassifierStatus,
                         testing::Values(ClassifierCase{"Success", 0, 0, ""},
                                         ClassifierCase{"Failure", 3, 3 * 256, ""},
                                         ClassifierCase{"Missing", std::nullopt, 127 * 256,
                                                        "sh: 1: Rscript: not found\n"}),
                         [](const testing::TestParamInfo<ClassifierCase>& info) {
                             return info.param.name;
                         });

// A file size limit just above the header makes the row appends fail inside
// the parallel loop, after the header was written. The table of an earlier
// run stays, and the temporary table goes.
TEST(Pipeline, FailedRowAppendsAreReportedAfterTheLoop) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    std::ofstream(output + "features.csv") << "old table\n";
    const Sequences frames = randomFrames(6);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    // Ten bytes past the header are fewer than the 19 tabs of a single row, so the header fits and
    // no complete row does. Only the soft limit is lowered, which lets the process raise it again
    // afterwards.
    limited.rlim_cur = kHeader.size() + 10;
    // By default SIGXFSZ ends the process when a write passes the limit. Once it is ignored, the
    // write fails with an error that the pipeline can report.
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    // Some OpenMP runtimes create files when they first start; start it before the cap.
    (void)omp_get_max_threads();
    setrlimit(RLIMIT_FSIZE, &limited);
    std::string prefix = output;
    testing::internal::CaptureStdout();
    // An exception must not leave an OpenMP parallel region on its own, so a failure in a worker
    // has to be held back and thrown after the loop to arrive here.
    EXPECT_THROW(
        sc::stateClassification(frames.binary, frames.fungal, frames.dead, prefix, 2, false),
        sc::FeatureTableError);
    const std::string out = testing::internal::GetCapturedStdout();
    // The limit applies to all files of the process, so it is lifted before the checks and before
    // any later test writes.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    std::cout.clear();  // a report line cut by the limit must not silence later tests
    EXPECT_EQ(out, "");
    EXPECT_EQ(rscript.arguments(), "");
    EXPECT_EQ(readFile(output + "features.csv"), "old table\n");
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.str()),
                            boost::filesystem::directory_iterator()),
              1);
}

// In a child process: one 8000 x 8000 frame fits, but the address space is
// capped before there is room for its combined mask. Exits with 0 when the
// pipeline reports the frame by number and size.
void measureBeyondTheCap(std::string output) {
    const cv::Mat frame = cv::Mat::zeros(8000, 8000, CV_8UC1);
    (void)omp_get_max_threads();
    // The cap leaves 32 MiB above what is already in use, while another 8000 x 8000 mask needs
    // 64,000,000 bytes. The frame itself must therefore be allocated before this point.
    const rlim_t limit = testsupport::addressSpaceBytes() + (std::size_t{32} << 20);
    // Lowering the hard limit as well cannot be undone by an unprivileged process, which is one
    // reason for running this in a child.
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    // With failbit set, std::cout drops what the child would print into the parent's test output.
    std::cout.setstate(std::ios::failbit);
    try {
        sc::stateClassification({frame}, {frame}, {frame}, output, 1, false);
    } catch (const io::OutOfMemory& e) {
        // _exit skips destructors and exit handlers. A normal exit path could let the child clean
        // up the temporary directory that the parent still has to inspect. Code 2 means a wrong
        // message, 3 another exception and 1 no exception.
        _exit(std::string(e.what()) == "Not enough memory to measure frame 1 [8000 x 8000]" ? 0
                                                                                            : 2);
    } catch (...) {
        _exit(3);
    }
    _exit(1);
}

TEST(Pipeline, AFrameThatCannotBeHeldIsNamedAndTheOldTableStays) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "a sanitizer runtime owns the address space";
    TempDir dir;
    const std::string output = dir.str() + "/";
    std::ofstream(output + "features.csv") << "old table\n";
    const pid_t child = fork();
    // The child ends inside this call on each of its paths, so only the parent goes on to the
    // checks below.
    if (child == 0) measureBeyondTheCap(output);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED comes first because the exit code means something only after a normal exit; a
    // child killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(output + "features.csv"), "old table\n");
    // The single entry is the old table, so no temporary file of the failed run remains.
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.str()),
                            boost::filesystem::directory_iterator()),
              1);
}

}  // namespace
