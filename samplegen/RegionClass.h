#pragma once
// A region's class read from the drawn masks, as state_classifier finds
// regions: the closed cell-or-fungal mask cut into 4-connected regions. First
// match wins:
//   DEAD_CELLS                a dead cell lies in the region
//   FUNGAL_CELLS              no pixel of the region is in the cell mask
//   PHAGOCYTOSED              a fungus (a 4-connected part of the region's
//                             fungal pixels) has no 4-neighbour outside the
//                             region; holes enclosed by the region are inside
//   IMMUNE_TOUCHING_PATHOGEN  otherwise: every fungus borders the outside
// A region that is one cell of several touching ones, cut apart by label, has
// for its outside what lies outside the cells together (the region they make
// with 0/255 masks): the pixels of its neighbours are not outside, and a
// fungus reaching into a neighbour is judged whole.

#include <opencv2/core.hpp>
#include <string>

#include "samplegen/Rendering.h"

namespace samplegen {

// Regions of fewer pixels are not measured.
constexpr int kSmallestMeasuredRegion = 11;

// The masks around one slot, two pixels wider where the image goes on, so that
// closing them gives what closing the whole image gives inside the slot.
struct SlotMasks {
    cv::Rect area;
    cv::Mat cell, fungal, deadBody, closed;
};

SlotMasks slotMasks(const Frame& frame, const cv::Rect& slot);

// The class of `region`, a mask of masks.area's size.
std::string regionClass(const SlotMasks& masks, const cv::Mat& region);
// The same for a region cut out of `joined` (a mask of the same size).
std::string regionClass(const SlotMasks& masks, const cv::Mat& region, const cv::Mat& joined);

bool touchesImageBorder(const cv::Rect& box, const cv::Size& image);

// The bounding box of `label` in the statistics of cv::connectedComponentsWithStats.
cv::Rect regionBox(const cv::Mat& stats, int label);

}  // namespace samplegen
