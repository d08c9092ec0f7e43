#include "experiment/ExperimentTables.h"

#include <boost/filesystem.hpp>
#include <climits>
#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "classification/state_classification.h"
#include "experiment/WholeNumber.h"
#include "io/Configuration.h"
#include "io/IOputs.h"
#include "segmentation/SmallFungalComponents.h"

namespace tools {

namespace {

// ---------------------------------------------------------------- tables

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

}  // namespace

// Tab- or comma-separated, told apart by the header line; R's quoting of
// fields is removed.
Table readTable(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw InputError("cannot open " + path);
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
    if (table.header.empty()) throw InputError(path + ": no header line");
    return table;
}

std::size_t columnIndex(const Table& table, const std::string& name) {
    for (std::size_t i = 0; i < table.header.size(); ++i) {
        if (table.header[i] == name) return i;
    }
    throw InputError(table.path + ": no column \"" + name + "\" in the header");
}

std::string where(const Table& table, std::size_t row) {
    return table.path + " line " + std::to_string(table.lineNumbers[row]);
}

const std::string& field(const Table& table, std::size_t row, std::size_t column) {
    if (table.rows[row].size() != table.header.size()) {
        throw InputError(where(table, row) + ": " + std::to_string(table.rows[row].size()) +
                         " fields where the header has " + std::to_string(table.header.size()));
    }
    return table.rows[row][column];
}

int intField(const Table& table, std::size_t row, std::size_t column) {
    const std::string& text = field(table, row, column);
    const std::optional<long> value = tools::wholeNumber(text, INT_MIN, INT_MAX);
    if (!value) {
        throw InputError(where(table, row) + ": \"" + text + "\" in column \"" +
                         table.header[column] + "\" is not a whole number");
    }
    return static_cast<int>(*value);
}

double numberField(const Table& table, std::size_t row, std::size_t column) {
    const std::string& text = field(table, row, column);
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !std::isfinite(value)) {
        throw InputError(where(table, row) + ": \"" + text + "\" in column \"" +
                         table.header[column] + "\" is not a number");
    }
    return value;
}

