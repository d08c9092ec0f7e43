#include "experiment/ExperimentFrames.h"

#include <algorithm>
#include <fstream>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <nlohmann/json.hpp>

#include "classification/FrameSegmentation.h"
#include "classification/FrameStream.h"
#include "experiment/ExperimentTables.h"
#include "io/frames/ImageSequence.h"
#include "io/frames/OutOfMemory.h"
#include "io/setup/Configuration.h"
#include "segmentation/SmallFungalComponents.h"

namespace experiment {

namespace {

namespace sc = state_classification;

// The whole configuration is read, as state_classifier reads it, so that the
// tools take exactly the files the classifier took.
io::Configuration readConfig(const std::string& path) {
    if (!std::ifstream(path)) throw InputError("cannot open " + path);
    try {
        return io::readConfiguration(io::parseConfigurationFile(path));
    } catch (const io::ConfigurationError& e) {
        throw InputError(path + ": the key \"" + e.key() + "\" is missing or not " + e.expected());
    } catch (const nlohmann::json::exception& e) {
        throw InputError(path + ": " + e.what());
    }
}

// Label images are indexed at their own depth, and reported so.
std::shared_ptr<const io::ImageSequence> indexSequence(
    const std::string& input, const std::string& key, const io::Configuration& config, int threads,
    cv::ImreadModes mode = cv::IMREAD_GRAYSCALE) {
    std::shared_ptr<const io::ImageSequence> sequence;
    try {
        sequence = std::make_shared<const io::ImageSequence>(input, mode, threads, std::nullopt,
                                                             false, config.frameOrder);
    } catch (const io::TiffStackRefused& e) {
        throw InputError(e.what());
    }
    if (sequence->empty()) throw InputError("no images in " + input + " (" + key + ")");
    return sequence;
}

// The interval the first of the inputs read that is a stack tells, with that
// stack; the stacks were opened (and any refused) when they were indexed.
void takeStackInterval(const io::Configuration& config, ExperimentImages& images) {
    for (const std::string& input : {config.inputGray, config.inputBinary, config.inputFungal}) {
        if (!io::givenAsStack(input)) continue;
        if (const std::optional<double> minutes = io::TiffStack(input).frameIntervalMinutes()) {
            images.stackIntervalMinutes = minutes;
            images.intervalStack = input;
            return;
        }
    }
}

void checkFrameCount(const io::ImageSequence& sequence, const std::string& key, int frameCount) {
    if (sequence.size() < static_cast<std::size_t>(frameCount)) {
        throw InputError(key + " holds " + std::to_string(sequence.size()) +
                         " images, input_binary " + std::to_string(frameCount));
    }
}

void checkFrameSizes(const ExperimentImages& images) {
    for (int i = 0; i < images.frameCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const cv::Size size = images.binary->frameSize(k);
        if (images.gray->frameSize(k) != size || images.fungal->frameSize(k) != size) {
            throw InputError("the images of frame " + std::to_string(i + 1) +
                             " differ in size between input_gray, input_binary and input_fungal");
        }
    }
}

// Label images keep their values, as state_classifier reads them.
void loadCells(const ExperimentImages& images, std::size_t k, cv::Mat& cells) {
    if (!images.cellLabels) return images.binary->frame(k, cells);
    try {
        images.binary->labelFrame(k, cells);
    } catch (const std::runtime_error& e) {
        if (io::isOutOfMemory(e)) throw;
        throw InputError("the cell labels of frame " + std::to_string(k + 1) + " in " +
                         images.binaryInput + " are not 8- or 16-bit gray images");
    }
}

// The fungi state_classifier measured: its specks went before the masks were
// combined, and the regions are to be found again the same way.
void loadFrame(const ExperimentImages& images, bool withGray, int i, sc::FrameImages& frame) {
    const auto k = static_cast<std::size_t>(i);
    // A gray file that cannot be decoded is reported as state_classifier
    // reports it, drawn or not.
    if (withGray) {
        images.gray->frame(k, frame.gray);
    } else {
        images.gray->check(k);
    }
    loadCells(images, k, frame.binary);
    images.fungal->frame(k, frame.fungal);
    if (images.minFungalArea > 1 && !frame.fungal.empty())
        Segmentation::removeFungalSpecks(frame.fungal, images.minFungalArea);
}

// The ID of every region (0 for one without a feature row), measured regions
// numbered from 1 in segmentation order.
ExperimentFrame experimentFrame(const sc::SegmentedFrame& segmented) {
    ExperimentFrame frame{segmented.index + 1, segmented.images.gray, segmented.regions, {}, {}};
    for (const Region& region : segmented.regions) {
        const bool isMeasured = sc::isMeasured(region, segmented.images.fungal);
        if (isMeasured) frame.measured.push_back(&region);
        frame.ids.push_back(isMeasured ? static_cast<int>(frame.measured.size()) : 0);
    }
    return frame;
}

// The frame buffers the loop's threads freed stay with their malloc arenas
// otherwise, and a tool's memory would look as if it held frames still.
void releaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

}  // namespace

ExperimentImages openExperimentImages(const std::string& configPath) {
    const io::Configuration config = readConfig(configPath);
    ExperimentImages images;
    images.threads = std::clamp(config.nThreads, 1, sc::kMaxThreads);
    images.gray = indexSequence(config.inputGray, "input_gray", config, images.threads);
    images.binary = indexSequence(config.inputBinary, "input_binary", config, images.threads,
                                  config.cellLabels ? cv::IMREAD_ANYDEPTH : cv::IMREAD_GRAYSCALE);
    images.fungal = indexSequence(config.inputFungal, "input_fungal", config, images.threads);
    images.frameCount = static_cast<int>(images.binary->size());
    images.frameSize = images.binary->frameSize(0);
    images.minFungalArea = config.minFungalArea;
    images.cellLabels = config.cellLabels;
    images.binaryInput = config.inputBinary;
    takeStackInterval(config, images);
    checkFrameCount(*images.gray, "input_gray", images.frameCount);
    checkFrameCount(*images.fungal, "input_fungal", images.frameCount);
    checkFrameSizes(images);
    return images;
}

void streamExperiment(const ExperimentImages& images, bool withGray, const std::string& program,
                      const std::function<void(const ExperimentFrame&)>& consumer) {
    sc::FrameSource source;
    source.frameCount = images.frameCount;
    source.load = [&images, withGray](int i, sc::FrameImages& frame) {
        loadFrame(images, withGray, i, frame);
    };
    source.cellLabels = images.cellLabels;
    source.withGray = withGray;
    source.indexedSize = [&images](int i) {
        return images.binary->frameSize(static_cast<std::size_t>(i));
    };
    const sc::StreamSettings settings{images.threads, program, "read", {}};
    const std::exception_ptr error = sc::streamFrames(
        source, settings,
        [&consumer](sc::SegmentedFrame& segmented) { consumer(experimentFrame(segmented)); });
    if (error) std::rethrow_exception(error);
    releaseFreedMemory();
}

std::vector<cv::Point> measuredCentroids(const ExperimentFrame& frame) {
    std::vector<cv::Point> centroids;
    centroids.reserve(frame.measured.size());
    for (const Region* region : frame.measured) centroids.push_back(region->getCentroidPoint());
    return centroids;
}

}  // namespace experiment
