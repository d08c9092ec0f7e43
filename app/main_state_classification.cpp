// state_classifier: loads the four image sequences of one experiment, measures
// every cell region that touches fungal material into features.csv and hands
// the table to the R classifier. Before anything is written it refuses an
// output inside an input directory; while it runs it holds the output's lock
// (io/output/OutputLock.h); its tables appear whole or not at all
// (io/output/PartialTable.h).

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

#include "classification/state_classification.h"
#include "io/IOputs.h"
#include "io/frames/ExperimentChecks.h"
#include "io/output/AtomicFile.h"
#include "io/output/OutputLock.h"
#include "io/output/PartialTable.h"
#include "io/setup/Configuration.h"
#include "segmentation/SmallFungalComponents.h"

namespace {

const std::chrono::system_clock::time_point start = std::chrono::system_clock::now();

using io::Configuration;

void printStartup() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::cout << " [0.0] Start State-Classification at Date:\t\t" << asctime_r(&local, text)
              << std::endl;
    std::cout << " [0.1] Working directory:\t\t" << boost::filesystem::current_path().string()
              << std::endl;
}

void echoConfiguration(const Configuration& config) {
    std::cout << "\t\tinput-binary directory:\t\t" << config.inputBinary << std::endl;
    std::cout << "\t\tinput-fungiCells directory:\t" << config.inputFungal << std::endl;
    std::cout << "\t\tinput-deadCells directory:\t" << config.inputDead << std::endl;
    std::cout << "\t\toutput directory:\t\t" << config.output << std::endl;
    std::cout << "\t\tnumber of threads:\t\t" << config.nThreads << std::endl;
}

// The four sequences, indexed but not held: the frame loop decodes each
// frame when it reaches it.
struct Sequences {
    std::unique_ptr<io::ImageSequence> gray, binary, fungal, dead;
};

// The fungal and dead sequences take the binary sequence's size for their
// unreadable files when they hold no readable image at all. The counts are
// those of the directory listings and of the stacks' pages: every file or
// page gives a frame, read or black. A stack that cannot be read ends the run
// (TiffStackRefused).
Sequences indexSequences(const Configuration& config) {
    Sequences s;
    const int threads = std::clamp(config.nThreads, 1, state_classification::kMaxThreads);
    const auto index = [&](const std::string& directory, std::optional<cv::Size> fallback,
                           bool masks) {
        return std::make_unique<io::ImageSequence>(directory, cv::IMREAD_GRAYSCALE, threads,
                                                   fallback, masks, config.frameOrder);
    };
    s.gray = index(config.inputGray, std::nullopt, false);
    s.binary = index(config.inputBinary, std::nullopt, true);
    std::optional<cv::Size> binarySize;
    if (!s.binary->empty()) binarySize = s.binary->frameSize(0);
    s.fungal = index(config.inputFungal, binarySize, true);
    s.dead = index(config.inputDead, binarySize, true);
    std::cout << " [0.2] Number of loaded -brightfield- images:\t\t" << s.gray->size() << std::endl;
    std::cout << " [0.3] Number of loaded -brightfield_binary- images:\t" << s.binary->size()
              << std::endl;
    std::cout << " [0.4] Number of loaded -fungi_binary- images:\t\t" << s.fungal->size()
              << std::endl;
    std::cout << " [0.5] Number of loaded -dead_binary- images:\t\t" << s.dead->size() << std::endl;
    return s;
}

std::vector<cv::Size> frameSizes(const io::ImageSequence& sequence) {
    std::vector<cv::Size> sizes;
    for (std::size_t i = 0; i < sequence.size(); ++i) sizes.push_back(sequence.frameSize(i));
    return sizes;
}

// Each fungal mask loses its specks as soon as it is decoded, before the
// masks are combined; the sizes of what remains go to `survey`, shared by
// every frame of the run.
state_classification::FrameSequences streamed(const Sequences& s, const Configuration& config,
                                              Segmentation::FungalSizeSurvey& survey,
                                              std::function<void()> afterFrames) {
    const int minFungalArea = config.minFungalArea;
    const bool cellLabels = config.cellLabels;
    return {
        frameSizes(*s.binary),
        frameSizes(*s.fungal),
        frameSizes(*s.dead),
        [&s, &survey, minFungalArea, cellLabels](int i, state_classification::FrameImages& images) {
            const auto k = static_cast<std::size_t>(i);
            // Not measured, but checked like the others are decoded, so
            // that a gray file that cannot be decoded is reported.
            if (k < s.gray->size()) s.gray->check(k);
            if (cellLabels) {
                s.binary->labelFrame(k, images.binary);
            } else {
                s.binary->frame(k, images.binary);
            }
            s.fungal->frame(k, images.fungal);
            Segmentation::cleanFungalMask(images.fungal, minFungalArea, survey);
            s.dead->frame(k, images.dead);
        },
        std::move(afterFrames),
        cellLabels};
}

