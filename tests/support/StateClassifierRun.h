#pragma once
// What the tests that run state_classifier share: the program of the build
// and a configuration over the image directories g, b, f and d of the
// working directory.

#include <nlohmann/json.hpp>
#include <string>

namespace testsupport {

inline const std::string kStateClassifier = std::string(SC_BINARY_DIR) + "/app/state_classifier";

inline nlohmann::json runConfig(const std::string& output, int threads) {
    return {{"input_gray", "g"}, {"input_binary", "b"}, {"input_fungal", "f"}, {"input_dead", "d"},
            {"output", output},  {"debug", false},      {"n_threads", threads}};
}

}  // namespace testsupport
