// state_classifier: loads the four image sequences of one experiment, measures
// every cell region that touches fungal material into features.csv and hands
// the table to the R classifier.

#include <boost/filesystem.hpp>
#include <chrono>
#include <climits>
#include <ctime>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "classification/state_classification.h"
#include "io/IOputs.h"

namespace {

const std::chrono::system_clock::time_point start = std::chrono::system_clock::now();

struct Configuration {
    std::string inputGray;
    std::string inputBinary;
    std::string inputFungal;
    std::string inputDead;
    std::string output;
    bool debug = false;
    int nThreads = 1;
};

// A fractional count is truncated like any number converted to int; one that
// no int can hold is refused instead of being converted with undefined result.
int readThreadCount(const nlohmann::json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!(number > static_cast<double>(INT_MIN) - 1.0 &&
              number < static_cast<double>(INT_MAX) + 1.0)) {
            throw nlohmann::json::type_error::create(
                302, "n_threads " + value.dump() + " is outside the range of int", &value);
        }
    }
    return value.get<int>();
}

// Reads the keys in their documented order; the first unusable one throws.
Configuration readConfiguration(const nlohmann::json& document) {
    Configuration config;
    config.inputGray = document.at("input_gray").get<std::string>();
    config.inputBinary = document.at("input_binary").get<std::string>();
    config.inputFungal = document.at("input_fungal").get<std::string>();
    config.inputDead = document.at("input_dead").get<std::string>();
    config.output = document.at("output").get<std::string>();
    config.debug = document.at("debug").get<bool>();
    config.nThreads = readThreadCount(document.at("n_threads"));
    return config;
}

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

struct Sequences {
    std::vector<cv::Mat> gray, binary, fungal, dead;
};

Sequences loadSequences(const Configuration& config) {
    Sequences s;
    const int threads = config.nThreads;
    io::read_images(config.inputGray, s.gray, cv::IMREAD_GRAYSCALE, std::nullopt, threads);
    io::read_images(config.inputBinary, s.binary, cv::IMREAD_GRAYSCALE, std::nullopt, threads);
    io::read_images(config.inputFungal, s.fungal, cv::IMREAD_GRAYSCALE, std::nullopt, threads);
    io::read_images(config.inputDead, s.dead, cv::IMREAD_GRAYSCALE, std::nullopt, threads);
    std::cout << " [0.2] Number of loaded -brightfield- images:\t\t" << s.gray.size() << std::endl;
    std::cout << " [0.3] Number of loaded -brightfield_binary- images:\t" << s.binary.size()
              << std::endl;
    std::cout << " [0.4] Number of loaded -fungi_binary- images:\t\t" << s.fungal.size()
              << std::endl;
    std::cout << " [0.5] Number of loaded -dead_binary- images:\t\t" << s.dead.size() << std::endl;
    return s;
}

bool anyEmpty(const Sequences& s) {
    return s.gray.empty() || s.binary.empty() || s.fungal.empty() || s.dead.empty();
}

int run(int argc, char** argv) {
    const nlohmann::json document = io::get_JSON(argc, argv);
    printStartup();
    Configuration config;
    try {
        config = readConfiguration(document);
    } catch (const nlohmann::json::exception& e) {
        std::cerr << " [ERROR] The configuration cannot be used:" << std::endl;
        std::cerr << e.what() << std::endl;
        return 1;
    }
    echoConfiguration(config);
    io::create_directory(config.output);
    Sequences sequences = loadSequences(config);
    if (anyEmpty(sequences)) {
        std::cout << "\n [INFO] One of the required images are not available. Check your "
                     "directories path in the config file!"
                  << std::endl;
        return -1;
    }
    std::cout << " [2.0] Perform State-Classification" << std::endl;
    state_classification::stateClassification(sequences.binary, sequences.fungal, sequences.dead,
                                              config.output, config.nThreads, config.debug);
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
        std::cerr << " [ERROR] " << e.what() << std::endl;
    }
    return 1;
}
