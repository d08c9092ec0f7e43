#pragma once

#include <opencv2/core.hpp>
#include <vector>

namespace ImageProcessingToolbox {

// Erosion, dilation, opening and closing with a reflecting border
// (cv::BORDER_REFLECT_101): a kernel symmetric about its centre row and column
// sees nothing new at the edge. An empty kernel stands for a 3 x 3 square;
// iterations go to OpenCV unchanged.
// Unlike their toolbox namesakes: a diagonal kernel sees reflect-101 mirrored pixels at the edge.
// imerode and imdilate scale their result to 0/255 (any non-zero value
// becomes 255); imopen and imclose keep the input's type and scale.
void imerode(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, const int& iterations);
void imdilate(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, const int& iterations);
void imopen(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, const int& iterations);
void imclose(const cv::Mat& src, cv::Mat& dst, const cv::Mat& kernel, const int& iterations);

// Sets holes to 255: areas of zeros that are not 4-connected to the top row
// (row 0 counts as background). Every foreground pixel outside row 0 becomes
// 255; foreground in row 0 keeps its value. src must be CV_8UC1, otherwise a
// cv::Exception naming "imfill" is thrown.
void imfill(const cv::Mat& src, cv::Mat& dst);

// 0/255 mask of the input pixels above 127 without the 4-connected objects
// that reach the two outermost rows or columns. connectivity is ignored.
void imclearborder(const cv::Mat& src, cv::Mat& dst, const int& connectivity);

// 0/255 mask of the filled contours (outer and hole boundaries alike) whose
// polygon area is at least minArea. The area is that of the polygon through
// the boundary pixel centres: a single pixel or a straight one-pixel line has
// area 0, a filled w x h rectangle (w - 1)(h - 1). src must be CV_8UC1.
void bwareaopen(const cv::Mat& src, cv::Mat& dst, const int& minArea);

// 16-bit labels of the connected components (connectivity 4 or 8); count
// includes the background label 0. An empty src, or more components than
// 16-bit labels can number, is refused with a cv::Exception naming "bwlabel";
// labels and count are left untouched then.
// Unlike its toolbox namesake: labels come in cv::connectedComponents's order (8-connected: 2x2
// blocks).
void bwlabel(const cv::Mat_<uchar>& src, cv::Mat& labels, int& count, int connectivity);

// True when the contour's bounding box reaches the first or last row or column.
bool contourTouchesImageBorder(std::vector<cv::Point>& contour, cv::Size& imageSize);

}  // namespace ImageProcessingToolbox
