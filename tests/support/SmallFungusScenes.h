#pragma once
// An experiment of one frame with fungal specks in three places, for the
// runs of state_classifier and the tools with and without min_fungal_area:
// a cell with an attached fungus and a speck inside it, a cell whose only
// fungal material is a speck, and a speck on its own. Without the key the
// specks are fungi like any other; with min_fungal_area above kSpeckArea
// only the attached fungus is left. Link OpenCV's imgcodecs to use it.

#include <boost/filesystem.hpp>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "ExperimentFiles.h"
#include "TempDir.h"

namespace testsupport {

constexpr int kSpeckArea = 2;         // pixels of every speck
constexpr int kSpeckFungusArea = 60;  // at least, pixels of the attached fungus

struct SpeckScene {
    const char* name;
    cv::Point cellCentre;  // no cell when x < 0
    bool attachedFungus;
    cv::Point speck;  // its left pixel; the other is right of it
};

// Left to right in a 60 x 200 frame: cells of radius 15.
inline const SpeckScene kSpeckScenes[] = {
    {"CellWithAttachedFungusAndSpeckInside", {30, 30}, true, {28, 30}},
    {"CellWithOnlyASpeck", {100, 30}, false, {98, 30}},
    {"FreeSpeck", {-1, -1}, false, {170, 30}},
};

// gray/, binary/, fungal/ and dead/ with one frame each, and the
// configuration `config` (min_fungal_area when `minFungalArea` > 0).
inline void writeSpeckExperiment(const TempDir& dir, const std::string& config, int minFungalArea) {
    cv::Mat gray(60, 200, CV_8UC1, cv::Scalar(120)), cells = cv::Mat::zeros(60, 200, CV_8UC1);
    cv::Mat fungi = cells.clone(), dead = cells.clone();
    for (const SpeckScene& scene : kSpeckScenes) {
        if (scene.cellCentre.x >= 0) {
            cv::circle(cells, scene.cellCentre, 15, cv::Scalar(255), cv::FILLED);
            cv::circle(gray, scene.cellCentre, 15, cv::Scalar(60), cv::FILLED);
        }
        if (scene.attachedFungus) {
            // Half inside the cell's right edge, half outside.
            cv::ellipse(fungi, scene.cellCentre + cv::Point(15, 0), cv::Size(6, 4), 0, 0, 360,
                        cv::Scalar(255), cv::FILLED);
        }
        fungi.at<uchar>(scene.speck) = 255;
        fungi.at<uchar>(scene.speck + cv::Point(1, 0)) = 255;
    }
    const std::pair<const char*, cv::Mat*> images[] = {
        {"gray", &gray}, {"binary", &cells}, {"fungal", &fungi}, {"dead", &dead}};
    for (const auto& [folder, image] : images) {
        boost::filesystem::create_directories(dir / folder);
        cv::imwrite(dir / (std::string(folder) + "/frame_0001.png"), *image);
    }
    writeExperimentConfig(dir, config);
    if (minFungalArea > 0) {
        nlohmann::json settings = nlohmann::json::parse(std::ifstream(config));
        settings["min_fungal_area"] = minFungalArea;
        writeText(config, settings.dump());
    }
}

}  // namespace testsupport
