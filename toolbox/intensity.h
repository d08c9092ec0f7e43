#pragma once
// Operations on grey values: contrast stretching, global and adaptive
// thresholding, saturating arithmetic, contrast-limited adaptive histogram
// equalisation, gradient magnitude, local deviation filters and the distinct
// values of an image.

#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace ImageProcessingToolbox {

// Stretches [in[0], in[1]] linearly onto [out[0], out[1]]. A positive `tol`
// (percent, clamped to 100) replaces `in` by the grey values below which tol %
// and (100 - tol) % of the pixels lie. With equal input limits, values at or
// above the limit become out[1] and the others out[0]. A reversed output range
// (out[0] > out[1]) maps linearly too, onto the negative.
// Unlike its toolbox namesake: tol is in percent; a limit is the first value whose count is >= it.
void imadjust(const cv::Mat_<uchar>& src, cv::Mat_<uchar>& dst, int tol, cv::Vec2i in,
              cv::Vec2i out);

// 255 where src > threshold for a positive threshold; otherwise a mean-based
// adaptive threshold whose block size grows with the image (rows/16 + cols/16).
void imbinarize(const cv::Mat& src, cv::Mat_<uchar>& dst, const double& threshold,
                const bool& inverse, const int& maxValue, const float& offset);

// dst = src1 - src2 and dst = src1 + src2, saturated to the inputs' type.
void imsubtract(const cv::Mat& src1, const cv::Mat& src2, cv::Mat& dst);
void imadd(const cv::Mat& src1, const cv::Mat& src2, cv::Mat& dst);

// CLAHE on 8 x 8 tiles with the given clip limit; `method` is accepted for
// interface compatibility and has no effect.
void adapthisteq(const cv::Mat& src, cv::Mat& dst, double clipLimit, std::string method);

// Sobel gradient magnitude as CV_64F.
// Unlike its toolbox namesake: the border is reflect-101 (OpenCV's default).
void imgradient(const cv::Mat& src, cv::Mat& dst);

// Local standard deviation over 3 x 3 windows as CV_32F. Where rounding makes
// the variance slightly negative the result is NaN.
// Unlike its toolbox namesake: the variance divides by n, not by n - 1.
void stdfilt(const cv::Mat& src, cv::Mat& dst);

// Squared distance of each pixel from its 3 x 3 mean, saturated to src's type.
void stdfilter(const cv::Mat& src, cv::Mat& dst);

// Distinct values of a one-channel image in order of first appearance
// (ascending with `sort`, NaNs last). Every NaN is kept as its own entry; 0.0
// and -0.0 count as one value. A multi-channel image gives a message on
// standard error and an empty result.
std::vector<float> unique(const cv::Mat& src, bool sort);

}  // namespace ImageProcessingToolbox
