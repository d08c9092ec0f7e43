#pragma once
// The files of an experiment: the four image directories gray/ binary/
// fungal/ dead/ with one PNG per frame (frame_0001.png, ...), a config.json
// that runs state_classifier on them, and ground_truth.csv. Every failure to
// create, remove or write throws Failure naming the path.

#include <filesystem>
#include <string>
#include <vector>

#include "samplegen/GroundTruth.h"
#include "samplegen/Rendering.h"

namespace samplegen {

// Creates the image directories below root and removes their frames of an
// earlier run, which would otherwise be read as part of this one.
void prepareDirectories(const std::filesystem::path& root);

// The four images of frame t of `frames`.
void writeFrame(const std::filesystem::path& root, const Frame& frame, int t, int frames);

void writeText(const std::filesystem::path& path, const std::string& text);

// The configuration that runs state_classifier on the experiment at root,
// with absolute paths so that it works from any directory.
std::string configText(const std::filesystem::path& root);

// ground_truth.csv: tab-separated t scene row column class kind intended.
std::string truthText(const std::vector<Truth>& truth);

}  // namespace samplegen
