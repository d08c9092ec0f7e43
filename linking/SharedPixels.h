#pragma once
// How many pixels the regions of nearby frames share: the one measure linking
// takes from the pixels themselves. The counts are gathered as frames arrive,
// in any order, so a long run keeps the pixel runs only of frames whose
// neighbours within reach have not all arrived yet: with the frame loop's
// contiguous blocks, a few frames per thread.

#include <cstddef>
#include <vector>

#include "linking/Detection.h"

namespace linking {

// Shared pixel counts of the region pairs of frames at most `reach` frames
// apart; a pair not held shares no pixel.
class SharedPixelCounts {
  public:
    explicit SharedPixelCounts(int frameCount = 0, int reach = 0);
    int reach() const { return reach_; }
    // Pixels shared by region i of frame f and region j of frame g, for f and
    // g apart by 1 to reach frames (0 for frames farther apart).
    int count(int f, int i, int g, int j) const;

  private:
    friend class SharedPixelWindow;
    struct Entry {
        int apart = 0, from = 0, to = 0, shared = 0;
    };
    int reach_;
    std::vector<std::vector<Entry>> byFrame_;  // at the earlier frame, sorted once gathered
};

// Every count of frames 0 .. frameCount - 1 at most `reach` apart, from the
// detections themselves (for a caller that holds every frame).
SharedPixelCounts countSharedPixels(const std::vector<std::vector<Detection>>& frames, int reach);

class SharedPixelWindow {
  public:
    SharedPixelWindow(int frameCount, int reach);
    // Counts the pixels frame `frame` shares with every frame within reach
    // that arrived before, keeps its runs while a frame within reach is still
    // to come, and lets go of those of the frames that no longer need them.
    // Each frame once; not safe to call from two threads at a time.
    void add(int frame, const std::vector<Detection>& detections);
    // Frames whose runs are held.
    std::size_t framesHeld() const;
    // The counts, once every frame has arrived (std::logic_error before).
    SharedPixelCounts take();

  private:
    bool allNeighboursArrived(int frame) const;
    void countPair(int earlier, int later);

    std::vector<std::vector<Detection>> held_;
    std::vector<char> arrived_;
    int arrivedCount_ = 0;
    SharedPixelCounts counts_;
};

}  // namespace linking
