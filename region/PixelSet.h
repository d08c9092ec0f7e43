#pragma once
// Constant-time membership of pixel positions, so that neighbourhood and
// green-pixel tests stay linear in the number of pixels instead of searching
// the list for every pixel. Header-only: the RegionP object module is compiled
// on its own.

#include <algorithm>
#include <cstdint>
#include <opencv2/core.hpp>
#include <unordered_set>
#include <vector>

inline std::uint64_t pixelKey(int row, int col) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(row)) << 32) |
           static_cast<std::uint32_t>(col);
}

inline std::uint64_t pixelKey(const cv::Vec2i& p) { return pixelKey(p[0], p[1]); }

// A byte mask over the bounding box when the pixels are compact (the usual
// case for a region), a hash set when the box would be much larger than the list.
class PixelSet {
  public:
    explicit PixelSet(const std::vector<cv::Vec2i>& pixels) {
        if (pixels.empty()) return;
        findBounds(pixels);
        const std::int64_t maxMaskCells = 16 * static_cast<std::int64_t>(pixels.size()) + 4096;
        useMask_ = rows_ <= maxMaskCells / cols_;  // rows_ * cols_ could overflow
        if (useMask_) {
            mask_.assign(static_cast<std::size_t>(rows_ * cols_), 0);
            for (const cv::Vec2i& p : pixels) mask_[offset(p[0], p[1])] = 1;
        } else {
            hashed_.reserve(pixels.size());
            for (const cv::Vec2i& p : pixels) hashed_.insert(pixelKey(p));
        }
    }

    bool contains(std::int64_t row, std::int64_t col) const {
        if (row < minRow_ || col < minCol_ || row >= minRow_ + rows_ || col >= minCol_ + cols_)
            return false;
        if (useMask_) return mask_[offset(row, col)] != 0;
        return hashed_.count(pixelKey(static_cast<int>(row), static_cast<int>(col))) != 0;
    }

  private:
    void findBounds(const std::vector<cv::Vec2i>& pixels) {
        std::int64_t maxRow = pixels.front()[0], maxCol = pixels.front()[1];
        minRow_ = maxRow;
        minCol_ = maxCol;
        for (const cv::Vec2i& p : pixels) {
            minRow_ = std::min<std::int64_t>(minRow_, p[0]);
            minCol_ = std::min<std::int64_t>(minCol_, p[1]);
            maxRow = std::max<std::int64_t>(maxRow, p[0]);
            maxCol = std::max<std::int64_t>(maxCol, p[1]);
        }
        rows_ = maxRow - minRow_ + 1;
        cols_ = maxCol - minCol_ + 1;
    }

    std::size_t offset(std::int64_t row, std::int64_t col) const {
        return static_cast<std::size_t>((row - minRow_) * cols_ + (col - minCol_));
    }

    std::int64_t minRow_ = 0, minCol_ = 0, rows_ = 0, cols_ = 0;
    bool useMask_ = false;
    std::vector<std::uint8_t> mask_;
    std::unordered_set<std::uint64_t> hashed_;
};
