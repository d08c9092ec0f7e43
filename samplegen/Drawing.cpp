#include "samplegen/Drawing.h"

#include <algorithm>
#include <cstdint>
#include <opencv2/imgproc.hpp>

#include "samplegen/Random.h"

namespace samplegen {

namespace {

constexpr int kShift = 4;  // sub-pixel bits of the drawing calls

cv::Point fixedPoint(const cv::Point2d& p) {
    return {cvRound(p.x * (1 << kShift)), cvRound(p.y * (1 << kShift))};
}

void fillDisc(cv::Mat& image, const cv::Point2d& centre, double radius, int value) {
    cv::circle(image, fixedPoint(centre), cvRound(radius * (1 << kShift)), cv::Scalar(value),
               cv::FILLED, cv::LINE_8, kShift);
}

}  // namespace

void fillOutline(cv::Mat& image, const Outline& cell, double shrink, double grow, int value,
                 int thickness) {
    const int vertices = std::max(24, static_cast<int>(2 * kPi * cell.a));
    std::vector<cv::Point> polygon;
    for (int i = 0; i < vertices; ++i) {
        const double theta = 2 * kPi * i / vertices;
        polygon.push_back(fixedPoint(cell.at(theta, shrink) + direction(theta) * grow));
    }
    if (thickness == cv::FILLED) {
        cv::fillPoly(image, std::vector<std::vector<cv::Point>>{polygon}, cv::Scalar(value),
                     cv::LINE_8, kShift);
    } else {
        cv::polylines(image, std::vector<std::vector<cv::Point>>{polygon}, true, cv::Scalar(value),
                      thickness, cv::LINE_8, kShift);
    }
}

void fillFungus(cv::Mat& image, const DrawnFungus& f, double grow, int value) {
    const cv::RotatedRect box(cv::Point2f(f.centre),
                              cv::Size2f(2 * (f.length + grow), 2 * (f.width + grow)),
                              static_cast<float>(f.angle * 180.0 / kPi));
    cv::ellipse(image, box, cv::Scalar(value), cv::FILLED, cv::LINE_8);
}

namespace {

// A fungus beyond a one-pixel gap: its pixels 8-adjacent to a cell are cleared,
// which leaves exactly one background pixel between them along the contact.
void drawGapFungus(SlotLayers& layers, const DrawnFungus& fungus) {
    cv::Mat blob = cv::Mat::zeros(layers.fungal.size(), CV_8UC1), nearCell;
    fillFungus(blob, fungus, 0, 255);
    cv::dilate(layers.cell, nearCell, cv::Mat());
    blob.setTo(0, nearCell);
    layers.fungal.setTo(255, blob);
}

// Thresholding flips pixels along the edges of the cell mask.
void raggedEdges(cv::Mat& cell, double share, Random& random) {
    cv::Mat grown, shrunk;
    cv::dilate(cell, grown, cv::Mat());
    cv::erode(cell, shrunk, cv::Mat());
    const cv::Mat band = grown != shrunk;
    for (int r = 0; r < cell.rows; ++r) {
        for (int c = 0; c < cell.cols; ++c) {
            if (band.at<uchar>(r, c) && random.chance(share)) {
                cell.at<uchar>(r, c) = cell.at<uchar>(r, c) ? 0 : 255;
            }
        }
    }
}

void pinholes(cv::Mat& cell, const Outline& host, int count, Random& random) {
    for (int i = 0; i < count; ++i) {
        const double depth = random.uniform(0.0, 0.7);
        const cv::Point2d at = host.at(random.angle(), depth);
        fillDisc(cell, at, random.uniform(0.0, 1.5), 0);
    }
}

// One-pixel lines of cell mask sticking out of the outline, 4-connected.
void bridges(cv::Mat& cell, const Outline& host, int count, Random& random) {
    for (int i = 0; i < count; ++i) {
        const double theta = random.angle();
        const cv::Point2d from = host.at(theta),
                          to = from + direction(theta) * random.uniform(2, 6);
        cv::line(cell, cv::Point(from), cv::Point(to), cv::Scalar(255), 1, cv::LINE_4);
    }
}

// Small blobs of cell mask in the empty part of the slot, three pixels away
// from everything else.
void specks(SlotLayers& layers, int count, Random& random) {
    cv::Mat occupied = layers.cell | layers.fungal;
    cv::dilate(occupied, occupied, cv::Mat(), cv::Point(-1, -1), 4);
    for (int i = 0; i < count; ++i) {
        const int y = random.between(4, std::max(4, layers.cell.rows - 5));
        const cv::Point at(random.between(4, std::max(4, layers.cell.cols - 5)), y);
        if (at.x >= layers.cell.cols || at.y >= layers.cell.rows || occupied.at<uchar>(at)) {
            continue;
        }
        fillDisc(layers.cell, at, random.uniform(0.0, 1.5), 255);
    }
}

void drawCellMasks(SlotLayers& layers, const Scene& scene, const std::vector<Outline>& cells,
                   Random& random, int t) {
    for (const Outline& cell : cells) fillOutline(layers.cell, cell, 1.0, 0, 255, cv::FILLED);
    if (cells.empty()) return;
    if (scene.defects.ragged > 0) raggedEdges(layers.cell, scene.defects.ragged, random);
    pinholes(layers.cell, cells[0], scene.defects.holes, random);
    bridges(layers.cell, cells[0], scene.defects.bridges, random);
    for (const Outline& cell : cells) {
        if (!cellIsDead(scene, *cell.cell, t)) continue;
        fillOutline(layers.deadBody, cell, 1.0, 0, 255, cv::FILLED);
        fillOutline(layers.dead, cell, 0.8, 0, 255, cv::FILLED);
    }
    if (scene.defects.debris) {
        // Small against the cell whatever the image size: debris, not a dead cell.
        const double radius = std::min(2.5 * scene.unit, 0.2 * cells[0].b);
        fillDisc(layers.dead, cells[0].at(kPi / 2), radius, 255);
    }
}

// The membrane between an engulfed fungus and a fungus outside the cell keeps
// their masks apart: a pixel-wide ring around the engulfed ones is cleared.
void separateEngulfed(cv::Mat& fungal, const cv::Mat& engulfed) {
    cv::Mat ring;
    cv::dilate(engulfed, ring, cv::Mat());
    fungal.setTo(0, ring);
    fungal.setTo(255, engulfed);
}

void drawMasks(SlotLayers& layers, const Scene& scene, const std::vector<Outline>& cells,
               const std::vector<DrawnFungus>& fungi, int t) {
    Random random(scene.seed ^ (static_cast<std::uint32_t>(t) * 2654435761u));
    drawCellMasks(layers, scene, cells, random, t);
    cv::Mat engulfed = cv::Mat::zeros(layers.fungal.size(), CV_8UC1);
    for (const DrawnFungus& f : fungi) {
        if (f.placement == Placement::Gap)
            drawGapFungus(layers, f);
        else
            fillFungus(f.placement == Placement::Inside ? engulfed : layers.fungal, f, 0, 255);
    }
    separateEngulfed(layers.fungal, engulfed);
    specks(layers, scene.defects.specks, random);
}

// Brightfield look: a bright halo around every cell, a darker body with a
// darker nucleus, fungi dark with a bright rim when they lie outside.
void drawBrightfield(SlotLayers& layers, const Scene& scene, const std::vector<Outline>& cells,
                     const std::vector<DrawnFungus>& fungi, int t) {
    const double u = scene.unit;
    const int halo = std::max(1, cvRound(1.5 * u));
    for (const Outline& cell : cells) {
        const bool dead = cellIsDead(scene, *cell.cell, t);
        fillOutline(layers.gray, cell, 1.0, 1.5 * u, dead ? 165 : 195, halo);
    }
    for (const Outline& cell : cells) {
        const bool dead = cellIsDead(scene, *cell.cell, t);
        fillOutline(layers.gray, cell, 1.0, 0, dead ? 92 : 112, cv::FILLED);
        fillOutline(layers.gray, cell, 0.42, 0, dead ? 80 : 98, cv::FILLED);
    }
    for (const DrawnFungus& f : fungi) {
        const bool inside = f.placement == Placement::Inside;
        if (!inside) fillFungus(layers.gray, f, u, 178);
        fillFungus(layers.gray, f, 0, inside ? 84 : 72);
    }
}

}  // namespace

void drawScene(SlotLayers& layers, const Scene& scene, int t) {
    const Pose pose = poseAt(scene, t);
    const std::vector<Outline> cells = cellsAt(scene, pose, t);
    const std::vector<DrawnFungus> fungi = fungiAt(scene, pose, cells, t);
    drawMasks(layers, scene, cells, fungi, t);
    drawBrightfield(layers, scene, cells, fungi, t);
}

}  // namespace samplegen
