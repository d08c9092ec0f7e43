/*
 * Damages a cell mask and a fungal mask in place, repeatably for a given seed and frame. One
 * generator feeds all random steps in turn, so the order of the calls in addMaskNoise is part of
 * the result. Displacement draws no random numbers and comes first; flips, holes and specks then
 * work on the moved outlines.
 */
#include "samplegen/MaskNoise.h"

#include <opencv2/imgproc.hpp>
#include <vector>

#include "samplegen/Random.h"

namespace samplegen {

namespace {

void grow(cv::Mat& mask, int pixels) {
    if (pixels == 0) return;
    // The sign picks the operation, the magnitude the reach: 2 and -2 both give a disc of side 5.
    const int side = 2 * std::abs(pixels) + 1;
    const cv::Mat disc = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(side, side));
    if (pixels > 0)
        cv::dilate(mask, mask, disc);
    else
        cv::erode(mask, mask, disc);
}

bool differsFromANeighbour(const cv::Mat& mask, int y, int x) {
    // The mask's edge is no outline: neighbours beyond it are left out.
    const uchar value = mask.at<uchar>(y, x);
    return (y > 0 && mask.at<uchar>(y - 1, x) != value) ||
           (y + 1 < mask.rows && mask.at<uchar>(y + 1, x) != value) ||
           (x > 0 && mask.at<uchar>(y, x - 1) != value) ||
           (x + 1 < mask.cols && mask.at<uchar>(y, x + 1) != value);
}

// Every pixel on either side of an outline flips with the given chance,
// judged on the mask as it was before any flip.
void ragged(cv::Mat& mask, int percent, Random& random) {
    if (percent == 0) return;
    const cv::Mat before = mask.clone();
    for (int y = 0; y < mask.rows; ++y) {
        for (int x = 0; x < mask.cols; ++x) {
            // A number is drawn for outline pixels alone, so the mask's shape decides how far the
            // generator advances.
            if (differsFromANeighbour(before, y, x) && random.below(100) < percent) {
                mask.at<uchar>(y, x) = before.at<uchar>(y, x) ? 0 : 255;
            }
        }
    }
}

// A pixel and, by chance, its right and lower neighbours: 1 to 3 pixels.
void blot(cv::Mat& mask, int y, int x, uchar value, Random& random) {
    mask.at<uchar>(y, x) = value;
    if (x + 1 < mask.cols && random.chance(0.5)) mask.at<uchar>(y, x + 1) = value;
    if (y + 1 < mask.rows && random.chance(0.5)) mask.at<uchar>(y + 1, x) = value;
}

void specks(cv::Mat& mask, int count, Random& random) {
    for (int k = 0; k < count; ++k) {
        const int column = random.below(mask.cols);
        const int row = random.below(mask.rows);
        blot(mask, row, column, 255, random);
    }
}

void pinholes(cv::Mat& mask, int count, Random& random) {
    // Collected once, before the first hole, so holes may overlap and clear fewer pixels than
    // their number suggests.
    std::vector<cv::Point> inside;
    cv::findNonZero(mask, inside);
    // An empty mask leaves no pixel to pick.
    if (inside.empty()) return;
    for (int k = 0; k < count; ++k) {
        const cv::Point p = inside[random.below(static_cast<int>(inside.size()))];
        blot(mask, p.y, p.x, 0, random);
    }
}

}  // namespace

void displaceMasks(cv::Mat& cellMask, cv::Mat& fungalMask, const MaskNoise& noise) {
    grow(cellMask, noise.growCells);
    grow(fungalMask, noise.growFungi);
}

void addMaskNoise(cv::Mat& cellMask, cv::Mat& fungalMask, const MaskNoise& noise,
                  std::uint32_t seed, int t) {
    if (!noise.any()) return;
    // The product wraps modulo 2^32; as the multiplier is odd, different frames get different
    // start values under one seed.
    Random random(seed ^ (0x9e3779b9u * static_cast<std::uint32_t>(t)));
    displaceMasks(cellMask, fungalMask, noise);
    ragged(cellMask, noise.raggedPercent, random);
    ragged(fungalMask, noise.raggedPercent, random);
    pinholes(cellMask, noise.pinholes, random);
    pinholes(fungalMask, noise.pinholes, random);
    specks(cellMask, noise.cellSpecks, random);
    specks(fungalMask, noise.fungalSpecks, random);
}

}  // namespace samplegen
