/*
 * Checks that type2str turns an OpenCV type number into its depth name and channel count.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "toolbox/type2str.h"

namespace {

// The low three bits give the depth and the rest the channels less one. 72 has depth 0 and 72 / 8
// + 1 = 10 channels, printed as the single character '0' + 10, a colon.
TEST(Type2Str, NamesDepthAndChannelCount) {
    const struct {
        int type;
        const char* name;
    } cases[] = {
        {0, "8UC1"},         {CV_8UC3, "8UC3"},   {CV_32FC3, "32FC3"}, {7, "UserC1"},
        {CV_16SC2, "16SC2"}, {CV_64FC4, "64FC4"}, {CV_8SC1, "8SC1"},   {CV_16UC1, "16UC1"},
        {CV_32SC1, "32SC1"}, {72, "8UC:"},        {-1, "UserC0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageProcessingToolbox::type2str(c.type), c.name) << "type " << c.type;
    }
}

TEST(TypeToString, NamesDepthAndWrappedChannelCount) {
    const struct {
        int type;
        const char* name;
    } cases[] = {{0, "8UC1"},   {16, "8UC3"}, {21, "32FC3"},
                 {7, "UserC1"}, {72, "8UC:"}, {-1, "UserC0"}};
    for (const auto& c : cases)
        EXPECT_EQ(ImageProcessingToolbox::type2str(c.type), c.name) << c.type;
}

TEST(Type2Str, ChannelCountWrapsModulo256) {
    // (2040 >> 3) + 1 = 256 channels, which wraps to 0.
    EXPECT_EQ(ImageProcessingToolbox::type2str(2040), "8UC0");
}

}  // namespace
