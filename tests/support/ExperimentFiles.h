#pragma once
// A small experiment written by the tests of the tools that read one
// (render_overlay, track_cells): text files, the configuration, what the image
// loader reports on standard error, and the shape of a refused input.

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "TempDir.h"

namespace testsupport {

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// The seven keys, the image folders gray, binary, fungal and dead in dir.
inline void writeExperimentConfig(const TempDir& dir, const std::string& path) {
    const nlohmann::json settings = {{"input_gray", dir / "gray"},
                                     {"input_binary", dir / "binary"},
                                     {"input_fungal", dir / "fungal"},
                                     {"input_dead", dir / "dead"},
                                     {"output", dir / "result/"},
                                     {"debug", false},
                                     {"n_threads", 1}};
    writeText(path, settings.dump());
}

const std::string kLoaderModeLine = " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n";

// The loader's report of one sequence whose images have `size` ("[w x h]").
inline std::string loaderReport(const std::string& size) {
    return kLoaderModeLine + " [INFO] io::read_images - image size: " + size + "\n";
}

// The loader's report of the three sequences the tools read.
inline std::string loaderLines(const std::string& size) {
    const std::string once = loaderReport(size);
    return once + once + once;
}

// One input the tool must refuse: how to spoil the experiment and the whole
// standard error expected then.
template <typename Experiment>
struct BadInput {
    std::string label;
    std::function<void(Experiment&)> spoil;
    std::function<std::string(const Experiment&)> expectedErr;
};

template <typename Experiment>
std::ostream& operator<<(std::ostream& out, const BadInput<Experiment>& c) {
    return out << c.label;
}

}  // namespace testsupport
