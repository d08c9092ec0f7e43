/*
 * Reads an experiment's feature and classification tables and checks them against each other and
 * against the centroids measured in the images. TableRows streams a file row by row; readFeatures
 * and readClasses turn each row into a small entry keyed by frame and ID, and readExperimentTables
 * packs the entries into sorted vectors before looking for classified regions without a feature
 * row. checkFeatures is a separate step that the caller makes once the images are measured. The
 * field accessors serve both the streamed one-row table and the whole table of readTable, and
 * refused input ends in an InputError, with the file line where a row is at fault.
 */
#include "experiment/ExperimentTables.h"

#include <boost/filesystem.hpp>
#include <climits>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>

#include "classification/state_classification.h"
#include "experiment/WholeNumber.h"

namespace experiment {

namespace {

// ---------------------------------------------------------------- tables

std::string unquote(const std::string& field) {
    // One enclosing pair of quotes goes, so "cx" in quotes becomes cx. The size test keeps a lone
    // quote character from counting as both the opening and the closing one.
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
    // getline reports no field after a trailing separator: a line of 1, tab, 2, tab gives two
    // fields in the loop and the empty third one here. Without it a row with an empty last column
    // would seem too short to field().
    if (!line.empty() && line.back() == separator) fields.emplace_back();
    return fields;
}

// getline leaves the carriage return of a CRLF file in place. Kept, it would become part of the
// last column's name, and a blank line would not look empty to nextLine.
std::string withoutLineEnd(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

}  // namespace

namespace {

// The rows of a table read one at a time into a table of one row, so that a
// long table is never held whole. Tab- or comma-separated, told apart by the
// header line; R's quoting of fields is removed.
class TableRows {
  public:
    explicit TableRows(const std::string& path) : in_(path), table_{path, {}, {}, {}} {
        if (!in_) throw InputError("cannot open " + path);
        std::string line;
        while (nextLine(line)) {
            // A tab anywhere in the header decides for tabs, even if a column name holds a comma.
            // The loop body runs at most once; leaving the loop means that the file had no line
            // with text.
            separator_ = line.find('\t') != std::string::npos ? '\t' : ',';
            table_.header = splitFields(line, separator_);
            return;
        }
        throw InputError(path + ": no header line");
    }

    // The reference stays good for the life of the reader, but its row is replaced by each next(),
    // so values needed longer must be copied out.
    const Table& table() const { return table_; }

    // The next row as row 0 of table(); false after the last.
    bool next() {
        std::string line;
        // Cleared before reading, so after the last row the table is empty and row 0 may be used
        // only when next() returned true.
        table_.rows.clear();
        table_.lineNumbers.clear();
        if (!nextLine(line)) return false;
        table_.rows.push_back(splitFields(line, separator_));
        table_.lineNumbers.push_back(number_);
        return true;
    }

  private:
    // The next line that is not blank.
    bool nextLine(std::string& line) {
        while (std::getline(in_, line)) {
            ++number_;
            line = withoutLineEnd(line);
            if (!line.empty()) return true;
        }
        return false;
    }

