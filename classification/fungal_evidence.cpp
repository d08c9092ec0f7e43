#include "classification/fungal_evidence.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <unordered_set>
#include <utility>

namespace state_classification {

namespace {

bool isSet(const cv::Mat& mask, int row, int column) {
    if (row < 0 || column < 0 || row >= mask.rows || column >= mask.cols) return false;
    return mask.ptr<uchar>(row)[column] != 0;
}

// NOLINTBEGIN(readability-identifier-naming): the constants of an unscoped
// enum, named as constants so they leave plain words free in the namespace.
enum Cell : uchar {
    kUnknown = 0,
    kBody = 1,
    kGreen = 2,
    kOutside = 3,
    kDone = 4,
    kNeighbour = 5,
    kNeighbourGreen = 6
};
// NOLINTEND(readability-identifier-naming)

// The bounding box of the joined pixels (the region itself when it stands
// alone) with a one-pixel margin, each position marked as body or green of the
// region or of a neighbour, or as (not yet known) background.
class BoxGrid {
  public:
    BoxGrid(const std::vector<cv::Vec2i>& pixels, const std::vector<cv::Vec2i>& joined,
            const cv::Mat& greenImage) {
        int top = INT_MAX, left = INT_MAX, bottom = INT_MIN, right = INT_MIN;
        for (const cv::Vec2i& p : joined) {
            top = std::min(top, p[0]);
            left = std::min(left, p[1]);
            bottom = std::max(bottom, p[0]);
            right = std::max(right, p[1]);
        }
        origin_ = {top - 1, left - 1};
        rows_ = bottom - top + 3;
        cols_ = right - left + 3;
        marks_.assign(static_cast<std::size_t>(rows_) * cols_, kUnknown);
        for (const cv::Vec2i& p : joined) {
            at(p[0] - origin_[0], p[1] - origin_[1]) =
                isSet(greenImage, p[0], p[1]) ? kNeighbourGreen : kNeighbour;
        }
        for (const cv::Vec2i& p : pixels) {
            at(p[0] - origin_[0], p[1] - origin_[1]) =
                isSet(greenImage, p[0], p[1]) ? kGreen : kBody;
        }
    }

    uchar& at(int r, int c) { return marks_[static_cast<std::size_t>(r) * cols_ + c]; }
    bool inside(int r, int c) const { return r >= 0 && c >= 0 && r < rows_ && c < cols_; }
    int rows() const { return rows_; }
    int cols() const { return cols_; }
    cv::Vec2i image(int r, int c) const { return {r + origin_[0], c + origin_[1]}; }

    // Background reachable from the margin through 8-connected steps; what is
    // left unknown afterwards are the holes. The margin is all background, so
    // one fill from a corner reaches every part of the outside.
    void markOutside() {
        cv::Mat marks(rows_, cols_, CV_8UC1, marks_.data());
        cv::floodFill(marks, cv::Point(0, 0), cv::Scalar(kOutside), nullptr, cv::Scalar(),
                      cv::Scalar(), 8);
    }

