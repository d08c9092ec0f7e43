/*
 * Turns rendered frames and finished tables into files below the experiment's root.
 * prepareDirectories has to come before writeFrame, which expects the layer directories to exist.
 * Both go through the same list of layer names, and the names frameName builds are the ones the
 * clean-up looks for in a later run. configText and truthText touch no file: they build strings
 * for writeText.
 */
#include "samplegen/Output.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <sstream>
#include <system_error>

#include "samplegen/Failure.h"

namespace samplegen {

namespace fs = std::filesystem;

namespace {

// writeFrame pairs these names with its images by position, so both lists must change together.
const std::array<const char*, 4> kLayerNames = {"gray", "binary", "fungal", "dead"};

// At least four digits, more for long runs: t = 7 becomes frame_0007.png with 20 frames and
// frame_00007.png with 12000. t must not have more digits than the width, because the padding
// count is unsigned and would wrap around.
std::string frameName(int t, int frames) {
    const int width = std::max(4, static_cast<int>(std::to_string(frames).size()));
    std::ostringstream name;
    name << "frame_" << std::string(width - std::to_string(t).size(), '0') << t << ".png";
    return name.str();
}

void writeImage(const fs::path& path, const cv::Mat& image) {
    bool written = false;
    try {
        // imwrite can fail by returning false as well as by throwing; both end in a Failure.
        written = cv::imwrite(path.string(), image);
    } catch (const cv::Exception& e) {
        throw Failure("cannot write " + path.string() + ": " + e.what());
    }
    if (!written) throw Failure("cannot write " + path.string());
}

void makeDirectory(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error || !fs::is_directory(path)) {
        throw Failure("cannot create directory " + path.string() +
                      (error ? ": " + error.message() : ""));
    }
}

// Frames of an earlier, longer run would otherwise be read as part of this one.
void removeOldFrames(const fs::path& directory) {
    // The whole name has to match, so other files in the directory stay. The number of digits is
    // open because frameName's width depends on the length of the run.
    static const std::regex ownName(R"(frame_\d+\.png)");
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        const bool ownFrame = entry.is_regular_file() && std::regex_match(name, ownName);
        if (ownFrame && !fs::remove(entry.path(), error)) {
            throw Failure("cannot remove old frame " + entry.path().string());
        }
    }
    if (error) throw Failure("cannot list " + directory.string() + ": " + error.message());
}

}  // namespace

void writeFrame(const fs::path& root, const Frame& frame, int t, int frames) {
    const std::array<const cv::Mat*, 4> images = {&frame.gray, &frame.binary, &frame.fungal,
                                                  &frame.dead};
    for (std::size_t k = 0; k < images.size(); ++k) {
        writeImage(root / kLayerNames[k] / frameName(t, frames), *images[k]);
    }
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing flushes the buffer, so the check below also catches errors of the last write, such
    // as a full disk. A failed open leaves the stream in a failed state and is caught there too.
    out.close();
    if (!out) throw Failure("cannot write " + path.string());
}

void prepareDirectories(const fs::path& root) {
    for (const char* name : kLayerNames) {
        makeDirectory(root / name);
        removeOldFrames(root / name);
    }
}

// The paths are as absolute as root is; generateExperiment passes an absolute one.
std::string configText(const fs::path& root) {
    auto directory = [&](const char* name) { return (root / name).string(); };
    const nlohmann::json config = {{"input_gray", directory("gray")},
                                   {"input_binary", directory("binary")},
                                   {"input_fungal", directory("fungal")},
                                   {"input_dead", directory("dead")},
                                   {"output", (root / "result").string() + "/"},
                                   {"debug", false},
                                   {"n_threads", 2}};
    return config.dump(2) + "\n";
}

std::string truthText(const std::vector<Truth>& truth) {
    std::string text = "t\tscene\trow\tcolumn\tclass\tkind\tintended\n";
    // A row has to fit into 199 characters, since snprintf cuts a longer one and its newline with
    // it.
    char line[200];
    for (const Truth& entry : truth) {
        std::snprintf(line, sizeof line, "%d\t%d\t%.2f\t%.2f\t%s\t%s\t%s\n", entry.t, entry.scene,
                      entry.row, entry.column, entry.className.c_str(), entry.kind, entry.intended);
        text += line;
    }
    return text;
}

}  // namespace samplegen