    std::ifstream in_;
    Table table_;
    char separator_ = '\t';
    int number_ = 0;
};

}  // namespace

// Holds all rows at once, unlike the readers below. A row with too few or too many fields is
// accepted here and refused by field() when it is first accessed.
Table readTable(const std::string& path) {
    TableRows rows(path);
    Table table{path, rows.table().header, {}, {}};
    while (rows.next()) {
        table.rows.push_back(rows.table().rows.front());
        table.lineNumbers.push_back(rows.table().lineNumbers.front());
    }
    return table;
}

std::size_t columnIndex(const Table& table, const std::string& name) {
    for (std::size_t i = 0; i < table.header.size(); ++i) {
        // The match is exact, case included, and the first of two equal names wins.
        if (table.header[i] == name) return i;
    }
    throw InputError(table.path + ": no column \"" + name + "\" in the header");
}

std::string where(const Table& table, std::size_t row) {
    return table.path + " line " + std::to_string(table.lineNumbers[row]);
}

const std::string& field(const Table& table, std::size_t row, std::size_t column) {
    // The count is checked at access, before indexing: a column from columnIndex lies within the
    // header, so equal sizes make it valid for the row as well. The returned reference points into
    // the table and ends with the row.
    if (table.rows[row].size() != table.header.size()) {
        throw InputError(where(table, row) + ": " + std::to_string(table.rows[row].size()) +
                         " fields where the header has " + std::to_string(table.header.size()));
    }
    return table.rows[row][column];
}

int intField(const Table& table, std::size_t row, std::size_t column) {
    const std::string& text = field(table, row, column);
    // The limits of int are passed along so that the cast from long below cannot change the value.
    const std::optional<long> value = experiment::wholeNumber(text, INT_MIN, INT_MAX);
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
        // stod stops at the first character that does not fit and tells how many it used: 12.5px
        // uses 4 of 6 and is refused below. It throws when there is no number or it is out of
        // range, and it accepts nan and inf, hence the isfinite test.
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

std::string lineOf(const std::string& path, int line) {
    return path + " line " + std::to_string(line);
}

template <typename Entry>
void insertOnce(std::map<RegionKey, Entry>& entries, const RegionKey& key, Entry entry,
                const std::string& path) {
    // Taken before the entry is moved from, since the message needs it. emplace keeps the first
    // entry of a key, and the error names the line of the second.
    const int line = entry.line;
    if (!entries.emplace(key, std::move(entry)).second) {
        throw InputError(lineOf(path, line) + ": frame " + std::to_string(key.first) + " ID " +
                         std::to_string(key.second) + " is listed twice");
    }
}

std::map<RegionKey, FeatureEntry> readFeatures(const std::string& path) {
    TableRows rows(path);
    const Table& table = rows.table();
    // Columns are looked up once, before any row, so a missing one is reported even for a table
    // without rows.
    const std::size_t t = columnIndex(table, "t"), id = columnIndex(table, "ID");
    const std::size_t cx = columnIndex(table, "cx"), cy = columnIndex(table, "cy");
    std::map<RegionKey, FeatureEntry> entries;
    while (rows.next()) {
        FeatureEntry entry{intField(table, 0, cx), intField(table, 0, cy), table.lineNumbers[0]};
        insertOnce(entries, {intField(table, 0, t), intField(table, 0, id)}, entry, path);
    }
    return entries;
}

std::optional<cell_class::interaction> classOfName(const std::string& name) {
    for (cell_class::interaction klass : tableClasses()) {
        // Compares with the names the classifier itself gives its classes, so the spelling must
        // agree exactly.
        if (cell_class::getCellClassP(klass) == name) return klass;
    }
    return std::nullopt;
}

std::map<RegionKey, ClassEntry> readClasses(const std::string& path) {
    TableRows rows(path);
    const Table& table = rows.table();
    const std::size_t t = columnIndex(table, "t"), id = columnIndex(table, "ID");
    const std::size_t klass = columnIndex(table, "class");
    std::map<RegionKey, ClassEntry> entries;
    while (rows.next()) {
        const std::string& name = field(table, 0, klass);
        const std::optional<cell_class::interaction> known = classOfName(name);
        if (!known) throw InputError(where(table, 0) + ": unknown class \"" + name + "\"");
        ClassEntry entry{*known, table.lineNumbers[0]};
        insertOnce(entries, {intField(table, 0, t), intField(table, 0, id)}, entry, path);
    }
    return entries;
}

// ---------------------------------------------------------------- matching

void checkClasses(const RegionEntries<ClassEntry>& classes,
                  const RegionEntries<FeatureEntry>& features, const std::string& featuresPath,
                  const std::string& classificationPath) {
    // Checks one direction: a feature row without a class is accepted.
    for (const auto& [key, entry] : classes) {
        if (!features.count(key)) {
            throw InputError(lineOf(classificationPath, entry.line) + ": " + regionName(key) +
                             " has no row in " + featuresPath);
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
    // The directory's existence decides, not the error code: one that was there already is fine,
    // while a plain file of that name is refused.
    if (!boost::filesystem::is_directory(directory)) {
        throw InputError("cannot create the directory " + directory);
    }
}

ExperimentTables readExperimentTables(const std::string& featuresPath,
                                      const std::string& classificationPath) {
    // The maps sort the keys and catch duplicates while reading; they are temporaries, freed once
    // their entries are copied into the compact vectors.
    ExperimentTables tables{featuresPath, RegionEntries<FeatureEntry>(readFeatures(featuresPath)),
                            RegionEntries<ClassEntry>(readClasses(classificationPath))};
    checkClasses(tables.classes, tables.features, featuresPath, classificationPath);
    return tables;
}

void checkFeatures(const ExperimentTables& tables,
                   const std::vector<std::vector<cv::Point>>& measured) {
    const RegionEntries<FeatureEntry>& features = tables.features;
    for (const auto& [key, entry] : features) {
        const std::string place = lineOf(tables.featuresPath, entry.line);
        const int frameCount = static_cast<int>(measured.size());
        // The order of the tests matters: the frame must be known to be in range before its list
        // is indexed. Key (3, 2) stands for measured[2][1].
        if (key.first < 1 || key.first > frameCount || key.second < 1 ||
            key.second > static_cast<int>(measured[key.first - 1].size())) {
            throw InputError(place + ": " + regionName(key) + " is not a measured region");
        }
        const cv::Point centroid = measured[key.first - 1][key.second - 1];
        // The table's cx is the row and cy the column, the reverse of a cv::Point: a centroid with
        // x 40 and y 12 matches cx 12, cy 40.
        if (centroid.y != entry.cx || centroid.x != entry.cy) {
            throw InputError(place + ": " + regionName(key) + " lies at cx " +
                             std::to_string(centroid.y) + ", cy " + std::to_string(centroid.x) +
                             " in the images");
        }
    }
    // The reverse direction: the first loop cannot notice a measured region that the table leaves
    // out.
    for (std::size_t i = 0; i < measured.size(); ++i) {
        for (std::size_t k = 0; k < measured[i].size(); ++k) {
            const RegionKey key{static_cast<int>(i + 1), static_cast<int>(k + 1)};
            if (!features.count(key)) {
                throw InputError("the features table has no row for " + regionName(key));
            }
        }
    }
}

}  // namespace experiment
