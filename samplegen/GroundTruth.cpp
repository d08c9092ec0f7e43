/*
 * Turns the masks of one frame into lines of truth, appended to the caller's vector. Resting
 * scenes are handled slot by slot, each on its own cut-out, so coordinates there are shifted back
 * by the corner of `masks.area`; for migrating scenes the whole image is labelled once and each
 * cell then looks up the region that holds it. Every line carries two classes: one read from the
 * masks by regionClass, one worked out from where the fungi were placed. The second redraws or
 * re-reads the scene, so the frame and the scenes must belong to the same t. Scenes without a
 * measured region fall back to class NONE.
 */
#include "samplegen/GroundTruth.h"

#include <algorithm>
#include <initializer_list>
#include <map>
#include <opencv2/imgproc.hpp>
#include <set>
#include <utility>

#include "samplegen/Drawing.h"
#include "samplegen/Geometry.h"
#include "samplegen/Migration.h"
#include "samplegen/RegionClass.h"

namespace samplegen {

namespace {

// The class a region was drawn to have, from the placement of the fungi drawn
// into it whatever the masks made of them: dead over engulfed over attached
// over free.
const char* intendedClass(bool dead, const std::vector<Placement>& placements) {
    auto holds = [&](std::initializer_list<Placement> wanted) {
        return std::any_of(placements.begin(), placements.end(), [&](Placement p) {
            return std::find(wanted.begin(), wanted.end(), p) != wanted.end();
        });
    };
    // Tested before death, so a dead cell without fungi gives NONE. Below, the order of the tests
    // is the precedence: one attached and one inside fungus give PHAGOCYTOSED.
    if (placements.empty()) return "NONE";
    if (dead) return "DEAD_CELLS";
    if (holds({Placement::Inside})) return "PHAGOCYTOSED";
    if (holds({Placement::Attached, Placement::Gap, Placement::Between})) {
        return "IMMUNE_TOUCHING_PATHOGEN";
    }
    return "FUNGAL_CELLS";
}

// A migrating cell's intended class from its own scene alone.
const char* intendedOfScene(const Scene& scene, int t) {
    std::vector<Placement> placements;
    for (const Fungus& f : fungiOf(scene, t)) placements.push_back(f.placement);
    // One dead cell makes the whole scene count as dead. Death is asked for frame t, so a scene's
    // class can differ between frames.
    const bool dead = std::any_of(scene.cells.begin(), scene.cells.end(),
                                  [&](const Cell& cell) { return cellIsDead(scene, cell, t); });
    return intendedClass(dead, placements);
}

// Each fungus of the scene as drawn in frame t, on its own in a mask of the
// slot's area.
std::vector<std::pair<Placement, cv::Mat>> drawnFungi(const Scene& scene, const cv::Rect& area,
                                                      int t) {
    const Pose pose = poseAt(scene, t);
    // Centres are relative to the slot's corner, the masks to the area's. With the slot at (100,
    // 100) and the area at (98, 98) the shift is (2, 2), and a centre at (10, 10) is drawn at (12,
    // 12).
    const cv::Point2d shift(scene.slot.tl() - area.tl());
    std::vector<std::pair<Placement, cv::Mat>> drawn;
    for (DrawnFungus f : fungiAt(scene, pose, cellsAt(scene, pose, t), t)) {
        f.centre += shift;
        // Each fungus needs a matrix of its own: copying a cv::Mat shares its pixels, so with one
        // matrix set up before the loop all entries would show the same image.
        cv::Mat mask = cv::Mat::zeros(area.size(), CV_8UC1);
        fillFungus(mask, f, 0, 255);
        drawn.emplace_back(f.placement, mask);
    }
    return drawn;
}

// Judges a region by the fungi and dead bodies that overlap it by at least one pixel, so one
// fungus can count for two regions. The region, the fungus masks and `masks.deadBody` must share
// the size of the slot's area.
const char* intendedOfRegion(const SlotMasks& masks, const cv::Mat& region,
                             const std::vector<std::pair<Placement, cv::Mat>>& fungi) {
    std::vector<Placement> placements;
    for (const auto& [placement, mask] : fungi) {
        if (cv::countNonZero(region & mask) > 0) placements.push_back(placement);
    }
    return intendedClass(cv::countNonZero(region & masks.deadBody) > 0, placements);
}

// The cells (label values) with pixels in `region`.
std::set<int> cellsIn(const cv::Mat& region, const cv::Mat& cells) {
    std::set<int> found;
    for (int r = 0; r < region.rows; ++r) {
        for (int c = 0; c < region.cols; ++c) {
            // Label 0 is background and does not count as a cell. The labels are read as 16-bit
            // values, so `cells` must be of that type.
            if (region.at<uchar>(r, c) && cells.at<uint16_t>(r, c))
                found.insert(cells.at<uint16_t>(r, c));
        }
    }
    return found;
}

// 4-neighbour pairs between the pixels of two masks.
int sharedBorder(const cv::Mat& a, const cv::Mat& b) {
    int pairs = 0;
    for (int r = 0; r < a.rows; ++r) {
        for (int c = 0; c < a.cols; ++c) {
            if (!a.at<uchar>(r, c)) continue;
            // Each side counts separately: a pixel of `a` with `b` above it and to its left adds
            // 2. The range tests come first because `at` must not be asked for a pixel outside the
            // matrix.
            pairs += (r > 0 && b.at<uchar>(r - 1, c)) + (r + 1 < a.rows && b.at<uchar>(r + 1, c)) +
                     (c > 0 && b.at<uchar>(r, c - 1)) + (c + 1 < a.cols && b.at<uchar>(r, c + 1));
        }
    }
    return pairs;
}

// A region of several cells cut into one mask per cell: its labelled pixels,
// and each 4-connected part of the rest given to the longest border.
std::vector<cv::Mat> cutByCell(const cv::Mat& region, const cv::Mat& cells,
                               const std::set<int>& labels) {
    std::vector<cv::Mat> parts;
    parts.reserve(labels.size());
    // The set runs in ascending order, so the parts do too; the tie rule below relies on it.
    for (const int label : labels) parts.push_back(region & (cells == label));
    cv::Mat rest;
    // The count includes the background as label 0, hence the loop from 1.
    const int count = cv::connectedComponents(region & (cells == 0), rest, 4, CV_32S);
    for (int k = 1; k < count; ++k) {
        const cv::Mat piece = rest == k;
        std::size_t best = 0;
        int bestPairs = -1;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Pieces are apart from each other, so a part's earlier pieces add no pairs.
            const int pairs = sharedBorder(piece, parts[i]);
            // Strictly greater keeps the first of equal borders, the one of the lowest label: 4, 7
            // and 7 pairs choose the second part.
            if (pairs > bestPairs) best = i, bestPairs = pairs;
        }
        parts[best] |= piece;
    }
    return parts;
}

// A measured region gives one line: at least kSmallestMeasuredRegion pixels,
// off the image border, holding fungal pixels.
bool isMeasuredRegion(const cv::Mat& region, int area, const cv::Rect& box, const Frame& frame,
                      const SlotMasks& masks) {
    // `box` is in image coordinates, `region` in those of the slot's area. The pixel count over
    // the masks comes last, so it is skipped for regions that fail the cheaper tests.
    return area >= kSmallestMeasuredRegion && !touchesImageBorder(box, frame.binary.size()) &&
           cv::countNonZero(region & masks.fungal) > 0;
}

// The cells of `joined`, a region of several cells, each a line of its own.
void collectCellTruth(const Frame& frame, const Scene& scene, int index, int t,
                      const SlotMasks& masks, const cv::Mat& joined,
                      const std::vector<cv::Mat>& cellParts,
                      const std::vector<std::pair<Placement, cv::Mat>>& fungi,
                      std::vector<Truth>& truth) {
    for (const cv::Mat& part : cellParts) {
        cv::Mat pieces;
        // A cell's part can fall into pieces that do not touch; each is measured by itself, so a
        // cell may give several lines or none.
        const int count = cv::connectedComponents(part, pieces, 4, CV_32S);
        for (int k = 1; k < count; ++k) {
            const cv::Mat region = pieces == k;
            const cv::Rect box = cv::boundingRect(region) + masks.area.tl();
            if (!isMeasuredRegion(region, cv::countNonZero(region), box, frame, masks)) continue;
            // With the binary flag each set pixel weighs 1, so m00 is the pixel count. It cannot
            // be 0 here, as a measured region holds at least one fungal pixel.
            const cv::Moments m = cv::moments(region, true);
            truth.push_back({t, index + 1, masks.area.y + m.m01 / m.m00,
                             masks.area.x + m.m10 / m.m00, regionClass(masks, region, joined),
                             kindName(scene.kind), intendedOfRegion(masks, region, fungi)});
        }
    }
}

// Gives the lines of one slot: a region with several labelled cells is cut and passed to
// collectCellTruth, any other is measured whole, and a slot where neither yields a line gets its
// NONE line at the end.
void collectSlotTruth(const Frame& frame, const Scene& scene, int index, int t,
                      const cv::Mat& cellLabels, std::vector<Truth>& truth) {
    const SlotMasks masks = slotMasks(frame, scene.slot);
    const auto fungi = drawnFungi(scene, masks.area, t);
    // A view into the frame's label image, which must therefore cover the whole image. An empty
    // matrix turns the cutting off.
    const cv::Mat cells = cellLabels.empty() ? cv::Mat() : cellLabels(masks.area);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(masks.closed, labels, stats, centroids, 4);
    const std::size_t before = truth.size();
    for (int label = 1; label < count; ++label) {
        const cv::Mat region = labels == label;
        const std::set<int> cellsOfRegion =
            cells.empty() ? std::set<int>() : cellsIn(region, cells);
        if (cellsOfRegion.size() > 1) {
            collectCellTruth(frame, scene, index, t, masks, region,
                             cutByCell(region, cells, cellsOfRegion), fungi, truth);
            // The joined region gives no line of its own, even when none of its cells is measured.
            continue;
        }
        const cv::Rect box = regionBox(stats, label) + masks.area.tl();
        if (!isMeasuredRegion(region, stats.at<int>(label, cv::CC_STAT_AREA), box, frame, masks))
            continue;
        // OpenCV stores centroids as x, y while a line wants row, column, hence index 1 before
        // index 0.
        truth.push_back({t, index + 1, masks.area.y + centroids.at<double>(label, 1),
                         masks.area.x + centroids.at<double>(label, 0), regionClass(masks, region),
                         kindName(scene.kind), intendedOfRegion(masks, region, fungi)});
    }
    if (truth.size() > before) return;
    const cv::Moments m = cv::moments(masks.cell | masks.fungal, true);
    // With no pixel set in either mask there is no centroid to divide out, and the scene gives no
    // line at all.
    if (m.m00 == 0) return;
    truth.push_back({t, index + 1, masks.area.y + m.m01 / m.m00, masks.area.x + m.m10 / m.m00,
                     "NONE", kindName(scene.kind), "NONE"});
}

// The label of the region that holds most of a migrating cell's body; 0 when
// the cell is away or has dropped out.
int labelOfCell(const Scene& scene, const cv::Mat& labels, int t) {
    const cv::Rect box = migratingBox(scene, t, labels.size());
    // Frames count from 1, the walk's vectors from 0. The empty box has to be caught here, before
    // a mask of its size is made and read.
    if (scene.walk->dropped[t - 1] || box.empty()) return 0;
    const Scene placed = placedInBox(scene, box, t);
    const Outline body = cellsAt(placed, poseAt(placed, t), t)[0];
    cv::Mat inBody = cv::Mat::zeros(box.size(), CV_8UC1);
    fillOutline(inBody, body, 0.8, 0, 255, cv::FILLED);
    std::map<int, int> votes;
    for (int r = 0; r < box.height; ++r) {
        for (int c = 0; c < box.width; ++c) {
            const int label = labels.at<int>(box.y + r, box.x + c);
            // Background does not vote: with 100 pixels on background, 40 on label 3 and 25 on
            // label 5, the answer is 3.
            if (label > 0 && inBody.at<uchar>(r, c)) ++votes[label];
        }
    }
    // max_element returns the first of equal counts and the map is sorted by label, so a tie goes
    // to the lowest label.
    const auto best =
        std::max_element(votes.begin(), votes.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return best == votes.end() ? 0 : best->first;
}

// The conditions of isMeasuredRegion for a label of the whole image. The box needs no shift here,
// and the fungal pixels are counted inside it alone.
bool isMeasured(const Frame& frame, const cv::Mat& labels, const cv::Mat& stats, int label) {
    const cv::Rect box = regionBox(stats, label);
    return stats.at<int>(label, cv::CC_STAT_AREA) >= kSmallestMeasuredRegion &&
           !touchesImageBorder(box, frame.binary.size()) &&
           cv::countNonZero((labels(box) == label) & frame.fungal(box)) > 0;
}

}  // namespace

void collectTruth(const Frame& frame, const std::vector<Scene>& scenes, int t,
                  std::vector<Truth>& truth, const cv::Mat& cellLabels) {
    // The position in `scenes` becomes the slot number, so the vector must be in slot order.
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        collectSlotTruth(frame, scenes[i], static_cast<int>(i), t, cellLabels, truth);
    }
}

