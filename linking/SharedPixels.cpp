/*
 * Counts the pixels that regions of nearby frames share, keeping a frame's detections only while a
 * neighbour within reach is still to come. Each arriving frame is compared with the neighbours
 * already held, and frames whose whole neighbourhood has arrived are released. Frames may arrive
 * in any order, but each must arrive exactly once before the counts are taken. Taking them sorts
 * the entries, which the binary search in the lookup relies on, and leaves the window spent.
 */
#include "linking/SharedPixels.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "linking/CentroidGrid.h"

namespace linking {

namespace {

int largestExtent(const std::vector<Detection>& frame) {
    int largest = 0;
    for (const Detection& d : frame) largest = std::max(largest, d.extent);
    return largest;
}

}  // namespace

SharedPixelCounts::SharedPixelCounts(int frameCount, int reach)
    : reach_(reach), byFrame_(static_cast<std::size_t>(std::max(frameCount, 0))) {}

int SharedPixelCounts::count(int f, int i, int g, int j) const {
    if (f > g) {
        std::swap(f, g);
        std::swap(i, j);
    }
    const int apart = g - f;
    // A frame against itself, or frames beyond the reach, give 0, just like regions that share
    // nothing; linkTracks therefore checks the reach first.
    if (apart < 1 || apart > reach_ || f < 0 || static_cast<std::size_t>(g) >= byFrame_.size())
        return 0;
    const std::vector<Entry>& entries = byFrame_[f];
    // Entries are filed under the earlier frame: count(7, 2, 5, 4) is swapped to f = 5, i = 4, j =
    // 2 and looks up (2, 4, 2) in byFrame_[5].
    const auto key = std::make_tuple(apart, i, j);
    const auto found = std::lower_bound(entries.begin(), entries.end(), key,
                                        [](const Entry& e, const std::tuple<int, int, int>& k) {
                                            return std::make_tuple(e.apart, e.from, e.to) < k;
                                        });
    return found != entries.end() && std::make_tuple(found->apart, found->from, found->to) == key
               ? found->shared
               : 0;
}

SharedPixelWindow::SharedPixelWindow(int frameCount, int reach)
    : held_(static_cast<std::size_t>(std::max(frameCount, 0))),
      arrived_(held_.size(), 0),
      counts_(frameCount, reach) {}

bool SharedPixelWindow::allNeighboursArrived(int frame) const {
    const int last = static_cast<int>(arrived_.size()) - 1;
    for (int g = std::max(0, frame - counts_.reach_); g <= std::min(last, frame + counts_.reach_);
         ++g) {
        if (!arrived_[g]) return false;
    }
    return true;
}

// Overlapping regions have centroids at most their two extents apart along
// each axis, so a grid of cells that wide finds every pair that may share.
void SharedPixelWindow::countPair(int earlier, int later) {
    const std::vector<Detection>& from = held_[earlier];
    const std::vector<Detection>& to = held_[later];
    const double cellSize = 2.0 * std::max(largestExtent(from), largestExtent(to));
    const CentroidGrid grid(
        to.size(), [&](std::size_t k) { return to[k].centroid; }, cellSize);
    std::vector<SharedPixelCounts::Entry>& entries = counts_.byFrame_[earlier];
    for (std::size_t i = 0; i < from.size(); ++i) {
        grid.forNear(from[i].centroid, [&](int j) {
            if (!mayShare(from[i], to[j])) return;
            const int shared = sharedPixels(from[i], to[j]);
            // Only positive counts are stored, so a missing entry means 0.
            if (shared > 0) entries.push_back({later - earlier, static_cast<int>(i), j, shared});
        });
    }
}

void SharedPixelWindow::add(int frame, const std::vector<Detection>& detections) {
    // A second arrival would enter the frame's pairs twice.
    if (frame < 0 || static_cast<std::size_t>(frame) >= held_.size() || arrived_[frame])
        throw std::logic_error("frame " + std::to_string(frame) + " given twice or out of range");
    held_[frame] = detections;
    // Set before the loops below, as allNeighboursArrived also tests the frame itself.
    arrived_[frame] = 1;
    ++arrivedCount_;
    const int last = static_cast<int>(held_.size()) - 1;
    const int reach = counts_.reach_;
    // Each pair of frames is counted once, when the second of the two arrives.
    for (int g = std::max(0, frame - reach); g <= std::min(last, frame + reach); ++g) {
        if (g != frame && arrived_[g]) countPair(std::min(g, frame), std::max(g, frame));
    }
    // Only neighbourhoods containing this frame can have become complete. With reach 2 and frames
    // in order, adding frame 4 releases frame 2, while frame 3 still waits for 5.
    for (int g = std::max(0, frame - reach); g <= std::min(last, frame + reach); ++g) {
        if (!arrived_[g] || !allNeighboursArrived(g)) continue;
        // Swapping with a temporary gives the memory back; clear() would keep the capacity.
        std::vector<Detection>().swap(held_[g]);
        counts_.byFrame_[g].shrink_to_fit();
    }
}

// Frames that arrived without detections are not counted.
std::size_t SharedPixelWindow::framesHeld() const {
    return static_cast<std::size_t>(std::count_if(
        held_.begin(), held_.end(), [](const std::vector<Detection>& f) { return !f.empty(); }));
}

SharedPixelCounts SharedPixelWindow::take() {
    if (static_cast<std::size_t>(arrivedCount_) != arrived_.size())
        throw std::logic_error("shared pixels taken before every frame arrived");
    for (auto& entries : counts_.byFrame_) {
        std::sort(entries.begin(), entries.end(),
                  [](const SharedPixelCounts::Entry& a, const SharedPixelCounts::Entry& b) {
                      return std::make_tuple(a.apart, a.from, a.to) <
                             std::make_tuple(b.apart, b.from, b.to);
                  });
    }
    return std::move(counts_);
}

// Adding in frame order keeps copies of at most reach + 1 frames in the window at a time.
SharedPixelCounts countSharedPixels(const std::vector<std::vector<Detection>>& frames, int reach) {
    SharedPixelWindow window(static_cast<int>(frames.size()), reach);
    for (std::size_t f = 0; f < frames.size(); ++f) window.add(static_cast<int>(f), frames[f]);
    return window.take();
}

}  // namespace linking
