#pragma once
// One scene drawn into the four images of a frame: the cell, fungal and dead
// masks with the defects thresholding makes (drawn anew every frame from the
// scene's seed), and the brightfield look of the gray image. An engulfed
// fungus keeps a pixel of membrane between its mask and the mask of any
// fungus outside the cell, as the cell's membrane separates them.

#include <opencv2/core.hpp>

#include "samplegen/Geometry.h"
#include "samplegen/SceneModel.h"

namespace samplegen {

// The slot-sized views of the four images of one frame, and of the dead
// cells' bodies that the ground truth needs.
struct SlotLayers {
    cv::Mat gray, cell, fungal, dead, deadBody;
};

// Draws the scene as it is in frame t into the layers of its slot.
void drawScene(SlotLayers& layers, const Scene& scene, int t);

// The outline `grow` pixels further out (or in, when negative), scaled by
// `shrink`; filled with `value`, or drawn that `thickness` when not cv::FILLED.
void fillOutline(cv::Mat& image, const Outline& cell, double shrink, double grow, int value,
                 int thickness);

// The fungus's ellipse, `grow` pixels wider all round, filled with `value`.
void fillFungus(cv::Mat& image, const DrawnFungus& f, double grow, int value);

}  // namespace samplegen
