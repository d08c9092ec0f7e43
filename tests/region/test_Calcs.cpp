/*
 * Pins down the small numeric helpers on pixel lists and value lists, above all their results for
 * empty and single-element input. The tables run each helper on literal inputs, with NaN handled
 * apart because it compares unequal to itself.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "region/Calcs.h"

namespace {

using Pixels = std::vector<cv::Vec2i>;

const int kIntMax = std::numeric_limits<int>::max();

TEST(Calcs, MinMaxVecSpansBothLists) {
    struct Case {
        Pixels first, second;
        cv::Vec2i lo, hi;
    };
    // Minimum and maximum are taken per component, so (1, 2) and (7, 9) need not be pixels of the
    // lists. Without pixels lo is the largest int and hi is 0, and hi is also 0 when all pixels
    // are negative.
    const Case cases[] = {{{{3, 4}}, {{1, 9}, {7, 2}}, {1, 2}, {7, 9}},
                          {{}, {}, {kIntMax, kIntMax}, {0, 0}},
                          {{{5, 6}}, {}, {5, 6}, {5, 6}},
                          {{}, {{-4, -1}, {-2, -7}}, {-4, -7}, {0, 0}}};
    for (const Case& c : cases) {
        // Preset to values no case expects, so a result left unwritten shows up.
        cv::Vec2i lo(-9, -9), hi(-9, -9);
        Calcs::minMaxVec(c.first, c.second, lo, hi);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
    }
}

TEST(Calcs, MeanVarianceAndSd) {
    struct Case {
        std::vector<double> values;
        double mean, variance;
    };
    const double nan = std::nan("");
    // The variance divides by n - 1: for 1 to 4 the squared deviations sum to 5, giving 5 / 3. A
    // single value gives NaN, an empty list 0.
    const Case cases[] = {
        {{1, 2, 3, 4}, 2.5, 5.0 / 3.0}, {{5}, 5.0, nan}, {{}, nan, 0.0}, {{-2, 2}, 0.0, 8.0}};
    for (const Case& c : cases) {
        const double mean = Calcs::computeMean(c.values);
        const double variance = Calcs::computeVariance(c.values);
        const double sd = Calcs::computeSd(c.values);
        if (std::isnan(c.mean))
            EXPECT_TRUE(std::isnan(mean));
        else
            EXPECT_DOUBLE_EQ(mean, c.mean);
        if (std::isnan(c.variance)) {
            EXPECT_TRUE(std::isnan(variance));
            EXPECT_TRUE(std::isnan(sd));
        } else {
            EXPECT_DOUBLE_EQ(variance, c.variance);
            EXPECT_DOUBLE_EQ(sd, std::sqrt(c.variance));
        }
    }
    EXPECT_NEAR(Calcs::computeSd({1, 2, 3, 4}), 1.2909944, 1e-7);
}

TEST(Calcs, ExistsComparesBothComponents) {
    Pixels list = {{1, 2}, {3, 4}};
    EXPECT_TRUE(Calcs::exists(cv::Vec2i(1, 2), list));
    EXPECT_FALSE(Calcs::exists(cv::Vec2i(4, 3), list));
    // Each component occurs in the list, but in different pixels.
    EXPECT_FALSE(Calcs::exists(cv::Vec2i(1, 4), list));
    EXPECT_FALSE(Calcs::exists(cv::Vec2i(0, 0), Pixels()));
}

}  // namespace
