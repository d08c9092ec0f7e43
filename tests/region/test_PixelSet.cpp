/*
 * Checks membership and insertion of a pixel set against hand-written answers. Sets are built
 * either from pixels alone and then only queried, or from held pixels plus room for later ones,
 * which must be given before the inserts that need it. The pixel layouts range from a tight box to
 * positions at the limits of int, so that both ways of storing the pixels are exercised.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "CaseName.h"
#include "region/PixelSet.h"

namespace {

using Pixels = std::vector<cv::Vec2i>;

// Held in 64 bits so that the queries can step one past the limits of int without overflowing.
const std::int64_t kIntMax = std::numeric_limits<int>::max();
const std::int64_t kIntMin = std::numeric_limits<int>::min();

struct Query {
    std::int64_t row, col;
    bool member;
};

// Builds the set without extra room and asks each query of that same set; a failure prints the
// position.
void expectMembership(const Pixels& pixels, const std::vector<Query>& queries) {
    const PixelSet set(pixels);
    for (const Query& q : queries)
        EXPECT_EQ(set.contains(q.row, q.col), q.member) << q.row << ", " << q.col;
}

TEST(PixelSet, CompactPixels) {
    // The pixels span rows 3 to 4 and columns 4 to 5. (4, 5) lies inside that box without being a
    // member, the other misses lie just outside it, and the repeated (3, 4) must do no harm.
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
    // The box around these three pixels has about a million rows and a million columns, far too
    // many cells to mark one by one.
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

// Insertions into a set built with room for them: each answer tells whether
// the pixel was new, and afterwards exactly the held and inserted pixels are
// members. Compact boxes use the mask, scattered ones the hash.
struct InsertCase {
    const char* name;
    // Room announces pixels that may be inserted later; they are not members until they are. Every
    // insert must appear in held or room, which also makes the membership check cover it.
    Pixels held, room, inserts;
    // One answer per insert, in order.
    std::vector<bool> answers;
};

class PixelSetInsert : public testing::TestWithParam<InsertCase> {};

TEST_P(PixelSetInsert, AnswersAndMembership) {
    const InsertCase& c = GetParam();
    PixelSet set(c.held, c.room);
    std::vector<bool> answers;
    for (const cv::Vec2i& p : c.inserts) answers.push_back(set.insert(p));
    EXPECT_EQ(answers, c.answers);
    Pixels all = c.held;
    all.insert(all.end(), c.room.begin(), c.room.end());
    // Room pixels are checked too, so one that was announced but not inserted must be absent, like
    // (4, 4) in the last case.
    for (const cv::Vec2i& p : all) {
        const bool member = std::find(c.held.begin(), c.held.end(), p) != c.held.end() ||
                            std::find(c.inserts.begin(), c.inserts.end(), p) != c.inserts.end();
        EXPECT_EQ(set.contains(p[0], p[1]), member) << p;
    }
    // A position far outside the box of every case.
    EXPECT_FALSE(set.contains(kIntMax, kIntMax));
}

// In the compact case (3, 5) is already held and answers false, (5, 2) is new at first and answers
// false when it comes again.
INSTANTIATE_TEST_SUITE_P(
    Cases, PixelSetInsert,
    testing::Values(InsertCase{"Compact",
                               {{3, 4}, {3, 5}},
                               {{3, 5}, {5, 2}, {4, 4}, {5, 2}},
                               {{3, 5}, {5, 2}, {4, 4}, {5, 2}},
                               {false, true, true, false}},
                    InsertCase{"Scattered",
                               {{0, 0}},
                               {{1000000, -1000000}, {0, 0}, {-7, 5}},
                               {{1000000, -1000000}, {0, 0}, {-7, 5}, {1000000, -1000000}},
                               {true, false, true, false}},
                    InsertCase{"NothingHeldYet",
                               {},
                               {{2, 2}, {2, 3}, {2, 2}},
                               {{2, 2}, {2, 3}, {2, 2}},
                               {true, true, false}},
                    InsertCase{"RoomNotUsed", {{1, 1}, {9, 9}}, {{4, 4}}, {{9, 9}}, {false}}),
    testsupport::caseName);

}  // namespace
