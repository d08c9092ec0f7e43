#pragma once
// Frame segmentation: a frame's cell and fungal masks joined, closed and cut
// into regions, and the size test that decides which region gets a feature row.
// Cells given as an instance label image are cut apart by label
// (segmentation/LabelRegions.h).

#include <opencv2/core.hpp>
#include <vector>

#include "region/Region.h"

namespace state_classification {

// Saturating sum of both masks, closed with a 3 x 3 rectangle (constant
// border), cut into 4-connected regions that do not touch the image border.
std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal);
// The same, building the sum in `combined` so that a caller looping over frames
// reuses one buffer; the walk leaves its region pixels 127 there.
std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal, cv::Mat& combined);

// The same for cells given as a label image (CV_8UC1 or CV_16UC1, 0 background):
// the sum of every labelled pixel as 255 and the fungal mask is closed as
// above, then cut into label regions. `cells` gets that 0/255 cell mask.
std::vector<Region> segmentLabelFrame(const cv::Mat& labels, const cv::Mat& fungal,
                                      cv::Mat& combined, cv::Mat& cells);
std::vector<Region> segmentLabelFrame(const cv::Mat& labels, const cv::Mat& fungal);

// The size test of a feature row: more than 10 pixels, more than 5 contour
// pixels and at least one pixel that is non-zero in greenImage.
bool isMeasured(const Region& region, const cv::Mat& greenImage);

}  // namespace state_classification