namespace {

template <typename Entry>
void insertOnce(std::map<RegionKey, Entry>& entries, const RegionKey& key, Entry entry) {
    const std::string place = entry.where;
    if (!entries.emplace(key, std::move(entry)).second) {
        throw InputError(place + ": frame " + std::to_string(key.first) + " ID " +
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

std::optional<cell_class::interaction> classOfName(const std::string& name) {
    for (cell_class::interaction klass : tableClasses()) {
        if (cell_class::getCellClassP(klass) == name) return klass;
    }
    return std::nullopt;
}

std::map<RegionKey, ClassEntry> readClasses(const std::string& path) {
    const Table table = readTable(path);
    const std::size_t t = columnIndex(table, "t"), id = columnIndex(table, "ID");
    const std::size_t klass = columnIndex(table, "class");
    std::map<RegionKey, ClassEntry> entries;
    for (std::size_t row = 0; row < table.rows.size(); ++row) {
        const std::string& name = field(table, row, klass);
        const std::optional<cell_class::interaction> known = classOfName(name);
        if (!known) throw InputError(where(table, row) + ": unknown class \"" + name + "\"");
        ClassEntry entry{*known, where(table, row)};
        insertOnce(entries, {intField(table, row, t), intField(table, row, id)}, std::move(entry));
    }
    return entries;
}

// ---------------------------------------------------------------- images

// The whole configuration is read, as state_classifier reads it, so that the
// tools take exactly the files the classifier took.
io::Configuration readConfig(const std::string& path) {
    if (!std::ifstream(path)) throw InputError("cannot open " + path);
    try {
        return io::readConfiguration(io::parseConfigurationFile(path));
    } catch (const io::ConfigurationError& e) {
        throw InputError(path + ": the key \"" + e.key() + "\" is missing or not " + e.expected());
    } catch (const nlohmann::json::exception& e) {
        throw InputError(path + ": " + e.what());
    }
}

std::vector<cv::Mat> loadSequence(const std::string& directory, const std::string& key,
                                  io::FrameOrder order,
                                  cv::ImreadModes mode = cv::IMREAD_GRAYSCALE) {
    std::vector<cv::Mat> images;
    try {
        io::read_images(directory, images, mode, std::nullopt, std::nullopt, std::nullopt, order);
    } catch (const io::TiffStackRefused& e) {
        throw InputError(e.what());
    }
    if (images.empty()) throw InputError("no images in " + directory + " (" + key + ")");
    return images;
}

// The interval the first of the inputs read that is a stack tells, with that
// stack; the stacks were opened (and any refused) when their frames were read.
void takeStackInterval(const io::Configuration& config, Frames& frames) {
    for (const std::string& input : {config.inputGray, config.inputBinary, config.inputFungal}) {
        if (!io::givenAsStack(input)) continue;
        if (const std::optional<double> minutes = io::TiffStack(input).frameIntervalMinutes()) {
            frames.stackIntervalMinutes = minutes;
            frames.intervalStack = input;
            return;
        }
    }
}

// Label images keep their values, as state_classifier reads them.
std::vector<cv::Mat> loadCellSequence(const io::Configuration& config) {
    if (!config.cellLabels)
        return loadSequence(config.inputBinary, "input_binary", config.frameOrder);
    std::vector<cv::Mat> labels =
        loadSequence(config.inputBinary, "input_binary", config.frameOrder, cv::IMREAD_ANYDEPTH);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i].type() != CV_8UC1 && labels[i].type() != CV_16UC1) {
            throw InputError("the cell labels of frame " + std::to_string(i + 1) + " in " +
                             config.inputBinary + " are not 8- or 16-bit gray images");
        }
    }
    return labels;
}

void checkFrameSizes(const Frames& frames) {
    for (std::size_t i = 0; i < frames.binary.size(); ++i) {
        const cv::Size size = frames.binary[i].size();
        if (frames.gray[i].size() != size || frames.fungal[i].size() != size) {
            throw InputError("the images of frame " + std::to_string(i + 1) +
                             " differ in size between input_gray, input_binary and input_fungal");
        }
    }
}

void checkFrameCount(const std::vector<cv::Mat>& sequence, const std::string& key,
                     std::size_t frameCount) {
    if (sequence.size() < frameCount) {
        throw InputError(key + " holds " + std::to_string(sequence.size()) +
                         " images, input_binary " + std::to_string(frameCount));
    }
}

// The fungi state_classifier measured: its specks went before the masks were
// combined, and the regions are to be found again the same way.
std::vector<cv::Mat> loadFungalSequence(const io::Configuration& config) {
    std::vector<cv::Mat> masks =
        loadSequence(config.inputFungal, "input_fungal", config.frameOrder);
    if (config.minFungalArea <= 1) return masks;
    for (cv::Mat& mask : masks) {
        if (!mask.empty()) segmentation::removeFungalSpecks(mask, config.minFungalArea);
    }
    return masks;
}

Frames loadFrames(const std::string& configPath) {
    const io::Configuration config = readConfig(configPath);
    Frames frames;
    frames.gray = loadSequence(config.inputGray, "input_gray", config.frameOrder);
    frames.binary = loadCellSequence(config);
    frames.cellLabels = config.cellLabels;
    frames.fungal = loadFungalSequence(config);
    takeStackInterval(config, frames);
    checkFrameCount(frames.gray, "input_gray", frames.binary.size());
    checkFrameCount(frames.fungal, "input_fungal", frames.binary.size());
    checkFrameSizes(frames);
    return frames;
}

// ---------------------------------------------------------------- matching

// Every region of one frame, with the ID of each measured one (0 for the
// others), measured regions numbered from 1 in segmentation order.
void segmentRegions(const Frames& frames, std::size_t index, Experiment& experiment) {
    std::vector<Region> regions =
        frames.cellLabels
            ? state_classification::segmentLabelFrame(frames.binary[index], frames.fungal[index])
            : state_classification::segmentFrame(frames.binary[index], frames.fungal[index]);
    std::vector<int> ids;
    std::vector<Region> measured;
    for (const Region& region : regions) {
        const bool isMeasured = state_classification::isMeasured(region, frames.fungal[index]);
        if (isMeasured) measured.push_back(region);
        ids.push_back(isMeasured ? static_cast<int>(measured.size()) : 0);
    }
    experiment.segmented.push_back(std::move(regions));
    experiment.ids.push_back(std::move(ids));
    experiment.measured.push_back(std::move(measured));
}

// Every row names a measured region at the same centroid, and every measured
// region has a feature row: otherwise the tables were made from other images.
void checkFeatures(const std::map<RegionKey, FeatureEntry>& features,
                   const std::vector<std::vector<Region>>& measured) {
    for (const auto& [key, entry] : features) {
        const int frameCount = static_cast<int>(measured.size());
        if (key.first < 1 || key.first > frameCount || key.second < 1 ||
            key.second > static_cast<int>(measured[key.first - 1].size())) {
            throw InputError(entry.where + ": " + regionName(key) + " is not a measured region");
        }
        const cv::Point centroid = measured[key.first - 1][key.second - 1].getCentroidPoint();
        if (centroid.y != entry.cx || centroid.x != entry.cy) {
            throw InputError(entry.where + ": " + regionName(key) + " lies at cx " +
                             std::to_string(centroid.y) + ", cy " + std::to_string(centroid.x) +
                             " in the images");
        }
    }
    for (std::size_t i = 0; i < measured.size(); ++i) {
        for (std::size_t k = 0; k < measured[i].size(); ++k) {
            const RegionKey key{static_cast<int>(i + 1), static_cast<int>(k + 1)};
            if (!features.count(key)) {
                throw InputError("the features table has no row for " + regionName(key));
            }
        }
    }
}

void checkClasses(const std::map<RegionKey, ClassEntry>& classes,
                  const std::map<RegionKey, FeatureEntry>& features,
                  const std::string& featuresPath) {
    for (const auto& [key, entry] : classes) {
        if (!features.count(key)) {
            throw InputError(entry.where + ": " + regionName(key) + " has no row in " +
                             featuresPath);
        }
    }
}

}  // namespace

