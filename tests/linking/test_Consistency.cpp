// The temporal-consistency rule on short class sequences (1 free fungus,
// 2 attached, 3 engulfed, 6 dead, 0 no class).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linking/Consistency.h"

namespace {

struct ConsistencyCase {
    std::string name;
    std::vector<int> states;
    int hold;
    std::vector<int> expected;
};

const std::vector<ConsistencyCase> kCases = {
    {"SteadyClassesStay", {2, 2, 2, 3, 3, 3}, 2, {2, 2, 2, 3, 3, 3}},
    {"ALoneFrameBetweenEqualRunsDisappears", {2, 2, 3, 2, 2}, 2, {2, 2, 2, 2, 2}},
    {"AnUptakeIsNotUndoneByOneAmbiguousFrame", {2, 3, 3, 2, 3, 3}, 2, {2, 3, 3, 3, 3, 3}},
    {"AnUptakeUndoneForLongEnoughCounts", {3, 3, 2, 2, 2}, 2, {3, 3, 2, 2, 2}},
    {"ShortRunsInARowTakeTheLastCountedClass", {2, 2, 3, 1, 3, 2, 2}, 2, {2, 2, 2, 2, 2, 2, 2}},
    {"TheFirstAndLastRunsAreKeptHoweverShort", {1, 2, 2, 2, 3}, 2, {1, 2, 2, 2, 3}},
    {"DeadIsFinal", {3, 3, 6, 6, 3, 3, 2}, 2, {3, 3, 6, 6, 6, 6, 6}},
    {"ALongerLifeAfterDeathUndoesIt", {2, 2, 6, 6, 3, 2, 2, 2, 3}, 2, {2, 2, 6, 6, 6, 2, 2, 2, 3}},
    {"DeadFramesAddUpAgainstALaterLife",
     {6, 6, 2, 6, 6, 2, 2, 2, 2},
     2,
     {6, 6, 6, 6, 6, 6, 6, 6, 6}},
    {"ALoneDeadFrameIsNotFinal", {3, 3, 6, 3, 3}, 2, {3, 3, 3, 3, 3}},
    {"EntriesWithoutAClassAreSkippedAndKept", {2, 0, 2, 3, 0, 2, 2}, 2, {2, 0, 2, 2, 0, 2, 2}},
    {"ALongerHoldSmoothsLongerRuns", {2, 2, 2, 3, 3, 2, 2, 2}, 3, {2, 2, 2, 2, 2, 2, 2, 2}},
    {"HoldOneChangesOnlyWhatFollowsDeath", {2, 3, 6, 2}, 1, {2, 3, 6, 6}},
    {"AnEmptyTrack", {}, 2, {}},
};

class Consistency : public ::testing::TestWithParam<ConsistencyCase> {};

TEST_P(Consistency, AppliesTheRule) {
    EXPECT_EQ(linking::consistentStates(GetParam().states, GetParam().hold), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, Consistency, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
