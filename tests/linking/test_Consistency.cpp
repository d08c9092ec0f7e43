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
    // Number of dead frames it takes to confirm a death; fewer leave the living classes after them
    // untouched.
    int hold;
    std::vector<int> expected;
};

// Once death is confirmed, a later living stretch is overwritten with 6 unless it outlasts the
// dead frames counted so far or runs to the end of the track. With hold 2, the dead frames 6 6, 3,
// 6 count as three, so the four 2s that follow undo the death; against four dead frames the same
// four 2s become 6. After a revival the count starts again from zero. A 0 neither counts nor
// breaks a stretch.
const std::vector<ConsistencyCase> kCases = {
    {"SteadyClassesStay", {2, 2, 2, 3, 3, 3}, 2, {2, 2, 2, 3, 3, 3}},
    // The masks decide between living classes, frame by frame.
    {"ALoneFrameOfAnotherLivingClassStays", {2, 2, 3, 2, 2}, 2, {2, 2, 3, 2, 2}},
    {"AnUptakeUndoneForOneFrameStays", {2, 3, 3, 2, 3, 3}, 2, {2, 3, 3, 2, 3, 3}},
    {"ALoneDeadFrameStays", {3, 3, 6, 3, 3}, 2, {3, 3, 6, 3, 3}},
    {"DeadIsFinal", {3, 3, 6, 6, 3, 3, 6, 6}, 2, {3, 3, 6, 6, 6, 6, 6, 6}},
    {"AShortLivingStretchBetweenDeathsIsDead", {2, 2, 6, 6, 6, 3, 6}, 2, {2, 2, 6, 6, 6, 6, 6}},
    // Nothing after the end of a track confirms the death.
    {"AShortLivingEndAfterDeathStands", {2, 2, 6, 6, 6, 3}, 2, {2, 2, 6, 6, 6, 3}},
    {"ALivingEndUndoesDeath", {3, 3, 6, 6, 6, 6, 3, 3, 2}, 2, {3, 3, 6, 6, 6, 6, 3, 3, 2}},
    {"ALongerLifeAfterDeathUndoesIt",
     {2, 2, 6, 6, 3, 6, 2, 2, 2, 2, 6, 3, 3},
     2,
     {2, 2, 6, 6, 6, 6, 2, 2, 2, 2, 6, 3, 3}},
    {"DeadFramesAddUpAgainstALaterLife",
     {6, 6, 2, 6, 6, 2, 2, 2, 2, 6},
     2,
     {6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
    {"DeathCountsAnewAfterARevival", {6, 6, 3, 3, 3, 6, 3, 3}, 2, {6, 6, 3, 3, 3, 6, 3, 3}},
    {"EntriesWithoutAClassAreSkippedAndKept",
     {6, 0, 6, 3, 0, 2, 6, 0},
     2,
     {6, 0, 6, 6, 0, 6, 6, 0}},
    {"ALongerHoldNeedsLongerDeathAndLife",
     {3, 6, 6, 3, 6, 6, 6, 3, 3, 6},
     3,
     {3, 6, 6, 3, 6, 6, 6, 6, 6, 6}},
    {"HoldOneCountsEveryDeadFrame", {2, 3, 6, 2, 6}, 1, {2, 3, 6, 6, 6}},
    {"AnEmptyTrack", {}, 2, {}},
};

class Consistency : public ::testing::TestWithParam<ConsistencyCase> {};

TEST_P(Consistency, AppliesTheRule) {
    EXPECT_EQ(linking::consistentStates(GetParam().states, GetParam().hold), GetParam().expected);
}

// The case name becomes part of the test name, so it must be unique and made of letters and digits
// without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, Consistency, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
