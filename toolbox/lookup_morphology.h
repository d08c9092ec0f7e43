#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace ImageProcessingToolbox {

// Maps every 3 x 3 neighbourhood of a CV_8UC1 image through a 512-entry
// table. A pixel counts as set when it is non-zero; the neighbourhood index
// sums the weights of the set pixels, column by column from the left:
//     1   8   64
//     2  16  128
//     4  32  256
// The table must be a continuous CV_8UC1 matrix of 512 elements (any shape).
// borderType and borderValue make up the pixels outside the image, as for
// cv::copyMakeBorder. A source that is not CV_8UC1 is refused with "er", a bad
// table with "lut size != 512", both as cv::Exception naming "bwlookup"; dst
// is left untouched then.
void bwlookup(const cv::Mat& src, cv::Mat& dst, const cv::Mat& lut, int borderType,
              cv::Scalar borderValue);

// Applies the named binary operation once:
//   "hbreak"   clears the centre of the two H-shaped patterns
//                  1 1 1      1 0 1
//                  0 1 0      1 1 1
//                  1 1 1      1 0 1
//              (indices 381 and 471) and binarises the rest to 0/255.
//   "spur"     clears end points that have exactly one 4-neighbour and no
//              other neighbour (the pixel ending a horizontal or vertical
//              line; indices 24, 48, 18 and 144) and binarises the rest to
//              0/255. End points with a single diagonal neighbour are kept.
//              Both table operations count pixels outside the image as unset.
//   "erode"    3 x 3 erosion, outside counts as unset.
//   "majority" 255 where the rounded 3 x 3 mean is at least 1, else 0: with
//              foreground 1 at least 5 of the 9 pixels must be set.
//   "remove"   3 x 3 morphological gradient with a reflecting border.
//   "dilate"   3 x 3 dilation, outside counts as unset.
//   "shrink"   edge contours of a 3- or 4-channel image drawn twice in colours
//              from a fixed seed, each with a dot at its mass centre (no dot
//              for a contour enclosing no area).
// Names are case-sensitive. Any other name prints the list of operations to
// standard output and gives zeros of src's size and type.
void bwmorph(const cv::Mat& src, cv::Mat& dst, std::string op);

}  // namespace ImageProcessingToolbox
