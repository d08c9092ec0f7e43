#include "segmentation/Segmentation.h"

#include <cstdint>
#include <utility>

namespace {

constexpr uchar kForeground = 255;
constexpr uchar kVisited = 127;
constexpr uchar kTaken = 200;
constexpr int kDirections = 4;

bool isInside(const cv::Mat& image, int row, int col) {
    return row >= 0 && col >= 0 && row < image.rows && col < image.cols;
}

// Neighbour number dir (0 right, 1 down, 2 left, 3 up) of (row, col); false
// when it lies outside the image.
bool neighbourOf(const cv::Mat& image, int row, int col, int dir, int& nRow, int& nCol) {
    nRow = row;
    nCol = col;
    switch (dir) {
        case 0:
            return ++nCol < image.cols;
        case 1:
            return ++nRow < image.rows;
        case 2:
            return --nCol >= 0;
        default:
            return --nRow >= 0;
    }
}

// A pixel of the depth-first walk whose neighbours are still being visited,
// with the next direction to try kept in the spare sign bits of its
// coordinates: a region can cover a whole frame, so an entry is 8 bytes.
class PendingPixel {
  public:
    PendingPixel(int row, int col)
        : row_(static_cast<std::uint32_t>(row)), col_(static_cast<std::uint32_t>(col)) {}
    int row() const { return static_cast<int>(row_ & kCoordinate); }
    int col() const { return static_cast<int>(col_ & kCoordinate); }
    int nextDirection() const { return static_cast<int>((row_ >> 31) << 1 | (col_ >> 31)); }
    void setNextDirection(int dir) {
        row_ = (row_ & kCoordinate) | (static_cast<std::uint32_t>(dir >> 1) << 31);
        col_ = (col_ & kCoordinate) | (static_cast<std::uint32_t>(dir & 1) << 31);
    }

  private:
    static constexpr std::uint32_t kCoordinate = 0x7fffffffu;
    std::uint32_t row_;
    std::uint32_t col_;
};

void takeIntoRegion(cv::Mat& work, int row, int col, uchar mark, std::vector<cv::Vec2i>& pixels) {
    work.ptr<uchar>(row)[col] = mark;
    pixels.emplace_back(row, col);
}

bool isOnBorder(const cv::Mat& image, int row, int col) {
    return row == 0 || col == 0 || row == image.rows - 1 || col == image.cols - 1;
}

bool hasZeroNeighbour(const cv::Mat& image, int row, int col) {
    const uchar* above = image.ptr<uchar>(row - 1);
    const uchar* same = image.ptr<uchar>(row);
    const uchar* below = image.ptr<uchar>(row + 1);
    return same[col + 1] == 0 || below[col + 1] == 0 || below[col - 1] == 0 || below[col] == 0 ||
           same[col - 1] == 0 || above[col + 1] == 0 || above[col] == 0 || above[col - 1] == 0;
}

bool isUnvisitedNeighbour(const cv::Mat& work, int row, int col, int dir, int& nRow, int& nCol) {
    return neighbourOf(work, row, col, dir, nRow, nCol) &&
           work.ptr<uchar>(nRow)[nCol] == kForeground;
}

using GrowRegion = void (*)(cv::Mat&, int, int, std::vector<cv::Vec2i>&);

Region makeRegion(std::vector<cv::Vec2i>&& pixels, std::vector<cv::Vec2i>&& contour) {
    Region region;
    region.pixels = std::move(pixels);
    region.contour = std::move(contour);
    region.computeCentroid();
    // A region ringed by values that are neither 0 nor 255 has no contour and
    // so no box to build a mask over; it keeps an empty mask.
    if (!region.contour.empty()) region.createImage();
    return region;
}

void segment(const cv::Mat& image, std::vector<Region>& regions, GrowRegion grow,
             bool excludeBorderRegions) {
    regions.clear();
    cv::Mat work = image.clone();
    // Only read, so it may share the caller's buffer.
    cv::Mat reference = image;
    for (int row = 0; row < work.rows; ++row) {
        for (int col = 0; col < work.cols; ++col) {
            if (work.ptr<uchar>(row)[col] != kForeground) continue;
            std::vector<cv::Vec2i> pixels;
            std::vector<cv::Vec2i> contour;
            grow(work, row, col, pixels);
            Segmentation::getContour2D(reference, pixels, contour);
            if (excludeBorderRegions && Segmentation::touchesBorder(contour, reference)) continue;
            regions.push_back(makeRegion(std::move(pixels), std::move(contour)));
        }
    }
}

}  // namespace

