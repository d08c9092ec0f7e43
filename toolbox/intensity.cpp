#include "toolbox/intensity.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <opencv2/imgproc.hpp>
#include <unordered_set>

namespace ImageProcessingToolbox {

namespace {

// Input limits at the tol % and (100 - tol) % points of the grey-value counts.
cv::Vec2i limitsFromHistogram(const cv::Mat_<uchar>& src, int tol) {
    std::array<std::int64_t, 256> cumulative{};
    for (int r = 0; r < src.rows; ++r) {
        const uchar* row = src[r];
        for (int c = 0; c < src.cols; ++c) {
            ++cumulative[row[c]];
        }
    }
    for (std::size_t k = 1; k < cumulative.size(); ++k) {
        cumulative[k] += cumulative[k - 1];
    }
    // 64 bits: tol * total overflows an int for images above about 21 megapixels.
    const std::int64_t total = static_cast<std::int64_t>(src.rows) * src.cols;
    const std::int64_t low = tol * total / 100;
    const std::int64_t high = (100 - tol) * total / 100;
    auto firstReaching = [&cumulative](std::int64_t count) {
        return static_cast<int>(std::lower_bound(cumulative.begin(), cumulative.end(), count) -
                                cumulative.begin());
    };
    return {firstReaching(low), firstReaching(high)};
}

// Conversion toward zero that saturates instead of overflowing.
std::int64_t truncateToInt(float value) {
    constexpr float limit = 2147483648.0f;  // 2^31, exact in float
    if (value >= limit) return INT_MAX;
    if (value <= -limit) return INT_MIN;
    return static_cast<std::int64_t>(value);
}

// The stretch of v onto an ascending output range, before saturation.
std::int64_t stretchedValue(int v, cv::Vec2i in, cv::Vec2i out, float scale) {
    if (in[0] == in[1]) return v >= in[0] ? out[1] : out[0];
    const std::int64_t shifted = std::max<std::int64_t>(std::int64_t{v} - in[0], 0);
    const float scaled = static_cast<float>(shifted) * scale + 0.5f;
    return std::min<std::int64_t>(truncateToInt(scaled) + out[0], out[1]);
}

int adaptiveBlockSize(const cv::Mat& src) {
    const int a = 2 * (src.rows / 16) + 1;
    const int b = 2 * (src.cols / 16) + 1;
    const int blockSize = (a + b) / 2;
    return blockSize % 2 == 0 ? blockSize - 1 : blockSize;
}

}  // namespace

void imadjust(const cv::Mat_<uchar>& src, cv::Mat_<uchar>& dst, int tol, cv::Vec2i in,
              cv::Vec2i out) {
    const cv::Mat_<uchar> input = src;  // keeps the pixels alive when dst aliases src
    dst = input.clone();
    tol = std::max(0, std::min(100, tol));
    if (tol > 0) {
        in = limitsFromHistogram(input, tol);
    }
    // A reversed output range gives the mirror image of the ascending stretch
    // (the negative for (255, 0)); clamping to out[1] would make it all out[1].
    const bool reversed = out[0] > out[1];
    const cv::Vec2i ascending = reversed ? cv::Vec2i(out[1], out[0]) : out;
    const std::int64_t mirror = std::int64_t{out[0]} + out[1];
    const float scale = static_cast<float>(static_cast<std::int64_t>(ascending[1]) - ascending[0]) /
                        static_cast<float>(static_cast<std::int64_t>(in[1]) - in[0]);
    for (int r = 0; r < input.rows; ++r) {
        const uchar* source = input[r];
        uchar* target = dst[r];
        for (int c = 0; c < input.cols; ++c) {
            const std::int64_t value = stretchedValue(source[c], in, ascending, scale);
            target[c] = cv::saturate_cast<uchar>(reversed ? mirror - value : value);
        }
    }
}

void imbinarize(const cv::Mat& src, cv::Mat_<uchar>& dst, const double& threshold,
                const bool& inverse, const int& maxValue, const float& offset) {
    if (threshold > 0) {
        dst = (src > threshold);
        return;
    }
    const int type = inverse ? cv::THRESH_BINARY_INV : cv::THRESH_BINARY;
    cv::adaptiveThreshold(src, dst, static_cast<double>(maxValue), cv::ADAPTIVE_THRESH_MEAN_C, type,
                          adaptiveBlockSize(src), static_cast<double>(offset));
}

void imsubtract(const cv::Mat& src1, const cv::Mat& src2, cv::Mat& dst) {
    cv::subtract(src1, src2, dst, cv::noArray(), -1);
}

void imadd(const cv::Mat& src1, const cv::Mat& src2, cv::Mat& dst) {
    cv::add(src1, src2, dst, cv::noArray(), -1);
}

// The toolbox's public signature, which other programs link: method stays taken by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void adapthisteq(const cv::Mat& src, cv::Mat& dst, double clipLimit, std::string /*method*/) {
    cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(40.0, cv::Size(8, 8));
    clahe->setClipLimit(clipLimit);
    clahe->setTilesGridSize(cv::Size(8, 8));
    clahe->apply(src, dst);
}

void imgradient(const cv::Mat& src, cv::Mat& dst) {
    cv::Mat gx;
    cv::Mat gy;
    cv::Sobel(src, gx, CV_64F, 1, 0, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::Sobel(src, gy, CV_64F, 0, 1, 3, 1.0, 0.0, cv::BORDER_DEFAULT);
    cv::magnitude(gx, gy, dst);
}

void stdfilt(const cv::Mat& src, cv::Mat& dst) {
    cv::Mat f;
    src.convertTo(f, CV_32F, 1.0, 0.0);
    cv::Mat mean;
    cv::Mat meanOfSquares;
    cv::blur(f, mean, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    cv::blur(f.mul(f, 1.0), meanOfSquares, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    cv::sqrt(meanOfSquares - mean.mul(mean, 1.0), dst);
}

void stdfilter(const cv::Mat& src, cv::Mat& dst) {
    // A copy of the header, not of the pixels: keeps them alive when dst aliases src.
    const cv::Mat input = src;  // NOLINT(performance-unnecessary-copy-initialization)
    dst = input.clone();
    cv::blur(input, dst, cv::Size(3, 3), cv::Point(-1, -1), cv::BORDER_DEFAULT);
    cv::absdiff(dst, input, dst);
    cv::pow(dst, 2.0, dst);
}

std::vector<float> unique(const cv::Mat& src, bool sort) {
    cv::Mat m;
    src.convertTo(m, CV_32F, 1.0, 0.0);
    if (m.channels() > 1 || m.type() != CV_32F) {
        std::cerr << "unique !!! Only works with CV_32F 1-channel Mat" << std::endl;
        return {};
    }
    std::vector<float> values;
    std::unordered_set<float> seen;
    for (int r = 0; r < m.rows; ++r) {
        const float* row = m.ptr<float>(r);
        for (int c = 0; c < m.cols; ++c) {
            const float value = row[c];
            // NaN never equals an earlier value; -0.0 and 0.0 share one key.
            if (std::isnan(value) || seen.insert(value == 0.0f ? 0.0f : value).second) {
                values.push_back(value);
            }
        }
    }
    if (sort) {
        // NaNs have no order: sorting them with < is undefined, so they go last.
        const auto nanBegin = std::stable_partition(values.begin(), values.end(),
                                                    [](float v) { return !std::isnan(v); });
        std::sort(values.begin(), nanBegin);
    }
    return values;
}

}  // namespace ImageProcessingToolbox
