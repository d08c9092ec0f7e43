#pragma once
// An experiment's images read back frame by frame, for the tools that work on
// a classified experiment (render_overlay, track_cells). The configuration is
// read as state_classifier reads it, the sequences (directories in its
// frame_order, or stacks) are indexed without holding their pixels, and the
// frames go through state_classifier's own frame loop
// (classification/FrameStream.h): decoded block by block on n_threads threads
// and segmented exactly as the classifier segmented them, so the k-th measured
// region of frame t is the one with ID k in the tables. A tool keeps of each
// frame only what it needs; a run of any length holds the frames its threads
// are working on.

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "region/Region.h"

namespace io {
class ImageSequence;
}

namespace experiment {

// The indexed sequences of an experiment, checked to belong together: each of
// input_gray and input_fungal holds at least as many frames as input_binary,
// and every frame's three images have one size.
struct ExperimentImages {
    std::shared_ptr<const io::ImageSequence> gray, binary, fungal;
    int frameCount = 0;
    cv::Size frameSize;  // of the first frame
    int threads = 1;     // the configuration's n_threads, within the frame loop's bounds
    int minFungalArea = 0;
    // binary holds instance label images at their own depth (cell_labels).
    bool cellLabels = false;
    std::string binaryInput;
    // The frame interval the first stack among input_gray, input_binary and
    // input_fungal tells (io/frames/TiffStack.h), and that stack; none without one.
    std::optional<double> stackIntervalMinutes;
    std::string intervalStack;
};

// Reads the configuration (one state_classifier takes, io/setup/Configuration.h) and
// indexes its images; throws InputError when they cannot be read or do not
// belong together, with a refused stack's message as its text.
ExperimentImages openExperimentImages(const std::string& configPath);

// One segmented frame of the experiment.
struct ExperimentFrame {
    int t = 0;            // frame number, from 1
    const cv::Mat& gray;  // empty unless asked for
    // Every region the segmentation cuts, in order, and the feature ID of
    // each (0 for a region without a feature row).
    const std::vector<Region>& regions;
    std::vector<int> ids;
    std::vector<const Region*> measured;  // in ID order: index k has ID k + 1
};

// Hands every frame to `consumer`, from the frame loop's threads: frames of
// one thread's block in rising order, the blocks side by side, so a consumer
// that needs the frames in order keeps what it needs by frame number.
// `program` names the progress line. Throws the first error of a frame (an
// InputError for cell labels that are not 8- or 16-bit images).
void streamExperiment(const ExperimentImages& images, bool withGray, const std::string& program,
                      const std::function<void(const ExperimentFrame&)>& consumer);

// The centroids of the measured regions of a frame, in ID order.
std::vector<cv::Point> measuredCentroids(const ExperimentFrame& frame);

}  // namespace experiment
