/*
 * Builds one frame from a copy of the shading and empty masks. Scenes are drawn through views into
 * the frame's own images, so drawing needs no copying back. A slot scene has its mask edges
 * cleared right after it is drawn, while a scene with a walk is moved into its box and drawn
 * without clearing. Blur and noise come last and change the gray image alone, so the masks stay
 * sharp.
 */
#include "samplegen/Rendering.h"

#include <opencv2/imgproc.hpp>

#include "samplegen/Drawing.h"
#include "samplegen/Migration.h"
#include "samplegen/Random.h"

namespace samplegen {

// About 154 in the centre, 122 in the top left corner (150 - 28 + 0) and nearly 130 in the bottom
// right.
cv::Mat backgroundShading(int size) {
    cv::Mat shading(size, size, CV_8UC1);
    const double half = size / 2.0;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            const double dy = (r - half) / half, dx = (c - half) / half;
            shading.at<uchar>(r, c) =
                cv::saturate_cast<uchar>(150 - 14 * (dx * dx + dy * dy) + 8.0 * c / size);
        }
    }
    return shading;
}

namespace {

// Roughly Gaussian camera noise: the sum of the four bytes of one raw draw.
void addNoise(cv::Mat& gray, Random& random, double sigma) {
    // Four uniform bytes sum to 510 on average with a standard deviation of sqrt(4 * 65535 / 12) =
    // 147.8. The sum stays within 510 of its mean, so sigma = 5 gives at most about 17 gray levels
    // either way.
    const double perStep = sigma / 147.8;
    for (int r = 0; r < gray.rows; ++r) {
        uchar* row = gray.ptr<uchar>(r);
        for (int c = 0; c < gray.cols; ++c) {
            const std::uint32_t bits = random.raw();
            const int sum = static_cast<int>((bits & 255) + ((bits >> 8) & 255) +
                                             ((bits >> 16) & 255) + (bits >> 24));
            row[c] = cv::saturate_cast<uchar>(row[c] + (sum - 510) * perStep);
        }
    }
}

// The slot without the frame along its edges inside the image.
cv::Rect innerSlot(const cv::Rect& slot, const cv::Size& image) {
    // An edge shared with the image border gets no frame, so regions there can still touch the
    // border. A slot at x = 0 keeps its left columns and loses two on the right.
    const int left = slot.x > 0 ? kSlotFrame : 0, top = slot.y > 0 ? kSlotFrame : 0;
    const int right = slot.br().x < image.width ? kSlotFrame : 0;
    const int bottom = slot.br().y < image.height ? kSlotFrame : 0;
    return {slot.x + left, slot.y + top, slot.width - left - right, slot.height - top - bottom};
}

void clearSlotFrame(Frame& frame, const cv::Rect& slot) {
    const cv::Rect inner = innerSlot(slot, frame.binary.size());
    for (cv::Mat* mask : {&frame.binary, &frame.fungal, &frame.dead, &frame.deadBody}) {
        // A deep copy is needed, because the next step zeroes the inner part as well.
        cv::Mat kept = (*mask)(inner).clone();
        (*mask)(slot).setTo(0);
        kept.copyTo((*mask)(inner));
    }
}

SlotLayers slotViews(Frame& frame, const cv::Rect& slot) {
    return {frame.gray(slot), frame.binary(slot), frame.fungal(slot), frame.dead(slot),
            frame.deadBody(slot)};
}

// No slot frame is cleared: migrating cells that touch merge into one region.
void drawMigrating(Frame& frame, const Scene& scene, int t) {
    const cv::Rect box = migratingBox(scene, t, frame.binary.size());
    // Frames count from 1, the entries of dropped from 0.
    if (scene.walk->dropped[t - 1] || box.empty()) return;
    SlotLayers layers = slotViews(frame, box);
    drawScene(layers, placedInBox(scene, box, t), t);
}

}  // namespace

Frame renderFrame(const std::vector<Scene>& scenes, const cv::Mat& shading, int t,
                  std::uint32_t noiseSeed) {
    const cv::Size size = shading.size();
    Frame frame{shading.clone(), cv::Mat::zeros(size, CV_8UC1), cv::Mat::zeros(size, CV_8UC1),
                cv::Mat::zeros(size, CV_8UC1), cv::Mat::zeros(size, CV_8UC1)};
    for (const Scene& scene : scenes) {
        if (scene.walk) {
            drawMigrating(frame, scene, t);
            continue;
        }
        SlotLayers layers = slotViews(frame, scene.slot);
        drawScene(layers, scene, t);
        clearSlotFrame(frame, scene.slot);
    }
    cv::GaussianBlur(frame.gray, frame.gray, cv::Size(3, 3), 0.8);
    // A generator of its own: the noise takes one draw per pixel without moving the caller's
    // random sequence.
    Random noise(noiseSeed);
    addNoise(frame.gray, noise, 5.0);
    return frame;
}

}  // namespace samplegen
