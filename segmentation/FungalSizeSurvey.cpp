#include "segmentation/FungalSizeSurvey.h"

#include <cstdio>

namespace segmentation {

namespace {

struct Tally {
    long components = 0;
    int median = 0;
};

Tally tally(const std::map<int, long>& counts) {
    Tally t;
    for (const auto& entry : counts) t.components += entry.second;
    const long middle = (t.components - 1) / 2;
    long seen = 0;
    for (const auto& [area, count] : counts) {
        seen += count;
        if (seen > middle) {
            t.median = area;
            break;
        }
    }
    return t;
}

}  // namespace

void FungalSizeSurvey::add(const std::vector<int>& areas) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const int area : areas) ++counts_[area];
}

std::optional<std::string> FungalSizeSurvey::warning() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const Tally t = tally(counts_);
    if (t.components == 0) return std::nullopt;
    // An area a is under a tenth of the median m when 10 a < m; the smallest
    // min_fungal_area that removes all of them is m / 10 rounded up.
    const int suggested = (t.median + 9) / 10;
    long small = 0;
    for (const auto& [area, count] : counts_) {
        if (area >= suggested) break;
        small += count;
    }
    if (small * 10 <= t.components) return std::nullopt;
    char line[400];
    std::snprintf(line, sizeof line,
                  " [WARNING] %ld of %ld fungal components (%.1f %%) are smaller than a tenth of "
                  "their median area of %d pixels: specks in the fungal masks may be taken for "
                  "fungi. min_fungal_area %d would remove them.",
                  small, t.components, 100.0 * small / t.components, t.median, suggested);
    return std::string(line);
}

}  // namespace segmentation
