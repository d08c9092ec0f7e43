#pragma once
// What linking keeps of a region: its centroid, size and pixels as runs along
// the rows, and the one measure of two regions it takes from the pixels, how
// many they share.

#include <opencv2/core.hpp>
#include <vector>

#include "region/Region.h"

namespace linking {

// Columns first to last of one row.
struct PixelRun {
    int row = 0, first = 0, last = 0;
    bool operator==(const PixelRun& other) const {
        return row == other.row && first == other.first && last == other.last;
    }
};

// What the linker needs of one region. Its pixels are kept as runs along the
// rows, a tenth of the memory of a pixel list for a round cell; a caller that
// gives the linker shared pixel counts (SharedPixels.h) may drop them.
struct Detection {
    cv::Point2d centroid;  // x column, y row
    int area = 0;
    double diameter = 0.0;       // of a disc of the same area
    int extent = 0;              // larger side of the bounding box
    std::vector<PixelRun> runs;  // by row, then column; disjoint and not touching
};

Detection describe(const Region& region);

// Number of pixels two detections share.
int sharedPixels(const Detection& a, const Detection& b);

// Two regions share no pixel when their centroids lie farther apart along an
// axis than their extents together: each pixel lies within its region's
// extent of the centroid.
bool mayShare(const Detection& a, const Detection& b);

}  // namespace linking