namespace Segmentation {

void segmentRegionPixelBased2DRecursive(const cv::Mat& image, std::vector<Region>& regions) {
    segment(image, regions, getRegion2DRecursive, true);
}

void segmentRegionPixelBased2DIterative(const cv::Mat& image, std::vector<Region>& regions,
                                        const bool& excludeBorderRegions) {
    segment(image, regions, getRegion2DIterative, excludeBorderRegions);
}

void getRegion2DRecursive(cv::Mat& work, int row, int col, std::vector<cv::Vec2i>& pixels) {
    if (!isInside(work, row, col)) return;
    takeIntoRegion(work, row, col, kVisited, pixels);
    std::vector<PendingPixel> stack{PendingPixel(row, col)};
    while (!stack.empty()) {
        PendingPixel& top = stack.back();
        const int r = top.row(), c = top.col();
        int dir = top.nextDirection(), nRow = r, nCol = c;
        while (dir < kDirections && !isUnvisitedNeighbour(work, r, c, dir, nRow, nCol)) ++dir;
        // An entry whose last direction is taken has nothing left to do;
        // dropping it before its neighbour is pushed keeps the visit order
        // and shortens the stack.
        if (dir >= kDirections - 1)
            stack.pop_back();
        else
            top.setNextDirection(dir + 1);
        if (dir == kDirections) continue;
        takeIntoRegion(work, nRow, nCol, kVisited, pixels);
        stack.emplace_back(nRow, nCol);
    }
}

void getRegion2DIterative(cv::Mat& work, int row, int col, std::vector<cv::Vec2i>& pixels) {
    if (!isInside(work, row, col)) return;
    std::size_t next = pixels.size();
    pixels.emplace_back(row, col);
    for (; next < pixels.size(); ++next) {
        const int r = pixels[next][0], c = pixels[next][1];
        work.ptr<uchar>(r)[c] = kTaken;
        for (int dir = 0; dir < kDirections; ++dir) {
            int nRow, nCol;
            if (isUnvisitedNeighbour(work, r, c, dir, nRow, nCol))
                takeIntoRegion(work, nRow, nCol, kVisited, pixels);
        }
    }
}

void getContour2D(cv::Mat& image, const std::vector<cv::Vec2i>& pixels,
                  std::vector<cv::Vec2i>& contour) {
    for (const cv::Vec2i& p : pixels) {
        if (!isInside(image, p[0], p[1])) continue;
        if (isOnBorder(image, p[0], p[1]) || hasZeroNeighbour(image, p[0], p[1]))
            contour.push_back(p);
    }
}

bool touchesBorder(const std::vector<cv::Vec2i>& pixels, const cv::Mat& image) {
    for (const cv::Vec2i& p : pixels) {
        if (isOnBorder(image, p[0], p[1])) return true;
    }
    return false;
}

void fill_holes(std::vector<Region>& regions, const bool& excludeBorderRegions) {
    for (Region& region : regions) {
        if (region.contour.empty()) continue;  // no mask to look for holes in
        cv::Mat inverted;
        cv::bitwise_not(region.getImage(), inverted);
        std::vector<Region> holes;
        segmentRegionPixelBased2DIterative(inverted, holes, excludeBorderRegions);
        if (holes.empty()) continue;
        int minRow, minCol, maxRow, maxCol;
        region.getMinMax(minRow, minCol, maxRow, maxCol);
        for (const Region& hole : holes) {
            for (const cv::Vec2i& p : hole.pixels)
                region.addRegionPixel(cv::Vec2i(p[0] + minRow, p[1] + minCol));
        }
        region.computeContour();
        region.createImage();
    }
}

}  // namespace Segmentation
