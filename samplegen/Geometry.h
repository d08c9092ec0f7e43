#pragma once
// Where a scene's cells and fungi lie in one frame: its pose, the outline of
// each cell and the ellipse of each fungus, in slot-local pixels.

#include <cmath>
#include <opencv2/core.hpp>
#include <vector>

#include "samplegen/SceneModel.h"

namespace samplegen {

struct Pose {
    cv::Point2d centre;  // slot-local
    double angle = 0;    // radians, direction of the major axes
};

inline cv::Point2d direction(double angle) { return {std::cos(angle), std::sin(angle)}; }

// The scene's resting place plus its drift, and its turn, in frame t.
Pose poseAt(const Scene& scene, int t);

// A cell's outline in one frame: an ellipse rippled by a few harmonics.
struct Outline {
    const Cell* cell = nullptr;
    cv::Point2d centre;
    double a = 0, b = 0, angle = 0;

    // Distance from the centre to the outline in the direction `theta`.
    double radius(double theta) const {
        const double phi = theta - angle;
        const double ellipse = a * b / std::hypot(b * std::cos(phi), a * std::sin(phi));
        double ripple = 1.0;
        for (int k = 0; k < kRipples; ++k) {
            ripple += cell->ripple[k] * std::cos((k + 2) * phi + cell->ripplePhase[k]);
        }
        return ellipse * ripple;
    }

    cv::Point2d at(double theta, double shrink = 1.0) const {
        return centre + direction(theta) * (radius(theta) * shrink);
    }
};

// A fungus in one frame: a filled ellipse.
struct DrawnFungus {
    cv::Point2d centre;
    double length = 0, width = 0, angle = 0;
    Placement placement = Placement::Free;
};

// The outlines of the scene's cells in frame t, in the order of scene.cells.
std::vector<Outline> cellsAt(const Scene& scene, const Pose& pose, int t);

// The fungi of frame t placed against, inside or beside their host cells.
std::vector<DrawnFungus> fungiAt(const Scene& scene, const Pose& pose,
                                 const std::vector<Outline>& cells, int t);

}  // namespace samplegen
