#pragma once
// Label regions: the regions of a frame whose cells come as an instance label
// image (0 background, every other value one cell) instead of a 0/255 mask.
// The foreground is the closed sum of cells and fungi, as for a 0/255 mask,
// cut into its 4-connected regions exactly as
// Segmentation::segmentRegionPixelBased2DRecursiveInPlace cuts it; a region
// holding pixels of one label at most is kept as it is, so a frame whose
// cells lie apart gives the regions of the 0/255 path, pixel for pixel. A
// region holding several labels is split, one region per label:
//  - every labelled pixel stays with its label, so touching cells stay apart;
//  - every 4-connected part of its unlabelled pixels (a fungus, or what the
//    closing filled in) goes to the label it shares the most 4-neighbour
//    pairs with (the longest border); on a tie, to the lowest label;
//  - the pixels of one label that are not 4-connected to each other through
//    that label's own pixels (a label cut in two by another) make one region
//    per piece.
// Pixels of a region are in the depth-first order of the 0/255 walk (right,
// down, left, up) from its first pixel in row-major order; regions are listed
// in row-major order of that first pixel. A region touching the image border
// is left out. A region's contour is its pixels on the image border or with
// an 8-neighbour that is 0 in the foreground or that belongs to another region
// cut from the same foreground region.

#include <opencv2/core.hpp>
#include <vector>

#include "region/Region.h"

namespace Segmentation {

// `labels` CV_8UC1 or CV_16UC1, `foreground` CV_8UC1 of the same size (255 is
// foreground, as for the 0/255 walk). Labels of pixels that are not 255 in the
// foreground are ignored. Throws std::invalid_argument on other types or sizes.
std::vector<Region> labelRegions(const cv::Mat& labels, const cv::Mat& foreground);

}  // namespace Segmentation
