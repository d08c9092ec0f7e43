#pragma once
// Small helpers on pixel lists and value lists: the joint bounding box of two
// pixel lists, mean, sample variance and standard deviation, and a linear
// pixel membership test.

#include <opencv2/core.hpp>
#include <vector>

namespace Calcs {

// lo = (smallest row, smallest column), hi = (largest row, largest column) over
// both lists; the maxima start at 0, the minima at INT_MAX.
void minMaxVec(const std::vector<cv::Vec2i>& first, const std::vector<cv::Vec2i>& second,
               cv::Vec2i& lo, cv::Vec2i& hi);
// NaN for an empty list.
double computeMean(const std::vector<double>& v);
// Divisor n - 1 as an unsigned 64-bit count: NaN for one value, 0 for none.
double computeVariance(const std::vector<double>& v);
double computeSd(const std::vector<double>& v);
bool exists(const cv::Vec2i& p, const std::vector<cv::Vec2i>& list);

}  // namespace Calcs
