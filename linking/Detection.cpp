/*
 * Condenses a region into horizontal pixel runs with centroid, area and size, and compares two
 * such records without the region. The runs come out by row and then by column, and sharedPixels
 * depends on that order to count the overlap in one merged walk. mayShare looks only at centroids
 * and extents.
 */
#include "linking/Detection.h"

#include <algorithm>
#include <cmath>

namespace linking {

// The runs of a region's pixels, found on a mask over its bounding box (no
// sorting, so linear in the pixels and the box).
Detection describe(const Region& region) {
    Detection detection;
    const cv::Scalar centroid = region.getCentroidScalar();
    detection.centroid = {centroid[1], centroid[0]};
    if (region.pixels.empty()) return detection;
    int minRow = region.pixels.front()[0], maxRow = minRow;
    int minCol = region.pixels.front()[1], maxCol = minCol;
    for (const cv::Vec2i& p : region.pixels) {
        minRow = std::min(minRow, p[0]);
        maxRow = std::max(maxRow, p[0]);
        minCol = std::min(minCol, p[1]);
        maxCol = std::max(maxCol, p[1]);
    }
    const std::size_t width = static_cast<std::size_t>(maxCol - minCol) + 1;
    std::vector<unsigned char> mask((static_cast<std::size_t>(maxRow - minRow) + 1) * width, 0);
    // A pixel listed twice marks the same cell, so area counts distinct pixels.
    for (const cv::Vec2i& p : region.pixels) mask[(p[0] - minRow) * width + (p[1] - minCol)] = 1;
    for (int row = minRow; row <= maxRow; ++row) {
        const unsigned char* line = &mask[(row - minRow) * width];
        for (std::size_t c = 0; c < width; ++c) {
            if (!line[c]) continue;
            const int column = minCol + static_cast<int>(c);
            if (c > 0 && line[c - 1]) {
                detection.runs.back().last = column;
            } else {
                detection.runs.push_back({row, column, column});
            }
            ++detection.area;
        }
    }
    // Diameter of the circle with the same area: 100 pixels give about 11.28.
    detection.diameter = 2.0 * std::sqrt(detection.area / M_PI);
    detection.extent = std::max(maxRow - minRow, maxCol - minCol) + 1;
    return detection;
}

int sharedPixels(const Detection& a, const Detection& b) {
    int shared = 0;
    auto i = a.runs.begin(), j = b.runs.begin();
    while (i != a.runs.end() && j != b.runs.end()) {
        if (i->row != j->row) {
            (i->row < j->row ? i : j)++;
            continue;
        }
        // Ends are inclusive, hence the + 1: runs 2..5 and 4..9 share 5 - 4 + 1 = 2 pixels, and
        // disjoint runs are held at 0. Then the run that ends first advances, as it cannot meet a
        // later run.
        shared += std::max(0, std::min(i->last, j->last) - std::max(i->first, j->first) + 1);
        (i->last < j->last ? i : j)++;
    }
    return shared;
}

bool mayShare(const Detection& a, const Detection& b) {
    // A NaN coordinate fails its comparison, so the result is then false.
    return std::abs(a.centroid.x - b.centroid.x) <= a.extent + b.extent &&
           std::abs(a.centroid.y - b.centroid.y) <= a.extent + b.extent;
}

}  // namespace linking
