#pragma once
// What a scene is: one phagocyte or a pair (or none) with its fungi and the
// mask defects it draws, as parameters that the frames turn into pixels. A
// scene rests in its slot, or walks over the image (a migrating scene).

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

namespace samplegen {

enum class Kind {
    FreeFungus,
    FungalCluster,
    Attached,
    AttachedGap,
    Engulfed,
    Mixed,
    Elongated,
    TouchingPair,
    Dead,
    Uptake,  // attached, then engulfed from its change frame on
    Dying,   // engulfed, then dead from its change frame on
    NoFungus,
    Border
};

// The family's name in the ground truth's column `kind`, e.g. "free_fungus".
const char* kindName(Kind kind);

// A slow bounded oscillation: value(t) = base + amplitude * sin(frequency t + phase).
struct Wave {
    double base = 0, amplitude = 0, frequency = 0, phase = 0;
    double at(int t) const { return base + amplitude * std::sin(frequency * t + phase); }
};

constexpr int kRipples = 4;  // harmonics 2 to 5 of a cell's outline

struct Cell {
    double a = 0, b = 0;  // semi-axes; the major one lies along the scene's angle
    std::array<double, kRipples> ripple{}, ripplePhase{};
    cv::Point2d offset;  // centre in the scene's own frame
    Wave breath;         // relative change of both semi-axes
    bool dead = false;
};

// Between: in the cleft of a touching pair.
enum class Placement { Attached, Gap, Inside, Between, Free };

struct Fungus {
    Placement placement = Placement::Free;
    int host = 0;                  // index of the cell it belongs to (attached, gap, inside)
    double length = 0, width = 0;  // semi-axes; equal for a round fungus
    Wave angle;                    // polar angle around the host, in the scene's frame
    Wave turn;                     // orientation of the long axis against the radius
    double depth = 0;              // attached: share inside the outline; inside: share of the room
    cv::Point2d offset;            // centre in the scene's frame (free)
};

struct Defects {
    double ragged = 0;  // share of the edge pixels flipped
    int holes = 0, bridges = 0, specks = 0;
    bool debris = false;  // a speck of dead stain touching a living cell
};

// A migrating scene's centre in image coordinates, its identity and whether
// its masks drop out, per frame (index t - 1). `reach` bounds the distance of
// its pixels from the centre.
struct Walk {
    std::vector<cv::Point2d> centre;
    std::vector<int> identity;
    std::vector<char> dropped;
    double reach = 0;
};

struct Scene {
    Kind kind = Kind::NoFungus;
    cv::Rect slot;
    cv::Point2d anchor;  // slot-local resting position
    Wave driftX, driftY, angle;
    std::vector<Cell> cells;
    std::vector<Fungus> fungi;
    std::vector<Fungus> laterFungi;  // replace fungi from changeFrame on, when given
    int changeFrame = 0;             // 0: the scene never changes
    int contactFrame = 0;            // no fungi before this frame (0: fungi from the start)
    Defects defects;
    std::uint32_t seed = 0;            // of the defects drawn anew every frame
    double unit = 1;                   // size of halos and specks: 1 for slots of up to 128 pixels
    std::shared_ptr<const Walk> walk;  // a migrating scene's path; none for a scene in its slot
};

// Whether the cell is dead in frame t: drawn dead, or a dying scene after its change.
bool cellIsDead(const Scene& scene, const Cell& cell, int t);

// The fungi of frame t: the later ones from the change frame on, when given.
const std::vector<Fungus>& fungiOf(const Scene& scene, int t);

}  // namespace samplegen
