/*
 * Adds a frame's cell and fungal masks, closes narrow gaps and cuts the result into regions. Both
 * routes share closedSum and differ in the cut: 0/255 masks go through a pixel walk, label images
 * through their labels. Callers that pass buffers get the intermediate masks back in them.
 */
#include "classification/FrameSegmentation.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "classification/FeatureRowsInternal.h"
#include "segmentation/LabelRegions.h"
#include "segmentation/Segmentation.h"

namespace state_classification {

using detail::isSet;
using detail::meetsSizeTest;

namespace {

void closedSum(const cv::Mat& cells, const cv::Mat& fungal, cv::Mat& combined) {
    cv::add(cells, fungal, combined);
    // morphologyEx rejects an empty image, so the callers test the sum again and return no
    // regions.
    if (combined.empty()) return;
    cv::morphologyEx(combined, combined, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
}

}  // namespace

std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal, cv::Mat& combined) {
    std::vector<Region> regions;
    closedSum(binary, fungal, combined);
    if (combined.empty()) return regions;
    // The sum is this call's own: the walk marks it instead of a copy.
    Segmentation::segmentRegionPixelBased2DRecursiveInPlace(combined, regions);
    return regions;
}

std::vector<Region> segmentLabelFrame(const cv::Mat& labels, const cv::Mat& fungal,
                                      cv::Mat& combined, cv::Mat& cells) {
    // Comparing gives 8-bit 0/255 even for 16-bit labels: label 300 becomes 255, ready to add to
    // an 8-bit mask.
    cv::compare(labels, 0, cells, cv::CMP_NE);
    closedSum(cells, fungal, combined);
    if (combined.empty()) return {};
    return Segmentation::labelRegions(labels, combined);
}

std::vector<Region> segmentLabelFrame(const cv::Mat& labels, const cv::Mat& fungal) {
    cv::Mat combined, cells;
    return segmentLabelFrame(labels, fungal, combined, cells);
}

std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal) {
    cv::Mat combined;
    return segmentFrame(binary, fungal, combined);
}

bool isMeasured(const Region& region, const cv::Mat& greenImage) {
    // One green pixel is enough for the test, so the search stops at the first instead of
    // counting.
    const bool anyGreen = std::any_of(region.pixels.begin(), region.pixels.end(),
                                      [&](const cv::Vec2i& p) { return isSet(greenImage, p); });
    return meetsSizeTest(anyGreen ? 1 : 0, region);
}

}  // namespace state_classification
