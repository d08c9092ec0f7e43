// state_classifier's own loading and frame pipeline, timed from inside: loads
// the four sequences with io::read_images and runs
// state_classification::stateClassification on them, so that the work after
// loading can be compared with the baseline's without touching the real
// program's console output.
//
// Usage: bench_pipeline <config.json>
// Timings go to standard error (BenchReport.h); the libraries' own report
// lines pass through unchanged.

#include <iostream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "classification/state_classification.h"
#include "io/IOputs.h"
#include "io/setup/Configuration.h"

namespace {

void loadAll(const io::Configuration& config, std::vector<cv::Mat>* sequences) {
    const bench::PhaseTimer timer("load");
    const std::string* directories[] = {&config.inputGray, &config.inputBinary, &config.inputFungal,
                                        &config.inputDead};
    for (int k = 0; k < 4; ++k)
        io::read_images(*directories[k], sequences[k], cv::IMREAD_GRAYSCALE, std::nullopt,
                        config.nThreads);
}

int run(const io::Configuration& config) {
    const int threads = config.nThreads;
    std::string output = config.output;
    std::vector<cv::Mat> sequences[4];
    loadAll(config, sequences);
    bench::reportDecodedBytes(sequences, 4);
    for (const std::vector<cv::Mat>& frames : sequences)
        if (frames.empty()) return 255;
    io::create_directory(output);
    const bench::PhaseTimer timer("frame");
    state_classification::stateClassification(sequences[1], sequences[2], sequences[3], output,
                                              threads, false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: bench_pipeline <config.json>" << std::endl;
        return 2;
    }
    try {
        return run(io::readConfiguration(io::parseConfigurationFile(argv[1])));
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
