#pragma once
// The sizes of an experiment's fungal components, gathered frame by frame,
// and the warning that its fungal masks hold many specks: components far
// smaller than its typical fungus, which a min_fungal_area would remove.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Segmentation {

class FungalSizeSurvey {
  public:
    // The areas (pixels) of one frame's components; frames may be added
    // from several threads at once.
    void add(const std::vector<int>& areas);

    // The typical fungus is the median area (the lower middle one for an
    // even count) of the components that are not under a tenth of it: the
    // median of all components, then of those not under a tenth of it, and
    // so on until it stays, so that the specks do not pull it down to their
    // own size. When more than 10 % of all components added are under a
    // tenth of it, the one line
    //   " [WARNING] 12 of 40 fungal components (30.0 %) are smaller than a
    //   tenth of the median area of the others, 100 pixels: specks in the
    //   fungal masks may be taken for fungi. min_fungal_area 10 would remove
    //   them."
    // (one line, no newline). min_fungal_area is the smallest whole number
    // that removes every such component; the components it leaves give no
    // warning. None otherwise.
    std::optional<std::string> warning() const;

  private:
    mutable std::mutex mutex_;
    std::map<int, long> counts_;  // area -> components of that area
};

}  // namespace Segmentation
