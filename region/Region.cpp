/*
 * Derives contour, mask, ellipse axes and centroid from a region's pixel list, and measures
 * overlap and distance between two regions. The steps build on each other: pixels go in first,
 * computeContour reads them, and getMinMax, createImage and the ellipse fit read the contour. Both
 * overlap measures go through sharedMaskSum, which compares the stored centroids before it looks
 * at pixels, so a centroid older than the last pixel change can reject a pair wrongly. Positions
 * are held as (row, column) and swapped to (x, y) where OpenCV points are built.
 */
#include "region/Region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "region/Calcs.h"
#include "region/PixelSet.h"

namespace cell_class {

std::string getCellClass(immune c) {
    switch (c) {
        case N:
            return "N";
        case S:
            return "S";
        case C:
            return "C";
    }
    return "ERROR";
}

immune setCellType(int value) {
    if (value == N || value == C) return static_cast<immune>(value);
    return S;
}

std::string getCellClassP(interaction c) {
    switch (c) {
        case IMMUNE_TOUCHING_PATHOGEN:
            return "IMMUNE_TOUCHING_PATHOGEN";
        case PHAGOCYTOSED:
            return "PHAGOCYTOSED";
        case PHAGOCYTOSED_INTERACTION_IMMUNE:
            return "PHAGOCYTOSED_INTERACTION_IMMUNE";
        case PHAGOCYTOSED_INTERACTION_PATHOGEN:
            return "PHAGOCYTOSED_INTERACTION_PATHOGEN";
        case DEAD_CELLS:
            return "DEAD_CELLS";
        case FUNGAL_CELLS:
            break;
    }
    return "FUNGAL_CELLS";
}

interaction setCellTypeP(int value) {
    // The range test works because the enumerators run from 1 to 6 without a gap; a new one must
    // keep that or be tested separately.
    if (value >= FUNGAL_CELLS && value <= DEAD_CELLS) return static_cast<interaction>(value);
    return FUNGAL_CELLS;
}

}  // namespace cell_class