// A label image given as 0/255 cell masks loses its cells (or most of them)
// in the 8-bit conversion and merges touching ones: the first cell mask is
// looked at before anything is measured.
bool cellMasksUsable(const Configuration& config, const io::ImageSequence& binary) {
    if (config.cellLabels) return true;
    const std::optional<std::string> labels =
        io::labelImageAsMask(binary.framePath(0), binary.fullDepthFrame(0));
    if (!labels) return true;
    std::cerr << " [ERROR] The cell masks in " << config.inputBinary
              << " look like a label image of numbered cells: " << *labels
              << "; set \"cell_labels\": true in the configuration to read each value as one "
                 "cell (docs/inputs.md)"
              << std::endl;
    return false;
}

std::vector<std::string> inputDirectories(const Configuration& config) {
    return {config.inputGray, config.inputBinary, config.inputFungal, config.inputDead};
}

// Written into an input directory, the tables (and the classifier's plot)
// would be read as frames by the next run.
bool outputApartFromInputs(const Configuration& config) {
    const std::optional<std::string> input =
        io::inputHoldingOutput(config.output, inputDirectories(config));
    if (!input) return true;
    std::cerr << " [ERROR] The output " << config.output << " lies in the input directory "
              << *input << "; choose an output outside the four image directories" << std::endl;
    return false;
}

// Under the lock every partial table of this output is a leftover of a killed
// run.
void removeLeftovers(const std::string& output) {
    for (const char* table : {"features.csv", "fungi.csv", "classification.csv"}) {
        for (const std::string& path : io::removeLeftoverPartials(output + table)) {
            std::cerr << " [INFO] Removed " << path << ", a partial table of an interrupted run"
                      << std::endl;
        }
    }
}

// The classifier's wait status for programs, as the [2.4] line gives it to
// people: one number and a newline, written whole once the classifier ended.
// The file of an earlier run goes first, under the lock, so that the file
// never tells of another run than this one.
std::string classifierStatusPath(const std::string& output) { return output + "classifier_status"; }

void removeEarlierClassifierStatus(const std::string& output) {
    io::removeLeftoverPartials(classifierStatusPath(output));
    std::remove(classifierStatusPath(output).c_str());
}

void writeClassifierStatus(const std::string& output, std::optional<int> status) {
    if (!status) return;
    const std::string text = std::to_string(*status) + "\n";
    try {
        io::writeWholeFile(classifierStatusPath(output), {text.begin(), text.end()});
    } catch (const io::FileWriteError& e) {
        std::cerr << " [ERROR] The classifier status is lost: " << e.what() << std::endl;
    }
}

std::vector<std::string> listing(const std::string& directory, io::FrameOrder order) {
    std::vector<std::string> files;
    io::read_filenames(directory, files, order);
    return files;
}

std::string joined(const std::vector<std::string>& texts) {
    std::string text;
    for (const std::string& t : texts) text += (text.empty() ? "" : ", ") + t;
    return text;
}

// Frames are paired by place, so a name that one directory lacks shifts the
// frames after it.
void warnAboutMissingNames(const std::vector<std::string>& directories,
                           const std::vector<std::vector<std::string>>& files) {
    std::vector<std::vector<std::string>> names;
    for (const std::vector<std::string>& paths : files) {
        names.emplace_back();
        for (const std::string& path : paths) {
            names.back().push_back(boost::filesystem::path(path).filename().string());
        }
    }
    for (const io::MissingName& gap : io::namesMissingFromSome(names)) {
        std::vector<std::string> lacking;
        for (const std::size_t k : gap.missingFrom) lacking.push_back(directories[k]);
        std::cerr << " [WARNING] The image directories do not all hold " << gap.name
                  << ": it is missing from " << joined(lacking) << std::endl;
    }
}

// What the masks of a directory should be, and what to do with label images
// found there.
struct MaskKind {
    const char* wanted;
    const char* labelAdvice;
};
constexpr MaskKind kMasks{"8-bit masks of 0 and 255",
                          "convert such images to 8-bit masks of 0 and 255"};
constexpr MaskKind kCellMasks{kMasks.wanted,
                              "set \"cell_labels\": true in the configuration to read such cell "
                              "masks as labels, or convert them to 8-bit masks of 0 and 255"};
constexpr MaskKind kCellLabels{"lossless gray images", kMasks.labelAdvice};

// One warning per mask sequence for its first file that is not a plain 8-bit
// mask of 0 and 255, one for its first file whose values all become 0 (label
// images), and, where the masks must show something, one when no frame holds
// any foreground, unless the vanished values already explain it.
void warnAboutMasks(const std::string& directory, const io::ImageSequence& masks,
                    bool foregroundExpected, const MaskKind& kind = kMasks) {
    if (const std::optional<std::string> problem = masks.maskProblem()) {
        std::cerr << " [WARNING] The masks in " << directory << " are not " << kind.wanted << ": "
                  << *problem << std::endl;
    }
    const std::optional<std::string> lost = masks.foregroundLost();
    if (lost) {
        std::cerr << " [WARNING] The masks in " << directory
                  << " vanish in the conversion to 8 bits: " << *lost
                  << ", as in a label image of numbered cells; " << kind.labelAdvice
                  << " (docs/inputs.md)" << std::endl;
    }
    if (foregroundExpected && !lost && masks.onlyBlankFrames()) {
        std::cerr << " [WARNING] The masks in " << directory
                  << " hold no foreground: every pixel of every measured frame is 0" << std::endl;
    }
}

