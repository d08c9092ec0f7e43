/*
 * Smooths a grey image according to local statistics. Two box filters give each pixel's window
 * mean and mean of squares, from which the local variance follows. The average of these variances
 * serves as the noise level, so it must be known before the first pixel is filtered. A last pass
 * blends each pixel with its mean.
 */
#include "toolbox/wiener.h"

#include <algorithm>
#include <opencv2/imgproc.hpp>

namespace ImageProcessingToolbox {

namespace {

void checkArguments(const cv::Mat& src, const cv::Mat& dst, const cv::Size& kSize) {
    // A negative odd side is refused here too, since -3 % 2 is -1 in C++.
    const bool oddSides = kSize.width % 2 == 1 && kSize.height % 2 == 1;
    if (!oddSides || kSize.width <= 1 || kSize.height <= 1) {
        throw WienerFilterError("Invalid block dimensions");
    }
    if (src.channels() != 1 || dst.channels() != 1) {
        throw WienerFilterError("src and dst must be one channel grayscale images");
    }
}

double sumOfAllElements(const cv::Mat& values) {
    cv::Mat rowSums;
    cv::Mat total;
    cv::reduce(values, rowSums, 1, cv::REDUCE_SUM);
    cv::reduce(rowSums, total, 0, cv::REDUCE_SUM);
    return total.at<double>(0, 0);
}

uchar filteredValue(uchar value, double mean, double variance, double noise) {
    const double denominator = std::max(variance, noise);
    // No variance and no noise (a flat image): nothing to filter.
    if (!(denominator > 0.0)) {
        return value;
    }
    // With value 120, mean 100, variance 400 and noise 100 the gain is 0.75 and the result 115.
    // Variance at or below the noise gives gain 0, the plain mean.
    const double gain = std::max(0.0, variance - noise) / denominator;
    return cv::saturate_cast<uchar>((value - mean) * gain + mean);
}

}  // namespace

void wiener2(const cv::Mat& src, cv::Mat& dst, const cv::Size& kSize, double& noiseVariance) {
    checkArguments(src, dst, kSize);
    // A separate header keeps the input alive when dst aliases src.
    cv::Mat input = src;
    if (input.depth() != CV_8U) {
        // The differing depth gives input its own buffer, so src stays unchanged. Values saturate
        // without rescaling: a 16-bit 1000 becomes 255.
        src.convertTo(input, CV_8U);
    }
    cv::Mat mean;
    cv::Mat meanOfSquares;
    cv::boxFilter(input, mean, CV_64F, kSize, cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
    cv::sqrBoxFilter(input, meanOfSquares, CV_64F, kSize, cv::Point(-1, -1), true,
                     cv::BORDER_REPLICATE);
    const cv::Mat variance = meanOfSquares - mean.mul(mean);
    const double noise = sumOfAllElements(variance) / static_cast<double>(input.cols * input.rows);

    // A new matrix, not a write into the old buffer, keeps input readable in the loop when dst
    // shares its pixels.
    dst = cv::Mat(input.size(), CV_8UC1);
    noiseVariance = noise;
    for (int r = 0; r < input.rows; ++r) {
        const uchar* values = input.ptr<uchar>(r);
        const double* means = mean.ptr<double>(r);
        const double* variances = variance.ptr<double>(r);
        uchar* output = dst.ptr<uchar>(r);
        for (int c = 0; c < input.cols; ++c) {
            output[c] = filteredValue(values[c], means[c], variances[c], noise);
        }
    }
}

}  // namespace ImageProcessingToolbox
