#pragma once
// Whole frames: every scene drawn in its slot (or its box, when migrating) on
// a shaded background, then blurred and given camera noise. A two-pixel frame
// around every slot is cleared in the masks, so slot scenes never merge;
// migrating cells that touch do.

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "samplegen/SceneModel.h"

namespace samplegen {

// The four images the generator writes, and the dead cells' bodies that the
// ground truth needs.
struct Frame {
    cv::Mat gray, binary, fungal, dead, deadBody;
};

constexpr int kSlotFrame = 2;  // cleared pixels along every inner slot edge

// Vignetted illumination with a faint left-to-right gradient.
cv::Mat backgroundShading(int size);

// Frame t of the scenes on the shading, its noise drawn from `noiseSeed`.
Frame renderFrame(const std::vector<Scene>& scenes, const cv::Mat& shading, int t,
                  std::uint32_t noiseSeed);

}  // namespace samplegen
