/*
 * Checks how regions are grown from 8-bit masks, in depth-first and breadth-first order, and how
 * their contours, centroids, images and filled holes come out. Small masks are drawn as text and
 * compared with pixel lists written by hand; random masks are compared with simple reference walks
 * and with OpenCV's connected components. Pixel order is part of the expected result in many
 * tests, so the reference walks try the neighbours in one fixed order. The walks mark visited
 * pixels in the image they are given, which is why callers pass a clone whenever the original is
 * needed afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>

#include "SameMat.h"
#include "segmentation/Segmentation.h"

namespace {

using Pixels = std::vector<cv::Vec2i>;

// '#' is foreground (255), '.' background (0), 'x' a value that is neither (128).
cv::Mat maskOf(const std::vector<std::string>& rows) {
    // The first row sets the width, so the drawing must have at least one row and no row shorter
    // than the first.
    cv::Mat m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC1);
    for (int r = 0; r < m.rows; ++r)
        for (int c = 0; c < m.cols; ++c) {
            const char ch = rows[r][c];
            // The third value, 128, tells a test for exactly 255 from a test for non-zero.
            m.at<uchar>(r, c) = ch == '#' ? 255 : ch == 'x' ? 128 : 0;
        }
    return m;
}

// The generator is passed by reference, so successive calls continue its sequence and give
// different images. The density is the chance of a pixel being 255, not an exact share.
cv::Mat randomBinary(std::mt19937& rng, int rows, int cols, double density) {
    std::bernoulli_distribution on(density);
    cv::Mat m(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.at<uchar>(r, c) = on(rng) ? 255 : 0;
    return m;
}

// Compares rows first and columns only within a row: (2, 9) comes before (3, 1).
bool rowMajorLess(const cv::Vec2i& a, const cv::Vec2i& b) {
    return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1];
}

// Works on a copy, so the caller's list keeps its growth order while membership is compared.
Pixels sorted(Pixels ps) {
    std::sort(ps.begin(), ps.end(), rowMajorLess);
    return ps;
}

// Entries with the same index in both arrays form one step. The order of the four steps decides
// the pixel order of the reference walks, so changing it would break the comparisons with the
// growers.
const int kRowStep[4] = {0, 1, 0, -1};  // right, down, left, up
const int kColStep[4] = {1, 0, -1, 0};

// The bounds are tested before the pixel is read. Only exactly 255 counts, so pixels already
// marked 127 or 200 are not entered again, and neither is 128.
bool insideAndForeground(const cv::Mat& work, int r, int c) {
    return r >= 0 && c >= 0 && r < work.rows && c < work.cols && work.at<uchar>(r, c) == 255;
}

// The depth-first visit rule written as plain recursion; for small images only.
void visit(cv::Mat& work, int r, int c, Pixels& out) {
    // Marked before the recursion; otherwise the first neighbour would step straight back here and
    // the calls would not end.
    work.at<uchar>(r, c) = 127;
    out.emplace_back(r, c);
    // Each neighbour is tested when its turn comes, after the earlier branches have returned. In a
    // 3 x 3 block the pixel below the seed is reached the long way round, so the seed's own step
    // down finds it taken.
    for (int d = 0; d < 4; ++d)
        if (insideAndForeground(work, r + kRowStep[d], c + kColStep[d]))
            visit(work, r + kRowStep[d], c + kColStep[d], out);
}

// The explicit-stack walk with one entry per pixel, for images too large to recurse on.
Pixels stackWalk(cv::Mat& work, int row, int col) {
    // One suspended call of the recursion: the pixel and the next direction to try, from 0 to 4.
    // Keeping the direction lets the walk resume where it left off and gives the same order as
    // visit.
    struct Entry {
        int r, c, next;
    };
    Pixels out{{row, col}};
    work.at<uchar>(row, col) = 127;
    std::vector<Entry> stack{{row, col, 0}};
    while (!stack.empty()) {
        Entry& top = stack.back();
        // All four directions are used up, which corresponds to the recursive call returning to
        // its caller.
        if (top.next == 4) {
            stack.pop_back();
            continue;
        }
        const int r = top.r + kRowStep[top.next], c = top.c + kColStep[top.next];
        // Advanced before the push below, because push_back may reallocate the stack and leave the
        // reference top dangling.
        ++top.next;
        if (!insideAndForeground(work, r, c)) continue;
        work.at<uchar>(r, c) = 127;
        out.emplace_back(r, c);
        stack.push_back({r, c, 0});
    }
    return out;
}

// The result list doubles as the queue: entries before i are expanded, those from i on are
// waiting. The loop uses an index since emplace_back may move the elements.
Pixels breadthFirst(cv::Mat& work, int row, int col) {
    Pixels out{{row, col}};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int r = out[i][0], c = out[i][1];
        // 200 stands for an expanded pixel, 127 for one still in the queue. The seed never gets
        // 127; it turns 200 here before its neighbours are looked at.
        work.at<uchar>(r, c) = 200;
        for (int d = 0; d < 4; ++d) {
            if (!insideAndForeground(work, r + kRowStep[d], c + kColStep[d])) continue;
            // Marked on entering the queue, not on leaving it. Otherwise (2, 2) of a block
            // starting at (1, 1) would be queued twice, from (1, 2) and from (2, 1).
            work.at<uchar>(r + kRowStep[d], c + kColStep[d]) = 127;
            out.emplace_back(r + kRowStep[d], c + kColStep[d]);
        }
    }
    return out;
}

// Pixels on the border or next to a 0, by brute force over the 3 x 3 window.
Pixels contourByDefinition(const cv::Mat& image, const Pixels& pixels) {
    // The order of the given pixels is kept, so the result can be compared directly with a contour
    // collected along the walk.
    Pixels out;
    for (const cv::Vec2i& p : pixels) {
        bool isContour = false;
        for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
                const int r = p[0] + dr, c = p[1] + dc;
                const bool outside = r < 0 || c < 0 || r >= image.rows || c >= image.cols;
                // The outside test comes first and short-circuits, so the image is not read beyond
                // its edges. A neighbour of 128 does not make a pixel contour.
                if (outside || image.at<uchar>(r, c) == 0) isContour = true;
            }
        if (isContour) out.push_back(p);
    }
    return out;
}

// The 4-connected components of OpenCV, each as a sorted pixel list, ordered by
// their first pixel in row-major order.
std::vector<Pixels> opencvComponents(const cv::Mat& image, bool excludeBorder) {
    cv::Mat labels;
    // The comparison yields a 0/255 mask in which 128 counts as background. Connectivity 4 matches
    // the four steps of the walks.
    cv::connectedComponents(image == 255, labels, 4, CV_32S);
    std::map<int, Pixels> byLabel;
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            if (labels.at<int>(r, c) > 0) byLabel[labels.at<int>(r, c)].emplace_back(r, c);
    std::vector<Pixels> out;
    for (auto& [label, ps] : byLabel) {
        // One pixel on the outermost ring is enough to drop the whole component.
        const bool onBorder = std::any_of(ps.begin(), ps.end(), [&](const cv::Vec2i& p) {
            return p[0] == 0 || p[1] == 0 || p[0] == image.rows - 1 || p[1] == image.cols - 1;
        });
        if (!(excludeBorder && onBorder)) out.push_back(sorted(ps));
    }
    // Makes the order independent of how OpenCV numbers its components. Reading a[0] is fine
    // because a label enters the map together with its first pixel.
    std::sort(out.begin(), out.end(),
              [](const Pixels& a, const Pixels& b) { return rowMajorLess(a[0], b[0]); });
    return out;
}

const std::vector<std::string> kBlockImage = {".....", ".###.", ".###.", ".###.", "....."};
// A spiral: right along the top to (1, 3), down to (3, 3), left to (3, 1), up to (2, 1), and the
// centre last.
const Pixels kBlockDepthFirst = {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3},
                                 {3, 2}, {3, 1}, {2, 1}, {2, 2}};
// By distance from the seed: (1, 1), then the two pixels one step away, then three, two and one.
const Pixels kBlockBreadthFirst = {{1, 1}, {1, 2}, {2, 1}, {1, 3}, {2, 2},
                                   {3, 1}, {2, 3}, {3, 2}, {3, 3}};

// This entry point has no border switch; the tests below expect it to leave out regions that touch
// the border.
std::vector<Region> depthFirst(const cv::Mat& image) {
    std::vector<Region> regions;
    Segmentation::segmentRegionPixelBased2DRecursive(image, regions);
    return regions;
}

// Shares its name with the reference walk above. Two arguments run the code under test, three run
// the reference from one seed.
std::vector<Region> breadthFirst(const cv::Mat& image, bool excludeBorder) {
    std::vector<Region> regions;
    Segmentation::segmentRegionPixelBased2DIterative(image, regions, excludeBorder);
    return regions;
}

TEST(Segmentation, BlockInBothGrowthOrders) {
    const cv::Mat image = maskOf(kBlockImage);
    const cv::Mat before = image.clone();
    // The order must match that of the expected lists below, as v indexes both.
    const std::vector<Region> variants[] = {depthFirst(image), breadthFirst(image, true)};
    const Pixels* orders[] = {&kBlockDepthFirst, &kBlockBreadthFirst};
    for (int v = 0; v < 2; ++v) {
        ASSERT_EQ(variants[v].size(), 1u) << v;
        const Region& region = variants[v][0];
        EXPECT_EQ(region.pixels, *orders[v]) << v;
        Pixels contour = *orders[v];
        // In a 3 x 3 block surrounded by 0, the centre (2, 2) is the one pixel without a 0 in its
        // window. Erasing it from the growth order leaves the contour in that order.
        contour.erase(std::find(contour.begin(), contour.end(), cv::Vec2i(2, 2)));
        EXPECT_EQ(region.contour, contour) << v;
        EXPECT_EQ(region.centroid, cv::Vec2f(2, 2));
        EXPECT_SAME_MAT(region.image, cv::Mat(3, 3, CV_8UC1, cv::Scalar(255)));
        EXPECT_EQ(region.getId(), 0);
        EXPECT_EQ(region.getClass(), cell_class::S);
    }
    // Both growers mark pixels while walking, so this confirms that the caller's image is left as
    // it was.
    EXPECT_SAME_MAT(image, before);
}

TEST(Segmentation, BorderRegionsAreDroppedOnRequest) {
    const cv::Mat image = maskOf({"###..", "###..", "###..", ".....", "....."});
    EXPECT_TRUE(depthFirst(image).empty());
    EXPECT_TRUE(breadthFirst(image, true).empty());
    const std::vector<Region> kept = breadthFirst(image, false);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].getArea(), 9);
}

TEST(Segmentation, CornerTouchingSquaresAreTwoRegions) {
    // The squares meet only diagonally, at (2, 3) and (3, 2), so a walk with eight neighbours
    // would join them.
    const cv::Mat image = maskOf({"......", "...##.", "...##.", ".##...", ".##...", "......"});
    for (const std::vector<Region>& regions : {depthFirst(image), breadthFirst(image, true)}) {
        ASSERT_EQ(regions.size(), 2u);
        EXPECT_EQ(sorted(regions[0].pixels), Pixels({{1, 3}, {1, 4}, {2, 3}, {2, 4}}));
        EXPECT_EQ(sorted(regions[1].pixels), Pixels({{3, 1}, {3, 2}, {4, 1}, {4, 2}}));
    }
    // The loop compares sorted pixels because the two orders differ on a 2 x 2 square: depth first
    // goes round it, breadth first ends at the opposite corner.
    EXPECT_EQ(depthFirst(image)[0].pixels, Pixels({{1, 3}, {1, 4}, {2, 4}, {2, 3}}));
    EXPECT_EQ(breadthFirst(image, true)[1].pixels, Pixels({{3, 1}, {3, 2}, {4, 1}, {4, 2}}));
}

TEST(Segmentation, ScanGoesOnAfterDroppedBorderRegion) {
    // The region starting at (1, 0) touches the left edge and is dropped. The scan must then still
    // find (1, 3) in the same row. The expected shape gives the same pixel order in both walks.
    const cv::Mat image = maskOf({".......", "##.#...", "#..##..", "#......", "......."});
    for (const std::vector<Region>& regions : {depthFirst(image), breadthFirst(image, true)}) {
        ASSERT_EQ(regions.size(), 1u);
        EXPECT_EQ(regions[0].pixels, Pixels({{1, 3}, {2, 3}, {2, 4}}));
    }
}

// The smallest possible region: its one pixel is also its contour and its bounding box is 1 x 1.
TEST(Segmentation, SingleInteriorPixel) {
    const std::vector<Region> regions = depthFirst(maskOf({"...", ".#.", "..."}));
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].pixels, Pixels({{1, 1}}));
    EXPECT_EQ(regions[0].contour, Pixels({{1, 1}}));
    EXPECT_SAME_MAT(regions[0].image, cv::Mat(1, 1, CV_8UC1, cv::Scalar(255)));
}

TEST(Segmentation, OtherValuesAreNeitherForegroundNorContour) {
    // The ring of 128 keeps each 0 out of the 3 x 3 windows of the inner square.
    const cv::Mat image = maskOf({"......", ".xxxx.", ".x##x.", ".x##x.", ".xxxx.", "......"});
    const std::vector<Region> regions = depthFirst(image);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].pixels, Pixels({{2, 2}, {2, 3}, {3, 3}, {3, 2}}));
    // With no contour there is no region image either, yet the centroid is still computed: rows (2
    // + 2 + 3 + 3) / 4 = 2.5, and the same for the columns.
    EXPECT_TRUE(regions[0].contour.empty());
    EXPECT_TRUE(regions[0].image.empty());
    EXPECT_EQ(regions[0].centroid, cv::Vec2f(2.5f, 2.5f));
}

TEST(Segmentation, BorderPixelsAreAlwaysContour) {
    const std::vector<Region> regions = breadthFirst(maskOf({"###", "###", "###"}), false);
    ASSERT_EQ(regions.size(), 1u);
    // The image holds no 0 at all, so these pixels qualify by their position alone. It is the
    // breadth-first order without the centre (1, 1).
    const Pixels expected = {{0, 0}, {0, 1}, {1, 0}, {0, 2}, {2, 0}, {1, 2}, {2, 1}, {2, 2}};
    EXPECT_EQ(regions[0].contour, expected);
}

TEST(Segmentation, EmptyImagesGiveNoRegionsAndOldEntriesGo) {
    // The old entries must be replaced, not added to, including when the image is empty or has no
    // foreground.
    std::vector<Region> regions(3);
    Segmentation::segmentRegionPixelBased2DRecursive(cv::Mat(), regions);
    EXPECT_TRUE(regions.empty());
    regions.resize(2);
    Segmentation::segmentRegionPixelBased2DIterative(cv::Mat::zeros(4, 4, CV_8UC1), regions, false);
    EXPECT_TRUE(regions.empty());
    regions.resize(2);
    Segmentation::segmentRegionPixelBased2DRecursive(maskOf(kBlockImage), regions);
    EXPECT_EQ(regions.size(), 1u);
}

TEST(Segmentation, GrowingMarksWorkImage) {
    cv::Mat work = maskOf(kBlockImage);
    Pixels pixels;
    Segmentation::getRegion2DRecursive(work, 1, 1, pixels);
    EXPECT_EQ(pixels, kBlockDepthFirst);
    cv::Mat expected = cv::Mat::zeros(5, 5, CV_8UC1);
    // The depth-first grower leaves its visited pixels at 127 and the background untouched.
    expected(cv::Rect(1, 1, 3, 3)).setTo(127);
    EXPECT_SAME_MAT(work, expected);

    work = maskOf(kBlockImage);
    // The old entry must survive: the growers append to the pixel list, while the segment
    // functions above start with an empty region list.
    pixels = {{9, 9}};
    Segmentation::getRegion2DIterative(work, 1, 1, pixels);
    Pixels afterOld = {{9, 9}};
    afterOld.insert(afterOld.end(), kBlockBreadthFirst.begin(), kBlockBreadthFirst.end());
    EXPECT_EQ(pixels, afterOld);
    // The matrix serves as its own mask: the block's 127s are non-zero and become 200, the zeros
    // stay.
    expected.setTo(200, expected);
    EXPECT_SAME_MAT(work, expected);
}

TEST(Segmentation, SeedOutsideTheImageAddsNothing) {
    const cv::Mat image = maskOf(kBlockImage);
    // cv::Point is (x, y), so these are column -1, row -1, column 5 and row 5 of a 5 x 5 image:
    // one step beyond each side.
    const cv::Point seeds[] = {{-1, 0}, {0, -1}, {5, 0}, {0, 5}};
    for (const cv::Point& seed : seeds) {
        cv::Mat work = image.clone();
        Pixels pixels;
        Segmentation::getRegion2DRecursive(work, seed.y, seed.x, pixels);
        // Both growers run on the same work image and list, so a change made by either one shows
        // in the checks below.
        Segmentation::getRegion2DIterative(work, seed.y, seed.x, pixels);
        EXPECT_TRUE(pixels.empty());
        EXPECT_SAME_MAT(work, image);
    }
}

TEST(Segmentation, ContourSkipsPixelsOutsideTheImage) {
    cv::Mat image = maskOf({"###", "###", "###"});
    Pixels contour = {{7, 7}};
    // The centre (1, 1) has no 0 around it, and (-1, 0) and (3, 1) lie outside. That leaves (0, 2)
    // and (1, 0), on the border, to be appended after the old entry.
    Segmentation::getContour2D(image, {{1, 1}, {-1, 0}, {0, 2}, {3, 1}, {1, 0}}, contour);
    EXPECT_EQ(contour, Pixels({{7, 7}, {0, 2}, {1, 0}}));
}

TEST(Segmentation, TouchesBorderOnOutermostRingOnly) {
    // Rows and columns differ in number so that mixing them up shows: the pixel (3, 4) is inside
    // with 6 columns, but its 4 equals the last row index.
    const cv::Mat image = cv::Mat::zeros(5, 6, CV_8UC1);
    struct Case {
        Pixels pixels;
        bool touches;
    };
    const Case cases[] = {{{{1, 1}, {3, 4}}, false}, {{{2, 2}, {0, 3}}, true}, {{{4, 2}}, true},
                          {{{2, 0}}, true},          {{{2, 5}}, true},         {{}, false}};
    for (const Case& c : cases) EXPECT_EQ(Segmentation::touchesBorder(c.pixels, image), c.touches);
}

TEST(Segmentation, GrowthOrdersMatchReferenceWalks) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 20; ++trial) {
        const cv::Mat image = randomBinary(rng, 30, 40, 0.65);
        // Each walk needs its own copy, as the marks of one would hide the foreground from the
        // other.
        cv::Mat recursiveWork = image.clone(), breadthWork = image.clone();
        std::vector<Pixels> recursiveOrders, breadthOrders;
        for (int r = 0; r < image.rows; ++r)
            for (int c = 0; c < image.cols; ++c) {
                // A pixel still 255 in row-major order belongs to a region not yet walked, so it
                // is that region's first pixel and seed.
                if (recursiveWork.at<uchar>(r, c) == 255) {
                    recursiveOrders.emplace_back();
                    visit(recursiveWork, r, c, recursiveOrders.back());
                }
                if (breadthWork.at<uchar>(r, c) == 255)
                    breadthOrders.push_back(breadthFirst(breadthWork, r, c));
            }
        // The reference lists include regions on the border, so border regions have to be kept
        // here too.
        const std::vector<Region> wide = breadthFirst(image, false);
        ASSERT_EQ(wide.size(), breadthOrders.size());
        for (std::size_t i = 0; i < wide.size(); ++i) EXPECT_EQ(wide[i].pixels, breadthOrders[i]);
        // One image for all seeds: a walk that strayed into another region would change the later
        // lists. At the end its marks must equal those of the recursion.
        cv::Mat work = image.clone();
        for (const Pixels& expected : recursiveOrders) {
            Pixels pixels;
            Segmentation::getRegion2DRecursive(work, expected[0][0], expected[0][1], pixels);
            EXPECT_EQ(pixels, expected);
        }
        EXPECT_SAME_MAT(work, recursiveWork);
    }
}

TEST(Segmentation, RegionsEqualOpenCvComponents) {
    std::mt19937 rng(2024);
    // The range runs from scattered specks to an image that is nearly one large region with small
    // holes.
    const double densities[] = {0.3, 0.5, 0.6, 0.7, 0.9};
    for (double density : densities) {
        for (int trial = 0; trial < 5; ++trial) {
            const cv::Mat image = randomBinary(rng, 45, 60, density);
            for (bool exclude : {true, false}) {
                const std::vector<Pixels> expected = opencvComponents(image, exclude);
                const std::vector<Region> regions =
                    exclude ? depthFirst(image) : breadthFirst(image, false);
                ASSERT_EQ(regions.size(), expected.size()) << density;
                for (std::size_t i = 0; i < regions.size(); ++i) {
                    const Region& region = regions[i];
                    EXPECT_EQ(sorted(region.pixels), expected[i]);
                    // Whatever the growth order, a region starts at its first pixel in row-major
                    // order.
                    EXPECT_EQ(region.pixels[0], expected[i][0]);
                    EXPECT_EQ(region.contour, contourByDefinition(image, region.pixels));
                    // A copy, because computeContour replaces the contour that was checked just
                    // above. Its result must match asking hasNeighbor pixel by pixel; a pixel is
                    // listed where that returns true.
                    Region indexed = region;
                    indexed.computeContour();
                    Pixels linear;
                    for (const cv::Vec2i& p : region.pixels)
                        if (region.hasNeighbor(p, region.pixels)) linear.push_back(p);
                    EXPECT_EQ(indexed.contour, linear);
                }
            }
        }
    }
}

// Values 0, 255 and 128 (neither foreground nor background) in equal shares.
cv::Mat randomMixed(std::mt19937& rng, int rows, int cols) {
    // The third value makes regions end at 128 as well as at 0, which separates the foreground
    // test from the contour test.
    const uchar values[] = {0, 255, 128};
    std::uniform_int_distribution<int> pick(0, 2);
    cv::Mat m(rows, cols, CV_8UC1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) m.at<uchar>(r, c) = values[pick(rng)];
    return m;
}

// The scan, visit rule and contour rule applied one by one, border regions dropped.
std::vector<Region> referenceDepthFirst(const cv::Mat& image) {
    cv::Mat work = image.clone();
    std::vector<Region> regions;
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c) {
            if (work.at<uchar>(r, c) != 255) continue;
            Region region;
            // The walk marks the pixels before the border check below, so a dropped region is not
            // found again later in the scan.
            visit(work, r, c, region.pixels);
            region.contour = contourByDefinition(image, region.pixels);
            if (Segmentation::touchesBorder(region.pixels, image)) continue;
            region.computeCentroid();
            // Without a contour the image stays empty, as happens for a region enclosed entirely
            // by 128.
            if (!region.contour.empty()) region.createImage();
            regions.push_back(region);
        }
    return regions;
}

void expectSameRegions(const std::vector<Region>& regions, const std::vector<Region>& expected,
                       int trial) {
    // A failed ASSERT leaves only this helper; the calling test carries on with its next check.
    ASSERT_EQ(regions.size(), expected.size()) << trial;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].pixels, expected[i].pixels) << trial << " / " << i;
        EXPECT_EQ(regions[i].contour, expected[i].contour) << trial << " / " << i;
        EXPECT_EQ(regions[i].centroid, expected[i].centroid) << trial << " / " << i;
        // Two empty images count as equal and skip the comparison. If just one is empty, the
        // comparison still runs.
        const bool bothEmpty = regions[i].image.empty() && expected[i].image.empty();
        if (!bothEmpty) {
            EXPECT_SAME_MAT(regions[i].image, expected[i].image) << trial << " / " << i;
        }
    }
}

TEST(Segmentation, DepthFirstRegionsFollowTheRulesOnMixedValuesAndSubImages) {
    std::mt19937 rng(17);
    for (int trial = 0; trial < 10; ++trial) {
        // A view into a larger matrix whose surrounding ring is foreground: the
        // rows are not contiguous and nothing outside the view may be read.
        cv::Mat frame(36, 50, CV_8UC1, cv::Scalar(255));
        // The view shares the frame's memory: its rows are 44 pixels wide but start 50 bytes
        // apart, so stepping on past the end of a row would land in the ring.
        const cv::Mat image = frame(cv::Rect(3, 2, 44, 31));
        // Size and type already match, so copyTo writes into the frame through the view instead of
        // allocating a new matrix.
        randomMixed(rng, image.rows, image.cols).copyTo(image);
        const cv::Mat before = frame.clone();
        const std::vector<Region> expected = referenceDepthFirst(image);
        expectSameRegions(depthFirst(image), expected, trial);
        EXPECT_SAME_MAT(frame, before);
        // In place, the view is walked like the copy, and nothing beside its
        // 255 pixels changes, outside the view least of all.
        cv::Mat walkedFrame = frame.clone();
        cv::Mat walked = walkedFrame(cv::Rect(3, 2, 44, 31));
        std::vector<Region> inPlace;
        Segmentation::segmentRegionPixelBased2DRecursiveInPlace(walked, inPlace);
        expectSameRegions(inPlace, expected, trial);
        cv::Mat marked = frame.clone();
        // Covers all 255 pixels of the view, including those of border regions that are missing
        // from the result, because they are walked and marked too.
        marked(cv::Rect(3, 2, 44, 31)).setTo(127, image == 255);
        EXPECT_SAME_MAT(walkedFrame, marked);
    }
}

TEST(Segmentation, GrowingInSubImageStaysInside) {
    // The ring around the view is foreground, so a walk that looked past the view's edge would
    // find pixels to enter.
    cv::Mat frame(7, 7, CV_8UC1, cv::Scalar(255));
    cv::Mat work = frame(cv::Rect(1, 1, 5, 5));
    maskOf(kBlockImage).copyTo(work);
    work.at<uchar>(1, 0) = 255;  // joins the block and lies on the view's left edge
    Pixels pixels;
    Segmentation::getRegion2DRecursive(work, 1, 0, pixels);
    EXPECT_EQ(
        pixels,
        Pixels({{1, 0}, {1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 1}, {2, 1}, {2, 2}}));
    cv::Mat expected(7, 7, CV_8UC1, cv::Scalar(255));
    expected(cv::Rect(1, 1, 5, 5)).setTo(0);
    expected(cv::Rect(2, 2, 3, 3)).setTo(127);
    // In frame coordinates the view is shifted by one, so its pixel (1, 0) lies at (2, 1).
    expected.at<uchar>(2, 1) = 127;
    EXPECT_SAME_MAT(frame, expected);
}

TEST(Segmentation, NearlyFullFrameGrowsWithoutCallRecursion) {
    cv::Mat image = cv::Mat::zeros(2048, 2048, CV_8UC1);
    // One region of 2046 x 2046 pixels, over four million. One call per pixel would be likely to
    // exhaust the call stack, hence the reference walk with its own stack.
    image(cv::Rect(1, 1, 2046, 2046)).setTo(255);
    const std::vector<Region> regions = depthFirst(image);
    ASSERT_EQ(regions.size(), 1u);
    cv::Mat work = image.clone();
    EXPECT_TRUE(regions[0].pixels == stackWalk(work, 1, 1));
    // The outer ring of a square with side n has 4 * (n - 1) pixels; for 2046 that is 4 * 2045 =
    // 8180.
    EXPECT_EQ(regions[0].contour.size(), 4u * 2045u);
}

TEST(FillHoles, CentreHoleIsAppendedAndContourShrinks) {
    std::vector<Region> regions = depthFirst(
        maskOf({".......", ".#####.", ".#####.", ".##.##.", ".#####.", ".#####.", "......."}));
    ASSERT_EQ(regions.size(), 1u);
    ASSERT_EQ(regions[0].getArea(), 24);
    // Before filling, each of the 24 pixels is contour: 16 on the outer ring and 8 around the
    // hole.
    ASSERT_EQ(regions[0].contour.size(), 24u);
    const Pixels before = regions[0].pixels;
    const cv::Vec2f centroid = regions[0].centroid;
    Segmentation::fill_holes(regions, true);
    Pixels expectedPixels = before;
    expectedPixels.emplace_back(3, 3);
    EXPECT_EQ(regions[0].pixels, expectedPixels);
    Pixels ring;
    for (const cv::Vec2i& p : expectedPixels)
        if (p[0] == 1 || p[0] == 5 || p[1] == 1 || p[1] == 5) ring.push_back(p);
    EXPECT_EQ(regions[0].contour, ring);
    // The hole lies exactly at the centroid (3, 3), so adding its pixel does not move it.
    EXPECT_EQ(regions[0].centroid, centroid);
    EXPECT_SAME_MAT(regions[0].image, cv::Mat(5, 5, CV_8UC1, cv::Scalar(255)));
}

TEST(FillHoles, RegionsWithoutHolesStayAsTheyWere) {
    std::vector<Region> regions =
        depthFirst(maskOf({"........", ".###..#.", ".#.#....", ".#......", "........"}));
    ASSERT_EQ(regions.size(), 2u);
    const std::vector<Region> before = regions;
    Segmentation::fill_holes(regions, true);
    for (std::size_t i = 0; i < regions.size(); ++i) {
        EXPECT_EQ(regions[i].pixels, before[i].pixels);
        EXPECT_EQ(regions[i].contour, before[i].contour);
        EXPECT_EQ(regions[i].centroid, before[i].centroid);
    }
}

TEST(FillHoles, HolesAreAppendedHoleByHoleInBreadthFirstOrder) {
    std::vector<Region> regions =
        depthFirst(maskOf({"..........", ".########.", ".#...#.##.", ".#..##..#.", ".#.###.##.",
                           ".########.", ".........."}));
    ASSERT_EQ(regions.size(), 1u);
    const std::size_t area = regions[0].pixels.size();
    Segmentation::fill_holes(regions, true);
    // The pixels from before stay in front, so the tail that starts at the old area holds what was
    // filled in.
    const Pixels added(regions[0].pixels.begin() + area, regions[0].pixels.end());
    // The first six pixels are the left hole, grown from (2, 2) in the order right, down, left,
    // up. The last four are the second hole, grown from (2, 6).
    const Pixels expected = {{2, 2}, {2, 3}, {3, 2}, {2, 4}, {3, 3},
                             {4, 2}, {2, 6}, {3, 6}, {3, 7}, {4, 6}};
    EXPECT_EQ(added, expected);
}

TEST(FillHoles, NotchIsFilledOnlyWhenBorderAreasCount) {
    // The open area runs from (2, 2) down to (4, 2) on the last row of the bounding box. With true
    // it is left alone, with false it is filled and the 4 x 4 box becomes solid.
    const cv::Mat image = maskOf({"......", ".####.", ".#..#.", ".#.##.", ".#.##.", "......"});
    std::vector<Region> enclosedOnly = depthFirst(image);
    std::vector<Region> everything = depthFirst(image);
    ASSERT_EQ(enclosedOnly.size(), 1u);
    const Pixels before = enclosedOnly[0].pixels;
    Segmentation::fill_holes(enclosedOnly, true);
    EXPECT_EQ(enclosedOnly[0].pixels, before);
    Segmentation::fill_holes(everything, false);
    Pixels expected = before;
    for (const cv::Vec2i& p : Pixels{{2, 2}, {2, 3}, {3, 2}, {4, 2}}) expected.push_back(p);
    EXPECT_EQ(everything[0].pixels, expected);
    EXPECT_SAME_MAT(everything[0].image, cv::Mat(4, 4, CV_8UC1, cv::Scalar(255)));
}

TEST(FillHoles, InnerRegionIsAddedToEnclosingOne) {
    std::vector<Region> regions = depthFirst(
        maskOf({".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."}));
    ASSERT_EQ(regions.size(), 2u);
    const Region inner = regions[1];
    Segmentation::fill_holes(regions, true);
    // The ring has 16 pixels and encloses 9, one of which is the inner region. That pixel now
    // belongs to both regions, so filled regions may overlap.
    EXPECT_EQ(regions[0].getArea(), 25);
    // The breadth-first walk over the enclosed 3 x 3 square starts at (2, 2) and ends at the
    // opposite corner.
    EXPECT_EQ(regions[0].pixels.back(), cv::Vec2i(4, 4));
    EXPECT_EQ(regions[1].pixels, inner.pixels);
}

TEST(FillHoles, TinyAndEmptyInputs) {
    std::vector<Region> none;
    Segmentation::fill_holes(none, true);
    EXPECT_TRUE(none.empty());
    std::vector<Region> single = depthFirst(maskOf({"...", ".#.", "..."}));
    Segmentation::fill_holes(single, false);
    EXPECT_EQ(single[0].pixels, Pixels({{1, 1}}));
    // Built by hand with a pixel but no contour, a state that regions surrounded by 128 also have.
    // Filling must leave its pixels unchanged.
    std::vector<Region> withoutContour(1);
    withoutContour[0].addRegionPixel(cv::Vec2i(2, 2));
    Segmentation::fill_holes(withoutContour, true);
    EXPECT_EQ(withoutContour[0].pixels, Pixels({{2, 2}}));
}

}  // namespace
