#include "classification/FrameSegmentation.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

#include "classification/FeatureRowsInternal.h"
#include "segmentation/Segmentation.h"

namespace state_classification {

using detail::isSet;
using detail::meetsSizeTest;

std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal, cv::Mat& combined) {
    std::vector<Region> regions;
    cv::add(binary, fungal, combined);
    if (combined.empty()) return regions;
    cv::morphologyEx(combined, combined, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    // The sum is this call's own: the walk marks it instead of a copy.
    Segmentation::segmentRegionPixelBased2DRecursiveInPlace(combined, regions);
    return regions;
}

std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal) {
    cv::Mat combined;
    return segmentFrame(binary, fungal, combined);
}

bool isMeasured(const Region& region, const cv::Mat& greenImage) {
    const bool anyGreen = std::any_of(region.pixels.begin(), region.pixels.end(),
                                      [&](const cv::Vec2i& p) { return isSet(greenImage, p); });
    return meetsSizeTest(anyGreen ? 1 : 0, region);
}

}  // namespace state_classification
