// A linked track becomes a CellTrackP with the frame numbers of its regions,
// missing frames where the track skips frames.

#include <gtest/gtest.h>

#include <vector>

#include "linking/CellTracks.h"

namespace {

// Builds a region of side * side pixels, so that its area tells which square was copied.
Region square(int row, int column, int side) {
    Region region;
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) region.addRegionPixel({row + r, column + c});
    // Comes after the last pixel because the centroid has to cover the whole square.
    region.computeCentroid();
    return region;
}

TEST(CellTracks, CopiesEveryRegionAtItsFrameAndMarksSkippedFrames) {
    const std::vector<std::vector<Region>> regions = {
        {square(0, 0, 2)}, {square(9, 9, 3), square(1, 0, 2)}, {}, {square(2, 0, 4)}};
    // Nodes are frame and index within the frame; {1, 1} picks the 2 by 2 square, not the 3 by 3
    // one of area 9.
    const linking::Track track = {{0, 0}, {1, 1}, {3, 0}};
    CellTrackP cellTrack = linking::toCellTrack(track, 7, regions, 5);
    EXPECT_EQ(cellTrack.getID(), 7);
    // Frame 0 of the regions is numbered 5, so the last node, in frame 3, ends the track at 8.
    EXPECT_EQ(cellTrack.getStartTime(), 5);
    EXPECT_EQ(cellTrack.getEndTime(), 8);
    EXPECT_EQ(cellTrack.getNumberOfMissingMeasurements(), 1);
    std::vector<int> areas;
    for (const RegionP& entry : cellTrack.track) areas.push_back(entry.getArea());
    // The skipped frame 2 keeps its place as an entry of area 0.
    EXPECT_EQ(areas, (std::vector<int>{4, 4, 0, 16}));
    // Looked up by the shifted number, 6 for frame 1. The centroid at row 1.5, column 0.5 is cut
    // to whole pixels and given as x, y.
    EXPECT_EQ(cellTrack.getRegionAt(6)->getCentroidPoint(), cv::Point(0, 1));
}

}  // namespace
