#include "linking/CellTracks.h"

namespace linking {

CellTrackP toCellTrack(const Track& track, int trackId,
                       const std::vector<std::vector<Region>>& regions, int firstFrame) {
    const int start = track.empty() ? firstFrame : track.front().frame + firstFrame;
    CellTrackP cellTrack(trackId, start);
    for (const Node& node : track) {
        Region region = regions.at(node.frame).at(node.index);
        RegionP entry(region);
        cellTrack.add(entry, node.frame + firstFrame);
    }
    return cellTrack;
}

}  // namespace linking
