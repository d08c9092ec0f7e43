/*
 * Names the class of a region from the masks drawn around a slot. slotMasks cuts the masks out and
 * closes cell and fungus together; regionClass then tests a region against them, the cheap pixel
 * counts first and the search for an enclosed fungus last. Regions passed in must have the size of
 * the cut-out area and its origin, not those of the slot.
 */
#include "samplegen/RegionClass.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace samplegen {

// cell, fungal and deadBody are views that share the frame's pixels, so later changes to the frame
// show in them; closed has pixels of its own.
SlotMasks slotMasks(const Frame& frame, const cv::Rect& slot) {
    const cv::Rect image(cv::Point(0, 0), frame.binary.size());
    const cv::Rect area = cv::Rect(slot.x - kSlotFrame, slot.y - kSlotFrame,
                                   slot.width + 2 * kSlotFrame, slot.height + 2 * kSlotFrame) &
                          image;
    SlotMasks masks{area, frame.binary(area), frame.fungal(area), frame.deadBody(area), {}};
    // The empty kernel means 3x3. Closing grows by one pixel and shrinks by one, so a result
    // depends on pixels up to two away, which the margin of kSlotFrame covers.
    cv::morphologyEx(masks.cell | masks.fungal, masks.closed, cv::MORPH_CLOSE, cv::Mat(),
                     cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    return masks;
}

namespace {

// Pixels of the region's surroundings connected to the far outside; what the
// region encloses (its holes) is not outside.
cv::Mat outsideOf(const cv::Mat& region) {
    // The added rim of zeros makes (0, 0) a background pixel even if the region fills the corner,
    // and joins background parts that the region separates at the edge.
    cv::Mat padded;
    cv::copyMakeBorder(region, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat fillMask = cv::Mat::zeros(padded.rows + 2, padded.cols + 2, CV_8UC1);
    // Eight neighbours, the counterpart of 4-connected regions: a gap that is open only diagonally
    // does not enclose anything.
    cv::floodFill(padded, fillMask, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(0),
                  cv::Scalar(0), 8);
    return (padded == 128)(cv::Rect(1, 1, region.cols, region.rows));
}

// Some 4-connected part of the fungal pixels of `joined` that reaches into
// `region` has no 4-neighbour outside `joined`.
bool holdsEnclosedFungus(const cv::Mat& region, const cv::Mat& joined, const cv::Mat& fungal) {
    cv::Mat outside = outsideOf(joined), touching;
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    // Marks the outside and its 4-neighbours. The border value 255 makes the edge of the masks
    // count as outside, so a fungus lying on it is not enclosed.
    cv::dilate(outside, touching, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::Scalar(255));
    cv::Mat labels;
    // The count includes background label 0, hence the loop from 1 below.
    const int parts = cv::connectedComponents(joined & fungal, labels, 4, CV_32S);
    std::vector<char> bordersOutside(parts, 0), inRegion(parts, 0);
    for (int r = 0; r < labels.rows; ++r) {
        for (int c = 0; c < labels.cols; ++c) {
            const int label = labels.at<int>(r, c);
            if (label > 0 && touching.at<uchar>(r, c)) bordersOutside[label] = 1;
            if (label > 0 && region.at<uchar>(r, c)) inRegion[label] = 1;
        }
    }
    for (int label = 1; label < parts; ++label) {
        if (inRegion[label] && !bordersOutside[label]) return true;
    }
    return false;
}

}  // namespace

std::string regionClass(const SlotMasks& masks, const cv::Mat& region) {
    return regionClass(masks, region, region);
}

std::string regionClass(const SlotMasks& masks, const cv::Mat& region, const cv::Mat& joined) {
    if (cv::countNonZero(region & masks.deadBody) > 0) return "DEAD_CELLS";
    if (cv::countNonZero(region & masks.cell) == 0) return "FUNGAL_CELLS";
    return holdsEnclosedFungus(region, joined, masks.fungal) ? "PHAGOCYTOSED"
                                                             : "IMMUNE_TOUCHING_PATHOGEN";
}

bool touchesImageBorder(const cv::Rect& box, const cv::Size& image) {
    // br() is exclusive: in an image 100 wide, a box with x = 90 and width 10 has br().x = 100 and
    // touches.
    return box.x == 0 || box.y == 0 || box.br().x == image.width || box.br().y == image.height;
}

cv::Rect regionBox(const cv::Mat& stats, int label) {
    return {stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
            stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT)};
}

}  // namespace samplegen
