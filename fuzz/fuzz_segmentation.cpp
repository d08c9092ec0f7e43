// Arbitrary small frames with arbitrary pixel values: the depth-first
// segmentation must agree with the breadth-first one (same regions, same
// pixel sets, same order), every region must be made of 255 pixels away from
// the border, and measuring a region against a green mask must stay within
// the region.
//
// Input layout: rows, columns (each 1 + byte % 24), then the frame's bytes in
// row-major order, then the green mask's bytes; missing bytes are 0.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "region/Region.h"
#include "region/RegionP.h"
#include "segmentation/Segmentation.h"

namespace {

using fuzzsupport::broken;

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t next() { return pos_ < size_ ? data_[pos_++] : 0; }

    cv::Mat nextImage(int rows, int cols) {
        cv::Mat image(rows, cols, CV_8UC1);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) image.at<std::uint8_t>(r, c) = next();
        }
        return image;
    }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

std::vector<cv::Vec2i> sortedPixels(std::vector<cv::Vec2i> pixels) {
    std::sort(pixels.begin(), pixels.end(), [](const cv::Vec2i& a, const cv::Vec2i& b) {
        return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1];
    });
    return pixels;
}

bool onBorder(const cv::Vec2i& p, const cv::Mat& image) {
    return p[0] == 0 || p[1] == 0 || p[0] == image.rows - 1 || p[1] == image.cols - 1;
}

void checkRegion(const Region& region, const cv::Mat& image) {
    if (region.pixels.empty()) broken("empty region");
    const std::vector<cv::Vec2i> sorted = sortedPixels(region.pixels);
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        broken("pixel listed twice");
    }
    for (const cv::Vec2i& p : region.pixels) {
        if (p[0] < 0 || p[1] < 0 || p[0] >= image.rows || p[1] >= image.cols) {
            broken("pixel outside the frame");
        }
        if (image.at<std::uint8_t>(p[0], p[1]) != 255) broken("pixel not foreground");
        if (onBorder(p, image)) broken("region touches the border");
    }
    for (const cv::Vec2i& p : region.contour) {
        if (!std::binary_search(sorted.begin(), sorted.end(), p, [](auto& a, auto& b) {
                return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1];
            })) {
            broken("contour pixel not in the region");
        }
    }
}

void compareSegmentations(const cv::Mat& image, const std::vector<Region>& depthFirst) {
    std::vector<Region> breadthFirst;
    Segmentation::segmentRegionPixelBased2DIterative(image, breadthFirst, true);
    if (breadthFirst.size() != depthFirst.size()) broken("region counts differ");
    for (std::size_t i = 0; i < depthFirst.size(); ++i) {
        if (sortedPixels(depthFirst[i].pixels) != sortedPixels(breadthFirst[i].pixels)) {
            broken("regions differ");
        }
    }
}

bool inside(double value, int low, int high) { return value >= low && value <= high + 1e-9; }

void checkCentroidWithin(const RegionP& spot, int minRow, int maxRow, int minCol, int maxCol) {
    const cv::Scalar c = spot.getCentroidScalar();
    if (!inside(c[0], minRow, maxRow) || !inside(c[1], minCol, maxCol)) {
        broken("centroid outside the region's box");
    }
}

void measure(const Region& region, const cv::Mat& green) {
    std::vector<cv::Vec2i> greenPixels;
    for (const cv::Vec2i& p : region.pixels) {
        if (green.at<std::uint8_t>(p[0], p[1]) != 0) greenPixels.push_back(p);
    }
    RegionP spot(region);
    spot.addGreenPxs(greenPixels);
    spot.addGreenPxs(greenPixels);
    if (spot.greenPixels.size() != greenPixels.size()) broken("green pixels duplicated");
    const double ratio = spot.getFungalRatioGreen();
    if (!(ratio >= 0.0 && ratio <= 1.0)) broken("fungal ratio outside [0, 1]");
    int minRow = INT32_MAX, minCol = INT32_MAX, maxRow = -1, maxCol = -1;
    for (const cv::Vec2i& p : region.pixels) {
        minRow = std::min(minRow, p[0]);
        maxRow = std::max(maxRow, p[0]);
        minCol = std::min(minCol, p[1]);
        maxCol = std::max(maxCol, p[1]);
    }
    spot.computeCentroid();
    checkCentroidWithin(spot, minRow, maxRow, minCol, maxCol);
    spot.computeCentroidFromGrayPixels();
    checkCentroidWithin(spot, minRow, maxRow, minCol, maxCol);
    spot.computeCentroidFromGreenPixels();
    checkCentroidWithin(spot, minRow, maxRow, minCol, maxCol);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader bytes(data, size);
    const int rows = 1 + bytes.next() % 24;
    const int cols = 1 + bytes.next() % 24;
    const cv::Mat image = bytes.nextImage(rows, cols);
    const cv::Mat green = bytes.nextImage(rows, cols);
    const cv::Mat before = image.clone();
    std::vector<Region> regions;
    Segmentation::segmentRegionPixelBased2DRecursive(image, regions);
    if (cv::countNonZero(image != before) != 0) broken("the caller's frame changed");
    compareSegmentations(image, regions);
    for (const Region& region : regions) {
        checkRegion(region, image);
        measure(region, green);
    }
    return 0;
}
