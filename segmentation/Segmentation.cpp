#include "segmentation/Segmentation.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr uchar kForeground = 255;
constexpr uchar kVisited = 127;
constexpr uchar kTaken = 200;
constexpr int kDirections = 4;

bool isInside(const cv::Mat& image, int row, int col) {
    return row >= 0 && col >= 0 && row < image.rows && col < image.cols;
}

// The four neighbours in the order every walk tries them, which fixes the
// order of a region's pixels: right, down, left, up.
struct Step {
    int row, col;
};
constexpr Step kSteps[kDirections] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};

// Neighbour number dir of (row, col); false when it lies outside the image.
bool neighbourOf(const cv::Mat& image, int row, int col, int dir, int& nRow, int& nCol) {
    nRow = row + kSteps[dir].row;
    nCol = col + kSteps[dir].col;
    return isInside(image, nRow, nCol);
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

// Only for pixels off the image border, whose eight neighbours all lie inside.
bool hasZeroNeighbour(const uchar* centre, std::ptrdiff_t step) {
    const uchar* above = centre - step;
    const uchar* below = centre + step;
    return centre[1] == 0 || below[1] == 0 || below[-1] == 0 || below[0] == 0 || centre[-1] == 0 ||
           above[1] == 0 || above[0] == 0 || above[-1] == 0;
}

bool isUnvisitedNeighbour(const cv::Mat& work, int row, int col, int dir, int& nRow, int& nCol) {
    return neighbourOf(work, row, col, dir, nRow, nCol) &&
           work.ptr<uchar>(nRow)[nCol] == kForeground;
}

// Raw addressing of an 8-bit image for the loops that touch every region pixel
// several times.
struct PixelGrid {
    explicit PixelGrid(const cv::Mat& image)
        : data(image.data),
          step(static_cast<std::ptrdiff_t>(image.step[0])),
          rows(image.rows),
          cols(image.cols) {}
    uchar* at(int row, int col) const { return data + row * step + col; }

    uchar* data;
    std::ptrdiff_t step;
    int rows, cols;
};

// Address of neighbour dir of the pixel at `here`, (row, col); null outside the image.
uchar* neighbourAddress(const PixelGrid& grid, uchar* here, int row, int col, int dir) {
    const Step step = kSteps[dir];
    const int r = row + step.row, c = col + step.col;
    if (r < 0 || c < 0 || r >= grid.rows || c >= grid.cols) return nullptr;
    return here + step.row * grid.step + step.col;
}

// The depth-first walk, with a stack the caller may reuse from region to region.
void walkDepthFirst(cv::Mat& work, int row, int col, std::vector<cv::Vec2i>& pixels,
                    std::vector<PendingPixel>& stack) {
    if (!isInside(work, row, col)) return;
    const PixelGrid grid(work);
    *grid.at(row, col) = kVisited;
    pixels.emplace_back(row, col);
    stack.assign(1, PendingPixel(row, col));
    while (!stack.empty()) {
        PendingPixel& top = stack.back();
        const int r = top.row(), c = top.col();
        uchar* const here = grid.at(r, c);
        uchar* next = nullptr;
        int dir = top.nextDirection();
        // Most pixels lie off the image border, where every neighbour is inside.
        if (r > 0 && c > 0 && r < grid.rows - 1 && c < grid.cols - 1) {
            const std::ptrdiff_t offsets[kDirections] = {1, grid.step, -1, -grid.step};
            for (; dir < kDirections; ++dir) {
                next = here + offsets[dir];
                if (*next == kForeground) break;
            }
        } else {
            for (; dir < kDirections; ++dir) {
                next = neighbourAddress(grid, here, r, c, dir);
                if (next != nullptr && *next == kForeground) break;
            }
        }
        // An entry whose last direction is taken has nothing left to do;
        // dropping it before its neighbour is pushed keeps the visit order
        // and shortens the stack.
        if (dir >= kDirections - 1)
            stack.pop_back();
        else
            top.setNextDirection(dir + 1);
        if (dir == kDirections) continue;
        *next = kVisited;
        pixels.emplace_back(r + kSteps[dir].row, c + kSteps[dir].col);
        stack.emplace_back(r + kSteps[dir].row, c + kSteps[dir].col);
    }
}

void appendContour(const cv::Mat& image, const std::vector<cv::Vec2i>& pixels,
                   std::vector<cv::Vec2i>& contour) {
    const PixelGrid grid(image);
    for (const cv::Vec2i& p : pixels) {
        if (!isInside(image, p[0], p[1])) continue;
        if (isOnBorder(image, p[0], p[1]) || hasZeroNeighbour(grid.at(p[0], p[1]), grid.step))
            contour.push_back(p);
    }
}

Region makeRegion(const std::vector<cv::Vec2i>& pixels, const std::vector<cv::Vec2i>& contour) {
    Region region;
    region.pixels = pixels;
    region.contour = contour;
    region.computeCentroid();
    // A region ringed by values that are neither 0 nor 255 has no contour and
    // so no box to build a mask over; it keeps an empty mask.
    if (!region.contour.empty()) region.createImage();
    return region;
}

// Column of the first 255 pixel of the row at or after col; cols when there is none.
int nextSeed(const uchar* line, int col, int cols) {
    const void* hit = std::memchr(line + col, kForeground, static_cast<std::size_t>(cols - col));
    return hit == nullptr ? cols : static_cast<int>(static_cast<const uchar*>(hit) - line);
}

// Grows the regions in `work`, a copy of the image or the image itself; the
// walk turns only 255 into other non-zero values, so the contour test, which
// looks for 0, may read either.
template <typename GrowRegion>
void segment(cv::Mat& work, std::vector<Region>& regions, GrowRegion grow,
             bool excludeBorderRegions) {
    regions.clear();
    const cv::Mat& reference = work;
    // Reused from region to region; a kept region gets copies of exactly its size.
    std::vector<cv::Vec2i> pixels, contour;
    for (int row = 0; row < work.rows; ++row) {
        const uchar* line = work.ptr<uchar>(row);
        for (int col = nextSeed(line, 0, work.cols); col < work.cols;
             col = nextSeed(line, col + 1, work.cols)) {
            pixels.clear();
            contour.clear();
            grow(work, row, col, pixels);
            appendContour(reference, pixels, contour);
            if (excludeBorderRegions && Segmentation::touchesBorder(contour, reference)) continue;
            regions.push_back(makeRegion(pixels, contour));
        }
    }
}

}  // namespace

namespace Segmentation {

void segmentRegionPixelBased2DRecursive(const cv::Mat& image, std::vector<Region>& regions) {
    cv::Mat work = image.clone();
    segmentRegionPixelBased2DRecursiveInPlace(work, regions);
}

void segmentRegionPixelBased2DRecursiveInPlace(cv::Mat& image, std::vector<Region>& regions) {
    std::vector<PendingPixel> stack;
    auto grow = [&stack](cv::Mat& work, int row, int col, std::vector<cv::Vec2i>& pixels) {
        walkDepthFirst(work, row, col, pixels, stack);
    };
    segment(image, regions, grow, true);
}

void segmentRegionPixelBased2DIterative(const cv::Mat& image, std::vector<Region>& regions,
                                        const bool& excludeBorderRegions) {
    cv::Mat work = image.clone();
    segment(work, regions, getRegion2DIterative, excludeBorderRegions);
}

void getRegion2DRecursive(cv::Mat& work, int row, int col, std::vector<cv::Vec2i>& pixels) {
    std::vector<PendingPixel> stack;
    walkDepthFirst(work, row, col, pixels, stack);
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
    appendContour(image, pixels, contour);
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