  private:
    cv::Vec2i origin_;
    int rows_ = 0, cols_ = 0;
    std::vector<uchar> marks_;
};

const int kSteps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

// Walks one fungus from its first pixel, marking its pixels done. A fungus
// that goes on into a neighbour is walked whole: where it meets the outside
// does not depend on how the cut shared it out.
FungusEvidence walkFungus(BoxGrid& grid, int row, int column, const cv::Mat& cellImage,
                          std::vector<cv::Vec2i>& walked) {
    FungusEvidence fungus;
    std::vector<cv::Vec2i> stack = {{row, column}};
    grid.at(row, column) = kDone;
    while (!stack.empty()) {
        const cv::Vec2i p = stack.back();
        stack.pop_back();
        walked.push_back(p);
        ++fungus.area;
        for (const auto& step : kSteps) {
            const int r = p[0] + step[0], c = p[1] + step[1];
            const uchar mark = grid.at(r, c);  // the margin keeps neighbours in the grid
            if (mark == kDone) continue;
            if (mark == kGreen || mark == kNeighbourGreen) {
                grid.at(r, c) = kDone;
                stack.push_back({r, c});
            } else if (mark == kOutside) {
                ++fungus.edgeOutside;
            } else {
                const cv::Vec2i q = grid.image(r, c);
                ++(isSet(cellImage, q[0], q[1]) ? fungus.edgeCell : fungus.edgeOther);
            }
        }
    }
    return fungus;
}

// A fungus of at most this many pixels that meets a larger fungus of the
// region at a corner is a piece of that fungus's outline: a ragged outline
// breaks single pixels off a fungus, and one inside the cell would otherwise
// read as a second, engulfed fungus. Drawn fungi are larger than such pieces.
const int kFragmentArea = 3;

const int kCorners[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};

// The fungus larger than a fragment that one of `pixels` meets at a corner,
// or -1.
int cornerNeighbour(const std::vector<int>& owner, int cols, const std::vector<cv::Vec2i>& pixels,
                    const std::vector<FungusEvidence>& fungi) {
    for (const cv::Vec2i& p : pixels) {
        for (const auto& corner : kCorners) {
            const int other =
                owner[static_cast<std::size_t>(p[0] + corner[0]) * cols + p[1] + corner[1]];
            if (other >= 0 && fungi[other].area > kFragmentArea) return other;
        }
    }
    return -1;
}

// Folds each outline fragment into the fungus it broke off (area and edges);
// the fungi keep their order.
void joinFragments(const BoxGrid& grid, const std::vector<std::vector<cv::Vec2i>>& walked,
                   std::vector<FungusEvidence>& fungi) {
    std::vector<int> owner(static_cast<std::size_t>(grid.rows()) * grid.cols(), -1);
    for (std::size_t f = 0; f < walked.size(); ++f) {
        for (const cv::Vec2i& p : walked[f])
            owner[static_cast<std::size_t>(p[0]) * grid.cols() + p[1]] = static_cast<int>(f);
    }
    std::vector<bool> folded(fungi.size(), false);
    for (std::size_t f = 0; f < fungi.size(); ++f) {
        if (fungi[f].area > kFragmentArea) continue;
        const int into = cornerNeighbour(owner, grid.cols(), walked[f], fungi);
        if (into < 0) continue;
        fungi[into].area += fungi[f].area;
        fungi[into].edgeCell += fungi[f].edgeCell;
        fungi[into].edgeOther += fungi[f].edgeOther;
        fungi[into].edgeOutside += fungi[f].edgeOutside;
        folded[f] = true;
    }
    std::size_t kept = 0;
    for (std::size_t f = 0; f < fungi.size(); ++f) {
        if (!folded[f]) fungi[kept++] = fungi[f];
    }
    fungi.resize(kept);
}

// The pixels 4-connected to the region through the foreground, the region's
// own first. Pixels already met are kept by position rather than in an image
// of the frame's size, so that a region costs work for its joined pixels only.
std::vector<cv::Vec2i> joinedPixels(const std::vector<cv::Vec2i>& pixels,
                                    const cv::Mat& foreground) {
    if (foreground.empty()) return pixels;
    const auto key = [&foreground](int r, int c) {
        return static_cast<std::int64_t>(r) * foreground.cols + c;
    };
    std::unordered_set<std::int64_t> seen;
    for (const cv::Vec2i& p : pixels) seen.insert(key(p[0], p[1]));
    std::vector<cv::Vec2i> joined = pixels;
    for (std::size_t next = 0; next < joined.size(); ++next) {
        for (const auto& step : kSteps) {
            const int r = joined[next][0] + step[0], c = joined[next][1] + step[1];
            if (!isSet(foreground, r, c) || !seen.insert(key(r, c)).second) continue;
            joined.push_back({r, c});
        }
    }
    return joined;
}

}  // namespace

RegionEvidence fungalEvidence(const std::vector<cv::Vec2i>& pixels, const cv::Mat& greenImage,
                              const cv::Mat& cellImage, const cv::Mat& foreground) {
    RegionEvidence evidence;
    if (pixels.empty()) return evidence;
    for (const cv::Vec2i& p : pixels) {
        if (isSet(cellImage, p[0], p[1])) ++evidence.cellArea;
    }
    BoxGrid grid(pixels, joinedPixels(pixels, foreground), greenImage);
    grid.markOutside();
    std::vector<std::vector<cv::Vec2i>> walked;
    for (int r = 1; r + 1 < grid.rows(); ++r) {
        for (int c = 1; c + 1 < grid.cols(); ++c) {
            if (grid.at(r, c) != kGreen) continue;
            walked.emplace_back();
            evidence.fungi.push_back(walkFungus(grid, r, c, cellImage, walked.back()));
        }
    }
    joinFragments(grid, walked, evidence.fungi);
    return evidence;
}

const std::string& fungalEvidenceHeader() {
    static const std::string header =
        "t\tID\tfungus\tarea\tedge_cell\tedge_other\tedge_outside\tcell_area";
    return header;
}

std::string formatFungalEvidence(int t, int id, const RegionEvidence& evidence) {
    std::ostringstream rows;
    int number = 0;
    for (const FungusEvidence& f : evidence.fungi) {
        rows << t << '\t' << id << '\t' << ++number << '\t' << f.area << '\t' << f.edgeCell << '\t'
             << f.edgeOther << '\t' << f.edgeOutside << '\t' << evidence.cellArea << '\n';
    }
    return rows.str();
}

FungalEvidenceTable::FungalEvidenceTable(const std::string& finalPath) : final_(finalPath) {
    try {
        table_.emplace(finalPath);
        std::ofstream table(table_->path(), std::ios::out | std::ios::trunc);
        table << fungalEvidenceHeader() << '\n';
        table.close();
        failed_ = table.fail();
    } catch (const io::TableWriteError&) {
        failed_ = true;
    }
}

void FungalEvidenceTable::append(const std::string& rows) {
    if (rows.empty() || failed_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    std::ofstream table(table_->path(), std::ios::out | std::ios::app);
    table.write(rows.data(), static_cast<std::streamsize>(rows.size()));
    table.close();
    if (table.fail()) failed_ = true;
}

void FungalEvidenceTable::removeEarlier() const {
    // Only a table of ours is removed, never a directory or device in its place.
    std::error_code error;
    if (std::filesystem::is_regular_file(final_, error)) std::filesystem::remove(final_, error);
}

void FungalEvidenceTable::commit() {
    if (!failed_) {
        try {
            table_->commit();
            return;
        } catch (const io::TableWriteError&) {
        }
    }
    removeEarlier();
    std::cerr << " [WARNING] Cannot write the evidence table " << final_
              << "; the classifier works from the feature table alone" << std::endl;
}

}  // namespace state_classification
