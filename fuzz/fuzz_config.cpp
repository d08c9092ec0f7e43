// Arbitrary bytes as the configuration file: parsed by io::get_JSON, then the
// seven keys read with the typed getters in the run driver's order. A key that
// cannot be used must end in a JSON library exception, never in a crash or
// undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "io/IOputs.h"

namespace {

// The library converts a floating value with a plain cast, which is undefined
// behaviour outside int's range (1e300, say): such a value is refused first.
std::optional<int> threadCount(const nlohmann::json& value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!(number > std::numeric_limits<int>::min() - 1.0 &&
              number < std::numeric_limits<int>::max() + 1.0)) {
            return std::nullopt;
        }
    }
    return value.get<int>();
}

void readKeys(const nlohmann::json& document) {
    (void)document.at("input_gray").get<std::string>();
    (void)document.at("input_binary").get<std::string>();
    (void)document.at("input_fungal").get<std::string>();
    (void)document.at("input_dead").get<std::string>();
    (void)document.at("output").get<std::string>();
    (void)document.at("debug").get<bool>();
    (void)threadCount(document.at("n_threads"));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::scratchDirectory() + "/config.json";
    fuzzsupport::writeBytes(path, data, size);
    std::vector<std::string> words = {"state_classifier", "-c", path};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const nlohmann::json document = io::get_JSON(static_cast<int>(words.size()), argv.data());
    try {
        readKeys(document);
    } catch (const nlohmann::json::exception&) {
        // An unusable configuration: the run driver reports it and stops.
    }
    return 0;
}
