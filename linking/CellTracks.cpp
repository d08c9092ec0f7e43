/*
 * Converts linked tracks into CellTrackP records. The overloads taking per-frame lists wrap a
 * bounds-checked lookup in a callback and pass it to the first one, which walks the nodes; for
 * detections the callback also rebuilds the pixels from runs.
 */
#include "linking/CellTracks.h"

namespace linking {

CellTrackP toCellTrack(const Track& track, int trackId,
                       const std::function<Region(const Node&)>& regionOf, int firstFrame) {
    // Node frames are offsets from firstFrame: with firstFrame 1, a first node in frame 4 starts
    // the track at 5.
    const int start = track.empty() ? firstFrame : track.front().frame + firstFrame;
    CellTrackP cellTrack(trackId, start);
    for (const Node& node : track) {
        cellTrack.add(RegionP(regionOf(node)), node.frame + firstFrame);
    }
    return cellTrack;
}

CellTrackP toCellTrack(const Track& track, int trackId,
                       const std::vector<std::vector<Region>>& regions, int firstFrame) {
    return toCellTrack(
        track, trackId, [&](const Node& node) { return regions.at(node.frame).at(node.index); },
        firstFrame);
}

Region rebuiltRegion(const Detection& detection) {
    Region region;
    region.pixels.reserve(static_cast<std::size_t>(detection.area));
    for (const PixelRun& run : detection.runs) {
        // Both ends belong to the run: first 3 and last 5 give three pixels.
        for (int column = run.first; column <= run.last; ++column)
            region.pixels.emplace_back(run.row, column);
    }
    region.setCentroid(detection.centroid.y, detection.centroid.x);
    return region;
}

CellTrackP toCellTrack(const Track& track, int trackId,
                       const std::vector<std::vector<Detection>>& detections, int firstFrame) {
    return toCellTrack(
        track, trackId,
        [&](const Node& node) { return rebuiltRegion(detections.at(node.frame).at(node.index)); },
        firstFrame);
}

}  // namespace linking
