#pragma once
// Relating a mask to an image or to its objects: coloured mask overlays and
// per-object pixel lists.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace ImageProcessingToolbox {

// dst: the grey image `src` as 8-bit BGR with the non-zero pixels of `mask`
// painted in `color` ("blue", "red" or "yellow"). Another name prints a
// message and gives the plain image. A mask of another size than src is
// refused with a cv::Exception whatever the colour.
void imoverlay(const cv::Mat& src, const cv::Mat& mask, cv::Mat& dst, std::string color);

// With method "PixelIdxList": one list per 8-connected object of the non-zero
// pixels (after conversion to 8 bits), in label order, each list row-major as
// (x = column, y = row). Another method prints a message and leaves
// pixelLists unchanged.
// Unlike its toolbox namesake: (x, y) points in row-major order, not column-major indices.
void regionprops(const cv::Mat& src, std::vector<std::vector<cv::Point>>& pixelLists,
                 const std::string& method);

}  // namespace ImageProcessingToolbox
