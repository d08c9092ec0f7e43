#include "segmentation/SmallFungalComponents.h"

#include <algorithm>
#include <cstddef>

namespace Segmentation {

namespace {

// A row's stretch of fungal pixels, columns first to last, and the index of
// the run it is joined to (its own at first).
struct Run {
    int row, first, last;
    std::size_t parent;
};

// Fungal pixels are few in a frame, so the components are found on their
// runs: one pass over the pixels, then a union of the runs that overlap a run
// of the row above (4-connected) — far less work than labelling every pixel.
class RunComponents {
  public:
    explicit RunComponents(const cv::Mat& mask) {
        std::size_t previousBegin = 0, previousEnd = 0;
        for (int y = 0; y < mask.rows; ++y) {
            const std::size_t begin = runs_.size();
            addRowRuns(mask.ptr<unsigned char>(y), mask.cols, y);
            joinWithRowAbove(previousBegin, previousEnd, begin);
            previousBegin = begin;
            previousEnd = runs_.size();
        }
    }

    std::size_t root(std::size_t i) {
        while (runs_[i].parent != i) {
            runs_[i].parent = runs_[runs_[i].parent].parent;
            i = runs_[i].parent;
        }
        return i;
    }

    std::vector<Run>& runs() { return runs_; }

  private:
    void addRowRuns(const unsigned char* pixel, int cols, int y) {
        for (int x = 0; x < cols; ++x) {
            if (!pixel[x]) continue;
            const int first = x;
            while (x + 1 < cols && pixel[x + 1]) ++x;
            runs_.push_back({y, first, x, runs_.size()});
        }
    }

    void joinWithRowAbove(std::size_t above, std::size_t aboveEnd, std::size_t current) {
        const std::size_t end = runs_.size();
        while (above < aboveEnd && current < end) {
            const Run &a = runs_[above], &c = runs_[current];
            if (a.first <= c.last && c.first <= a.last) join(above, current);
            (a.last < c.last ? above : current)++;
        }
    }

    // The earlier run stays the root, so a component is known by its first run.
    void join(std::size_t a, std::size_t b) {
        a = root(a);
        b = root(b);
        if (a == b) return;
        if (b < a) std::swap(a, b);
        runs_[b].parent = a;
    }

    std::vector<Run> runs_;
};

}  // namespace

std::vector<int> removeFungalSpecks(cv::Mat& mask, int minArea) {
    CV_Assert(mask.type() == CV_8UC1);
    RunComponents components(mask);
    std::vector<Run>& runs = components.runs();
    std::vector<int> area(runs.size(), 0);
    for (std::size_t i = 0; i < runs.size(); ++i)
        area[components.root(i)] += runs[i].last - runs[i].first + 1;
    std::vector<int> kept;
    bool anySpeck = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (components.root(i) != i) continue;
        if (area[i] < minArea)
            anySpeck = true;
        else
            kept.push_back(area[i]);
    }
    if (!anySpeck) return kept;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (area[components.root(i)] >= minArea) continue;
        unsigned char* row = mask.ptr<unsigned char>(runs[i].row);
        std::fill(row + runs[i].first, row + runs[i].last + 1, 0);
    }
    return kept;
}

void cleanFungalMask(cv::Mat& fungalMask, int minFungalArea, FungalSizeSurvey& survey) {
    survey.add(removeFungalSpecks(fungalMask, minFungalArea));
}

}  // namespace Segmentation
