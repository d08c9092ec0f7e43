#pragma once
// Segmentation: cuts a binary image (255 foreground, 0 background, any other
// value neither) into its 4-connected foreground regions, each a Region with
// pixels in growth order, contour, centroid and mask, listed in row-major order
// of their first pixel. The depth-first variant drops regions that touch the
// image border; the breadth-first variant does so on request. fill_holes adds
// to each region the background areas it encloses. No state is kept between
// calls and the caller's image is never changed.
//
// Every name of the folder is in namespace Segmentation, a name fixed by the
// installed interface and its callers; keep it. Beside the functions below,
// this header includes the folder's other parts: LabelRegions.h (regions of a
// label image), FungalSizeSurvey.h and SmallFungalComponents.h (fungal specks).

#include <opencv2/core.hpp>
#include <vector>

#include "region/Region.h"
#include "segmentation/FungalSizeSurvey.h"
#include "segmentation/LabelRegions.h"
#include "segmentation/SmallFungalComponents.h"

namespace Segmentation {

// Every 4-connected region of 255 pixels that does not touch the border,
// pixels in depth-first order (right, down, left, up).
void segmentRegionPixelBased2DRecursive(const cv::Mat& image, std::vector<Region>& regions);
// The same on an image the caller gives up: its 255 pixels are marked 127 as
// they are taken, which changes no region and no contour (a contour pixel is
// one with a 0 among its neighbours), and no copy of the frame is made.
void segmentRegionPixelBased2DRecursiveInPlace(cv::Mat& image, std::vector<Region>& regions);
// Every 4-connected region of 255 pixels, pixels in breadth-first order;
// border regions are left out when excludeBorderRegions is true.
void segmentRegionPixelBased2DIterative(const cv::Mat& image, std::vector<Region>& regions,
                                        const bool& excludeBorderRegions);
// Appends the region grown from (row, col) in depth-first order and marks its
// pixels 127 in work. Uses a heap stack, so region size is not limited by the
// call stack. A seed outside work adds nothing.
void getRegion2DRecursive(cv::Mat& work, int row, int col, std::vector<cv::Vec2i>& pixels);
// The same region in breadth-first order (127 when queued, 200 when taken),
// appended after whatever pixels already held. A seed outside work adds nothing.
void getRegion2DIterative(cv::Mat& work, int row, int col, std::vector<cv::Vec2i>& pixels);
// Appends the pixels of pixels that lie on the image border or have an
// 8-neighbour holding 0 in image, in list order. Pixels outside image are skipped.
void getContour2D(cv::Mat& image, const std::vector<cv::Vec2i>& pixels,
                  std::vector<cv::Vec2i>& contour);
bool touchesBorder(const std::vector<cv::Vec2i>& pixels, const cv::Mat& image);
// Adds to each region the 0-areas of its own mask, hole by hole; only enclosed
// ones when excludeBorderRegions is true. The centroid is left as it was.
void fill_holes(std::vector<Region>& regions, const bool& excludeBorderRegions);

}  // namespace Segmentation
