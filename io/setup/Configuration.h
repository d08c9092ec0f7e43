#pragma once
// The configuration of one experiment: the seven keys of the JSON file, and
// the optional ones after them, read into one record. Every program that takes such a file
// (state_classifier, the tools, the benches, the configuration fuzz target) reads it here, so all
// of them accept and refuse the same files.

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>

#include "io/frames/DirectoryListing.h"

namespace io {

struct Configuration {
    std::string inputGray;
    std::string inputBinary;
    std::string inputFungal;
    std::string inputDead;
    std::string output;
    bool debug = false;
    int nThreads = 1;
    // Optional keys; absent, they keep the behaviour of a file without them.
    int minFungalArea = 0;                     // fungal components of fewer pixels are dropped
    std::string classifierModel;               // empty: the model classification.R finds itself
    FrameOrder frameOrder = FrameOrder::Name;  // how the files of a directory are paired
    bool cellLabels = false;  // input_binary holds instance label images, not 0/255 masks
};

// A key that is missing or cannot be used. what() is the JSON library's own
// message (state_classifier prints it unchanged); key() and expected() let a
// program word the refusal itself.
class ConfigurationError : public std::runtime_error {
  public:
    ConfigurationError(std::string key, std::string expected, const std::string& reason)
        : std::runtime_error(reason), key_(std::move(key)), expected_(std::move(expected)) {}
    const std::string& key() const { return key_; }
    // What the key must hold, as "a string", "a boolean", ...
    const std::string& expected() const { return expected_; }

  private:
    std::string key_;
    std::string expected_;
};

// One JSON value from the start of the file; text after it is ignored. A file
// that cannot be read parses as empty text, so every failure is the parser's
// nlohmann::json::parse_error.
nlohmann::json parseConfigurationFile(const std::string& path);

// Reads the keys in their documented order (input_gray, input_binary,
// input_fungal, input_dead, output, debug, n_threads); the first unusable one
// throws ConfigurationError. A fractional n_threads is truncated like any
// number converted to int; one no int can hold is refused. Then the optional
// keys: min_fungal_area (a whole number of pixels, 0 or more; 2.0 is 2 but
// 2.5, -1, true and "2" are refused), classifier_model (a string; "" is
// the same as no key), frame_order (FrameOrderSetting.h) and cell_labels (a
// boolean; 1 and "true" are refused).
Configuration readConfiguration(const nlohmann::json& document);

}  // namespace io
