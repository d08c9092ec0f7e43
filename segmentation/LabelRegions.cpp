/*
 * Walks a copy of the foreground region by region and looks up the labels under each region's
 * pixels. A region with at most one label goes straight to its contour; one with several gets an
 * owner for every pixel in an OwnerBox, and each owner's mask is walked again to yield its pieces.
 * Contours are tested against the untouched foreground, in image coordinates. Both ways end in
 * keepUnlessOnBorder, and a final sort merges their results into one order.
 */
#include "segmentation/LabelRegions.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "segmentation/Segmentation.h"

namespace {

constexpr uchar kForeground = 255;
// Owner of a box position outside the foreground region being split.
constexpr int kElsewhere = -1;
// Owner of an unlabelled pixel not yet given to a label.
constexpr int kUnassigned = 0;
// Owner of an unlabelled pixel already in the part being gathered.
constexpr int kQueued = -2;
// Owners of unlabelled parts that border no label lie above every 16-bit label.
constexpr int kFirstUnlabelledOwner = 1 << 16;

const cv::Vec2i kFourSteps[4] = {{0, 1}, {1, 0}, {0, -1}, {-1, 0}};

bool isInside(const cv::Mat& image, int row, int col) {
    return row >= 0 && col >= 0 && row < image.rows && col < image.cols;
}

bool isOnBorder(const cv::Mat& image, const cv::Vec2i& p) {
    return p[0] == 0 || p[1] == 0 || p[0] == image.rows - 1 || p[1] == image.cols - 1;
}

// The owner of every position of a foreground region's bounding box: its label
// (or the label its unlabelled part went to), kElsewhere off the region.
class OwnerBox {
  public:
    // The list must not be empty, as its first pixel starts the bounds. Pixels (3,5) and (4,7)
    // give origin (3,5) and a box of 2 rows by 3 columns.
    explicit OwnerBox(const std::vector<cv::Vec2i>& pixels) {
        int top = pixels[0][0], left = pixels[0][1], bottom = top, right = left;
        for (const cv::Vec2i& p : pixels) {
            top = std::min(top, p[0]);
            left = std::min(left, p[1]);
            bottom = std::max(bottom, p[0]);
            right = std::max(right, p[1]);
        }
        origin_ = {top, left};
        owners_ = cv::Mat(bottom - top + 1, right - left + 1, CV_32SC1, cv::Scalar(kElsewhere));
    }
    // kElsewhere for image positions outside the box.
    int owner(const cv::Vec2i& p) const {
        const int r = p[0] - origin_[0], c = p[1] - origin_[1];
        return isInside(owners_, r, c) ? owners_.ptr<int>(r)[c] : kElsewhere;
    }
    // Unlike owner, this does not check bounds: p must lie in the box.
    void setOwner(const cv::Vec2i& p, int owner) {
        owners_.ptr<int>(p[0] - origin_[0])[p[1] - origin_[1]] = owner;
    }
    // 255 where the owner is `owner`, 0 elsewhere, over the box.
    cv::Mat maskOf(int owner) const {
        cv::Mat mask;
        // The comparison writes 255 for a match, the value the region walk looks for, into a mask
        // of its own that the walk may overwrite.
        cv::compare(owners_, owner, mask, cv::CMP_EQ);
        return mask;
    }
    const cv::Vec2i& origin() const { return origin_; }

