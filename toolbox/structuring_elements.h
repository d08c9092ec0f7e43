#pragma once

#include <opencv2/core.hpp>
#include <string>

namespace ImageProcessingToolbox {

// Square CV_8UC1 mask of side 2 * radius + 1 holding 1 inside the disk and 0
// outside. The inside test is strict, so the outermost ring is always 0:
// create_disk(1) is a single 1 in a 3 x 3 matrix. A negative radius ends in
// OpenCV's error for a negative matrix size.
cv::Mat create_disk(int radius);

// Named CV_8UC1 structuring element with values 0 and 1:
//   "disk3"     5 x 5, all ones
//   "disk5"     9 x 9, ones with three pixels cut off at each corner
//   "disk10"    20 x 20, ones with ten pixels cut off at each corner
//   "line3_135" 3 x 3 main diagonal
//   "line3_45"  3 x 3 anti-diagonal
//   "diamond1"  3 x 3 cross
// Names are case-sensitive. Any other name prints a hint to standard output
// and gives a 9 x 9 kernel of ones.
cv::Mat createKernel(std::string name);

}  // namespace ImageProcessingToolbox
