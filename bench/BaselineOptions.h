#pragma once
// The command line both plain-OpenCV baselines share:
//   <program> <config.json> [--threads N] [--decode-only] [--opencv-threads N]
// and the name-ordered listing of a frame directory.

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/setup/Configuration.h"

namespace bench {

struct BaselineOptions {
    std::string directories[4];  // gray, binary, fungal, dead
    std::string output;
    int threads = 1;
    bool decodeOnly = false;
};

inline BaselineOptions readBaselineOptions(int argc, char** argv) {
    if (argc < 2)
        throw std::runtime_error(std::string("usage: ") + argv[0] +
                                 " <config.json> [--threads N] [--decode-only]");
    const io::Configuration config = io::readConfiguration(io::parseConfigurationFile(argv[1]));
    BaselineOptions options;
    options.directories[0] = config.inputGray;
    options.directories[1] = config.inputBinary;
    options.directories[2] = config.inputFungal;
    options.directories[3] = config.inputDead;
    options.output = config.output;
    options.threads = config.nThreads;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--decode-only") options.decodeOnly = true;
        if (arg == "--opencv-threads" && i + 1 < argc) cv::setNumThreads(std::stoi(argv[++i]));
        if (arg == "--threads" && i + 1 < argc) options.threads = std::stoi(argv[++i]);
    }
    options.threads = std::max(options.threads, 1);
    return options;
}

inline std::vector<std::string> sortedEntries(const std::string& directory) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// The table goes beside the program's own: its directory may not exist yet.
inline std::string tablePath(const BaselineOptions& options) {
    const std::filesystem::path directory = std::filesystem::path(options.output).parent_path();
    if (!directory.empty()) std::filesystem::create_directories(directory);
    return options.output + "baseline_features.csv";
}

// main() of a baseline: any failure is a message and status 1.
template <typename Run>
int runBaseline(int argc, char** argv, Run run) {
    try {
        return run(readBaselineOptions(argc, argv));
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        return 1;
    }
}

}  // namespace bench