  private:
    cv::Vec2i origin_;
    cv::Mat owners_;
};

// Relies on checkInputs having admitted only 8 and 16 bit labels.
int labelAt(const cv::Mat& labels, const cv::Vec2i& p) {
    return labels.depth() == CV_16U ? labels.ptr<ushort>(p[0])[p[1]]
                                    : labels.ptr<uchar>(p[0])[p[1]];
}

// The 0/255 walk's contour test, with `apart` telling which foreground
// neighbours belong to another region.
template <typename Apart>
std::vector<cv::Vec2i> contourOf(const std::vector<cv::Vec2i>& pixels, const cv::Mat& foreground,
                                 Apart apart) {
    std::vector<cv::Vec2i> contour;
    for (const cv::Vec2i& p : pixels) {
        // A border pixel is on the contour at once. That also skips the loops below, so q never
        // leaves the image.
        bool onContour = isOnBorder(foreground, p);
        for (int dr = -1; dr <= 1 && !onContour; ++dr) {
            for (int dc = -1; dc <= 1 && !onContour; ++dc) {
                const cv::Vec2i q(p[0] + dr, p[1] + dc);
                // Only 0 counts as background here; a neighbour with another value that is not 255
                // does not make a contour pixel. The centre step, q equal to p, never matches.
                onContour = foreground.ptr<uchar>(q[0])[q[1]] == 0 || apart(p, q);
            }
        }
        if (onContour) contour.push_back(p);
    }
    return contour;
}

void keepUnlessOnBorder(std::vector<cv::Vec2i> pixels, std::vector<cv::Vec2i> contour,
                        const cv::Mat& foreground, std::vector<Region>& regions) {
    // Looking at the contour is enough, since contourOf puts every border pixel of the region into
    // it. For a split region this drops only the piece that touches the border, not its
    // neighbours.
    for (const cv::Vec2i& p : contour) {
        if (isOnBorder(foreground, p)) return;
    }
    Region region;
    region.pixels = std::move(pixels);
    region.contour = std::move(contour);
    region.computeCentroid();
    // A region ringed by values that are neither 0 nor 255 can have an empty contour, and then
    // gets no image.
    if (!region.contour.empty()) region.createImage();
    regions.push_back(std::move(region));
}

// The label that shares the most 4-neighbour pairs with `part`, the lowest on a
// tie; kUnassigned when it borders no label.
int longestBorderLabel(const std::vector<cv::Vec2i>& part, const OwnerBox& box,
                       const cv::Mat& labels) {
    std::map<int, int> shared;
    for (const cv::Vec2i& p : part) {
        for (const cv::Vec2i& step : kFourSteps) {
            const cv::Vec2i q = p + step;
            // This must come before the label is read: it stops positions outside the image, and
            // it leaves out labels lying off the foreground region.
            if (box.owner(q) == kElsewhere) continue;
            const int label = labelAt(labels, q);
            // Counts pairs, not pixels: one pixel of the part between two pixels of label 3 adds 2
            // to label 3. The part's own pixels have label 0 and add nothing.
            if (label != 0) ++shared[label];
        }
    }
    int best = kUnassigned, bestCount = 0;
    for (const auto& [label, count] : shared) {
        // The map runs from the lowest label up and only a larger count replaces the best, so with
        // 4 pairs each label 3 wins over label 7.
        if (count > bestCount) best = label, bestCount = count;
    }
    return best;
}

// Gives every 4-connected part of the unlabelled pixels its owner.
void assignUnlabelledParts(const std::vector<cv::Vec2i>& pixels, OwnerBox& box,
                           const cv::Mat& labels) {
    int nextUnlabelledOwner = kFirstUnlabelledOwner;
    for (const cv::Vec2i& seed : pixels) {
        if (box.owner(seed) != kUnassigned) continue;
        std::vector<cv::Vec2i> part = {seed};
        box.setOwner(seed, kQueued);
        // The part is its own queue. Marking a pixel as it is pushed keeps it from being added
        // twice, and the index stays valid when the vector grows.
        for (std::size_t next = 0; next < part.size(); ++next) {
            for (const cv::Vec2i& step : kFourSteps) {
                const cv::Vec2i q = part[next] + step;
                if (box.owner(q) != kUnassigned) continue;
                box.setOwner(q, kQueued);
                part.push_back(q);
            }
        }
        int owner = longestBorderLabel(part, box, labels);
        if (owner == kUnassigned) owner = nextUnlabelledOwner++;
        for (const cv::Vec2i& p : part) box.setOwner(p, owner);
    }
}

// One region per owner piece, each walked as the 0/255 walk walks a region.
void splitByOwner(const std::vector<cv::Vec2i>& pixels, const cv::Mat& labels,
                  const cv::Mat& foreground, std::vector<Region>& regions) {
    OwnerBox box(pixels);
    // Label 0 equals kUnassigned, so this also marks the pixels that still need an owner.
    for (const cv::Vec2i& p : pixels) box.setOwner(p, labelAt(labels, p));
    assignUnlabelledParts(pixels, box, labels);
    std::vector<int> owners;
    owners.reserve(pixels.size());
    for (const cv::Vec2i& p : pixels) owners.push_back(box.owner(p));
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    // Off the region there is no other owner to be apart from; background there is found by
    // contourOf's test for 0.
    const auto apart = [&box](const cv::Vec2i& p, const cv::Vec2i& q) {
        const int other = box.owner(q);
        return other != kElsewhere && other != box.owner(p);
    };
    for (const int owner : owners) {
        cv::Mat work = box.maskOf(owner);
        for (int r = 0; r < work.rows; ++r) {
            for (int c = 0; c < work.cols; ++c) {
                // The walk turns the 255s it visits into another value, so each piece is found
                // once, and a label cut in two gives a second piece later in the scan.
                if (work.ptr<uchar>(r)[c] != kForeground) continue;
                std::vector<cv::Vec2i> piece;
                Segmentation::getRegion2DRecursive(work, r, c, piece);
                // The mask counts from the box's corner; the contour test and the region need
                // image coordinates, so the shift comes first.
                for (cv::Vec2i& p : piece) p += box.origin();
                std::vector<cv::Vec2i> contour = contourOf(piece, foreground, apart);
                keepUnlessOnBorder(std::move(piece), std::move(contour), foreground, regions);
            }
        }
    }
}

// Unlabelled pixels do not count: labels 5, 0, 5 give false and 5, 0, 7 give true.
bool holdsSeveralLabels(const std::vector<cv::Vec2i>& pixels, const cv::Mat& labels) {
    int first = 0;
    for (const cv::Vec2i& p : pixels) {
        const int label = labelAt(labels, p);
        if (label == 0) continue;
        if (first == 0) first = label;
        if (label != first) return true;
    }
    return false;
}

// Runs before any pixel is read, because the later reads use raw row pointers that check neither
// type nor size.
void checkInputs(const cv::Mat& labels, const cv::Mat& foreground) {
    if (labels.type() != CV_8UC1 && labels.type() != CV_16UC1) {
        throw std::invalid_argument("cell labels must be one channel of 8 or 16 bits");
    }
    if (foreground.type() != CV_8UC1) throw std::invalid_argument("the foreground must be 8-bit");
    if (labels.size() != foreground.size()) {
        throw std::invalid_argument("cell labels and foreground differ in size");
    }
}

}  // namespace

