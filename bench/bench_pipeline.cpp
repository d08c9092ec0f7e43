// state_classifier's own loading and frame pipeline, timed from inside: loads
// the four sequences with io::read_images and runs
// state_classification::stateClassification on them, so that the work after
// loading can be compared with the baseline's without touching the real
// program's console output.
//
// Usage: bench_pipeline <config.json>
// Timings go to standard error (BenchReport.h); the libraries' own report
// lines pass through unchanged.

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "classification/state_classification.h"
#include "io/IOputs.h"

namespace {

const char* const kSequenceKeys[] = {"input_gray", "input_binary", "input_fungal", "input_dead"};

void loadAll(const nlohmann::json& config, int threads, std::vector<cv::Mat>* sequences) {
    const bench::PhaseTimer timer("load");
    for (int k = 0; k < 4; ++k)
        io::read_images(config.at(kSequenceKeys[k]).get<std::string>(), sequences[k],
                        cv::IMREAD_GRAYSCALE, std::nullopt, threads);
}

int run(const nlohmann::json& config) {
    const int threads = config.at("n_threads").get<int>();
    std::string output = config.at("output").get<std::string>();
    std::vector<cv::Mat> sequences[4];
    loadAll(config, threads, sequences);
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
        std::ifstream file(argv[1]);
        return run(nlohmann::json::parse(file));
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}