namespace {

// The order in which a pixel's eight neighbours are examined; the answer of
// the contour test does not depend on it.
const int kNeighbourOffsets[8][2] = {{-1, 0}, {-1, -1}, {0, -1}, {1, -1},
                                     {1, 0},  {1, 1},   {0, 1},  {-1, 1}};

// Converting a double outside the int range is undefined in C++, so the range is tested first. The
// bounds are exclusive and one beyond the int limits below, because truncation brings
// -2147483648.5 back to -2147483648.
int truncateToInt(double v) {
    // The negated comparison also catches NaN.
    if (!(v > -2147483649.0 && v < 2147483648.0)) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// Length of lo..hi as an OpenCV extent; anything that is not a valid size is
// passed on as -1 so that the matrix constructor refuses it.
int extent(int lo, int hi) {
    // Counted in 64 bits because both ends are included and the length can exceed an int. Rows 3
    // to 7 give 5; the untouched box of an empty list, INT_MAX to 0, gives a negative number that
    // is passed on as it is.
    const std::int64_t n = static_cast<std::int64_t>(hi) - lo + 1;
    return (n > std::numeric_limits<int>::max()) ? -1 : static_cast<int>(n);
}

// Sets 255 at every pixel of ps that falls inside mask, whose top-left corner
// is the frame position (top, left).
void paintPixels(cv::Mat& mask, const std::vector<cv::Vec2i>& ps, int top, int left) {
    for (const cv::Vec2i& p : ps) {
        const std::int64_t r = static_cast<std::int64_t>(p[0]) - top;
        const std::int64_t c = static_cast<std::int64_t>(p[1]) - left;
        // Pixels outside the mask are skipped, since at() does not check its indices in release
        // builds. createImage relies on this when the contour does not enclose every pixel.
        if (r < 0 || c < 0 || r >= mask.rows || c >= mask.cols) continue;
        mask.at<uchar>(static_cast<int>(r), static_cast<int>(c)) = 255;
    }
}

// The sum of the intersection of the two masks of a and b, or a negative value
// when the centroid gate rejects the pair.
double sharedMaskSum(const Region& a, const Region& b) {
    const cv::Point ca = a.getCentroidPoint();
    const cv::Point cb = b.getCentroidPoint();
    const double dRow = static_cast<double>(static_cast<std::int64_t>(ca.y) - cb.y);
    const double dCol = static_cast<double>(static_cast<std::int64_t>(ca.x) - cb.x);
    // The limit itself still passes: centroids (0, 0) and (300, 400) are exactly 500 apart and go
    // on to the masks. Rejecting distant pairs here also avoids allocating two masks over a large
    // joint box.
    if (std::sqrt(dRow * dRow + dCol * dCol) > 500.0) return -1.0;

    cv::Vec2i lo, hi;
    Calcs::minMaxVec(a.pixels, b.pixels, lo, hi);
    const int rows = extent(lo[0], hi[0]);
    const int cols = extent(lo[1], hi[1]);
    cv::Mat maskA = cv::Mat::zeros(rows, cols, CV_8UC1);
    cv::Mat maskB = cv::Mat::zeros(rows, cols, CV_8UC1);
    // Both masks share one origin, so equal frame positions fall on the same cell. A pixel listed
    // twice paints its cell once and therefore counts once in the overlap.
    paintPixels(maskA, a.pixels, lo[0], lo[1]);
    paintPixels(maskB, b.pixels, lo[0], lo[1]);
    cv::Mat both;
    cv::bitwise_and(maskA, maskB, both);
    // Each shared cell holds 255 after the AND, so three shared pixels sum to 765.
    return cv::sum(both)[0];
}

}  // namespace

int Region::getId() const { return id; }
void Region::setId(const int& newId) { id = newId; }
cell_class::immune Region::getClass() const { return klass; }
void Region::setClass(cell_class::immune c) { klass = c; }
bool Region::getFlat() const { return flat; }
void Region::setFlat(bool f) { flat = f; }
float Region::getMin() const { return minAxis; }
float Region::getMaj() const { return majAxis; }

void Region::setMinMajAxe(float minLength, float majLength) {
    minAxis = minLength;
    majAxis = majLength;
}

void Region::addRegionPixel(const cv::Vec2i& p) { pixels.push_back(p); }

void Region::addRegionPixels(const std::vector<cv::Vec2i>& ps) {
    pixels.insert(pixels.end(), ps.begin(), ps.end());
}

void Region::addContourPixels(const std::vector<cv::Vec2i>& ps) {
    contour.insert(contour.end(), ps.begin(), ps.end());
}

// Counts list entries, so a pixel added twice counts twice here although it fills one mask cell.
int Region::getArea() const { return static_cast<int>(pixels.size()); }

void Region::computeContour() {
    contour.clear();
    // Built once for the whole list, so the eight lookups per pixel do not each search it.
    const PixelSet members(pixels);
    for (const cv::Vec2i& p : pixels) {
        for (const auto& d : kNeighbourOffsets) {
            // Neighbours are formed in 64 bits so that a pixel at the edge of the int range does
            // not overflow. In a filled 3 by 3 block only the centre has all eight neighbours, so
            // the other eight pixels become contour.
            if (!members.contains(static_cast<std::int64_t>(p[0]) + d[0],
                                  static_cast<std::int64_t>(p[1]) + d[1])) {
                contour.push_back(p);
                // One missing neighbour is enough; going on would add the same entry again for the
                // next gap.
                break;
            }
        }
    }
}

bool Region::hasNeighbor(const cv::Vec2i& p, const std::vector<cv::Vec2i>& list) const {
    for (const auto& d : kNeighbourOffsets) {
        const std::int64_t r = static_cast<std::int64_t>(p[0]) + d[0];
        const std::int64_t c = static_cast<std::int64_t>(p[1]) + d[1];
        // A position beyond the int range cannot be listed.
        if (r != static_cast<int>(r) || c != static_cast<int>(c)) return true;
        if (!exists(cv::Vec2i(static_cast<int>(r), static_cast<int>(c)), list)) return true;
    }
    return false;
}

void Region::getMinMax(int& minRow, int& minCol, int& maxRow, int& maxCol) const {
    minRow = minCol = std::numeric_limits<int>::max();
    maxRow = maxCol = 0;
    for (const cv::Vec2i& p : contour) {
        minRow = std::min(minRow, p[0]);
        maxRow = std::max(maxRow, p[0]);
        minCol = std::min(minCol, p[1]);
        maxCol = std::max(maxCol, p[1]);
    }
}

void Region::createImage() {
    int minRow, minCol, maxRow, maxCol;
    getMinMax(minRow, minCol, maxRow, maxCol);
    cv::Mat mask = cv::Mat::zeros(extent(minRow, maxRow), extent(minCol, maxCol), CV_8UC1);
    paintPixels(mask, pixels, minRow, minCol);
    // The mask is newly allocated, so a cv::Mat handed out earlier keeps its old contents instead
    // of being redrawn.
    image = mask;
}

cv::Mat Region::getImage() {
    // Redraws on each call, so the result follows the current pixels and contour, but
    // computeContour must have run. The returned matrix shares its buffer with image: writing to
    // it changes both.
    createImage();
    return image;
}

void Region::getPrincipalAxesMinEnclosingEllipse(cv::Size2f& axes) const {
    // cv::fitEllipse needs at least five points and throws on fewer.
    if (contour.size() <= 4) {
        axes = cv::Size2f(0.0f, 0.0f);
        return;
    }
    std::vector<cv::Point> points;
    points.reserve(contour.size());
    // cv::Point takes x first, hence the column before the row.
    for (const cv::Vec2i& p : contour) points.emplace_back(p[1], p[0]);
    axes = cv::fitEllipse(points).size;
}

void Region::computeCentroid() {
    double sumRow = 0.0, sumCol = 0.0;
    for (const cv::Vec2i& p : pixels) {
        sumRow += p[0];
        sumCol += p[1];
    }
    const int n = getArea();
    // Sums stay in double and are narrowed only here. Pixels (2, 3), (4, 3) and (3, 6) give (3,
    // 4).
    centroid[0] = static_cast<float>(sumRow / n);
    centroid[1] = static_cast<float>(sumCol / n);
}

void Region::setCentroid(const double& row, const double& col) {
    centroid[0] = static_cast<float>(row);
    centroid[1] = static_cast<float>(col);
}

// Element 0 is the row and element 1 the column, the reverse of the x, y order of
// getCentroidPoint.
cv::Scalar Region::getCentroidScalar() const { return cv::Scalar(centroid[0], centroid[1], 0, 0); }

cv::Point Region::getCentroidPoint() const {
    return cv::Point(truncateToInt(centroid[1]), truncateToInt(centroid[0]));
}

void Region::addInteractionId(const int& newId) {
    if (std::find(interactionIds.begin(), interactionIds.end(), newId) != interactionIds.end())
        return;
    interactionIds.push_back(newId);
    // Sorting after each new id keeps the list ascending whatever the order of the calls.
    std::sort(interactionIds.begin(), interactionIds.end());
}

void Region::changeInteractionID(int oldId, int newId) {
    std::replace(interactionIds.begin(), interactionIds.end(), oldId, newId);
}

void Region::getInteractionIds(std::vector<int>& out) const { out = interactionIds; }

bool Region::isInteracting() const { return !interactionIds.empty(); }

bool exists(const cv::Vec2i& p, const std::vector<cv::Vec2i>& list) {
    for (const cv::Vec2i& entry : list) {
        if (entry[0] == p[0] && entry[1] == p[1]) return true;
    }
    return false;
}

int overlapN(const Region& a, const Region& b) {
    const double sum = sharedMaskSum(a, b);
    // A rejected pair, which arrives as a negative sum, and a pair without shared pixels both end
    // as 0. Otherwise dividing by 255 turns the mask sum back into a pixel count: 765 gives 3.
    return sum > 0.0 ? static_cast<int>(sum / 255.0) : 0;
}

int overlap(const Region* a, const Region* b) {
    const double sum = sharedMaskSum(*a, *b);
    if (sum <= 0.0) return 0;
    // More than 8,421,504 shared pixels would not fit an int.
    return sum >= 2147483647.0 ? std::numeric_limits<int>::max() : static_cast<int>(sum);
}

int overlap(const Region& a, const Region& b) { return overlap(&a, &b); }

double computeDistance(const Region& a, const Region& b) {
    const cv::Scalar ca = a.getCentroidScalar();
    const cv::Scalar cb = b.getCentroidScalar();
    // Uses the stored fractions, not the truncated positions of the overlap gate, and has no upper
    // limit.
    const double dRow = ca[0] - cb[0];
    const double dCol = ca[1] - cb[1];
    return std::sqrt(dRow * dRow + dCol * dCol);
}

double computeDistance(const Region* a, const Region* b) { return computeDistance(*a, *b); }
