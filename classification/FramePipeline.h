#pragma once
// The frame pipeline: the work of one run. Frames are streamed
// (FrameStream.h): in parallel in contiguous blocks, one block per thread,
// every frame segmented (FrameSegmentation.h); its regions measured into features.csv
// (FeatureRows.h) and their fungal evidence into fungi.csv (fungal_evidence.h).
// The tables are written to temporary files and renamed into place only when
// complete (io/output/PartialTable.h), after a classification table of an earlier run
// has been removed; then the classifier is started on them (ClassifierRun.h).

#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "classification/FeatureRows.h"
#include "classification/FrameStream.h"

namespace state_classification {

// Length factor bringing a frame of `rows` rows to the 2048-row reference:
// 2048 / rows in integer arithmetic (1000 rows give 2), and the exact quotient
// where that would be 0 (more than 2048 rows).
double scaleFactor(int rows);

// The frames of one run, known by their sizes up front and decoded one at a
// time by `load` (frame index from 0) into the images of the thread that
// measures it, so that each thread holds only that frame. The images hold the
// thread's previous frame: `load` may decode into their buffers, which no one
// else holds. `load` is called from the frame loop's threads.
struct FrameSequences {
    std::vector<cv::Size> binarySizes, fungalSizes, deadSizes;
    std::function<void(int, FrameImages&)> load;
    // Called once after the last frame was measured, before the tables go into
    // place; may be empty.
    std::function<void()> afterFrames;
    // The binary images are instance label images (FrameSegmentation.h).
    bool cellLabels = false;
    // Called with the classifier's wait status once it ended (none where it
    // could not be run); may be empty.
    std::function<void(std::optional<int>)> afterClassifier = {};
};

// Writes output + "features.csv" for all frames, then runs
// "Rscript ./src/classification.R <features> <classification> [<model>]" from
// the current working directory and prints its status (`modelPath`: the
// configuration's classifier_model, empty for the classifier's own choice). Returns the feature
// table path. Throws FeatureTableError (before starting the classifier) when the table cannot be
// written, io::OutOfMemory when a frame cannot be measured for want of memory, and rethrows the
// first other error raised by a frame; the tables of an earlier run are then left as they were.
std::string stateClassification(std::vector<cv::Mat> binaryImages,
                                std::vector<cv::Mat> fungalImages, std::vector<cv::Mat> deadImages,
                                std::string& output, const int& nThreads, const bool& debug);
// The same for frames that are decoded as the loop reaches them; a frame that
// cannot be decoded or measured for want of memory is io::OutOfMemory naming
// the frame.
std::string stateClassification(const FrameSequences& frames, std::string& output,
                                const int& nThreads, const bool& debug,
                                const std::string& modelPath = {});

}  // namespace state_classification
