#include "experiment/ExperimentTables.h"

#include <boost/filesystem.hpp>
#include <climits>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "classification/state_classification.h"
#include "experiment/WholeNumber.h"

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

// ---------------------------------------------------------------- matching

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

ExperimentTables readExperimentTables(const std::string& featuresPath,
                                      const std::string& classificationPath) {
    ExperimentTables tables{readFeatures(featuresPath), readClasses(classificationPath)};
    checkClasses(tables.classes, tables.features, featuresPath);
    return tables;
}

void checkFeatures(const std::map<RegionKey, FeatureEntry>& features,
                   const std::vector<std::vector<cv::Point>>& measured) {
    for (const auto& [key, entry] : features) {
        const int frameCount = static_cast<int>(measured.size());
        if (key.first < 1 || key.first > frameCount || key.second < 1 ||
            key.second > static_cast<int>(measured[key.first - 1].size())) {
            throw InputError(entry.where + ": " + regionName(key) + " is not a measured region");
        }
        const cv::Point centroid = measured[key.first - 1][key.second - 1];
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

}  // namespace tools
