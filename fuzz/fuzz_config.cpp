// Arbitrary bytes as the configuration file: parsed by io::get_JSON, then read
// by io::readConfiguration exactly as state_classifier reads it. A key that
// cannot be used must end in a ConfigurationError, never in another exception,
// a crash or undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "io/IOputs.h"
#include "io/setup/Configuration.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::scratchDirectory() + "/config.json";
    fuzzsupport::writeBytes(path, data, size);
    std::vector<std::string> words = {"state_classifier", "-c", path};
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const nlohmann::json document = io::get_JSON(static_cast<int>(words.size()), argv.data());
    try {
        (void)io::readConfiguration(document);
    } catch (const io::ConfigurationError&) {
        // An unusable configuration: the run driver reports it and stops.
    }
    return 0;
}
