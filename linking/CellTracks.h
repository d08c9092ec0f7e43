#pragma once
// Linked tracks as CellTrackP records: one RegionP entry per linked region,
// frames a track skips held as missing frames.

#include <functional>
#include <vector>

#include "linking/Linker.h"
#include "region/RegionP.h"
#include "track/CellTrackP.h"

namespace linking {

// The track gets `trackId`, starts at the frame number of its first node
// (frame index + firstFrame) and holds a RegionP made from
// regions[frame][index] for every node.
CellTrackP toCellTrack(const Track& track, int trackId,
                       const std::vector<std::vector<Region>>& regions, int firstFrame = 1);
// The same from the detections of the regions, so that a caller need not keep
// the regions of every frame: each entry's pixels are rebuilt from the runs,
// its centroid is the detection's.
CellTrackP toCellTrack(const Track& track, int trackId,
                       const std::vector<std::vector<Detection>>& detections, int firstFrame = 1);

// The same with each node's region given by `regionOf`, for a caller that
// keeps the regions elsewhere.
CellTrackP toCellTrack(const Track& track, int trackId,
                       const std::function<Region(const Node&)>& regionOf, int firstFrame = 1);

// The region a detection was made of: its pixels row by row, its centroid.
Region rebuiltRegion(const Detection& detection);

}  // namespace linking
