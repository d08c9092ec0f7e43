#pragma once
// Pixel-wise adaptive Wiener filter for 8-bit grey images.

#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

namespace ImageProcessingToolbox {

// Refusal of wiener2's arguments; what() is the user-facing message.
class WienerFilterError : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// Pulls every pixel towards its local mean over a kSize window (replicated
// border) the more, the closer its local variance is to the noise level, which
// is estimated as the mean local variance and returned in `noiseVariance`.
// kSize must have odd sides greater than 1, src and dst one channel; otherwise
// WienerFilterError is thrown before dst or noiseVariance is touched. Inputs of
// other depths are converted to 8 bits first; dst is always CV_8UC1. Where
// both the local variance and the noise are 0 the input is kept.
// Unlike its toolbox namesake: kSize is (width, height), not (rows, columns).
void wiener2(const cv::Mat& src, cv::Mat& dst, const cv::Size& kSize, double& noiseVariance);

}  // namespace ImageProcessingToolbox
