#pragma once
// Mask noise: the errors of a real segmentation added to a frame's cell and
// fungal masks after its ground truth was taken, so that the truth stays that
// of the clean scenes. Each frame's noise comes from a random stream of its
// own (the seed and the frame number), never from the scenes' stream: an
// experiment with noise has the same scenes, gray images and ground truth as
// the one without.

#include <cstdint>
#include <opencv2/core.hpp>

namespace samplegen {

struct MaskNoise {
    int cellSpecks = 0;     // specks of 1-3 pixels set in the cell mask, per frame
    int fungalSpecks = 0;   // the same in the fungal mask
    int pinholes = 0;       // holes of 1-3 pixels in each of the two masks, per frame
    int raggedPercent = 0;  // chance (%) of each outline pixel to flip, both masks
    int growCells = 0;      // pixels the cell mask grows by (negative: shrinks)
    int growFungi = 0;      // the same for the fungal mask

    bool any() const {
        return cellSpecks || fungalSpecks || pinholes || raggedPercent || growCells || growFungi;
    }

    // Growing or shrinking moves the outlines, which can change what a scene
    // shows (a contact lost, a small attached fungus covered whole); the
    // other errors are debris around outlines that stay where they were.
    bool displaces() const { return growCells || growFungi; }
};

// Grows or shrinks the masks as `noise` says, nothing else.
void displaceMasks(cv::Mat& cellMask, cv::Mat& fungalMask, const MaskNoise& noise);

// Adds `noise` to the masks of frame t: growing or shrinking first, then
// ragged outlines, pinholes and specks.
void addMaskNoise(cv::Mat& cellMask, cv::Mat& fungalMask, const MaskNoise& noise,
                  std::uint32_t seed, int t);

}  // namespace samplegen
