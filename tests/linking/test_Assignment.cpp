// The sparse assignment against small problems whose optimum is known,
// including ones where taking the cheapest pair first goes wrong.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "linking/Assignment.h"

namespace {

using linking::assign;
using linking::CandidatePair;

struct AssignmentCase {
    std::string name;
    int rows, columns;
    std::vector<CandidatePair> pairs;
    // Price of one row or one column left unpaired. A pair competes with two of these, so at 1.0 a
    // pair costing 2.5 loses to 1.0 + 1.0.
    double alone;
    // Entry i holds the column given to row i, or -1 if that row stays alone.
    std::vector<int> expected;
};

// Each case has a single optimum, since a tie would leave the expected columns ambiguous. In the
// first, taking the 1.0 pair strands row 1 and column 1 for 1 + 10 + 10 = 21, against 2 + 1.5 =
// 3.5. In the duplicate case, counting 5.0 instead of 0.1 would leave row 0 alone.
const std::vector<AssignmentCase> kCases = {
    {"CheapestPairFirstWouldStrandARow",
     2,
     2,
     {{0, 0, 1.0}, {0, 1, 2.0}, {1, 0, 1.5}},
     10.0,
     {1, 0}},
    {"ThreeByThreeOptimumIsNotTheDiagonal",
     3,
     3,
     {{0, 0, 4},
      {0, 1, 1},
      {0, 2, 3},
      {1, 0, 2},
      {1, 1, 0},
      {1, 2, 5},
      {2, 0, 3},
      {2, 1, 2},
      {2, 2, 2}},
     100.0,
     {1, 0, 2}},
    {"APairDearerThanTwoLoneEndsIsLeft", 2, 2, {{0, 0, 0.5}, {1, 1, 2.5}}, 1.0, {0, -1}},
    {"MoreRowsThanColumns", 3, 1, {{0, 0, 0.9}, {1, 0, 0.2}, {2, 0, 0.4}}, 1.0, {-1, 0, -1}},
    {"RowsWithoutPairsStayAlone", 3, 2, {{1, 1, 0.1}}, 1.0, {-1, 1, -1}},
    {"SeparateComponentsAreSolvedEachOnTheirOwn",
     4,
     4,
     {{0, 0, 0.3}, {0, 1, 0.1}, {1, 1, 0.2}, {2, 2, 0.5}, {2, 3, 0.6}, {3, 3, 0.1}},
     1.0,
     {0, 1, 2, 3}},
    {"ALowerDuplicateCostCounts",
     2,
     2,
     {{0, 0, 5.0}, {0, 0, 0.1}, {1, 0, 0.5}, {1, 1, 0.9}},
     1.0,
     {0, 1}},
    {"NoRowsNoColumns", 0, 0, {}, 1.0, {}},
};

class Assignment : public ::testing::TestWithParam<AssignmentCase> {};

TEST_P(Assignment, FindsTheOptimum) {
    const AssignmentCase& c = GetParam();
    // Lone rows and lone columns are priced alike here, hence the same value twice.
    EXPECT_EQ(assign(c.rows, c.columns, c.pairs, c.alone, c.alone), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Assignment, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(Assignment, RefusesAPairOutsideTheProblem) {
    try {
        // With one column only index 0 is valid, so column 1 is the first one outside.
        assign(2, 1, {{0, 1, 0.5}}, 1.0, 1.0);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_EQ(std::string(e.what()),
                  "linking::assign: pair (0, 1) outside 2 rows and 1 columns");
    }
}

TEST(Hungarian, DenseSquareMatrix) {
    // Rows 0..3; the optimum 1 + 2 + 2 + 1 = 6 uses no row's cheapest column twice.
    const std::vector<double> costs = {9, 1, 9, 9,  //
                                       2, 1, 9, 9,  //
                                       9, 9, 2, 1,  //
                                       9, 9, 9, 1};
    // Rows 0 and 1 compete for column 1, and rows 2 and 3 for column 3; the costs are read row by
    // row.
    EXPECT_EQ(linking::hungarian(costs, 4), (std::vector<int>{1, 0, 2, 3}));
}

}  // namespace
