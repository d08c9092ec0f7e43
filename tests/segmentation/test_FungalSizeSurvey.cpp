// The speck warning: its threshold at exactly 10 % of the components, the
// median it measures against, and its whole text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "segmentation/FungalSizeSurvey.h"

namespace {

std::vector<int> repeated(int area, int times) { return std::vector<int>(times, area); }

TEST(FungalSizeSurvey, NoComponentsNoWarning) {
    EXPECT_EQ(segmentation::FungalSizeSurvey().warning(), std::nullopt);
}

TEST(FungalSizeSurvey, ExactlyATenthSmallIsNotYetTooMany) {
    segmentation::FungalSizeSurvey survey;
    survey.add(repeated(100, 18));
    survey.add(repeated(9, 2));
    EXPECT_EQ(survey.warning(), std::nullopt);
}

TEST(FungalSizeSurvey, WarnsOnceMoreThanATenthAreSmallWithCountsAndSuggestion) {
    segmentation::FungalSizeSurvey survey;
    survey.add(repeated(100, 18));
    survey.add({9, 9, 3});
    EXPECT_EQ(survey.warning(),
              std::optional<std::string>(
                  " [WARNING] 3 of 21 fungal components (14.3 %) are smaller than a tenth of "
                  "their median area of 100 pixels: specks in the fungal masks may be taken for "
                  "fungi. min_fungal_area 10 would remove them."));
}

TEST(FungalSizeSurvey, AComponentOfATenthOfTheMedianIsNotSmall) {
    segmentation::FungalSizeSurvey survey;
    survey.add(repeated(100, 10));
    survey.add(repeated(10, 5));  // 10 is a tenth of 100, not under it
    EXPECT_EQ(survey.warning(), std::nullopt);
}

TEST(FungalSizeSurvey, TheSuggestionIsRoundedUpAndTheMedianIsTheLowerMiddle) {
    segmentation::FungalSizeSurvey survey;
    // Eight areas: the lower of the two middle ones is 95, not their mean 197.
    survey.add({1, 1, 1, 95, 95, 300, 300, 300});
    EXPECT_EQ(survey.warning(),
              std::optional<std::string>(
                  " [WARNING] 3 of 8 fungal components (37.5 %) are smaller than a tenth of "
                  "their median area of 95 pixels: specks in the fungal masks may be taken for "
                  "fungi. min_fungal_area 10 would remove them."));
}

TEST(FungalSizeSurvey, FramesAddedFromSeveralThreadsAllCount) {
    segmentation::FungalSizeSurvey survey;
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
                  "their median area of 200 pixels: specks in the fungal masks may be taken for "
                  "fungi. min_fungal_area 20 would remove them."));
}

}  // namespace
