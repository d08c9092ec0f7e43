#pragma once
// The cell mask of a frame as an instance label image, as today's segmenters
// write it: 16 bits, 0 for background, one value per cell, so that touching
// cells stay apart. The k-th cell of the scenes (in scene order, then in the
// order of the scene's cells) has the value k in every frame. Mask pixels
// that lie outside every cell's outline (ragged edges, bridges) take the
// value of the nearest cell reached through the mask; a blob of mask that
// reaches no cell (a speck) gets a value of its own above every cell's.
// Nothing here draws a random value, so the other files of an experiment do
// not change with it.

#include <opencv2/core.hpp>
#include <vector>

#include "samplegen/SceneModel.h"

namespace samplegen {

// `cellMask` is the 0/255 cell mask of frame t of `scenes`.
cv::Mat cellLabels(const cv::Mat& cellMask, const std::vector<Scene>& scenes, int t);

}  // namespace samplegen
