#include "samplegen/Geometry.h"

#include <algorithm>

namespace samplegen {

namespace {

cv::Point2d rotate(const cv::Point2d& p, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * p.x - s * p.y, s * p.x + c * p.y};
}

Outline outlineAt(const Cell& cell, const Pose& pose, int t) {
    const double scale = 1.0 + cell.breath.at(t);
    return {&cell, pose.centre + rotate(cell.offset, pose.angle), cell.a * scale, cell.b * scale,
            pose.angle};
}

// Half the extent of a drawn fungus along the direction `theta`.
double extent(const DrawnFungus& f, double theta) {
    const double psi = theta - f.angle;
    return std::hypot(f.length * std::cos(psi), f.width * std::sin(psi));
}

// A long fungus inside lies roughly along the cell's major axis and never
// reaches across it: two pixels of membrane stay on either side, and the
// outline's curvature and ragged edges take up to a further tenth.
void placeInside(DrawnFungus& drawn, const Fungus& fungus, const Outline& host, double theta,
                 int t) {
    drawn.angle = host.angle + 0.3 * std::sin(fungus.turn.at(t));
    drawn.length = std::max(std::min(drawn.length, 0.85 * host.a - 2.0), 1.0);
    drawn.width = std::max(std::min(drawn.width, 0.85 * host.b - 2.0), 1.0);
    drawn.length = std::max(drawn.length, drawn.width);
    const double room =
        std::max(0.0, 0.9 * host.radius(theta) - extent(drawn, theta) - 2.0 - 0.15 * drawn.length);
    drawn.centre = host.centre + direction(theta) * (fungus.depth * room);
}

// How far outside the cell the point `p` lies, along the cell's radius
// through it (negative inside).
double radialGap(const Outline& cell, const cv::Point2d& p) {
    const cv::Point2d d = p - cell.centre;
    return std::hypot(d.x, d.y) - cell.radius(std::atan2(d.y, d.x));
}

// Where a fungus of half-extent `extent` seats in the cleft of a touching
// pair, going out from the pair's middle in the direction `theta`: the first
// point at least `extent` away from both cells, where it lies against both.
double cleftSeat(const std::vector<Outline>& cells, double theta, double extent) {
    const cv::Point2d middle = (cells[0].centre + cells[1].centre) * 0.5;
    const double limit = 4 * (cells[0].a + cells[1].a);
    double seat = 0;
    auto clear = [&](double s) {
        const cv::Point2d p = middle + direction(theta) * s;
        return radialGap(cells[0], p) >= extent && radialGap(cells[1], p) >= extent;
    };
    while (seat < limit && !clear(seat)) seat += 0.25;
    return seat;
}

// Attached (or beyond a gap): `depth` of its extent inside the outline. In the
// cleft between a touching pair: seated against both cells and pressed into
// them by `depth` of its extent. Seated so, it always reaches the outside as
// an attached fungus does; one buried deeper in the cleft would be enclosed by
// the pair, which the masks cannot tell from an engulfed fungus.
void placeOnOutline(DrawnFungus& drawn, const Fungus& fungus, const std::vector<Outline>& cells,
                    double theta) {
    const Outline& host = cells[fungus.host];
    const double along = extent(drawn, theta);
    if (fungus.placement == Placement::Between) {
        const cv::Point2d middle = (cells[0].centre + cells[1].centre) * 0.5;
        const double seat = cleftSeat(cells, theta, along) - fungus.depth * along;
        drawn.centre = middle + direction(theta) * std::max(seat, 0.0);
    } else {
        drawn.centre = host.centre +
                       direction(theta) * (host.radius(theta) + along * (1.0 - 2 * fungus.depth));
    }
}

DrawnFungus fungusAt(const Fungus& fungus, const Pose& pose, const std::vector<Outline>& cells,
                     int t) {
    DrawnFungus drawn;
    drawn.length = fungus.length;
    drawn.width = fungus.width;
    drawn.placement = fungus.placement;
    if (fungus.placement == Placement::Free) {
        drawn.centre = pose.centre + rotate(fungus.offset, pose.angle);
        drawn.angle = pose.angle + fungus.turn.at(t);
        return drawn;
    }
    const double theta = pose.angle + fungus.angle.at(t);
    drawn.angle = theta + fungus.turn.at(t);
    if (fungus.placement == Placement::Inside)
        placeInside(drawn, fungus, cells[fungus.host], theta, t);
    else
        placeOnOutline(drawn, fungus, cells, theta);
    return drawn;
}

}  // namespace

Pose poseAt(const Scene& scene, int t) {
    return {scene.anchor + cv::Point2d(scene.driftX.at(t), scene.driftY.at(t)), scene.angle.at(t)};
}

std::vector<Outline> cellsAt(const Scene& scene, const Pose& pose, int t) {
    std::vector<Outline> cells;
    for (const Cell& cell : scene.cells) cells.push_back(outlineAt(cell, pose, t));
    return cells;
}

std::vector<DrawnFungus> fungiAt(const Scene& scene, const Pose& pose,
                                 const std::vector<Outline>& cells, int t) {
    std::vector<DrawnFungus> fungi;
    for (const Fungus& f : fungiOf(scene, t)) fungi.push_back(fungusAt(f, pose, cells, t));
    return fungi;
}

}  // namespace samplegen
