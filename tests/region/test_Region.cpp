/*
 * Checks Region as a record that is filled in steps: pixels are added first, and the contour,
 * centroid and mask are then derived from them by separate calls. Order matters, because
 * createImage takes its bounding box from the contour and throws when there is none. Positions are
 * (row, column) pairs, while cv::Point results come out as (column, row). The free functions
 * overlapN, overlap and computeDistance work on two regions and read the stored centroids, which
 * tests set by hand where the distance matters. Two cell_class tables of names and conversions are
 * checked first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <random>

#include "SameMat.h"
#include "region/Region.h"

namespace {

using Pixels = std::vector<cv::Vec2i>;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
// Besides being a limit, this is the coordinate getCentroidPoint gives for NaN and for values
// outside the int range.
const int kIntMin = std::numeric_limits<int>::min();
const int kIntMax = std::numeric_limits<int>::max();

Region regionOf(const Pixels& pixels) {
    Region r;
    r.addRegionPixels(pixels);
    return r;
}

// The centroid is set by hand and need not match the pixels, so a test can move two regions apart
// while their pixels still coincide.
Region regionWithCentroid(const Pixels& pixels, double row, double col) {
    Region r = regionOf(pixels);
    r.setCentroid(row, col);
    return r;
}

// Pixels come out row by row, so in a 3 by 3 block the centre is at index 4.
// HasNeighborFindsAnyMissingNeighbour relies on that order.
Pixels block(int top, int left, int height, int width) {
    Pixels ps;
    for (int r = top; r < top + height; ++r)
        for (int c = left; c < left + width; ++c) ps.emplace_back(r, c);
    return ps;
}

// The contour as defined by linear membership searches.
Pixels linearContour(const Region& r) {
    Pixels out;
    // hasNeighbor is true when at least one neighbour position is absent from the list, so this
    // keeps border pixels, in list order and with repeats.
    for (const cv::Vec2i& p : r.pixels)
        if (r.hasNeighbor(p, r.pixels)) out.push_back(p);
    return out;
}

TEST(CellClass, ImmuneNamesAndConversions) {
    struct Case {
        int value;
        const char* name;
        cell_class::immune converted;
    };
    // Out-of-range values are treated differently in the two directions: the name becomes "ERROR",
    // but the conversion falls back to S.
    const Case cases[] = {{0, "N", cell_class::N},      {1, "S", cell_class::S},
                          {2, "C", cell_class::C},      {3, "ERROR", cell_class::S},
                          {-1, "ERROR", cell_class::S}, {1000, "ERROR", cell_class::S}};
    for (const Case& c : cases) {
        EXPECT_EQ(cell_class::getCellClass(static_cast<cell_class::immune>(c.value)), c.name)
            << c.value;
        EXPECT_EQ(cell_class::setCellType(c.value), c.converted) << c.value;
    }
}

TEST(CellClass, InteractionNamesAndConversions) {
    struct Case {
        int value;
        const char* name;
        cell_class::interaction converted;
    };
    // Here the name and the conversion share one fallback, so 0, 7 and -1 cannot be told apart
    // from a genuine 1.
    const Case cases[] = {
        {1, "FUNGAL_CELLS", cell_class::FUNGAL_CELLS},
        {2, "IMMUNE_TOUCHING_PATHOGEN", cell_class::IMMUNE_TOUCHING_PATHOGEN},
        {3, "PHAGOCYTOSED", cell_class::PHAGOCYTOSED},
        {4, "PHAGOCYTOSED_INTERACTION_IMMUNE", cell_class::PHAGOCYTOSED_INTERACTION_IMMUNE},
        {5, "PHAGOCYTOSED_INTERACTION_PATHOGEN", cell_class::PHAGOCYTOSED_INTERACTION_PATHOGEN},
        {6, "DEAD_CELLS", cell_class::DEAD_CELLS},
        {0, "FUNGAL_CELLS", cell_class::FUNGAL_CELLS},
        {7, "FUNGAL_CELLS", cell_class::FUNGAL_CELLS},
        {-1, "FUNGAL_CELLS", cell_class::FUNGAL_CELLS}};
    for (const Case& c : cases) {
        EXPECT_EQ(cell_class::getCellClassP(static_cast<cell_class::interaction>(c.value)), c.name)
            << c.value;
        EXPECT_EQ(cell_class::setCellTypeP(c.value), c.converted) << c.value;
    }
}

TEST(Region, DefaultConstructed) {
    Region r;
    EXPECT_EQ(r.getId(), 0);
    EXPECT_EQ(r.getClass(), cell_class::S);
    EXPECT_EQ(r.centroid, cv::Vec2f(0, 0));
    EXPECT_EQ(r.getArea(), 0);
    EXPECT_EQ(r.getCentroidPoint(), cv::Point(0, 0));
    EXPECT_FALSE(r.isInteracting());
    EXPECT_FALSE(r.getFlat());
    // Unset axes are NaN, whereas an unset centroid is (0, 0) and looks like a real position.
    EXPECT_TRUE(std::isnan(r.getMin()));
    EXPECT_TRUE(std::isnan(r.getMaj()));
    EXPECT_TRUE(r.image.empty());
}

TEST(Region, SettersStoreValuesUnchanged) {
    Region r;
    r.setId(42);
    // 7 has no enumerator. The setter keeps it as it is, where setCellType would have turned it
    // into S.
    r.setClass(static_cast<cell_class::immune>(7));
    r.setFlat(true);
    r.setMinMajAxe(2.5f, 9.0f);
    EXPECT_EQ(r.getId(), 42);
    EXPECT_EQ(r.getClass(), 7);
    EXPECT_TRUE(r.getFlat());
    EXPECT_EQ(r.getMin(), 2.5f);
    EXPECT_EQ(r.getMaj(), 9.0f);
}

TEST(Region, CentroidIsMeanPosition) {
    Region r = regionOf({{10, 20}, {10, 21}, {11, 20}});
    r.computeCentroid();
    // The rows sum to 10 + 10 + 11 = 31 and the columns to 20 + 21 + 20 = 61, each over three
    // pixels.
    EXPECT_FLOAT_EQ(r.centroid[0], static_cast<float>(31.0 / 3.0));
    EXPECT_FLOAT_EQ(r.centroid[1], static_cast<float>(61.0 / 3.0));
    const cv::Scalar s = r.getCentroidScalar();
    EXPECT_EQ(s, cv::Scalar(r.centroid[0], r.centroid[1], 0, 0));
    // The scalar keeps (row, column), but the point swaps them: x is 20.33 cut to 20 and y is
    // 10.33 cut to 10.
    EXPECT_EQ(r.getCentroidPoint(), cv::Point(20, 10));
}

TEST(Region, DuplicatePixelWeighsTwice) {
    Region r = regionOf({{0, 0}, {0, 3}});
    r.addRegionPixel(cv::Vec2i(0, 3));
    r.computeCentroid();
    EXPECT_EQ(r.getArea(), 3);
    // (0 + 3 + 3) / 3 = 2; counting the repeated pixel once would give 1.5.
    EXPECT_FLOAT_EQ(r.centroid[1], 2.0f);
}

TEST(Region, CentroidPointTruncatesTowardZero) {
    struct Case {
        double row, col;
        cv::Point expected;
    };
    const double nan = std::nan("");
    // Expected points are (column, row). Row -0.5 becomes 0, where rounding down would give -1.
    // NaN and both 3e9 and -3e9 end at kIntMin, so a large positive value does not saturate at
    // kIntMax. 2147483520 is the largest float below 2^31 and still converts exactly.
    const Case cases[] = {{-0.5, 3.9, {3, 0}},
                          {10.9, 20.2, {20, 10}},
                          {-1.5, -2.99, {-2, -1}},
                          {nan, nan, {kIntMin, kIntMin}},
                          {nan, 4.0, {4, kIntMin}},
                          {3e9, -3e9, {kIntMin, kIntMin}},
                          {2147483520.0, 0, {0, 2147483520}}};
    for (const Case& c : cases) {
        Region r;
        r.setCentroid(c.row, c.col);
        EXPECT_EQ(r.getCentroidPoint(), c.expected) << c.row << ", " << c.col;
    }
}

TEST(Region, EmptyRegionCentroidIsNaN) {
    Region r;
    // With no pixels the mean is undefined, and the (0, 0) of a new region is overwritten by NaN
    // instead of being kept.
    r.computeCentroid();
    EXPECT_TRUE(std::isnan(r.centroid[0]));
    EXPECT_TRUE(std::isnan(r.centroid[1]));
    EXPECT_EQ(r.getCentroidPoint(), cv::Point(kIntMin, kIntMin));
}

TEST(Region, ContourOfBlockDropsInteriorInListOrder) {
    // The ring is listed clockwise with the centre last. Only (2, 2) has all eight neighbours, and
    // the others must stay in this order, not be sorted by row.
    Region r = regionOf({{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}, {2, 2}});
    r.computeContour();
    const Pixels expected = {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}};
    EXPECT_EQ(r.contour, expected);
}

TEST(Region, ContourOfThinShapesKeepsEveryPixel) {
    const Pixels shapes[] = {{{4, 4}}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {{-2, 5}, {-1, 5}}};
    for (const Pixels& shape : shapes) {
        Region r = regionOf(shape);
        r.computeContour();
        EXPECT_EQ(r.contour, shape);
    }
}

TEST(Region, ContourReplacesPreviousContour) {
    Region r = regionOf({{1, 1}});
    // These stale pixels must vanish: computeContour rebuilds the list, while addContourPixels
    // appends to it.
    r.addContourPixels({{9, 9}, {8, 8}});
    r.computeContour();
    EXPECT_EQ(r.contour, Pixels({{1, 1}}));
}

TEST(Region, ContourCountsDuplicatePixelsOnce) {
    Pixels pixels = block(0, 0, 3, 3);
    // Both copies of the interior pixel (1, 1) are dropped, while both copies of the corner (0, 0)
    // stay, the second at its own place at the end.
    pixels.push_back({1, 1});
    pixels.push_back({0, 0});
    Region r = regionOf(pixels);
    r.computeContour();
    const Pixels expected = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 2},
                             {2, 0}, {2, 1}, {2, 2}, {0, 0}};
    EXPECT_EQ(r.contour, expected);
}

TEST(Region, IndexedContourEqualsLinearDefinition) {
    std::mt19937 rng(7);
    // Compact random blobs (mask index) and sparse scattered pixels (hash index).
    const int spreads[] = {12, 100000};
    for (int spread : spreads) {
        // Spread 12 leaves 25 * 25 = 625 positions for 300 draws, so repeats and close neighbours
        // are likely; at 100000 the pixels lie far apart. The result must be the same, order
        // included, whichever index is used.
        std::uniform_int_distribution<int> coord(-spread, spread);
        for (int trial = 0; trial < 20; ++trial) {
            Pixels pixels;
            for (int i = 0; i < 300; ++i) pixels.emplace_back(coord(rng), coord(rng));
            Region r = regionOf(pixels);
            r.computeContour();
            EXPECT_EQ(r.contour, linearContour(r)) << spread << " / " << trial;
        }
    }
}

TEST(Region, ContourAtIntLimits) {
    // Some neighbours of these pixels lie beyond the int range, and the height and width of their
    // bounding box do not fit in an int either. Each pixel still has to come out as contour.
    Region r = regionOf({{kIntMax, kIntMax}, {kIntMin, kIntMin}, {kIntMax, kIntMin}});
    r.computeContour();
    EXPECT_EQ(r.contour, r.pixels);
    EXPECT_EQ(linearContour(r), r.pixels);
}

TEST(Region, HasNeighborFindsAnyMissingNeighbour) {
    const Pixels full = block(0, 0, 3, 3);
    Region r;
    // The search uses only the list passed in, so an empty region serves. False means that all
    // eight neighbours are present.
    EXPECT_FALSE(r.hasNeighbor(cv::Vec2i(1, 1), full));
    EXPECT_TRUE(r.hasNeighbor(cv::Vec2i(0, 0), full));
    EXPECT_TRUE(r.hasNeighbor(cv::Vec2i(1, 1), Pixels()));
    // p itself need not be listed.
    Pixels ring = full;
    ring.erase(ring.begin() + 4);
    EXPECT_FALSE(r.hasNeighbor(cv::Vec2i(1, 1), ring));
    for (std::size_t i = 0; i < ring.size(); ++i) {
        Pixels missingOne = full;
        // The ring has no centre but the full block does, so indices from 4 on shift by one. Each
        // of the eight neighbours is removed once, and the centre never is.
        missingOne.erase(missingOne.begin() + (i < 4 ? i : i + 1));
        EXPECT_TRUE(r.hasNeighbor(cv::Vec2i(1, 1), missingOne)) << i;
    }
}

TEST(Region, ExistsComparesBothComponents) {
    const Pixels list = {{1, 2}, {3, 4}};
    EXPECT_TRUE(exists(cv::Vec2i(3, 4), list));
    EXPECT_FALSE(exists(cv::Vec2i(2, 1), list));
    // (1, 4) takes its row from one entry and its column from the other, so matching the
    // components separately would wrongly find it.
    EXPECT_FALSE(exists(cv::Vec2i(1, 4), list));
    EXPECT_FALSE(exists(cv::Vec2i(1, 2), Pixels()));
}

TEST(Region, MinMaxOfContour) {
    Region r;
    int minRow, minCol, maxRow, maxCol;
    r.getMinMax(minRow, minCol, maxRow, maxCol);
    // An empty contour leaves the starting values in place, so a minimum above its maximum marks
    // the box as empty.
    EXPECT_EQ(cv::Vec4i(minRow, minCol, maxRow, maxCol), cv::Vec4i(kIntMax, kIntMax, 0, 0));
    r.addContourPixels({{5, 8}, {2, 9}, {7, 3}});
    r.getMinMax(minRow, minCol, maxRow, maxCol);
    // Each bound is found on its own: row 2 comes from (2, 9) and column 3 from (7, 3).
    EXPECT_EQ(cv::Vec4i(minRow, minCol, maxRow, maxCol), cv::Vec4i(2, 3, 7, 9));
    // The maxima start at 0, so negative positions keep them there.
    Region negative;
    negative.addContourPixels({{-5, -4}, {-3, -2}});
    negative.getMinMax(minRow, minCol, maxRow, maxCol);
    EXPECT_EQ(cv::Vec4i(minRow, minCol, maxRow, maxCol), cv::Vec4i(-5, -4, 0, 0));
}

TEST(Region, CreateImageMasksBoundingBoxOfContour) {
    const Pixels pixels = {{5, 7}, {5, 8}, {6, 7}};
    Region r = regionOf(pixels);
    r.addContourPixels(pixels);
    r.createImage();
    // The box covers rows 5 to 6 and columns 7 to 8. Position (6, 8) is inside it but is not a
    // region pixel, so it stays 0.
    const cv::Mat expected = (cv::Mat_<uchar>(2, 2) << 255, 255, 255, 0);
    EXPECT_SAME_MAT(r.image, expected);
    EXPECT_SAME_MAT(r.getImage(), expected);
}

TEST(Region, CreateImageSkipsPixelsOutsideContourBox) {
    // The contour limits the box to rows 5 to 6 and columns 7 to 8, so the last pixel and two
    // others fall outside. The column offset kIntMin - 7 does not fit in an int, so the pixel has
    // to be ruled out without relying on that difference.
    Region r = regionOf({{5, 7}, {4, 7}, {5, 9}, {6, 8}, {-100, kIntMin}});
    r.addContourPixels({{5, 7}, {6, 8}});
    r.createImage();
    const cv::Mat expected = (cv::Mat_<uchar>(2, 2) << 255, 0, 0, 255);
    EXPECT_SAME_MAT(r.image, expected);
}

TEST(Region, CreateImageWithoutContourThrows) {
    Region r = regionOf({{1, 1}});
    EXPECT_THROW(r.createImage(), cv::Exception);
    EXPECT_THROW(r.getImage(), cv::Exception);
}

TEST(Region, CopiesShareMaskUntilRebuilt) {
    Region original = regionOf({{1, 1}, {1, 2}});
    original.computeContour();
    original.createImage();
    Region copy = original;
    // Copying a cv::Mat copies its header only, so both regions point at one buffer.
    EXPECT_EQ(copy.image.data, original.image.data);
    copy.addRegionPixel(cv::Vec2i(2, 2));
    copy.computeContour();
    // The rebuild must allocate a new buffer. Writing into the shared one would change the
    // original's mask as well.
    copy.createImage();
    const cv::Mat before = (cv::Mat_<uchar>(1, 2) << 255, 255);
    EXPECT_SAME_MAT(original.image, before);
    EXPECT_NE(copy.image.data, original.image.data);
}

TEST(Region, GetImageSharesTheRecordsBuffer) {
    Region r = regionOf({{3, 3}});
    r.computeContour();
    // No createImage call comes before this: getImage builds the mask itself and returns a header
    // on the region's own buffer, so writes through it reach the region.
    cv::Mat m = r.getImage();
    m.at<uchar>(0, 0) = 7;
    EXPECT_EQ(r.image.at<uchar>(0, 0), 7);
}

TEST(Region, InteractionIdsStaySortedAndRenameInPlace) {
    Region r;
    for (int id : {5, 3, 5}) r.addInteractionId(id);
    // The 99 shows that the output list is replaced, not appended to.
    std::vector<int> ids = {99};
    r.getInteractionIds(ids);
    EXPECT_EQ(ids, std::vector<int>({3, 5}));
    EXPECT_TRUE(r.isInteracting());
    r.changeInteractionID(3, 9);
    EXPECT_EQ(r.interactionIds, std::vector<int>({9, 5}));
    // Renaming to an id already present keeps both entries, and the list is not sorted again after
    // a rename. RegionP::changeFID differs: it drops the duplicate.
    r.changeInteractionID(9, 5);
    EXPECT_EQ(r.interactionIds, std::vector<int>({5, 5}));
    r.changeInteractionID(4, 1);
    EXPECT_EQ(r.interactionIds, std::vector<int>({5, 5}));
}

TEST(Region, EllipseAxesNeedMoreThanFourContourPixels) {
    Region r;
    r.addContourPixels({{0, 0}, {0, 4}, {4, 0}, {4, 4}});
    cv::Size2f axes(1, 1);
    // Four points are too few for cv::fitEllipse, which needs five. The size is then set to zero,
    // not left at (1, 1).
    r.getPrincipalAxesMinEnclosingEllipse(axes);
    EXPECT_EQ(axes, cv::Size2f(0, 0));

    r.addContourPixels({{2, 6}, {7, 2}});
    r.getPrincipalAxesMinEnclosingEllipse(axes);
    // The same six pixels as (x, y), so row and column are swapped: pixel (2, 6) becomes point (6,
    // 2).
    const std::vector<cv::Point> points = {{0, 0}, {4, 0}, {0, 4}, {4, 4}, {6, 2}, {2, 7}};
    EXPECT_EQ(axes, cv::fitEllipse(points).size);
    // The axes go only to the argument; the region's own stay NaN until setMinMajAxe is called.
    EXPECT_TRUE(std::isnan(r.getMin()));
}

struct OverlapCase {
    const char* name;
    Pixels a, b;
    cv::Vec2d centroidA, centroidB;
    // Expected number of shared positions, with repeats counted once.
    int shared;
};

TEST(Region, OverlapCountsSharedPositionsBehindCentroidGate) {
    const Pixels ten = block(0, 0, 2, 5);
    // The distance is cut to a whole number before it is compared with 500: 500.9 passes and 501
    // does not. On the diagonal, sqrt(300² + 400.5²) is about 500.4 and passes too. A NaN distance
    // gives 0. In the second case columns 0 to 4 meet columns 2 to 41, which share 2, 3 and 4.
    const OverlapCase cases[] = {
        {"same ten pixels", ten, ten, {0.5, 2}, {0.5, 2}, 10},
        {"three shared, 40 apart", block(0, 0, 1, 5), block(0, 2, 1, 40), {0, 2}, {0, 42}, 3},
        {"disjoint", block(0, 0, 2, 2), block(5, 5, 2, 2), {0.5, 0.5}, {5.5, 5.5}, 0},
        {"gate at exactly 500", ten, ten, {0, 0}, {500.9, 0}, 10},
        {"gate past 500", ten, ten, {0, 0}, {501, 0}, 0},
        {"gate on diagonal", ten, ten, {0, 0}, {300, 400.5}, 10},
        {"gate with NaN", ten, ten, {0, 0}, {kNaN, 0}, 0},
        {"duplicates count once", {{1, 1}, {1, 1}, {1, 2}}, {{1, 1}}, {1, 1}, {1, 1}, 1},
        {"negative positions", {{-3, -3}, {-3, -2}}, {{-3, -2}}, {-3, -2}, {-3, -2}, 1}};
    for (const OverlapCase& c : cases) {
        Region a = regionWithCentroid(c.a, c.centroidA[0], c.centroidA[1]);
        Region b = regionWithCentroid(c.b, c.centroidB[0], c.centroidB[1]);
        EXPECT_EQ(overlapN(a, b), c.shared) << c.name;
        // overlap gives 255 for each shared position, so ten shared pixels yield 2550; callers
        // that need a count use overlapN.
        EXPECT_EQ(overlap(a, b), 255 * c.shared) << c.name;
        EXPECT_EQ(overlap(&a, &b), 255 * c.shared) << c.name;
    }
}

TEST(Region, OverlapOfTwoEmptyRegionsThrows) {
    Region a, b;
    // Both centroids are the default (0, 0), so the distance gate does not apply, and the result
    // is an exception, not 0.
    EXPECT_THROW(overlapN(a, b), cv::Exception);
    EXPECT_THROW(overlap(a, b), cv::Exception);
}

TEST(Region, DistanceOfStoredCentroids) {
    // The regions have no pixels, which shows that the distance depends on the stored centroids
    // alone.
    Region a = regionWithCentroid({}, 0.0, 0.0);
    Region b = regionWithCentroid({}, 500.9, 0.0);
    Region c = regionWithCentroid({}, 3.0, 4.0);
    Region missing = regionWithCentroid({}, kNaN, kNaN);
    // The centroid is stored as float, which cannot hold 500.9 exactly, hence the tolerance.
    EXPECT_NEAR(computeDistance(a, b), 500.9, 1e-4);
    EXPECT_DOUBLE_EQ(computeDistance(&a, &c), 5.0);
    EXPECT_EQ(computeDistance(b, b), 0.0);
    EXPECT_TRUE(std::isnan(computeDistance(a, missing)));
}

}  // namespace
