#include "segmentation/FungalSizeSurvey.h"

#include <cstdio>

namespace Segmentation {

namespace {

struct Tally {
    long components = 0;
    int median = 0;
};

// The components of at least `from` pixels: their count and the area of the
// lower middle one.
Tally tally(const std::map<int, long>& counts, int from) {
    Tally t;
    const auto first = counts.lower_bound(from);
    for (auto it = first; it != counts.end(); ++it) t.components += it->second;
    const long middle = (t.components - 1) / 2;
    long seen = 0;
    for (auto it = first; it != counts.end(); ++it) {
        seen += it->second;
        if (seen > middle) {
            t.median = it->first;
            break;
        }
    }
    return t;
}

// The smallest whole area that is not under a tenth of the given median.
int aTenthRoundedUp(int median) { return (median + 9) / 10; }

// The median of the components that are not under a tenth of it. Specks pull
// the median of all components toward their own size, so that a tenth of it
// would leave the larger specks; setting aside what lies under a tenth and
// taking the median of the rest again until nothing more is set aside gives
// the typical fungus. The median only grows, so this ends.
Tally typicalFungi(const std::map<int, long>& counts) {
    Tally typical = tally(counts, 0);
    for (;;) {
        const Tally rest = tally(counts, aTenthRoundedUp(typical.median));
        if (rest.median == typical.median) return rest;
        typical = rest;
    }
}

}  // namespace

void FungalSizeSurvey::add(const std::vector<int>& areas) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const int area : areas) ++counts_[area];
}

std::optional<std::string> FungalSizeSurvey::warning() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    const long components = tally(counts_, 0).components;
    if (components == 0) return std::nullopt;
    const Tally typical = typicalFungi(counts_);
    const long small = components - typical.components;
    if (small * 10 <= components) return std::nullopt;
    char line[400];
    std::snprintf(line, sizeof line,
                  " [WARNING] %ld of %ld fungal components (%.1f %%) are smaller than a tenth of "
                  "the median area of the others, %d pixels: specks in the fungal masks may be "
                  "taken for fungi. min_fungal_area %d would remove them.",
                  small, components, 100.0 * small / components, typical.median,
                  aTenthRoundedUp(typical.median));
    return std::string(line);
}

}  // namespace Segmentation
