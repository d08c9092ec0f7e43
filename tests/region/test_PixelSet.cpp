#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "region/PixelSet.h"

namespace {

using Pixels = std::vector<cv::Vec2i>;

const std::int64_t kIntMax = std::numeric_limits<int>::max();
const std::int64_t kIntMin = std::numeric_limits<int>::min();

struct Query {
    std::int64_t row, col;
    bool member;
};

void expectMembership(const Pixels& pixels, const std::vector<Query>& queries) {
    const PixelSet set(pixels);
    for (const Query& q : queries)
        EXPECT_EQ(set.contains(q.row, q.col), q.member) << q.row << ", " << q.col;
}

TEST(PixelSet, CompactPixels) {
    expectMembership({{3, 4}, {3, 5}, {4, 4}, {3, 4}}, {{3, 4, true},
                                                        {3, 5, true},
                                                        {4, 4, true},
                                                        {4, 5, false},
                                                        {2, 4, false},
                                                        {3, 6, false},
                                                        {5, 4, false},
                                                        {3, 3, false}});
}

TEST(PixelSet, ScatteredPixels) {
    expectMembership({{0, 0}, {1000000, -1000000}, {-7, 5}}, {{0, 0, true},
                                                              {1000000, -1000000, true},
                                                              {-7, 5, true},
                                                              {0, 1, false},
                                                              {1000000, -999999, false},
                                                              {500000, 0, false}});
}

TEST(PixelSet, PositionsAtAndBeyondIntLimits) {
    expectMembership({{static_cast<int>(kIntMax), static_cast<int>(kIntMin)}, {0, 0}},
                     {{kIntMax, kIntMin, true},
                      {kIntMax + 1, kIntMin, false},
                      {kIntMax, kIntMin - 1, false},
                      {kIntMin, kIntMax, false}});
}

TEST(PixelSet, EmptySetHoldsNothing) { expectMembership({}, {{0, 0, false}, {-1, -1, false}}); }

}  // namespace