// The gray images are only counted; the three mask sequences are compared by
// the frame loop itself.
void warnAboutGrayCount(const Sequences& s) {
    if (s.gray->size() == s.binary->size()) return;
    std::cerr << " [WARNING] The sequences hold " << s.gray->size() << " gray and "
              << s.binary->size() << " binary images; an image may be missing or extra"
              << std::endl;
}

// A stack's pages have no names: only the inputs given as directories are
// compared by their file names.
void checkPairing(const Configuration& config, const Sequences& s) {
    warnAboutGrayCount(s);
    std::vector<std::string> directories;
    std::vector<std::vector<std::string>> files;
    for (const std::string& input : inputDirectories(config)) {
        if (io::givenAsStack(input)) continue;
        directories.push_back(input);
        files.push_back(listing(input, config.frameOrder));
    }
    warnAboutMissingNames(directories, files);
}

// The masks are looked at as the frames are measured. An experiment may
// rightly have no dead cells.
void warnAboutAllMasks(const Configuration& config, const Sequences& s) {
    warnAboutMasks(config.inputBinary, *s.binary, true,
                   config.cellLabels ? kCellLabels : kCellMasks);
    warnAboutMasks(config.inputFungal, *s.fungal, true);
    warnAboutMasks(config.inputDead, *s.dead, false);
}

// After the mask warnings, so that the run's messages come in one order
// whatever the threads did.
void warnAboutSpecks(const Segmentation::FungalSizeSurvey& survey) {
    if (const std::optional<std::string> warning = survey.warning()) {
        std::cerr << *warning << std::endl;
    }
}

// A model named in the configuration is checked before anything is written:
// the classifier would refuse it only after the frames were measured.
std::optional<std::string> unusableModel(const std::string& path) {
    if (path.empty()) return std::nullopt;
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    if (!boost::filesystem::exists(status)) return "does not exist";
    if (!boost::filesystem::is_regular_file(status)) return "is not a regular file";
    if (!std::ifstream(path)) return "cannot be read";
    return std::nullopt;
}

bool modelUsable(const Configuration& config) {
    const std::optional<std::string> problem = unusableModel(config.classifierModel);
    if (!problem) return true;
    std::cerr << " [ERROR] The classifier model " << config.classifierModel
              << " (classifier_model) " << *problem << std::endl;
    return false;
}

bool anyEmpty(const Sequences& s) {
    return s.gray->empty() || s.binary->empty() || s.fungal->empty() || s.dead->empty();
}

int run(int argc, char** argv) {
    const nlohmann::json document = io::get_JSON(argc, argv);
    printStartup();
    Configuration config;
    try {
        config = io::readConfiguration(document);
    } catch (const io::ConfigurationError& e) {
        std::cerr << " [ERROR] The configuration cannot be used:" << std::endl;
        std::cerr << e.what() << std::endl;
        return 1;
    }
    echoConfiguration(config);
    if (!modelUsable(config) || !outputApartFromInputs(config)) return 1;
    io::create_directory(config.output);
    const io::OutputLock lock(config.output);
    removeLeftovers(config.output);
    removeEarlierClassifierStatus(config.output);
    // From here on an interruption removes this run's partial tables.
    const io::TableWatch features(config.output + "features.csv");
    const io::TableWatch classification(config.output + "classification.csv");
    const Sequences sequences = indexSequences(config);
    if (anyEmpty(sequences)) {
        std::cout << "\n [INFO] One of the required images are not available. Check your "
                     "directories path in the config file!"
                  << std::endl;
        return -1;
    }
    if (!cellMasksUsable(config, *sequences.binary)) return 1;
    checkPairing(config, sequences);
    std::cout << " [2.0] Perform State-Classification" << std::endl;
    Segmentation::FungalSizeSurvey survey;
    const auto afterFrames = [&] {
        warnAboutAllMasks(config, sequences);
        warnAboutSpecks(survey);
    };
    state_classification::FrameSequences frames = streamed(sequences, config, survey, afterFrames);
    frames.afterClassifier = [&config](std::optional<int> status) {
        writeClassifierStatus(config.output, status);
    };
    state_classification::stateClassification(frames, config.output, config.nThreads, config.debug,
                                              config.classifierModel);
    const std::chrono::duration<double> took = std::chrono::system_clock::now() - start;
    std::cout << "\n [10] End StateClassification, took\t" << took.count() << " seconds"
              << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const boost::filesystem::filesystem_error& e) {
        std::cerr << e.what() << std::endl;
    } catch (const std::exception& e) {
        if (io::isOutOfMemory(e) && !dynamic_cast<const io::OutOfMemory*>(&e)) {
            std::cerr << " [ERROR] Not enough memory to go on (" << e.what() << ")" << std::endl;
        } else {
            std::cerr << " [ERROR] " << e.what() << std::endl;
        }
    }
    return 1;
}
