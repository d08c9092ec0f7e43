#pragma once
// Fungal specks: the tiny components a thresholded or segmented fungal mask
// holds besides its fungi. Inside a cell a speck reads as an engulfed fungus,
// so components smaller than the experiment's min_fungal_area are removed
// from the fungal mask as loaded, before the masks are combined, by every
// program that finds regions; all of them then see the same fungi.

#include <opencv2/core.hpp>
#include <vector>

#include "segmentation/FungalSizeSurvey.h"

namespace Segmentation {

// Clears in `mask` (8-bit, any non-zero value being fungal) every
// 4-connected component of fewer than `minArea` pixels. Returns the areas of
// the components that remain, in no particular order. A `minArea` of 0 or 1
// changes nothing.
std::vector<int> removeFungalSpecks(cv::Mat& mask, int minArea);

// The one call per frame: removes the specks of `fungalMask` (the fungal
// mask as loaded, before the masks are combined) and adds the areas that
// remain to `survey`, whose warning() is printed once per experiment. May be
// called for several frames at once on one survey.
void cleanFungalMask(cv::Mat& fungalMask, int minFungalArea, FungalSizeSurvey& survey);

}  // namespace Segmentation
