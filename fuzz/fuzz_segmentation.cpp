// Arbitrary small frames with arbitrary pixel values: the depth-first
// segmentation must agree with the breadth-first one (same regions, same
// pixel sets, same order), every region must be made of 255 pixels away from
// the border, and the feature rows of the frame must be whole: one row of 20
// fields per measured region, numbered from 1, with ratios in [0, 1].
//
// Input layout: rows, columns (each 1 + byte % 24), then the frame's bytes in
// row-major order, then the green mask's, then the dead mask's; missing bytes
// are 0.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "classification/state_classification.h"
#include "fuzz/FuzzSupport.h"
#include "region/Region.h"
#include "region/RegionP.h"
#include "segmentation/Segmentation.h"

namespace {

using fuzzsupport::broken;

// Hands out the input front to back, so the order of the calls defines the input layout. It does
// not own the bytes, which must outlive it.
class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // The position stops at the end, and every later call gives 0, so an input of any length fills
    // all three images.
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

// Orders by row, then column: (1, 9) comes before (2, 0). Sorting and binary search must use this
// same order, or the search could miss pixels that are present.
bool rowMajorLess(const cv::Vec2i& a, const cv::Vec2i& b) {
    return a[0] != b[0] ? a[0] < b[0] : a[1] < b[1];
}

// Takes a copy, so the region keeps its own pixel order.
std::vector<cv::Vec2i> sortedPixels(std::vector<cv::Vec2i> pixels) {
    std::sort(pixels.begin(), pixels.end(), rowMajorLess);
    return pixels;
}

// In a frame with one or two rows or columns every pixel is on the border, so no region may be
// reported there.
bool onBorder(const cv::Vec2i& p, const cv::Mat& image) {
    return p[0] == 0 || p[1] == 0 || p[0] == image.rows - 1 || p[1] == image.cols - 1;
}

void checkRegion(const Region& region, const cv::Mat& image) {
    if (region.pixels.empty()) broken("empty region");
    const std::vector<cv::Vec2i> sorted = sortedPixels(region.pixels);
    // Equal pixels are neighbours once sorted, so comparing adjacent ones finds each duplicate.
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
        broken("pixel listed twice");
    }
    for (const cv::Vec2i& p : region.pixels) {
        // The range check must come before the pixel reads below; broken() does not return, so
        // they see only valid coordinates.
        if (p[0] < 0 || p[1] < 0 || p[0] >= image.rows || p[1] >= image.cols) {
            broken("pixel outside the frame");
        }
        if (image.at<std::uint8_t>(p[0], p[1]) != 255) broken("pixel not foreground");
        if (onBorder(p, image)) broken("region touches the border");
    }
    for (const cv::Vec2i& p : region.contour) {
        if (!std::binary_search(sorted.begin(), sorted.end(), p, rowMajorLess)) {
            broken("contour pixel not in the region");
        }
    }
}

// Regions are compared index by index, so their order must match as well. Pixels are sorted first
// because the two traversals may visit the same region in different orders.
void compareSegmentations(const cv::Mat& image, const std::vector<Region>& depthFirst) {
    std::vector<Region> breadthFirst;
    Segmentation::segmentRegionPixelBased2DIterative(image, breadthFirst, true);
    // Equal counts are needed before the loop, which uses one index for both lists.
    if (breadthFirst.size() != depthFirst.size()) broken("region counts differ");
    for (std::size_t i = 0; i < depthFirst.size(); ++i) {
        if (sortedPixels(depthFirst[i].pixels) != sortedPixels(breadthFirst[i].pixels)) {
            broken("regions differ");
        }
    }
}

// A separator at the very end adds no empty part: "a\nb\n" gives two rows, so the newline closing
// a table is not counted as a row. Empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    return parts;
}

bool isRatio(const std::string& field) {
    const double value = std::strtod(field.c_str(), nullptr);
    // A NaN fails both comparisons and is therefore rejected.
    return value >= 0.0 && value <= 1.0;
}

void checkRow(const std::string& row, std::size_t index) {
    const std::vector<std::string> fields = split(row, '\t');
    if (fields.size() != 20) broken("row without 20 fields");
    if (fields[0] != "1" || fields[19] != std::to_string(index + 1)) broken("wrong t or ID");
    if (!isRatio(fields[13]) || !isRatio(fields[14])) broken("FR or RR outside [0, 1]");
    for (const std::string& field : fields) {
        // Both "nan" and "inf" contain an n, while an exponent such as 1e-05 contains neither
        // letter and passes.
        if (field.find_first_of("ni") != std::string::npos) broken("nan or inf in a row");
    }
}

void checkFeatures(std::vector<Region>& regions, cv::Mat& green, cv::Mat& dead) {
    std::string path = fuzzsupport::scratchDirectory() + "/features.csv";
    // The path is the same for each input, so the table is emptied first. Rows from an earlier
    // input would otherwise be able to upset the count below.
    std::ofstream(path, std::ios::trunc).close();
    std::vector<Region> withoutGreen;
    std::vector<RegionP> spots;
    state_classification::computeFeatures(regions, withoutGreen, spots, green, dead, path, 1, 0,
                                          2.0);
    std::ifstream table(path);
    const std::vector<std::string> rows = split(
        std::string(std::istreambuf_iterator<char>(table), std::istreambuf_iterator<char>()), '\n');
    if (rows.size() != spots.size()) broken("rows and measured regions differ");
    // Each region may end up in at most one of the two lists, so their sizes together cannot
    // exceed the number of regions.
    if (spots.size() + withoutGreen.size() > regions.size()) broken("a region listed twice");
    for (std::size_t i = 0; i < rows.size(); ++i) checkRow(rows[i], i);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteReader bytes(data, size);
    // Gives 1 to 24: byte 23 becomes 24 and byte 24 wraps to 1, so a frame is never empty.
    // Separate statements fix the order in which the bytes are read.
    const int rows = 1 + bytes.next() % 24;
    const int cols = 1 + bytes.next() % 24;
    const cv::Mat image = bytes.nextImage(rows, cols);
    cv::Mat green = bytes.nextImage(rows, cols);
    cv::Mat dead = bytes.nextImage(rows, cols);
    // A deep copy is needed: a plain cv::Mat copy shares its pixels, and a change to the frame
    // would show in both.
    const cv::Mat before = image.clone();
    std::vector<Region> regions;
    Segmentation::segmentRegionPixelBased2DRecursive(image, regions);
    if (cv::countNonZero(image != before) != 0) broken("the caller's frame changed");
    compareSegmentations(image, regions);
    for (const Region& region : regions) checkRegion(region, image);
    // Runs last because it takes the regions by mutable reference, while the checks above need
    // them as segmented.
    checkFeatures(regions, green, dead);
    return 0;
}