void collectMigratingTruth(const Frame& frame, const std::vector<Scene>& scenes, int t,
                           std::vector<Truth>& truth) {
    cv::Mat closed, labels, stats, centroids;
    // The empty kernel means a 3 x 3 square: set pixels in columns 10 and 12 of a row get column
    // 11 filled, so cells a pixel apart become one region. The default border value keeps the
    // outside of the image from affecting the result.
    cv::morphologyEx(frame.binary | frame.fungal, closed, cv::MORPH_CLOSE, cv::Mat(),
                     cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    const int count = cv::connectedComponentsWithStats(closed, labels, stats, centroids, 4);
    const std::size_t before = truth.size();
    for (const Scene& scene : scenes) {
        const int label = labelOfCell(scene, labels, t);
        // Read for this frame, since a cell that left the image and came back carries a new
        // identity.
        const int identity = scene.walk->identity[t - 1];
        if (label > 0 && label < count && isMeasured(frame, labels, stats, label)) {
            const SlotMasks masks = slotMasks(frame, regionBox(stats, label));
            const cv::Mat region = labels(masks.area) == label;
            truth.push_back({t, identity, centroids.at<double>(label, 1),
                             centroids.at<double>(label, 0), regionClass(masks, region),
                             kindName(scene.kind), intendedOfScene(scene, t)});
            continue;
        }
        const cv::Point2d centre = scene.walk->centre[t - 1];
        // A centre in the margin around the image gives no line. The right and lower edges are
        // exclusive: in an image 512 wide, x = 511.9 counts and x = 512 does not.
        if (cv::Rect2d(0, 0, frame.binary.cols, frame.binary.rows).contains(centre)) {
            truth.push_back(
                {t, identity, centre.y, centre.x, "NONE", kindName(scene.kind), "NONE"});
        }
    }
    // Sorts the lines added by this call and leaves earlier ones in place. Scene order is not
    // identity order: with 40 cells, the first one to come back becomes 41 but keeps its position
    // in `scenes`.
    std::stable_sort(truth.begin() + before, truth.end(),
                     [](const Truth& a, const Truth& b) { return a.scene < b.scene; });
}

}  // namespace samplegen
