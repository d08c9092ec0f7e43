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
    explicit PixelSet(const std::vector<cv::Vec2i>& pixels) : PixelSet(pixels, {}) {}

    // Holds `pixels` and has room for inserting any pixel of `room` later.
    PixelSet(const std::vector<cv::Vec2i>& pixels, const std::vector<cv::Vec2i>& room) {
        const std::int64_t total = static_cast<std::int64_t>(pixels.size() + room.size());
        if (total == 0) return;
        startBoundsAt(pixels.empty() ? room.front() : pixels.front());
        extendBounds(pixels);
        extendBounds(room);
        const std::int64_t maxMaskCells = 16 * total + 4096;
        useMask_ = rows_ <= maxMaskCells / cols_;  // rows_ * cols_ could overflow
        if (useMask_)
            mask_.assign(static_cast<std::size_t>(rows_ * cols_), 0);
        else
            hashed_.reserve(static_cast<std::size_t>(total));
        for (const cv::Vec2i& p : pixels) insert(p);
    }

    // Adds p, which must be one of the pixels given at construction; false
    // when it was held already.
    bool insert(const cv::Vec2i& p) {
        if (!useMask_) return hashed_.insert(pixelKey(p)).second;
        std::uint8_t& cell = mask_[offset(p[0], p[1])];
        if (cell != 0) return false;
        cell = 1;
        return true;
    }

    bool contains(std::int64_t row, std::int64_t col) const {
        if (row < minRow_ || col < minCol_ || row >= minRow_ + rows_ || col >= minCol_ + cols_)
            return false;
        if (useMask_) return mask_[offset(row, col)] != 0;
        return hashed_.count(pixelKey(static_cast<int>(row), static_cast<int>(col))) != 0;
    }

  private:
    void startBoundsAt(const cv::Vec2i& p) {
        minRow_ = maxRow_ = p[0];
        minCol_ = maxCol_ = p[1];
    }

    void extendBounds(const std::vector<cv::Vec2i>& pixels) {
        for (const cv::Vec2i& p : pixels) {
            minRow_ = std::min<std::int64_t>(minRow_, p[0]);
            minCol_ = std::min<std::int64_t>(minCol_, p[1]);
            maxRow_ = std::max<std::int64_t>(maxRow_, p[0]);
            maxCol_ = std::max<std::int64_t>(maxCol_, p[1]);
        }
        rows_ = maxRow_ - minRow_ + 1;
        cols_ = maxCol_ - minCol_ + 1;
    }

    std::size_t offset(std::int64_t row, std::int64_t col) const {
        return static_cast<std::size_t>((row - minRow_) * cols_ + (col - minCol_));
    }

    std::int64_t minRow_ = 0, minCol_ = 0, maxRow_ = 0, maxCol_ = 0, rows_ = 0, cols_ = 0;
    bool useMask_ = false;
    std::vector<std::uint8_t> mask_;
    std::unordered_set<std::uint64_t> hashed_;
};
