// state_classifier's own loading and frame pipeline, timed from inside: loads
// the four sequences with io::read_images and runs
// state_classification::stateClassification on them, so that the work after
// loading can be compared with the baseline's without touching the real
// program's console output.
//
// Usage: bench_pipeline <config.json>
// Timings go to standard error as "[bench] <name> <value>" lines; the
// libraries' own report lines pass through unchanged.

#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "classification/state_classification.h"
#include "io/IOputs.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const std::string& name, double value) {
    std::cerr << "[bench] " << name << ' ' << value << std::endl;
}

std::size_t bytesOf(const std::vector<cv::Mat>& frames) {
    std::size_t bytes = 0;
    for (const cv::Mat& frame : frames) bytes += frame.total() * frame.elemSize();
    return bytes;
}

int run(const nlohmann::json& config) {
    const int threads = config.at("n_threads").get<int>();
    std::string output = config.at("output").get<std::string>();
    const char* keys[] = {"input_gray", "input_binary", "input_fungal", "input_dead"};
    std::vector<cv::Mat> sequences[4];
    const Clock::time_point start = Clock::now();
    for (int k = 0; k < 4; ++k)
        io::read_images(config.at(keys[k]).get<std::string>(), sequences[k], cv::IMREAD_GRAYSCALE,
                        std::nullopt, threads);
    report("load_seconds", secondsSince(start));
    std::size_t bytes = 0;
    for (const std::vector<cv::Mat>& frames : sequences) bytes += bytesOf(frames);
    report("decoded_bytes", static_cast<double>(bytes));
    for (const std::vector<cv::Mat>& frames : sequences)
        if (frames.empty()) return 255;
    io::create_directory(output);
    const Clock::time_point framesStart = Clock::now();
    state_classification::stateClassification(sequences[1], sequences[2], sequences[3], output,
                                              threads, false);
    report("frame_seconds", secondsSince(framesStart));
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
