#pragma once
// An experiment's tables, and their checks against its images, for the tools
// that work on a classified experiment (render_overlay, track_cells; the
// images are read by ExperimentFrames.h). The k-th measured region of frame t
// is the one with ID k in the tables. Tables that do not belong to the images
// (unknown frames or IDs, centroids elsewhere, measured regions without a
// feature row, classified regions without one) are refused with an InputError
// whose text is the whole message for the user.
//
// Both tables may be tab- or comma-separated, with or without R's quotes; only
// the columns t, ID, cx, cy (features) and t, ID, class (classification) are
// read.

#include <algorithm>
#include <map>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "region/Region.h"

namespace experiment {

class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A tab- or comma-separated table (told apart by the header line), R's
// quotes removed, blank lines skipped.
struct Table {
    std::string path;
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    std::vector<int> lineNumbers;  // file line of each row, for messages
};

Table readTable(const std::string& path);
// The index of the named column, or InputError.
std::size_t columnIndex(const Table& table, const std::string& name);
// "<path> line <n>" of a row.
std::string where(const Table& table, std::size_t row);
// A row's field; InputError when the row has another number of fields than
// the header.
const std::string& field(const Table& table, std::size_t row, std::size_t column);
int intField(const Table& table, std::size_t row, std::size_t column);
// A finite number written whole in the field, or InputError.
double numberField(const Table& table, std::size_t row, std::size_t column);

using RegionKey = std::pair<int, int>;  // frame t, ID

// Each entry knows its file line, for messages; the tables of a long
// experiment are held as these entries only, never whole.
struct FeatureEntry {
    int cx = 0;  // centroid row
    int cy = 0;  // centroid column
    int line = 0;
};

struct ClassEntry {
    cell_class::interaction klass = cell_class::FUNGAL_CELLS;
    int line = 0;
};

// Entries by region sorted by key: a map's lookups in a third of its memory,
// for the tables of a long experiment.
template <typename Entry>
class RegionEntries {
  public:
    using value_type = std::pair<RegionKey, Entry>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    RegionEntries() = default;
    explicit RegionEntries(const std::map<RegionKey, Entry>& entries)
        : entries_(entries.begin(), entries.end()) {}

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    const_iterator find(const RegionKey& key) const {
        const auto found = std::lower_bound(
            entries_.begin(), entries_.end(), key,
            [](const value_type& entry, const RegionKey& k) { return entry.first < k; });
        return found != entries_.end() && found->first == key ? found : entries_.end();
    }
    std::size_t count(const RegionKey& key) const { return find(key) != end() ? 1 : 0; }

  private:
    std::vector<value_type> entries_;
};

// The classes a classification table may name, in legend order.
const std::vector<cell_class::interaction>& tableClasses();

// Both tables of an experiment.
struct ExperimentTables {
    std::string featuresPath;
    RegionEntries<FeatureEntry> features;
    RegionEntries<ClassEntry> classes;
};

// Reads both tables; every classified region must have a feature row.
ExperimentTables readExperimentTables(const std::string& featuresPath,
                                      const std::string& classificationPath);

// Every feature row names a measured region at the same centroid, and every
// measured region has a feature row: otherwise the tables were made from other
// images. `measuredCentroids` holds per frame (index t - 1) the centroid of
// each measured region in ID order (index k has ID k + 1).
void checkFeatures(const ExperimentTables& tables,
                   const std::vector<std::vector<cv::Point>>& measuredCentroids);

std::string regionName(const RegionKey& key);

// Creates the directory (and its parents) or throws InputError.
void makeOutputDirectory(const std::string& directory);

}  // namespace experiment
