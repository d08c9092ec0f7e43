#include "segmentation/FungalSpecks.h"

#include <opencv2/imgproc.hpp>

namespace segmentation {

namespace {

// Clears the pixels of the components `drop` marks, by their labels.
void clearComponents(cv::Mat& mask, const cv::Mat& labels, const std::vector<bool>& drop) {
    for (int y = 0; y < mask.rows; ++y) {
        const int* label = labels.ptr<int>(y);
        unsigned char* pixel = mask.ptr<unsigned char>(y);
        for (int x = 0; x < mask.cols; ++x) {
            if (drop[label[x]]) pixel[x] = 0;
        }
    }
}

}  // namespace

std::vector<int> removeFungalSpecks(cv::Mat& mask, int minArea) {
    CV_Assert(mask.type() == CV_8UC1);
    // Kept per thread: a frame-sized label image allocated afresh for every
    // frame costs more in page faults than the labelling itself.
    thread_local cv::Mat labels, stats, centroids;
    // Every non-zero pixel is foreground to the labelling, as to the masks.
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
    std::vector<bool> drop(count, false);
    std::vector<int> kept;
    for (int label = 1; label < count; ++label) {
        const int area = stats.at<int>(label, cv::CC_STAT_AREA);
        if (area < minArea)
            drop[label] = true;
        else
            kept.push_back(area);
    }
    if (kept.size() + 1 < static_cast<std::size_t>(count)) clearComponents(mask, labels, drop);
    return kept;
}

void cleanFungalMask(cv::Mat& fungalMask, int minFungalArea, FungalSizeSurvey& survey) {
    survey.add(removeFungalSpecks(fungalMask, minFungalArea));
}

}  // namespace segmentation
