/*
 * Checks RegionP, which extends Region with a list of green pixels, three id lists and a few state
 * values. Green pixels are kept distinct and split the region's pixels into green and gray, from
 * which the areas, the ratio and two alternative centroids follow. The id lists follow different
 * rules: fungi and dead fungi ids are inserted in sorted order, while phagocytosis ids keep the
 * order in which they were added or placed. Randomised tests compare the results with plain linear
 * searches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "region/RegionP.h"

namespace {

using Pixels = std::vector<cv::Vec2i>;
using Ids = std::vector<int>;

const Pixels kSquare = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};

// The green pixels need not belong to the region, and repeats among them are dropped on insertion,
// whereas repeated region pixels are kept.
RegionP spotOf(const Pixels& pixels, const Pixels& green) {
    Region r;
    r.addRegionPixels(pixels);
    RegionP spot(r);
    spot.addGreenPxs(green);
    return spot;
}

// Ids are added one at a time, so a repeated id is dropped and the first one keeps its place.
RegionP withPhagocytoses(const Ids& ids) {
    RegionP spot;
    for (int id : ids) spot.addPhagocytosisID(id);
    return spot;
}

TEST(RegionP, DefaultConstructed) {
    RegionP spot;
    EXPECT_EQ(spot.getId(), 0);
    EXPECT_EQ(spot.getClass(), cell_class::S);
    EXPECT_EQ(spot.getIState(), 0);
    EXPECT_FALSE(spot.getFCState());
    EXPECT_EQ(spot.getClassP(), cell_class::FUNGAL_CELLS);
    EXPECT_EQ(spot.getNumberOfPhagocytoses(), 0);
    // Id 0 is also the default region id, yet an empty list must not report it as present.
    EXPECT_FALSE(spot.hasFungiID(0));
    EXPECT_FALSE(spot.hasPhagocytozedFungus(0));
    EXPECT_TRUE(spot.greenPixels.empty());
}

TEST(RegionP, BuiltFromRegionCopiesEveryRegionField) {
    Region r;
    r.addRegionPixels({{2, 2}, {2, 3}});
    r.computeContour();
    r.computeCentroid();
    r.createImage();
    r.setId(17);
    r.setClass(cell_class::C);
    r.addInteractionId(4);
    r.setFlat(true);
    r.setMinMajAxe(1.0f, 2.0f);

    for (const RegionP& spot : {RegionP(r), RegionP(r, true)}) {
        EXPECT_EQ(spot.getId(), 17);
        EXPECT_EQ(spot.getClass(), cell_class::C);
        EXPECT_EQ(spot.centroid, r.centroid);
        EXPECT_EQ(spot.pixels, r.pixels);
        EXPECT_EQ(spot.contour, r.contour);
        EXPECT_EQ(spot.interactionIds, r.interactionIds);
        // The mask is shared with the source region, not duplicated, as with any cv::Mat copy.
        EXPECT_EQ(spot.image.data, r.image.data);
        EXPECT_TRUE(spot.getFlat());
        EXPECT_EQ(spot.getMaj(), 2.0f);
        EXPECT_EQ(spot.getIState(), 0);
        EXPECT_TRUE(spot.fungiIds.empty());
        EXPECT_TRUE(spot.greenPixels.empty());
    }
    // The second constructor argument sets only this flag; the loop above shows that the rest is
    // the same with and without it.
    EXPECT_FALSE(RegionP(r).getFCState());
    EXPECT_TRUE(RegionP(r, true).getFCState());
}

TEST(RegionP, PlainStateRoundTrips) {
    RegionP spot;
    spot.setKlass(cell_class::N);
    spot.setClassP(cell_class::DEAD_CELLS);
    spot.setIState(-3);
    spot.setFCState(true);
    EXPECT_EQ(spot.getClass(), cell_class::N);
    EXPECT_EQ(spot.getClassP(), cell_class::DEAD_CELLS);
    EXPECT_EQ(spot.getIState(), -3);
    EXPECT_TRUE(spot.getFCState());
}

TEST(RegionP, FungiIdsStaySortedAndRename) {
    RegionP spot;
    for (int id : {7, 3, 7, 5}) spot.addFungiId(id);
    Ids out = {1, 2, 3, 4};
    spot.getFungiIds(out);
    // 7, 3, 7, 5 are stored sorted with the repeat dropped, and the old contents of the output
    // list are gone.
    EXPECT_EQ(out, Ids({3, 5, 7}));
    // The new id takes the old one's slot, so the list is no longer sorted after this.
    spot.changeFID(3, 9);
    EXPECT_EQ(spot.fungiIds, Ids({9, 5, 7}));
    // 5 is already listed, so the renamed entry disappears instead of leaving 5 twice.
    spot.changeFID(9, 5);
    EXPECT_EQ(spot.fungiIds, Ids({5, 7}));
    spot.changeFID(4, 1);
    EXPECT_EQ(spot.fungiIds, Ids({5, 7}));
    EXPECT_TRUE(spot.hasFungiID(7));
    spot.removeFungiId(5);
    // Removing an id that is not listed does nothing.
    spot.removeFungiId(42);
    EXPECT_EQ(spot.fungiIds, Ids({7}));
    spot.removeFungiIds();
    EXPECT_TRUE(spot.fungiIds.empty());
}

TEST(RegionP, DeadFungiIdsStaySorted) {
    RegionP spot;
    for (int id : {4, 1, 4, 2}) spot.addDeadFungiId(id);
    Ids out = {9};
    spot.getDeadFungiIds(out);
    EXPECT_EQ(out, Ids({1, 2, 4}));
    spot.removeDeadFungiIds();
    // The output still holds 1, 2 and 4 from before, so this also shows that an empty list clears
    // it.
    spot.getDeadFungiIds(out);
    EXPECT_TRUE(out.empty());
}

TEST(RegionP, PhagocytosesKeepInsertionOrder) {
    RegionP spot = withPhagocytoses({7, 3, 7});
    // 3 stays behind 7: this list is ordered by insertion, and removeLastPhID depends on that to
    // take away the newest id.
    EXPECT_EQ(spot.phagocytosisIds, Ids({7, 3}));
    EXPECT_EQ(spot.getNumberOfPhagocytoses(), 2);
    EXPECT_TRUE(spot.hasPhagocytozedFungus(3));
    spot.removeLastPhID();
    Ids out;
    spot.getPhagocytosisIds(out);
    EXPECT_EQ(out, Ids({7}));
    spot.removePhIDs();
    // On an empty list this call has no effect.
    spot.removeLastPhID();
    EXPECT_EQ(spot.getNumberOfPhagocytoses(), 0);
}

TEST(RegionP, ChangePhagocytosisIdFollowsRenameRules) {
    RegionP spot = withPhagocytoses({10, 20, 30});
    spot.changePhagocytosisID(10, 40);
    EXPECT_EQ(spot.phagocytosisIds, Ids({40, 20, 30}));
    // 30 is already present, so the entry 40 is removed and 30 keeps its own place: {40, 20, 30}
    // becomes {20, 30}.
    spot.changePhagocytosisID(40, 30);
    EXPECT_EQ(spot.phagocytosisIds, Ids({20, 30}));
    spot.changePhagocytosisID(99, 1);
    EXPECT_EQ(spot.phagocytosisIds, Ids({20, 30}));
}

TEST(RegionP, PhagocytosisPositionSequence) {
    RegionP spot = withPhagocytoses({10, 20, 30});
    spot.addPhagocytosisIDPos(40, 1);
    EXPECT_EQ(spot.phagocytosisIds, Ids({10, 40, 20, 30}));
    // The id is taken out before the position is applied. Without 10 the list is {40, 20, 30}, so
    // position 3 is its end; counted in the old list, position 3 would put it before 30.
    spot.addPhagocytosisIDPos(10, 3);
    EXPECT_EQ(spot.phagocytosisIds, Ids({40, 20, 30, 10}));
    spot.addPhagocytosisIDPos(20, 1);
    EXPECT_EQ(spot.phagocytosisIds, Ids({40, 20, 30, 10}));
    // A position equal to the length appends.
    spot.addPhagocytosisIDPos(50, 4);
    EXPECT_EQ(spot.phagocytosisIds, Ids({40, 20, 30, 10, 50}));
}

TEST(RegionP, PhagocytosisPositionOutsideTheList) {
    struct Case {
        Ids before;
        int id, pos;
        Ids after;
    };
    // Positions past the end append and negative ones go to the front. For {10, 20} with id 10 at
    // position 2, removing 10 leaves one entry, so 2 is already past the end and the result is
    // {20, 10}.
    const Case cases[] = {{{10, 20}, 30, 7, {10, 20, 30}},  {{10, 20}, 10, 2, {20, 10}},
                          {{10, 20}, 10, 5, {20, 10}},      {{}, 10, 3, {10}},
                          {{10, 20}, 30, -1, {30, 10, 20}}, {{10, 20}, 20, -4, {20, 10}},
                          {{10, 20}, 10, -1, {10, 20}}};
    for (const Case& c : cases) {
        RegionP spot = withPhagocytoses(c.before);
        spot.addPhagocytosisIDPos(c.id, c.pos);
        EXPECT_EQ(spot.phagocytosisIds, c.after) << c.id << " at " << c.pos;
    }
}

TEST(RegionP, GreenPixelsRefuseDuplicatesAndKeepOrder) {
    RegionP spot;
    // The repeat is inside one batch here; the later single (0, 1) repeats a pixel from an earlier
    // call. Both are refused.
    spot.addGreenPxs({{0, 0}, {0, 1}, {0, 0}});
    spot.addGreenPx(cv::Vec2i(1, 0));
    spot.addGreenPx(cv::Vec2i(0, 1));
    EXPECT_EQ(spot.greenPixels, Pixels({{0, 0}, {0, 1}, {1, 0}}));
}

TEST(RegionP, GreenPixelsFollowTheListAfterItWasReplaced) {
    RegionP spot;
    spot.addGreenPxs({{0, 0}, {0, 1}});
    RegionP copy = spot;
    // The copy must recognise pixels that were added before it was made.
    copy.addGreenPx(cv::Vec2i(0, 1));
    EXPECT_EQ(copy.greenPixels, Pixels({{0, 0}, {0, 1}}));
    // greenPixels is public and can be changed directly. After the clear, (0, 0) has to be
    // accepted again, so an addition may not rely on what earlier calls had recorded.
    spot.greenPixels.clear();
    spot.addGreenPx(cv::Vec2i(0, 0));
    EXPECT_EQ(spot.greenPixels, Pixels({{0, 0}}));
    spot.greenPixels.push_back(cv::Vec2i(5, 5));
    // (5, 5) entered the list without addGreenPx and must still be recognised as a duplicate.
    spot.addGreenPx(cv::Vec2i(5, 5));
    EXPECT_EQ(spot.greenPixels, Pixels({{0, 0}, {5, 5}}));
}

// An edit that keeps the list's length (one pixel replaced by another) is
// seen by the next addition, single or batch.
TEST(RegionP, GreenPixelsFollowASameLengthEditOfTheList) {
    struct Case {
        const char* name;
        bool batch;
    };
    for (const Case& c : {Case{"single", false}, Case{"batch", true}}) {
        RegionP spot;
        spot.addGreenPxs({{0, 0}, {0, 1}, {0, 2}, {0, 3}});
        spot.addGreenPx(cv::Vec2i(0, 4));
        // The list still has five entries, so comparing lengths would not reveal the change.
        // Afterwards (7, 7) must be refused as present and (0, 0) accepted, since it is no longer
        // listed.
        spot.greenPixels[0] = cv::Vec2i(7, 7);
        const Pixels additions = {{7, 7}, {0, 0}};
        if (c.batch) {
            spot.addGreenPxs(additions);
        } else {
            for (const cv::Vec2i& p : additions) spot.addGreenPx(p);
        }
        EXPECT_EQ(spot.greenPixels, Pixels({{7, 7}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 0}}))
            << c.name;
    }
}

TEST(RegionP, GreenPixelsOfMixedBatchesAndSinglesMatchLinearDefinition) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> coord(0, 12), batchSize(0, 40), kind(0, 3);
    // Column spreads: compact pixel boxes and boxes far larger than the lists.
    const int spreads[] = {1, 3, 100000};
    for (int trial = 0; trial < 30; ++trial) {
        RegionP spot;
        Pixels expected;
        // The reference result: a linear search before each append, which keeps the first
        // occurrence and its order.
        auto addExpected = [&](const cv::Vec2i& p) {
            if (!exists(p, expected)) expected.push_back(p);
        };
        for (int step = 0; step < 12; ++step) {
            Pixels batch(static_cast<std::size_t>(batchSize(rng)));
            // Only 13 * 13 = 169 positions exist at any spread, so repeats are frequent. With a
            // factor of 100000 the columns reach 1200000 while the list stays short.
            for (cv::Vec2i& p : batch) p = cv::Vec2i(coord(rng), coord(rng) * spreads[trial % 3]);
            // About one batch in four is added pixel by pixel, so both ways of adding alternate on
            // the same object. A batch may also be empty.
            if (kind(rng) == 0) {
                for (const cv::Vec2i& p : batch) spot.addGreenPx(p);
            } else {
                spot.addGreenPxs(batch);
            }
            for (const cv::Vec2i& p : batch) addExpected(p);
            ASSERT_EQ(spot.greenPixels, expected) << trial << " / " << step;
            // Adding the same batch again to a copy must change nothing, and the original goes on
            // afterwards with its own list.
            if (step == 6) {
                RegionP copy = spot;
                copy.addGreenPxs(batch);
                EXPECT_EQ(copy.greenPixels, expected);
            }
        }
    }
}

TEST(RegionP, GrayAndGreenCentroidsOfSquare) {
    RegionP spot = spotOf(kSquare, {{0, 0}, {0, 1}});
    EXPECT_EQ(spot.getAreaGray(), 2);
    EXPECT_DOUBLE_EQ(spot.getFungalRatioGreen(), 0.5);
    spot.computeCentroidFromGrayPixels();
    // The gray pixels are (1, 0) and (1, 1), with mean (1, 0.5); the green ones average to (0,
    // 0.5). Each call overwrites the same centroid field.
    EXPECT_EQ(spot.centroid, cv::Vec2f(1.0f, 0.5f));
    EXPECT_EQ(spot.getCentroidScalar(), cv::Scalar(1.0, 0.5, 0, 0));
    spot.computeCentroidFromGreenPixels();
    EXPECT_EQ(spot.centroid, cv::Vec2f(0.0f, 0.5f));
    EXPECT_EQ(spot.getCentroidPoint(), cv::Point(0, 0));
}

TEST(RegionP, CentroidsWithoutPixelsToAverageStayUnchanged) {
    RegionP allGreen = spotOf(kSquare, kSquare);
    allGreen.setCentroid(3.5, 4.5);
    // Here the gray count is 4 - 4 = 0, and the stored centroid is kept. Region::computeCentroid
    // differs: without pixels it stores NaN.
    allGreen.computeCentroidFromGrayPixels();
    EXPECT_EQ(allGreen.centroid, cv::Vec2f(3.5f, 4.5f));

    RegionP noGreen = spotOf(kSquare, {});
    noGreen.setCentroid(std::nan(""), 1.0);
    noGreen.computeCentroidFromGreenPixels();
    EXPECT_TRUE(std::isnan(noGreen.centroid[0]));
    // The NaN row set above survives and becomes the minimum int as y, while column 1 becomes x.
    EXPECT_EQ(noGreen.getCentroidPoint(), cv::Point(1, std::numeric_limits<int>::min()));
}

TEST(RegionP, GrayCentroidDividesByAreaMinusGreenCount) {
    // Green pixel (9, 9) is not a region pixel, and (0, 0) is listed twice:
    // three pixels are summed, divided by 4 - 1.
    RegionP spot = spotOf({{0, 0}, {0, 0}, {0, 3}, {3, 0}}, {{9, 9}});
    // Row and column sums are both 3, and 3 / (4 - 1) = 1. Dividing by the four listed entries
    // would give 0.75.
    spot.computeCentroidFromGrayPixels();
    EXPECT_EQ(spot.centroid, cv::Vec2f(1.0f, 1.0f));
    EXPECT_EQ(spot.getAreaGray(), 3);
}

TEST(RegionP, GrayCentroidEqualsLinearDefinition) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> coord(0, 30);
    for (int trial = 0; trial < 20; ++trial) {
        Pixels pixels, green;
        for (int i = 0; i < 200; ++i) pixels.emplace_back(coord(rng), coord(rng));
        for (int i = 0; i < 60; ++i) green.emplace_back(coord(rng), coord(rng));
        RegionP spot = spotOf(pixels, green);

        Pixels distinctGreen;
        for (const cv::Vec2i& p : green)
            if (!exists(p, distinctGreen)) distinctGreen.push_back(p);
        EXPECT_EQ(spot.greenPixels, distinctGreen);

        double sumRow = 0, sumCol = 0;
        for (const cv::Vec2i& p : pixels) {
            if (exists(p, distinctGreen)) continue;
            sumRow += p[0];
            sumCol += p[1];
        }
        // The divisor is the list length minus all distinct green pixels, including those outside
        // the region, so it can differ from the number of pixels summed. With 200 pixels and at
        // most 60 green ones it is at least 140.
        const int n = static_cast<int>(pixels.size() - distinctGreen.size());
        spot.computeCentroidFromGrayPixels();
        // The comparison is exact, so the sums are taken in double and narrowed to float only
        // after the division.
        EXPECT_EQ(spot.centroid,
                  cv::Vec2f(static_cast<float>(sumRow / n), static_cast<float>(sumCol / n)));
    }
}

TEST(RegionP, FungalRatioOfEmptyRegion) {
    // The ratio is a floating-point division by the region's area: 1 / 0 gives infinity and 0 / 0
    // gives NaN. The gray area is a plain difference, 0 - 1 = -1, and is not held at zero.
    EXPECT_TRUE(std::isinf(spotOf({}, {{1, 1}}).getFungalRatioGreen()));
    EXPECT_TRUE(std::isnan(spotOf({}, {}).getFungalRatioGreen()));
    EXPECT_EQ(spotOf({}, {{1, 1}}).getAreaGray(), -1);
}

TEST(RegionP, CopiesAreIndependentValues) {
    RegionP spot = spotOf(kSquare, {{0, 0}});
    spot.addFungiId(3);
    spot.addPhagocytosisID(8);
    RegionP copy;
    // This goes through assignment onto an existing object, not copy construction. Later additions
    // to the copy must leave the source's lists untouched.
    copy = spot;
    copy.addGreenPx(cv::Vec2i(1, 1));
    copy.addFungiId(1);
    EXPECT_EQ(spot.greenPixels, Pixels({{0, 0}}));
    EXPECT_EQ(spot.fungiIds, Ids({3}));
    EXPECT_EQ(copy.greenPixels, Pixels({{0, 0}, {1, 1}}));
    EXPECT_EQ(copy.fungiIds, Ids({1, 3}));
    EXPECT_EQ(copy.phagocytosisIds, Ids({8}));
}

}  // namespace
