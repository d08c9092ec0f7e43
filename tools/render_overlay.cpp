// render_overlay: quality-control pictures of a classified experiment.
// Usage: render_overlay <config.json> <features.csv> <classification.csv> <out dir>
//
// Every frame's brightfield image is written as <out dir>/<frame>_overlay.png
// with each measured region painted in the colour of its class, its ID at its
// centroid and a legend in the corner below the image; frames smaller than 1024
// pixels are enlarged by a whole factor so that the IDs stay readable. The regions are found again
// exactly as the pipeline found them, so the k-th measured region of frame t is
// the one with ID k in the tables. Tables that do not fit the images (unknown
// frames or IDs, centroids elsewhere, measured regions without a row) are
// refused instead of drawn wrongly.

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <iostream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "ExperimentTables.h"
#include "io/IOputs.h"
#include "region/Region.h"

namespace {

struct ClassColour {
    cell_class::interaction klass;
    cv::Vec3b bgr;
};

const std::vector<ClassColour>& palette() {
    static const std::vector<ClassColour> colours = {
        {cell_class::FUNGAL_CELLS, {0, 200, 0}},
        {cell_class::IMMUNE_TOUCHING_PATHOGEN, {0, 215, 255}},
        {cell_class::PHAGOCYTOSED, {255, 0, 255}},
        {cell_class::DEAD_CELLS, {0, 0, 255}},
    };
    return colours;
}

// Measured regions that the classification table leaves out.
const std::string kUnclassifiedName = "UNCLASSIFIED";
const cv::Vec3b kUnclassifiedColour{255, 255, 0};

cv::Vec3b colourOf(cell_class::interaction klass) {
    for (const ClassColour& entry : palette()) {
        if (entry.klass == klass) return entry.bgr;
    }
    return kUnclassifiedColour;
}

using tools::ClassEntry;
using tools::RegionKey;

// ---------------------------------------------------------------- drawing

double fontScale(const cv::Mat& picture) { return std::clamp(picture.cols / 2000.0, 0.4, 1.5); }

// Small frames are enlarged by a whole factor (each pixel a square block) so
// that an ID fits on its region; frames of 1024 pixels and more stay 1:1.
int magnification(const cv::Mat& image) {
    return std::max(1, 1024 / std::max(image.rows, image.cols));
}

// Centre of the enlarged block of the image pixel `p`.
cv::Point magnified(const cv::Point& p, int factor) {
    return {p.x * factor + factor / 2, p.y * factor + factor / 2};
}

void paintRegion(cv::Mat& picture, const Region& region, const cv::Vec3b& colour) {
    for (const cv::Vec2i& p : region.pixels) picture.at<cv::Vec3b>(p[0], p[1]) = colour;
}

// Black text on a white halo, readable on every class colour.
void writeLabel(cv::Mat& picture, const std::string& text, cv::Point centre) {
    const double scale = fontScale(picture);
    int baseline = 0;
    const cv::Size size = cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline);
    const cv::Point origin(centre.x - size.width / 2, centre.y + size.height / 2);
    cv::putText(picture, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, {255, 255, 255}, 2,
                cv::LINE_AA);
    cv::putText(picture, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, {0, 0, 0}, 1, cv::LINE_AA);
}

using LegendEntries = std::vector<std::pair<std::string, cv::Vec3b>>;

// The legend goes into a strip below the image, in its left corner, so that it
// hides no region; the strip is widened when the image is narrower than it.
cv::Mat withLegend(const cv::Mat& picture, const LegendEntries& entries) {
    const double scale = fontScale(picture);
    int baseline = 0;
    const int letter = cv::getTextSize("M", cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline).height;
    const int lineHeight = 2 * letter, margin = letter;
    int textWidth = 0;
    for (const auto& entry : entries) {
        textWidth = std::max(
            textWidth,
            cv::getTextSize(entry.first, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline).width);
    }
    const int legendHeight = lineHeight * static_cast<int>(entries.size()) + margin;
    cv::Mat canvas =
        cv::Mat::zeros(picture.rows + legendHeight,
                       std::max(picture.cols, textWidth + lineHeight + 2 * margin), CV_8UC3);
    picture.copyTo(canvas(cv::Rect(0, 0, picture.cols, picture.rows)));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const int top = picture.rows + margin + lineHeight * static_cast<int>(i);
        const cv::Vec3b& c = entries[i].second;
        cv::rectangle(canvas, cv::Rect(margin, top, letter, letter), cv::Scalar(c[0], c[1], c[2]),
                      cv::FILLED);
        cv::putText(canvas, entries[i].first, {margin + lineHeight, top + letter},
                    cv::FONT_HERSHEY_SIMPLEX, scale, {255, 255, 255}, 1, cv::LINE_AA);
    }
    return canvas;
}

LegendEntries legendEntries(bool withUnclassified) {
    LegendEntries entries;
    for (const ClassColour& entry : palette()) {
        entries.emplace_back(cell_class::getCellClassP(entry.klass), entry.bgr);
    }
    if (withUnclassified) entries.emplace_back(kUnclassifiedName, kUnclassifiedColour);
    return entries;
}

cv::Mat renderFrame(const cv::Mat& gray, const std::vector<Region>& measured, int t,
                    const std::map<RegionKey, ClassEntry>& classes) {
    cv::Mat picture;
    cv::cvtColor(gray, picture, cv::COLOR_GRAY2BGR);
    bool unclassified = false;
    for (std::size_t k = 0; k < measured.size(); ++k) {
        const auto found = classes.find({t, static_cast<int>(k + 1)});
        unclassified = unclassified || found == classes.end();
        paintRegion(picture, measured[k],
                    found == classes.end() ? kUnclassifiedColour : colourOf(found->second.klass));
    }
    const int factor = magnification(picture);
    cv::resize(picture, picture, cv::Size(), factor, factor, cv::INTER_NEAREST);
    for (std::size_t k = 0; k < measured.size(); ++k) {
        writeLabel(picture, std::to_string(k + 1),
                   magnified(measured[k].getCentroidPoint(), factor));
    }
    return withLegend(picture, legendEntries(unclassified));
}

std::string pictureFile(const std::string& directory, int t) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d_overlay.png", t);
    return (boost::filesystem::path(directory) / name).string();
}

// io::write_image does not report a failed write: an old picture is removed
// first so that only a fresh file counts as written.
void writePicture(const std::string& directory, const cv::Mat& picture, int t) {
    const std::string file = pictureFile(directory, t);
    boost::system::error_code ignored;
    boost::filesystem::remove(file, ignored);
    io::write_image(directory, picture, t, false, std::string("overlay"));
    if (!boost::filesystem::exists(file)) throw tools::InputError("cannot write " + file);
}

int render(const std::string& configPath, const std::string& featuresPath,
           const std::string& classificationPath, const std::string& outDir) {
    const tools::Experiment experiment =
        tools::loadExperiment(configPath, featuresPath, classificationPath);
    tools::makeOutputDirectory(outDir);
    const auto& measured = experiment.measured;
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const int t = static_cast<int>(i + 1);
        writePicture(outDir,
                     renderFrame(experiment.frames.gray[i], measured[i], t, experiment.classes), t);
    }
    std::cout << "Wrote " << measured.size() << " QC pictures to " << outDir << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: render_overlay <config.json> <features.csv> <classification.csv> "
                     "<out dir>"
                  << std::endl;
        return 2;
    }
    try {
        return render(argv[1], argv[2], argv[3], argv[4]);
    } catch (const tools::InputError& e) {
        std::cerr << "render_overlay: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "render_overlay: unexpected error: " << e.what() << std::endl;
    }
    return 1;
}
