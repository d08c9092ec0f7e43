// The linker on small fixtures of discs whose identities are known: each
// fixture lists, frame by frame, labelled blobs (one disc, or two touching
// discs merged into one region), and the expected tracks as "<frame><label>"
// nodes in track order. Every fixture is linked twice: from the detections,
// and from shared pixel counts gathered as a stream gathers them.

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "linking/Linker.h"

namespace {

using linking::Detection;
using linking::LinkerSettings;

struct Disc {
    int row, column, radius;
};

struct Blob {
    std::string label;
    std::vector<Disc> discs;  // two or more discs make one merged region
};

using Frame = std::vector<Blob>;

Detection detectionOf(const Blob& blob) {
    std::set<std::pair<int, int>> pixels;
    for (const Disc& d : blob.discs) {
        for (int r = -d.radius; r <= d.radius; ++r)
            for (int c = -d.radius; c <= d.radius; ++c)
                if (r * r + c * c <= d.radius * d.radius) pixels.insert({d.row + r, d.column + c});
    }
    Region region;
    for (const auto& p : pixels) region.addRegionPixel({p.first, p.second});
    region.computeCentroid();
    return linking::describe(region);
}

std::vector<std::string> linkedTracks(const std::vector<Frame>& fixture,
                                      const LinkerSettings& settings) {
    std::vector<std::vector<Detection>> frames;
    for (const Frame& frame : fixture) {
        frames.emplace_back();
        for (const Blob& blob : frame) frames.back().push_back(detectionOf(blob));
    }
    const std::vector<linking::Track> linked = linking::linkTracks(frames, settings);
    // The same tracks from shared pixel counts gathered from the last frame
    // to the first, the detections without their runs, as a stream links.
    linking::SharedPixelWindow window(static_cast<int>(frames.size()),
                                      linking::sharedPixelReach(settings));
    for (std::size_t f = frames.size(); f-- > 0;) window.add(static_cast<int>(f), frames[f]);
    std::vector<std::vector<Detection>> bare = frames;
    for (auto& frame : bare)
        for (Detection& detection : frame) detection.runs.clear();
    EXPECT_EQ(linking::linkTracks(bare, window.take(), settings), linked);
    std::vector<std::string> tracks;
    for (const linking::Track& track : linked) {
        std::string text;
        for (const linking::Node& node : track) {
            text += (text.empty() ? "" : " ") + std::to_string(node.frame + 1) +
                    fixture[node.frame][node.index].label;
        }
        tracks.push_back(text);
    }
    return tracks;
}

Blob disc(const std::string& label, int row, int column, int radius = 7) {
    return {label, {{row, column, radius}}};
}

struct LinkCase {
    std::string name;
    std::vector<Frame> frames;
    std::vector<std::string> expected;
    int maxGap = 2;
};

const std::vector<LinkCase> kCases = {
    {"CrossingPathsKeepTheirIdentities",
     // A runs right and B left on lanes 16 rows apart; their columns cross
     // between frames 3 and 4, where B's nearest old position is A's.
     {{disc("A", 30, 20), disc("B", 46, 60)},
      {disc("A", 30, 27), disc("B", 46, 53)},
      {disc("A", 30, 34), disc("B", 46, 46)},
      {disc("B", 46, 39), disc("A", 30, 41)},
      {disc("B", 46, 32), disc("A", 30, 48)}},
     {"1A 2A 3A 4A 5A", "1B 2B 3B 4B 5B"}},
    {"AGapOfTwoFramesIsClosed",
     {{disc("A", 20, 20), disc("B", 60, 60)},
      {disc("A", 20, 23), disc("B", 60, 60)},
      {disc("B", 60, 60)},
      {disc("B", 60, 60)},
      {disc("B", 60, 60), disc("A", 20, 32)},
      {disc("B", 60, 60), disc("A", 20, 35)}},
     {"1A 2A 5A 6A", "1B 2B 3B 4B 5B 6B"}},
    {"AGapLongerThanTheLimitStartsANewTrack",
     {{disc("A", 20, 20)}, {disc("A", 20, 23)}, {}, {}, {disc("A", 20, 32)}},
     {"1A 2A", "5A"},
     1},
    {"MergeAndSplitKeepBothIdentities",
     // A (radius 7) and B (radius 6) touch for three frames and part again
     // the way they came; A keeps the merged region, B gets missing frames.
     {{disc("A", 30, 30), disc("B", 30, 62, 6)},
      {disc("A", 30, 34), disc("B", 30, 58, 6)},
      {{"M", {{30, 38, 7}, {30, 50, 6}}}},
      {{"M", {{30, 39, 7}, {30, 49, 6}}}},
      {{"M", {{30, 38, 7}, {30, 50, 6}}}},
      {disc("A", 30, 35), disc("B", 30, 54, 6)},
      {disc("A", 30, 31), disc("B", 30, 58, 6)}},
     {"1A 2A 3M 4M 5M 6A 7A", "1B 2B 6B 7B"}},
    {"CellsThatPassThroughEachOtherKeepTheirWay",
     // A runs right and B left along one row; they are one region for four
     // frames and come apart on the sides they were heading to.
     {{disc("A", 30, 20), disc("B", 30, 80, 6)},
      {disc("A", 30, 24), disc("B", 30, 76, 6)},
      {disc("A", 30, 28), disc("B", 30, 72, 6)},
      {disc("A", 30, 32), disc("B", 30, 68, 6)},
      {disc("A", 30, 36), disc("B", 30, 64, 6)},
      {disc("A", 30, 40), disc("B", 30, 60, 6)},
      {{"M", {{30, 44, 7}, {30, 56, 6}}}},
      {{"M", {{30, 48, 7}, {30, 52, 6}}}},
      {{"M", {{30, 52, 7}, {30, 48, 6}}}},
      {{"M", {{30, 56, 7}, {30, 44, 6}}}},
      {disc("A", 30, 60), disc("B", 30, 40, 6)},
      {disc("A", 30, 64), disc("B", 30, 36, 6)}},
     {"1A 2A 3A 4A 5A 6A 7M 8M 9M 10M 11A 12A", "1B 2B 3B 4B 5B 6B 11B 12B"}},
    {"AFastCellIsNotTradedForGrainsOfNoise",
     // A moves most of its radius per frame; a grain of noise lies just ahead
     // of it, another one just behind it in the next frame. Each grain sits
     // on the other frame's cell, closer to it than the cell's own step.
     {{disc("A", 30, 20, 10), disc("s", 30, 33, 1)},
      {disc("A", 30, 29, 10), disc("s", 30, 17, 1)},
      {disc("A", 30, 38, 10), disc("s", 30, 51, 1)},
      {disc("A", 30, 47, 10)}},
     {"1A 2A 3A 4A", "1s", "2s", "3s"}},
    {"AFastCellIsFollowedBeyondOneDiameterAFrame",
     // A (about 14 pixels across) runs 18 pixels a frame: from its second
     // region on it is expected where its motion takes it; its first step is
     // measured against the motion it has after. B stands.
     {{disc("A", 30, 20), disc("B", 60, 40)},
      {disc("B", 60, 40), disc("A", 30, 38)},
      {disc("A", 30, 56), disc("B", 60, 40)},
      {disc("B", 60, 40), disc("A", 30, 74)},
      {disc("A", 30, 92), disc("B", 60, 40)}},
     {"1A 2A 3A 4A 5A", "1B 2B 3B 4B 5B"}},
    {"FastCellsCrossingPathsKeepTheirIdentities",
     // A runs right and B left, 16 pixels a frame, on lanes 15 rows apart:
     // in frame 4 each lies 15 pixels from the other's place of frame 3 and
     // 16 from its own.
     {{disc("A", 30, 20), disc("B", 45, 100)},
      {disc("A", 30, 36), disc("B", 45, 84)},
      {disc("B", 45, 68), disc("A", 30, 52)},
      {disc("B", 45, 52), disc("A", 30, 68)},
      {disc("B", 45, 36), disc("A", 30, 84)},
      {disc("A", 30, 100), disc("B", 45, 20)}},
     {"1A 2A 3A 4A 5A 6A", "1B 2B 3B 4B 5B 6B"}},
    {"AGapIsBridgedAtSpeed",
     // A runs 16 pixels a frame and is missing in frame 4: it comes back 32
     // pixels from where it was last seen, beyond two frames' gate around
     // that place, and right where its motion takes it.
     {{disc("A", 20, 20), disc("B", 60, 60)},
      {disc("A", 20, 36), disc("B", 60, 60)},
      {disc("B", 60, 60), disc("A", 20, 52)},
      {disc("B", 60, 60)},
      {disc("A", 20, 84), disc("B", 60, 60)},
      {disc("B", 60, 60), disc("A", 20, 100)}},
     {"1A 2A 3A 5A 6A", "1B 2B 3B 4B 5B 6B"}},
    {"AStandingCellBesideAFastOneStaysItself",
     // A stands, shifting by a pixel; B runs past it a diameter a frame, two
     // pixels from touching it.
     {{disc("A", 30, 50), disc("B", 46, 8)},
      {disc("B", 46, 22), disc("A", 31, 50)},
      {disc("A", 30, 51), disc("B", 46, 36)},
      {disc("B", 46, 50), disc("A", 30, 50)},
      {disc("A", 29, 50), disc("B", 46, 64)},
      {disc("B", 46, 78), disc("A", 30, 49)}},
     {"1A 2A 3A 4A 5A 6A", "1B 2B 3B 4B 5B 6B"}},
    {"EnteringAndLeavingCellsGetTracksOfTheirOwn",
     // A leaves after frame 2, C enters far away in frame 3, B stays.
     {{disc("A", 20, 20), disc("B", 50, 50)},
      {disc("A", 20, 22), disc("B", 50, 51)},
      {disc("B", 50, 52), disc("C", 90, 90)},
      {disc("B", 50, 53), disc("C", 90, 88)}},
     {"1A 2A", "1B 2B 3B 4B", "3C 4C"}},
};

class Linker : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Linker, FollowsEveryCell) {
    LinkerSettings settings;
    settings.maxGap = GetParam().maxGap;
    EXPECT_EQ(linkedTracks(GetParam().frames, settings), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Linker, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

TEST(Linker, ARegionWithoutPixelsGetsATrackOfItsOwn) {
    Region nothing;
    nothing.computeCentroid();  // NaN without pixels
    const Detection empty = linking::describe(nothing);
    const Detection cell = detectionOf(disc("A", 20, 20));
    const std::vector<linking::Track> tracks = linking::linkTracks({{empty, cell}, {cell, empty}});
    EXPECT_EQ(tracks, (std::vector<linking::Track>{{{0, 0}}, {{0, 1}, {1, 0}}, {{1, 1}}}));
}

TEST(Linker, DescribesARegionByRunsOfItsDistinctPixels) {
    Region region;
    region.addRegionPixels({{3, 3}, {2, 4}, {2, 3}, {3, 5}, {2, 3}, {2, 5}, {1, 9}});
    region.computeCentroid();
    const Detection d = linking::describe(region);
    EXPECT_EQ(d.area, 6);
    EXPECT_EQ(d.extent, 7);
    EXPECT_EQ(d.runs, (std::vector<linking::PixelRun>{{1, 9, 9}, {2, 3, 5}, {3, 3, 3}, {3, 5, 5}}));
}

struct SharedCase {
    std::vector<cv::Vec2i> a, b;
    int shared;
};

TEST(Linker, CountsSharedPixelsRunByRun) {
    const std::vector<SharedCase> cases = {
        {{{0, 0}, {0, 1}, {0, 2}}, {{0, 2}, {0, 3}}, 1},
        {{{0, 0}, {0, 1}, {0, 2}, {0, 3}}, {{0, 1}, {0, 2}, {1, 1}}, 2},
        {{{0, 0}, {0, 1}, {1, 5}}, {{1, 0}, {1, 1}, {2, 5}}, 0},
        {{{0, 0}, {0, 2}, {0, 4}, {1, 1}}, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 1}}, 4},
        {{}, {{0, 0}}, 0},
    };
    for (const SharedCase& c : cases) {
        Region a, b;
        a.addRegionPixels(c.a);
        b.addRegionPixels(c.b);
        EXPECT_EQ(linking::sharedPixels(linking::describe(a), linking::describe(b)), c.shared);
        EXPECT_EQ(linking::sharedPixels(linking::describe(b), linking::describe(a)), c.shared);
    }
}

TEST(Linker, RefusesSharedPixelCountsThatDoNotReachItsGaps) {
    LinkerSettings settings;
    settings.maxGap = 4;
    try {
        linking::linkTracks({{}, {}}, linking::SharedPixelCounts(2, 3), settings);
        ADD_FAILURE() << "linked";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "shared pixel counts reach 3 frames, linking needs 5");
    }
}

}  // namespace
