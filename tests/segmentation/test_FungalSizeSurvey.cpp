// The speck warning: its threshold at exactly 10 % of the components, the
// median it measures against (that of the components other than the specks),
// and its whole text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "segmentation/FungalSizeSurvey.h"

namespace {

std::vector<int> repeated(int area, int times) { return std::vector<int>(times, area); }

TEST(FungalSizeSurvey, NoComponentsNoWarning) {
    EXPECT_EQ(Segmentation::FungalSizeSurvey().warning(), std::nullopt);
}

TEST(FungalSizeSurvey, ExactlyATenthSmallIsNotYetTooMany) {
    Segmentation::FungalSizeSurvey survey;
    survey.add(repeated(100, 18));
    survey.add(repeated(9, 2));
    EXPECT_EQ(survey.warning(), std::nullopt);
}

TEST(FungalSizeSurvey, WarnsOnceMoreThanATenthAreSmallWithCountsAndSuggestion) {
    Segmentation::FungalSizeSurvey survey;
    survey.add(repeated(100, 18));
    survey.add({9, 9, 3});
    EXPECT_EQ(survey.warning(),
              std::optional<std::string>(
                  " [WARNING] 3 of 21 fungal components (14.3 %) are smaller than a tenth of "
                  "the median area of the others, 100 pixels: specks in the fungal masks may be "
                  "taken for fungi. min_fungal_area 10 would remove them."));
}

TEST(FungalSizeSurvey, AComponentOfATenthOfTheMedianIsNotSmall) {
    Segmentation::FungalSizeSurvey survey;
    survey.add(repeated(100, 10));
    survey.add(repeated(10, 5));  // 10 is a tenth of 100, not under it
    EXPECT_EQ(survey.warning(), std::nullopt);
}

TEST(FungalSizeSurvey, TheSuggestionIsRoundedUpAndTheMedianIsTheLowerMiddle) {
    Segmentation::FungalSizeSurvey survey;
    // Without the three specks, six areas: the lower of the two middle ones
    // is 95, not 300 or their mean. A tenth of 95 rounded up is 10.
    survey.add({1, 1, 1, 95, 95, 95, 300, 300, 300});
    EXPECT_EQ(survey.warning(),
              std::optional<std::string>(
                  " [WARNING] 3 of 9 fungal components (33.3 %) are smaller than a tenth of "
                  "the median area of the others, 95 pixels: specks in the fungal masks may be "
                  "taken for fungi. min_fungal_area 10 would remove them."));
}

// Six specks of 1 and 2 pixels among twenty-one components: the median of
// all is 12, a tenth of which would leave the specks of 2 pixels. Without
// the specks of 1 pixel the median is 100; a tenth of it sets aside the
// specks of 2 too, and the median of the rest stays 100.
std::vector<int> specksPullingTheMedianDown() {
    std::vector<int> areas{1, 1, 1, 2, 2, 2, 12, 12, 12, 12, 12};
    for (int k = 0; k < 10; ++k) areas.push_back(100);
    return areas;
}

TEST(FungalSizeSurvey, SpecksThatPullTheMedianDownAreAllCounted) {
    Segmentation::FungalSizeSurvey survey;
    survey.add(specksPullingTheMedianDown());
    EXPECT_EQ(survey.warning(),
              std::optional<std::string>(
                  " [WARNING] 6 of 21 fungal components (28.6 %) are smaller than a tenth of "
                  "the median area of the others, 100 pixels: specks in the fungal masks may be "
                  "taken for fungi. min_fungal_area 10 would remove them."));
}

TEST(FungalSizeSurvey, WhatTheSuggestionLeavesGivesNoWarning) {
    std::vector<int> kept;
    for (const int area : specksPullingTheMedianDown()) {
        if (area >= 10) kept.push_back(area);
    }
    Segmentation::FungalSizeSurvey survey;
    survey.add(kept);
    EXPECT_EQ(survey.warning(), std::nullopt);
}

TEST(FungalSizeSurvey, FramesAddedFromSeveralThreadsAllCount) {
    Segmentation::FungalSizeSurvey survey;
    std::vector<std::thread> threads;
    for (int k = 0; k < 4; ++k) {
        threads.emplace_back([&survey] {
            for (int frame = 0; frame < 50; ++frame) survey.add({200, 200, 200, 1});
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(survey.warning(),
              std::optional<std::string>(
                  " [WARNING] 200 of 800 fungal components (25.0 %) are smaller than a tenth of "
                  "the median area of the others, 200 pixels: specks in the fungal masks may be "
                  "taken for fungi. min_fungal_area 20 would remove them."));
}

}  // namespace
