#include "samplegen/CellLabels.h"

#include <opencv2/imgproc.hpp>

#include "samplegen/Drawing.h"
#include "samplegen/Geometry.h"
#include "samplegen/Migration.h"

namespace samplegen {

namespace {

// Every cell's outline filled with its value, where the scene is drawn in
// frame t; `next` is the value of the scene's first cell.
void paintOutlines(cv::Mat& owners, const Scene& scene, int t, int next) {
    if (!scene.walk) {
        cv::Mat view = owners(scene.slot);
        for (const Outline& cell : cellsAt(scene, poseAt(scene, t), t))
            fillOutline(view, cell, 1.0, 0, next++, cv::FILLED);
        return;
    }
    const cv::Rect box = migratingBox(scene, t, owners.size());
    if (scene.walk->dropped[t - 1] || box.empty()) return;
    const Scene placed = placedInBox(scene, box, t);
    cv::Mat view = owners(box);
    for (const Outline& cell : cellsAt(placed, poseAt(placed, t), t))
        fillOutline(view, cell, 1.0, 0, next++, cv::FILLED);
}

// Unlabelled mask pixels take the largest value beside them, step by step
// through the mask, until no labelled pixel reaches further.
void growThroughMask(cv::Mat& labels, const cv::Mat& mask) {
    for (;;) {
        cv::Mat grown;
        cv::dilate(labels, grown, cv::Mat());
        const cv::Mat reached = mask & (labels == 0) & (grown > 0);
        if (cv::countNonZero(reached) == 0) return;
        grown.copyTo(labels, reached);
    }
}

// Blobs of mask that no cell reaches, a value each from `next` on.
void labelSpecks(cv::Mat& labels, const cv::Mat& mask, int next) {
    const cv::Mat left = mask & (labels == 0);
    cv::Mat components;
    cv::connectedComponents(left, components, 8, CV_32S);
    for (int r = 0; r < labels.rows; ++r) {
        const int* component = components.ptr<int>(r);
        uint16_t* label = labels.ptr<uint16_t>(r);
        for (int c = 0; c < labels.cols; ++c) {
            if (component[c] > 0) label[c] = static_cast<uint16_t>(next + component[c] - 1);
        }
    }
}

}  // namespace

cv::Mat cellLabels(const cv::Mat& cellMask, const std::vector<Scene>& scenes, int t) {
    cv::Mat owners = cv::Mat::zeros(cellMask.size(), CV_16UC1);
    int next = 1;
    for (const Scene& scene : scenes) {
        paintOutlines(owners, scene, t, next);
        next += static_cast<int>(scene.cells.size());
    }
    const cv::Mat mask = cellMask != 0;
    cv::Mat labels = cv::Mat::zeros(cellMask.size(), CV_16UC1);
    owners.copyTo(labels, mask);
    growThroughMask(labels, mask);
    labelSpecks(labels, mask, next);
    return labels;
}

}  // namespace samplegen