namespace Segmentation {

std::vector<Region> labelRegions(const cv::Mat& labels, const cv::Mat& foreground) {
    checkInputs(labels, foreground);
    std::vector<Region> regions;
    // The walk overwrites what it visits, while the contour tests need the original values.
    cv::Mat work = foreground.clone();
    const auto noOtherRegion = [](const cv::Vec2i&, const cv::Vec2i&) { return false; };
    for (int row = 0; row < work.rows; ++row) {
        for (int col = 0; col < work.cols; ++col) {
            if (work.ptr<uchar>(row)[col] != kForeground) continue;
            std::vector<cv::Vec2i> pixels;
            getRegion2DRecursive(work, row, col, pixels);
            if (holdsSeveralLabels(pixels, labels)) {
                splitByOwner(pixels, labels, foreground, regions);
            } else {
                std::vector<cv::Vec2i> contour = contourOf(pixels, foreground, noOtherRegion);
                keepUnlessOnBorder(std::move(pixels), std::move(contour), foreground, regions);
            }
        }
    }
    // The pieces of a split region come owner by owner.
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
        // If label 2 starts at (6,1) and label 5 at (3,4), the split lists label 2 first and this
        // puts label 5 before it. A walk stores its starting pixel first, so there is always a
        // pixel to compare, and no two regions share one.
        return std::make_pair(a.pixels[0][0], a.pixels[0][1]) <
               std::make_pair(b.pixels[0][0], b.pixels[0][1]);
    });
    return regions;
}

}  // namespace Segmentation
