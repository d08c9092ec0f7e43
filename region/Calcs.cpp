/*
 * Scans value lists and pixel lists in single passes, with computeSd built on computeVariance and
 * that on computeMean.
 */
#include "region/Calcs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "region/Region.h"

namespace Calcs {

void minMaxVec(const std::vector<cv::Vec2i>& first, const std::vector<cv::Vec2i>& second,
               cv::Vec2i& lo, cv::Vec2i& hi) {
    lo = cv::Vec2i(std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    // Because the maxima start at 0, a box around rows -5 to -2 still ends at row 0.
    hi = cv::Vec2i(0, 0);
    for (const std::vector<cv::Vec2i>* list : {&first, &second}) {
        for (const cv::Vec2i& p : *list) {
            lo[0] = std::min(lo[0], p[0]);
            lo[1] = std::min(lo[1], p[1]);
            hi[0] = std::max(hi[0], p[0]);
            hi[1] = std::max(hi[1], p[1]);
        }
    }
}

double computeMean(const std::vector<double>& v) {
    double sum = 0.0;
    for (double x : v) sum += x;
    return sum / static_cast<int>(v.size());
}

double computeVariance(const std::vector<double>& v) {
    const double mean = computeMean(v);
    double sum = 0.0;
    for (double x : v) sum += (x - mean) * (x - mean);
    // For an empty list the unsigned count wraps to 2^64 - 1 and the result is 0.
    const std::uint64_t divisor = static_cast<std::uint64_t>(v.size()) - 1;
    // For {2, 4} the mean is 3, the squared deviations sum to 2 and the divisor is 1, giving 2.
    return sum / static_cast<double>(divisor);
}

double computeSd(const std::vector<double>& v) { return std::sqrt(computeVariance(v)); }

// The leading :: reaches the global function; without it the call would find this one and recurse
// without end.
bool exists(const cv::Vec2i& p, const std::vector<cv::Vec2i>& list) { return ::exists(p, list); }

}  // namespace Calcs
