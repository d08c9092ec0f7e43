// render_overlay: quality-control pictures of a classified experiment.
// Usage: render_overlay <config.json> <features.csv> <classification.csv> <out dir>
//                       [--tracks <tracks.csv>]
//
// Every frame's brightfield image is written as <out dir>/<frame>_overlay.png
// with each measured region painted in the colour of its class, its ID at its
// centroid and a legend in the corner below the image; frames smaller than 1024
// pixels are enlarged by a whole factor so that the IDs stay readable. The regions are found again
// exactly as the pipeline found them, so the k-th measured region of frame t is
// the one with ID k in the tables. Tables that do not fit the images (unknown
// frames or IDs, centroids elsewhere, measured regions without a row) are
// refused instead of drawn wrongly.
//
// With --tracks (a tracks.csv of track_cells) a region in a track is labelled
// with its track's number, "T<n>", instead of its ID, and a trail joins the
// track's centroids of the last kTrailFrames frames up to the picture's.

#include <algorithm>
#include <iostream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <utility>
#include <vector>

#include "experiment/ClassColours.h"
#include "experiment/ExperimentFrames.h"
#include "experiment/ExperimentTables.h"
#include "io/IOputs.h"
#include "io/output/AtomicFile.h"
#include "region/Region.h"

namespace {

struct ClassColour {
    cell_class::interaction klass;
    cv::Vec3b bgr;
};

// The colours of the R plot (src/class_colours.tsv), in its legend order.
const std::vector<ClassColour>& palette() {
    static const std::vector<ClassColour> colours = [] {
        std::vector<ClassColour> entries;
        for (const experiment::ClassColourEntry& entry : experiment::kClassColours) {
            for (cell_class::interaction klass : experiment::tableClasses()) {
                if (cell_class::getCellClassP(klass) != entry.className) continue;
                entries.push_back({klass, cv::Vec3b(entry.blue, entry.green, entry.red)});
            }
        }
        return entries;
    }();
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

using experiment::ClassEntry;
using experiment::RegionKey;

constexpr int kTrailFrames = 5;

// The track of every region a tracks table lists, and the centroids of each
// track by frame.
struct Tracks {
    std::map<RegionKey, int> trackOf;
    std::map<int, std::map<int, cv::Point>> path;
};

// `measured` holds per frame the centroids of its measured regions in ID order.
Tracks readTracks(const std::string& path, const std::vector<std::vector<cv::Point>>& measured) {
    const experiment::Table table = experiment::readTable(path);
    const std::size_t track = experiment::columnIndex(table, "track"),
                      t = experiment::columnIndex(table, "t");
    const std::size_t id = experiment::columnIndex(table, "ID");
    Tracks tracks;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const RegionKey key{experiment::intField(table, r, t), experiment::intField(table, r, id)};
        const bool known = key.first >= 1 && key.first <= static_cast<int>(measured.size()) &&
                           key.second >= 1 &&
                           key.second <= static_cast<int>(measured[key.first - 1].size());
        if (!known) {
            throw experiment::InputError(experiment::where(table, r) + ": " +
                                         experiment::regionName(key) + " is not a measured region");
        }
        const int number = experiment::intField(table, r, track);
        if (!tracks.trackOf.emplace(key, number).second) {
            throw experiment::InputError(experiment::where(table, r) + ": " +
                                         experiment::regionName(key) + " is listed twice");
        }
        tracks.path[number][key.first] = measured[key.first - 1][key.second - 1];
    }
    return tracks;
}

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

// A white line on a black edge through the track's last centroids up to frame t.
void drawTrails(cv::Mat& picture, const Tracks& tracks, int t, int factor) {
    for (const auto& [number, path] : tracks.path) {
        if (path.count(t) == 0) continue;
        std::vector<cv::Point> trail;
        for (auto it = path.lower_bound(t - kTrailFrames); it != path.upper_bound(t); ++it) {
            trail.push_back(magnified(it->second, factor));
        }
        if (trail.size() < 2) continue;
        cv::polylines(picture, trail, false, {0, 0, 0}, 3, cv::LINE_8);
        cv::polylines(picture, trail, false, {255, 255, 255}, 1, cv::LINE_8);
    }
}

std::string labelOf(const Tracks& tracks, const RegionKey& key) {
    const auto found = tracks.trackOf.find(key);
    return found == tracks.trackOf.end() ? std::to_string(key.second)
                                         : "T" + std::to_string(found->second);
}

cv::Mat renderFrame(const cv::Mat& gray, const std::vector<const Region*>& measured, int t,
                    const experiment::RegionEntries<ClassEntry>& classes, const Tracks& tracks) {
    cv::Mat picture;
    cv::cvtColor(gray, picture, cv::COLOR_GRAY2BGR);
    bool unclassified = false;
    for (std::size_t k = 0; k < measured.size(); ++k) {
        const auto found = classes.find({t, static_cast<int>(k + 1)});
        unclassified = unclassified || found == classes.end();
        paintRegion(picture, *measured[k],
                    found == classes.end() ? kUnclassifiedColour : colourOf(found->second.klass));
    }
    const int factor = magnification(picture);
    cv::resize(picture, picture, cv::Size(), factor, factor, cv::INTER_NEAREST);
    drawTrails(picture, tracks, t, factor);
    for (std::size_t k = 0; k < measured.size(); ++k) {
        writeLabel(picture, labelOf(tracks, {t, static_cast<int>(k + 1)}),
                   magnified(measured[k]->getCentroidPoint(), factor));
    }
    return withLegend(picture, legendEntries(unclassified));
}

// io::write_image writes the picture whole or leaves none under its name.
void writePicture(const std::string& directory, const cv::Mat& picture, int t) {
    try {
        io::write_image(directory, picture, t, false, std::string("overlay"));
    } catch (const io::FileWriteError& e) {
        throw experiment::InputError(e.what());
    }
}

// The tables are checked against every frame before the first picture is
// drawn, so that tables of other images leave no pictures behind; the frames
// are then read again and drawn, each picture written by the thread that drew it.
int render(const std::string& configPath, const std::string& featuresPath,
           const std::string& classificationPath, const std::string& outDir,
           const char* tracksPath) {
    const experiment::ExperimentTables tables =
        experiment::readExperimentTables(featuresPath, classificationPath);
    const experiment::ExperimentImages images = experiment::openExperimentImages(configPath);
    std::vector<std::vector<cv::Point>> centroids(static_cast<std::size_t>(images.frameCount));
    experiment::streamExperiment(images, false, "render_overlay (tables)",
                                 [&centroids](const experiment::ExperimentFrame& frame) {
                                     centroids[frame.t - 1] = experiment::measuredCentroids(frame);
                                 });
    experiment::checkFeatures(tables, centroids);
    const Tracks tracks = tracksPath ? readTracks(tracksPath, centroids) : Tracks();
    experiment::makeOutputDirectory(outDir);
    experiment::streamExperiment(
        images, true, "render_overlay (pictures)", [&](const experiment::ExperimentFrame& frame) {
            writePicture(outDir,
                         renderFrame(frame.gray, frame.measured, frame.t, tables.classes, tracks),
                         frame.t);
        });
    std::cout << "Wrote " << images.frameCount << " QC pictures to " << outDir << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool withTracks = argc == 7 && std::string(argv[5]) == "--tracks";
    if (argc != 5 && !withTracks) {
        std::cerr << "usage: render_overlay <config.json> <features.csv> <classification.csv> "
                     "<out dir> [--tracks <tracks.csv>]"
                  << std::endl;
        return 2;
    }
    try {
        return render(argv[1], argv[2], argv[3], argv[4], withTracks ? argv[6] : nullptr);
    } catch (const experiment::InputError& e) {
        std::cerr << "render_overlay: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "render_overlay: unexpected error: " << e.what() << std::endl;
    }
    return 1;
}
