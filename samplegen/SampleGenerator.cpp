/*
 * Runs the experiment from options to files. The scenes are made once, then each frame is
 * rendered, measured and written before the next, while the truth tables gather in memory until
 * the end. The order inside the loop matters: truth is read from the masks as drawn, and mask
 * noise is added to them only afterwards, so the tables describe the scenes and not the added
 * errors.
 */
#include "samplegen/SampleGenerator.h"

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

#include "samplegen/CellLabels.h"
#include "samplegen/FrameOutput.h"
#include "samplegen/GroundTruth.h"
#include "samplegen/MaskNoise.h"
#include "samplegen/Migration.h"
#include "samplegen/Output.h"
#include "samplegen/Random.h"
#include "samplegen/Rendering.h"
#include "samplegen/SlotScenes.h"

namespace samplegen {

namespace fs = std::filesystem;

namespace {

void collectFrameTruth(const Frame& frame, const std::vector<Scene>& scenes, int t,
                       const Options& options, std::vector<Truth>& truth) {
    if (options.migrating)
        collectMigratingTruth(frame, scenes, t, truth);
    else
        collectTruth(frame, scenes, t, truth,
                     options.cellLabels ? cellLabels(frame.binary, scenes, t) : cv::Mat());
}

// The truth of the masks once grown or shrunk, before any debris: what the
// scenes show where a segmenter moves every outline by the same pixels.
void collectDisplacedTruth(const Frame& frame, const std::vector<Scene>& scenes, int t,
                           const Options& options, std::vector<Truth>& truth) {
    // Copying a Frame copies cv::Mat headers that share pixels. The two masks about to be
    // displaced are cloned, or the caller's frame would change before it is written.
    Frame displaced = frame;
    displaced.binary = frame.binary.clone();
    displaced.fungal = frame.fungal.clone();
    displaceMasks(displaced.binary, displaced.fungal, options.noise);
    collectFrameTruth(displaced, scenes, t, options, truth);
}

}  // namespace

void generateExperiment(const Options& options) {
    // Made absolute here so that paths built from root hold in any working directory.
    const fs::path root = fs::absolute(options.target).lexically_normal();
    FrameOutput output(root, options);
    Random random(options.seed);
    const std::vector<Scene> scenes =
        options.migrating ? makeMigratingScenes(options, random) : makeScenes(options, random);
    const cv::Mat shading = backgroundShading(options.size);
    std::vector<Truth> truth, displacedTruth;
    for (int t = 1; t <= options.frames; ++t) {
        // One draw per frame seeds the camera noise, after the scenes have taken theirs from the
        // same sequence.
        Frame frame = renderFrame(scenes, shading, t, random.raw());
        collectFrameTruth(frame, scenes, t, options, truth);
        if (options.noise.displaces()) {
            collectDisplacedTruth(frame, scenes, t, options, displacedTruth);
        }
        // Gets the seed and t instead of random, so mask noise takes no draws from the sequence
        // that seeds the frames.
        addMaskNoise(frame.binary, frame.fungal, options.noise, options.seed, t);
        output.write(frame, scenes, t);
    }
    output.close();
    writeText(root / "ground_truth.csv", truthText(truth));
    if (options.noise.displaces()) {
        writeText(root / "ground_truth_displaced.csv", truthText(displacedTruth));
    }
    // Written last, so a run that fails earlier does not write a configuration.
    writeText(root / "config.json", output.configText());
}

}  // namespace samplegen