const std::vector<cell_class::interaction>& tableClasses() {
    static const std::vector<cell_class::interaction> classes = {
        cell_class::FUNGAL_CELLS, cell_class::IMMUNE_TOUCHING_PATHOGEN, cell_class::PHAGOCYTOSED,
        cell_class::DEAD_CELLS};
    return classes;
}

std::string regionName(const RegionKey& key) {
    return "frame " + std::to_string(key.first) + " ID " + std::to_string(key.second);
}

void makeOutputDirectory(const std::string& directory) {
    boost::system::error_code error;
    boost::filesystem::create_directories(directory, error);
    if (!boost::filesystem::is_directory(directory)) {
        throw InputError("cannot create the directory " + directory);
    }
}

Experiment loadExperiment(const std::string& configPath, const std::string& featuresPath,
                          const std::string& classificationPath) {
    Experiment experiment;
    experiment.features = readFeatures(featuresPath);
    experiment.classes = readClasses(classificationPath);
    checkClasses(experiment.classes, experiment.features, featuresPath);
    experiment.frames = loadFrames(configPath);
    for (std::size_t i = 0; i < experiment.frames.binary.size(); ++i) {
        segmentRegions(experiment.frames, i, experiment);
    }
    checkFeatures(experiment.features, experiment.measured);
    return experiment;
}

}  // namespace tools
