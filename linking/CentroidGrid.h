#pragma once
// Centroids of a selection of one frame's regions, bucketed into square cells
// so that the regions near a point are found without visiting every region.

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <unordered_map>
#include <vector>

namespace linking {

class CentroidGrid {
  public:
    // `centroidOf(i)` is the centroid of selection[i]'s region; `selection`
    // positions are what a query visits.
    template <typename CentroidOf>
    CentroidGrid(std::size_t count, CentroidOf centroidOf, double cellSize)
        : cellSize_(std::max(cellSize, 1.0)) {
        for (std::size_t k = 0; k < count; ++k) {
            const cv::Point2d centroid = centroidOf(k);
            if (hasPlace(centroid)) cells_[keyOf(centroid)].push_back(static_cast<int>(k));
        }
    }

    // A region without pixels has a NaN centroid: it has no neighbours.
    static bool hasPlace(const cv::Point2d& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

    // Visits every position whose centroid lies in the 3 x 3 cells around
    // `point`: all within cellSize of it along each axis, and some farther.
    template <typename Visit>
    void forNear(const cv::Point2d& point, Visit visit) const {
        if (!hasPlace(point)) return;
        const long long cx = cellOf(point.x), cy = cellOf(point.y);
        for (long long dy = -1; dy <= 1; ++dy) {
            for (long long dx = -1; dx <= 1; ++dx) {
                const auto found = cells_.find(key(cx + dx, cy + dy));
                if (found == cells_.end()) continue;
                for (int k : found->second) visit(k);
            }
        }
    }

  private:
    long long cellOf(double coordinate) const {
        return static_cast<long long>(std::floor(coordinate / cellSize_));
    }
    static long long key(long long cx, long long cy) { return cy * 4000003LL + cx; }
    long long keyOf(const cv::Point2d& p) const { return key(cellOf(p.x), cellOf(p.y)); }

    double cellSize_;
    std::unordered_map<long long, std::vector<int>> cells_;
};

}  // namespace linking
