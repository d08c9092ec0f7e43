// Shared pixel counts gathered frame by frame in any order: every count equal
// to the pixels the two regions share, pairs beyond the reach not held, and
// the runs of a frame let go once its neighbours within reach have arrived.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "linking/SharedPixels.h"

namespace {

using linking::Detection;
using linking::SharedPixelCounts;
using linking::SharedPixelWindow;

// A square of side `side` with its top left corner at (row, column).
Detection square(int row, int column, int side) {
    Detection d;
    for (int r = row; r < row + side; ++r) d.runs.push_back({r, column, column + side - 1});
    d.area = side * side;
    d.extent = side;
    d.centroid = {column + (side - 1) / 2.0, row + (side - 1) / 2.0};
    return d;
}

// Two squares per frame drifting right by 2 columns a frame, a third one
// standing still: each overlaps its own later places and, in some frames, the
// standing one.
std::vector<std::vector<Detection>> drifting(int frames) {
    std::vector<std::vector<Detection>> result;
    for (int f = 0; f < frames; ++f)
        result.push_back({square(0, 2 * f, 6), square(20, 40 - 2 * f, 5), square(21, 30, 4)});
    return result;
}

void expectAllCounts(const std::vector<std::vector<Detection>>& frames,
                     const SharedPixelCounts& counts, int reach) {
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t g = 0; g < frames.size(); ++g) {
            const int apart = std::abs(static_cast<int>(f) - static_cast<int>(g));
            for (std::size_t i = 0; i < frames[f].size(); ++i) {
                for (std::size_t j = 0; j < frames[g].size(); ++j) {
                    const int expected = apart >= 1 && apart <= reach
                                             ? linking::sharedPixels(frames[f][i], frames[g][j])
                                             : 0;
                    EXPECT_EQ(counts.count(f, i, g, j), expected)
                        << f << ":" << i << " with " << g << ":" << j;
                }
            }
        }
    }
}

TEST(SharedPixels, CountsEqualTheSharedPixelsWhateverTheOrderOfArrival) {
    const std::vector<std::vector<Detection>> frames = drifting(8);
    const std::vector<std::vector<int>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7}, {7, 6, 5, 4, 3, 2, 1, 0}, {0, 4, 1, 5, 2, 6, 3, 7}};
    for (const auto& order : orders) {
        SharedPixelWindow window(8, 3);
        for (int f : order) window.add(f, frames[f]);
        expectAllCounts(frames, window.take(), 3);
    }
    expectAllCounts(frames, linking::countSharedPixels(frames, 1), 1);
}

TEST(SharedPixels, SomeOverlapsAreCounted) {
    // Guards the test above against fixtures that share nothing.
    const std::vector<std::vector<Detection>> frames = drifting(4);
    const SharedPixelCounts counts = linking::countSharedPixels(frames, 3);
    EXPECT_EQ(counts.count(0, 0, 1, 0), 24);
    EXPECT_EQ(counts.count(1, 0, 0, 0), 24);
    EXPECT_EQ(counts.count(0, 0, 3, 0), 0);
    EXPECT_EQ(counts.count(0, 2, 3, 2), 16);
}

TEST(SharedPixels, RunsAreLetGoOnceTheNeighboursWithinReachArrived) {
    const int frameCount = 40, reach = 3;
    const std::vector<std::vector<Detection>> frames = drifting(frameCount);
    // In order, a frame waits for the reach frames after it.
    SharedPixelWindow inOrder(frameCount, reach);
    for (int f = 0; f < frameCount; ++f) {
        inOrder.add(f, frames[f]);
        EXPECT_LE(inOrder.framesHeld(), static_cast<std::size_t>(reach + 1)) << f;
    }
    EXPECT_EQ(inOrder.framesHeld(), 0u);
    // Two contiguous blocks side by side, as two threads of the frame loop
    // give them: besides each block's last frames, the first frames of the
    // second block wait for the end of the first.
    SharedPixelWindow blocks(frameCount, reach);
    for (int k = 0; k < frameCount / 2; ++k) {
        blocks.add(k, frames[k]);
        blocks.add(frameCount / 2 + k, frames[frameCount / 2 + k]);
        EXPECT_LE(blocks.framesHeld(), static_cast<std::size_t>(3 * (reach + 1))) << k;
    }
    EXPECT_EQ(blocks.framesHeld(), 0u);
}

TEST(SharedPixels, MisuseIsRefused) {
    const std::vector<std::vector<Detection>> frames = drifting(3);
    SharedPixelWindow window(3, 1);
    window.add(0, frames[0]);
    EXPECT_THROW(window.add(0, frames[0]), std::logic_error);
    EXPECT_THROW(window.add(3, frames[0]), std::logic_error);
    EXPECT_THROW(window.take(), std::logic_error);
}

}  // namespace
