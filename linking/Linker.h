#pragma once
// Linking: the regions of consecutive frames joined into tracks, one track per
// cell, by three passes over the experiment.
//
// 1. Frame to frame: the regions of frame f and frame f + 1 are paired by a
//    global optimum (linking::assign), not by nearest neighbours. Each track
//    is expected where its motion takes it: its last region moved on by the
//    step from the region before, per frame (the velocity of its last step,
//    as merges and splits already use it below). A
//    pair is a candidate when the two regions share pixels or the region of
//    f + 1 lies at most gateDiameters cell diameters from where the track is
//    expected (the larger region's diameter of a disc of its area); its cost
//    is that distance in gates plus one minus the share of pixels they have
//    in common (intersection over union) plus the log ratio of the areas
//    beyond a factor of four (about the most a merge or split of two cells
//    changes a region's size by), so that a cell is not traded for a grain
//    of noise that lies nearer its expected place. A track without a motion
//    to go by has one region only, or its last step changed the region's
//    area by more than a factor of 1.4 (two cells merging or parting move
//    the centroid without either cell moving so); it is expected where it
//    is, within the wider firstGateDiameters. Its first step is measured the
//    other way round where it can be: the pass is run once against time
//    before (from the last frame to the first, by the same rules), and a
//    region of f + 1 that has a motion there is expected in frame f where
//    that motion brings it back to; the pair is then measured from there,
//    within gateDiameters. So a cell a diameter a frame fast, or two cells
//    walking side by side, are paired right from their first frame.
//    A region left without a partner costs `alone` on each side, so a pair is
//    taken only when it costs less than 2 * alone.
// 2. Merge and split: two touching cells that become one region keep one
//    track (the cheaper link of pass 1); the other track ends in the frame
//    before. It is remembered as merged when its last region shares pixels
//    with the merged region and the merged region is at least the host's
//    region before plus half of its own. A split is the mirror image: a new
//    track starting from a region that shares pixels with a continuing
//    track's region of the frame before, which is at least the continuing
//    part plus half the new one. At a split, the merged track's latest
//    remembered partner of at most maxMergeFrames ago takes one of the two
//    parts: of the two ways to give the parts to (partner, host), the one
//    whose regions resemble the two cells' last regions before the merge
//    better (distance from where each cell would be, moving on as before or
//    standing still, whichever is nearer, in diameters, plus the log ratio
//    of the areas), when it is better by at least 0.5; and only a part
//    between half and twice the partner's area. Where the evidence is not
//    that clear, the partner's track stays ended and the part starts a new
//    one. The frames in between belong to the track that kept the merged
//    region; the other one has missing frames there.
// 3. Gap closing: a track that ends in frame f and one that starts in frame
//    f + 1 + g, for 1 <= g <= maxGap missing frames, are joined by a second
//    global optimum. The ending track is expected where its motion takes it
//    across the missing frames (standing still without one), the gate
//    widens with the number of frames crossed; the cost is the distance from
//    there in gates, plus one minus the share of pixels in common, the log
//    ratio of the areas and gapPenalty per missing frame.
//
// Candidate pairs are found through a grid of cells as wide as the largest
// gate, looked up around a region's centroid and around where its track is
// expected, so the work beyond the assignment itself grows linearly with the
// number of regions per frame pair; the pass against time doubles the work
// of pass 1. Every step is deterministic: the same detections give the same
// tracks.

#include <vector>

#include "linking/Detection.h"
#include "linking/SharedPixels.h"

namespace linking {

struct LinkerSettings {
    double gateDiameters = 1.0;       // largest miss of the expected place per frame, in diameters
    double firstGateDiameters = 1.5;  // largest step of a track without a motion, in diameters
    double alone = 1.0;               // cost of a region without a partner, per side
    int maxGap = 2;                   // missing frames a link may bridge
    double gapPenalty = 0.25;         // added per bridged missing frame
    int maxMergeFrames = 50;          // longest merge after which a split restores the partner
};

// One region: frame index (into the frame list) and index within that frame.
struct Node {
    int frame = -1;
    int index = -1;
    bool operator==(const Node& other) const {
        return frame == other.frame && index == other.index;
    }
};

// Nodes in rising frame order; a frame skipped between two nodes is missing.
using Track = std::vector<Node>;

// Every detection lies in exactly one track; tracks are ordered by their
// first frame, then by the index of their first region.
std::vector<Track> linkTracks(const std::vector<std::vector<Detection>>& frames,
                              const LinkerSettings& settings = LinkerSettings());

// The same from the shared pixel counts of the frames, gathered beforehand
// (SharedPixels.h), so the detections need no runs. `shared` must reach
// settings.maxGap + 1 frames (std::invalid_argument otherwise).
std::vector<Track> linkTracks(const std::vector<std::vector<Detection>>& frames,
                              const SharedPixelCounts& shared,
                              const LinkerSettings& settings = LinkerSettings());

// The frames apart whose shared pixels linking with `settings` looks at.
int sharedPixelReach(const LinkerSettings& settings);

}  // namespace linking
