// Writes a tiny synthetic experiment: four image directories and a config.json.
// Usage: make_sample_experiment <target directory>

#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sys/stat.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: make_sample_experiment <target directory>" << std::endl;
        return 2;
    }
    const std::string root = argv[1];
    const char* dirs[] = {"gray", "binary", "fungal", "dead"};
    mkdir(root.c_str(), 0755);
    for (const char* d : dirs) mkdir((root + "/" + d).c_str(), 0755);
    for (int frame = 0; frame < 3; ++frame) {
        cv::Mat gray(128, 128, CV_8UC1, cv::Scalar(90)), binary = cv::Mat::zeros(128, 128, CV_8UC1);
        cv::Mat fungal = cv::Mat::zeros(128, 128, CV_8UC1), dead = cv::Mat::zeros(128, 128, CV_8UC1);
        cv::circle(binary, {40 + 5 * frame, 60}, 14, 255, cv::FILLED);
        cv::circle(fungal, {52 + 5 * frame, 60}, 5, 255, cv::FILLED);
        char name[32];
        std::snprintf(name, sizeof name, "/img%03d.png", frame);
        const cv::Mat images[] = {gray, binary, fungal, dead};
        for (int k = 0; k < 4; ++k) cv::imwrite(root + "/" + dirs[k] + name, images[k]);
    }
    nlohmann::json config = {{"input_gray", root + "/gray"},     {"input_binary", root + "/binary"},
                             {"input_fungal", root + "/fungal"}, {"input_dead", root + "/dead"},
                             {"output", root + "/result/"},      {"debug", false},
                             {"n_threads", 2}};
    std::ofstream(root + "/config.json") << config.dump(2) << "\n";
    return 0;
}
