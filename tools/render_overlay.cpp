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
#include <climits>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "WholeNumber.h"
#include "classification/state_classification.h"
#include "io/IOputs.h"
#include "region/Region.h"

namespace {

// A problem that ends the run; its text is the whole message for the user.
class RenderError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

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

std::optional<cv::Vec3b> colourOfClassName(const std::string& name) {
    for (const ClassColour& entry : palette()) {
        if (cell_class::getCellClassP(entry.klass) == name) return entry.bgr;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- tables

struct Table {
    std::string path;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lineNumbers;  // file line of each row, for messages
};

std::string unquote(const std::string& field) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
        return field.substr(1, field.size() - 2);
    }
    return field;
}

std::vector<std::string> splitFields(const std::string& line, char separator) {
    std::vector<std::string> fields;
    std::istringstream stream(line);
    std::string field;
    while (std::getline(stream, field, separator)) fields.push_back(unquote(field));
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

std::string withoutLineEnd(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Tab- or comma-separated, told apart by the header line; R's quoting of
// fields is removed.
Table readTable(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw RenderError("cannot open " + path);
    Table table{path, {}, {}, {}};
    std::string line;
    char separator = '\t';
    for (int number = 1; std::getline(in, line); ++number) {
        line = withoutLineEnd(line);
        if (line.empty()) continue;
        if (table.header.empty()) {
            separator = line.find('\t') != std::string::npos ? '\t' : ',';
            table.header = splitFields(line, separator);
            continue;
        }
        table.rows.push_back(splitFields(line, separator));
        table.lineNumbers.push_back(number);
    }
    if (table.header.empty()) throw RenderError(path + ": no header line");
    return table;
}

std::size_t columnIndex(const Table& table, const std::string& name) {
    for (std::size_t i = 0; i < table.header.size(); ++i) {
        if (table.header[i] == name) return i;
    }
    throw RenderError(table.path + ": no column \"" + name + "\" in the header");
}

std::string where(const Table& table, std::size_t row) {
    return table.path + " line " + std::to_string(table.lineNumbers[row]);
}

const std::string& field(const Table& table, std::size_t row, std::size_t column) {
    if (table.rows[row].size() != table.header.size()) {
        throw RenderError(where(table, row) + ": " + std::to_string(table.rows[row].size()) +
                          " fields where the header has " + std::to_string(table.header.size()));
    }
    return table.rows[row][column];
}

int intField(const Table& table, std::size_t row, std::size_t column) {
    const std::string& text = field(table, row, column);
    const std::optional<long> value = tools::wholeNumber(text, INT_MIN, INT_MAX);
    if (!value) {
        throw RenderError(where(table, row) + ": \"" + text + "\" in column \"" +
                          table.header[column] + "\" is not a whole number");
    }
    return static_cast<int>(*value);
}

using RegionKey = std::pair<int, int>;  // frame t, ID

struct FeatureEntry {
    int cx = 0;  // centroid row
    int cy = 0;  // centroid column
    std::string where;
};

struct ClassEntry {
    std::string name;
    cv::Vec3b colour;
    std::string where;
};

template <typename Entry>
void insertOnce(std::map<RegionKey, Entry>& entries, const RegionKey& key, Entry entry) {
    const std::string place = entry.where;
    if (!entries.emplace(key, std::move(entry)).second) {
        throw RenderError(place + ": frame " + std::to_string(key.first) + " ID " +
                          std::to_string(key.second) + " is listed twice");
    }
}

std::map<RegionKey, FeatureEntry> readFeatures(const std::string& path) {
    const Table table = readTable(path);
    const std::size_t t = columnIndex(table, "t"), id = columnIndex(table, "ID");
    const std::size_t cx = columnIndex(table, "cx"), cy = columnIndex(table, "cy");
    std::map<RegionKey, FeatureEntry> entries;
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
        FeatureEntry entry{intField(table, row, cx), intField(table, row, cy), where(table, row)};
        insertOnce(entries, {intField(table, row, t), intField(table, row, id)}, std::move(entry));
    }
    return entries;
}

std::map<RegionKey, ClassEntry> readClasses(const std::string& path) {
    const Table table = readTable(path);
    const std::size_t t = columnIndex(table, "t"), id = columnIndex(table, "ID");
    const std::size_t klass = columnIndex(table, "class");
    std::map<RegionKey, ClassEntry> entries;
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
        const std::string& name = field(table, row, klass);
        const std::optional<cv::Vec3b> colour = colourOfClassName(name);
        if (!colour) throw RenderError(where(table, row) + ": unknown class \"" + name + "\"");
        ClassEntry entry{name, *colour, where(table, row)};
        insertOnce(entries, {intField(table, row, t), intField(table, row, id)}, std::move(entry));
    }
    return entries;
}

// ---------------------------------------------------------------- images

struct Frames {
    std::vector<cv::Mat> gray, binary, fungal;
};

std::string stringKey(const nlohmann::json& config, const std::string& path,
                      const std::string& key) {
    if (!config.is_object() || !config.contains(key) || !config.at(key).is_string()) {
        throw RenderError(path + ": the key \"" + key + "\" is missing or not a string");
    }
    return config.at(key).get<std::string>();
}

nlohmann::json readConfig(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw RenderError("cannot open " + path);
    try {
        return nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw RenderError(path + ": " + e.what());
    }
}

std::vector<cv::Mat> loadSequence(const nlohmann::json& config, const std::string& path,
                                  const std::string& key) {
    const std::string directory = stringKey(config, path, key);
    std::vector<cv::Mat> images;
    io::read_images(directory, images, cv::IMREAD_GRAYSCALE);
    if (images.empty()) throw RenderError("no images in " + directory + " (" + key + ")");
    return images;
}

void checkFrameSizes(const Frames& frames) {
    for (std::size_t i = 0; i < frames.binary.size(); ++i) {
        const cv::Size size = frames.binary[i].size();
        if (frames.gray[i].size() != size || frames.fungal[i].size() != size) {
            throw RenderError("the images of frame " + std::to_string(i + 1) +
                              " differ in size between input_gray, input_binary and input_fungal");
        }
    }
}

void checkFrameCount(const std::vector<cv::Mat>& sequence, const std::string& key,
                     std::size_t frameCount) {
    if (sequence.size() < frameCount) {
        throw RenderError(key + " holds " + std::to_string(sequence.size()) +
                          " images, input_binary " + std::to_string(frameCount));
    }
}

Frames loadFrames(const std::string& configPath) {
    const nlohmann::json config = readConfig(configPath);
    Frames frames;
    frames.gray = loadSequence(config, configPath, "input_gray");
    frames.binary = loadSequence(config, configPath, "input_binary");
    frames.fungal = loadSequence(config, configPath, "input_fungal");
    checkFrameCount(frames.gray, "input_gray", frames.binary.size());
    checkFrameCount(frames.fungal, "input_fungal", frames.binary.size());
    checkFrameSizes(frames);
    return frames;
}

// ---------------------------------------------------------------- matching

// The regions of one frame that have a row, in ID order (index k has ID k + 1).
std::vector<Region> measuredRegions(const Frames& frames, std::size_t index) {
    std::vector<Region> measured;
    for (Region& region :
         state_classification::segmentFrame(frames.binary[index], frames.fungal[index])) {
        if (state_classification::isMeasured(region, frames.fungal[index])) {
            measured.push_back(std::move(region));
        }
    }
    return measured;
}

std::string regionName(const RegionKey& key) {
    return "frame " + std::to_string(key.first) + " ID " + std::to_string(key.second);
}

// Every row names a measured region at the same centroid, and every measured
// region has a feature row: otherwise the tables were made from other images.
void checkFeatures(const std::map<RegionKey, FeatureEntry>& features,
                   const std::vector<std::vector<Region>>& measured) {
    for (const auto& [key, entry] : features) {
        const int frameCount = static_cast<int>(measured.size());
        if (key.first < 1 || key.first > frameCount || key.second < 1 ||
            key.second > static_cast<int>(measured[key.first - 1].size())) {
            throw RenderError(entry.where + ": " + regionName(key) + " is not a measured region");
        }
        const cv::Point centroid = measured[key.first - 1][key.second - 1].getCentroidPoint();
        if (centroid.y != entry.cx || centroid.x != entry.cy) {
            throw RenderError(entry.where + ": " + regionName(key) + " lies at cx " +
                              std::to_string(centroid.y) + ", cy " + std::to_string(centroid.x) +
                              " in the images");
        }
    }
    for (std::size_t i = 0; i < measured.size(); ++i) {
        for (std::size_t k = 0; k < measured[i].size(); ++k) {
            const RegionKey key{static_cast<int>(i + 1), static_cast<int>(k + 1)};
            if (!features.count(key)) {
                throw RenderError("the features table has no row for " + regionName(key));
            }
        }
    }
}

void checkClasses(const std::map<RegionKey, ClassEntry>& classes,
                  const std::map<RegionKey, FeatureEntry>& features,
                  const std::string& featuresPath) {
    for (const auto& [key, entry] : classes) {
        if (!features.count(key)) {
            throw RenderError(entry.where + ": " + regionName(key) + " has no row in " +
                              featuresPath);
        }
    }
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

cv::Mat renderFrame(const cv::Mat& gray, const std::vector<Region>& measured, int t,
                    const std::map<RegionKey, ClassEntry>& classes) {
    cv::Mat picture;
    cv::cvtColor(gray, picture, cv::COLOR_GRAY2BGR);
    bool unclassified = false;
    for (std::size_t k = 0; k < measured.size(); ++k) {
        const auto found = classes.find({t, static_cast<int>(k + 1)});
        unclassified = unclassified || found == classes.end();
        paintRegion(picture, measured[k],
                    found == classes.end() ? kUnclassifiedColour : found->second.colour);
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
    if (!boost::filesystem::exists(file)) throw RenderError("cannot write " + file);
}

void makeOutputDirectory(const std::string& directory) {
    boost::system::error_code error;
    boost::filesystem::create_directories(directory, error);
    if (!boost::filesystem::is_directory(directory)) {
        throw RenderError("cannot create the directory " + directory);
    }
}

int render(const std::string& configPath, const std::string& featuresPath,
           const std::string& classificationPath, const std::string& outDir) {
    const std::map<RegionKey, FeatureEntry> features = readFeatures(featuresPath);
    const std::map<RegionKey, ClassEntry> classes = readClasses(classificationPath);
    checkClasses(classes, features, featuresPath);
    const Frames frames = loadFrames(configPath);
    std::vector<std::vector<Region>> measured;
    for (std::size_t i = 0; i < frames.binary.size(); ++i) {
        measured.push_back(measuredRegions(frames, i));
    }
    checkFeatures(features, measured);
    makeOutputDirectory(outDir);
    for (std::size_t i = 0; i < measured.size(); ++i) {
        const int t = static_cast<int>(i + 1);
        writePicture(outDir, renderFrame(frames.gray[i], measured[i], t, classes), t);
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
    } catch (const RenderError& e) {
        std::cerr << "render_overlay: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "render_overlay: unexpected error: " << e.what() << std::endl;
    }
    return 1;
}
