// Writes a synthetic time-lapse experiment for the state classifier: the four
// image directories gray/ binary/ fungal/ dead/, a config.json that runs it and
// a ground-truth table of the regions every scene gives.
//
// The image is cut into a grid of slots, one scene per slot (a phagocyte with
// its fungi, a touching pair, free fungi, ...). A two-pixel frame around every
// slot is cleared in the masks, so scenes never merge. Each scene drifts, turns
// and breathes from frame to frame. Scene families and their random parameters
// (uniform over the given ranges; "cell diameter" is the sum of a cell's two
// semi-axes):
//
//   free_fungus     1 to 3 fungi, single or budding; a third of them elongated
//   fungal_cluster  3 to 6 fungi lying against each other
//   attached        1 to 4 fungi around one phagocyte at random angles, each
//                   from just touching to half inside the outline (depth 0 to
//                   0.5 of its extent along the cell's radius)
//   attached_gap    1 or 2 fungi one background pixel away from the cell
//   engulfed        1 to 3 fungi inside one phagocyte, half of them near the
//                   membrane (2 pixels inside the outline)
//   mixed           1 to 3 attached and 1 or 2 engulfed fungi on one phagocyte
//   elongated       one fungus 2.5 to 5 times longer than wide, attached,
//                   partly inside (depth 0.3 to 0.5) or fully inside
//   touching_pair   two phagocytes touching along their minor axes with 1 or 2
//                   fungi seated in the cleft between them (against both cells,
//                   pressed into them by 0 to 0.4 of their extent), on their
//                   outer sides or inside one
//   dead            a dead phagocyte (dead stain over 64 % of it) with 1 or 2
//                   fungi inside or attached
//   uptake, dying   attached then engulfed, engulfed then dead, from a random
//                   frame on
//   no_fungus, border  a phagocyte without fungi; one across the image border
//
// Fungi measure a tenth to half of their host's diameter (at least 1.6 pixels
// in radius). Phagocytes measure 0.22 to 0.34 of the slot side along their
// major axis, 0.55 to 1 times that along the minor one, with an outline
// rippled by harmonics 2 to 5 (up to 6 % each). An engulfed fungus keeps a
// pixel of membrane between its mask and the mask of any fungus outside the
// cell, as the cell's membrane separates them. Every scene draws mask defects
// as thresholding makes them: ragged cell edges (5 % to 30 % of the edge
// pixels flipped, half of the scenes), up to 3 pinholes in a cell, up to 2
// one-pixel bridges sticking out of it, up to 3 specks of cell mask in the
// empty part of the slot, and a speck of dead stain (its radius at most a fifth
// of the cell's minor semi-axis) on a quarter of the living cells. --mix weights the families:
// balanced (default), contact (more attached, mixed, elongated and pair scenes) or inside (more
// engulfed, mixed and dead scenes).
//
// Ground truth comes from the drawn masks, found as state_classifier finds
// them: the slot's closed cell-or-fungal mask cut into 4-connected regions,
// one line per region that holds fungal pixels, has at least 11 pixels and does
// not touch the image border. Its class, first match wins:
//   DEAD_CELLS                a dead cell lies in the region
//   FUNGAL_CELLS              no pixel of the region is in the cell mask
//   PHAGOCYTOSED              a fungus (a 4-connected part of the region's
//                             fungal pixels) has no 4-neighbour outside the
//                             region; holes enclosed by the region are inside
//   IMMUNE_TOUCHING_PATHOGEN  otherwise: every fungus borders the outside
// A scene without such a region gets one line of class NONE.
//
// The last column, `intended`, is the class the region was drawn to have,
// whatever thresholding defects made of the masks: from the placement of the
// fungi drawn into it (a fungus counts when any of its drawn pixels lies in
// the region), first match wins:
//   DEAD_CELLS                a dead cell's body lies in the region
//   PHAGOCYTOSED              a fungus was placed inside a cell
//   IMMUNE_TOUCHING_PATHOGEN  a fungus was attached, placed beyond a one-pixel
//                             gap or in the waist of a touching pair
//   FUNGAL_CELLS              all its fungi are free
// For migrating cells it is the class of the cell's own scene (its fungi and
// whether it is dead), also where the cell shares a region with others.
//
// With --migrating the image holds no slots: phagocytes of the families with
// fungi (attached, engulfed, mixed, elongated, uptake, dying, dead) walk over
// the whole image, cross, touch and merge, leave it and come back under a new
// identity, and drop out of the masks for a frame now and then. Their ground
// truth gives every cell's identity in the column `scene`: one line per cell
// in a measured region, with the region's centroid and class (the cells of a
// merged region share one centroid), and a line of class NONE at the cell's
// centre where it gives no measured region. --cells counts the cells (by
// default half a cell per 128 x 128 pixels).
//
// Every random value comes from the raw output of std::mt19937 (never from a
// standard distribution), so a seed gives the same files with any standard
// library.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "experiment/WholeNumber.h"
#include "io/AtomicFile.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
const char* const kUsage =
    "usage: make_sample_experiment <target directory> [--frames N] [--size S] [--cells C] "
    "[--seed K] [--mix balanced|contact|inside] [--migrating]";

// A failure that ends the program with a message and a non-zero status.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --help: the usage goes to standard output and the status is 0.
struct Usage {};

enum class Mix { Balanced, Contact, Inside };

struct Options {
    std::string target;
    int frames = 20;
    int size = 1024;
    int cells = 0;  // 0: kDefaultCells, or as many as fit into a small image
    std::uint32_t seed = 20240611u;
    Mix mix = Mix::Balanced;
    bool migrating = false;  // phagocytes walk over the whole image instead of resting in slots
};

// ---------------------------------------------------------------- randomness

class Random {
  public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t raw() { return static_cast<std::uint32_t>(engine_()); }
    // 24 random bits are plenty for geometry and identical everywhere.
    double unit() { return (raw() >> 8) * (1.0 / 16777216.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int below(int n) { return static_cast<int>(raw() % static_cast<std::uint32_t>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(double p) { return unit() < p; }
    double angle() { return uniform(0, 2 * kPi); }

  private:
    std::mt19937 engine_;
};

template <typename T>
void shuffle(std::vector<T>& items, Random& random) {
    for (int i = static_cast<int>(items.size()) - 1; i > 0; --i) {
        std::swap(items[i], items[random.below(i + 1)]);
    }
}

// ---------------------------------------------------------------- scene model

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

// In the order of Kind.
const char* const kKindNames[] = {"free_fungus", "fungal_cluster", "attached",  "attached_gap",
                                  "engulfed",    "mixed",          "elongated", "touching_pair",
                                  "dead",        "uptake",         "dying",     "no_fungus",
                                  "border"};

const char* kindName(Kind kind) { return kKindNames[static_cast<int>(kind)]; }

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
    Defects defects;
    std::uint32_t seed = 0;            // of the defects drawn anew every frame
    double unit = 1;                   // size of halos and specks: 1 for slots of up to 128 pixels
    std::shared_ptr<const Walk> walk;  // a migrating scene's path; none for a scene in its slot
};

bool changed(const Scene& scene, int t) { return scene.changeFrame > 0 && t >= scene.changeFrame; }

bool cellIsDead(const Scene& scene, const Cell& cell, int t) {
    return cell.dead || (scene.kind == Kind::Dying && changed(scene, t));
}

const std::vector<Fungus>& fungiOf(const Scene& scene, int t) {
    return changed(scene, t) && !scene.laterFungi.empty() ? scene.laterFungi : scene.fungi;
}

// ---------------------------------------------------------------- scene families

Wave slowWave(Random& random, double base, double amplitude) {
    return {base, amplitude, random.uniform(0.08, 0.25), random.angle()};
}

Cell makeCell(Random& random, double slot, double elongationLow = 0.55) {
    Cell cell;
    cell.a = slot * random.uniform(0.11, 0.17);
    cell.b = cell.a * random.uniform(elongationLow, 1.0);
    for (int k = 0; k < kRipples; ++k) {
        cell.ripple[k] = random.uniform(0, 0.06);
        cell.ripplePhase[k] = random.angle();
    }
    cell.breath = slowWave(random, 0, 0.04);
    return cell;
}

// A round fungus of a tenth to half the host's diameter.
Fungus roundFungus(Random& random, const Cell& host) {
    Fungus fungus;
    fungus.length = fungus.width = std::max(1.6, random.uniform(0.1, 0.5) * (host.a + host.b) / 2);
    return fungus;
}

// 2.5 to 5 times longer than wide, never longer than the host is wide.
Fungus elongatedFungus(Random& random, const Cell& host) {
    Fungus fungus;
    fungus.width = std::max(1.6, random.uniform(0.08, 0.16) * (host.a + host.b) / 2);
    fungus.length = std::min(fungus.width * random.uniform(2.5, 5.0), 0.9 * host.b);
    fungus.length = std::max(fungus.length, fungus.width);
    fungus.turn = slowWave(random, random.uniform(-kPi / 2, kPi / 2), 0.2);
    return fungus;
}

Fungus anyFungus(Random& random, const Cell& host) {
    return random.chance(0.25) ? elongatedFungus(random, host) : roundFungus(random, host);
}

Fungus placed(Fungus fungus, Placement placement, int host, double angle, double depth,
              Random& random) {
    fungus.placement = placement;
    fungus.host = host;
    fungus.angle = slowWave(random, angle, placement == Placement::Inside ? 0.8 : 0.3);
    fungus.depth = depth;
    return fungus;
}

// Angles spread around the cell so that attached fungi seldom pile up.
std::vector<double> spreadAngles(Random& random, int count) {
    std::vector<double> angles;
    const double start = random.angle();
    for (int i = 0; i < count; ++i) {
        angles.push_back(start + 2 * kPi * i / count + random.uniform(-0.5, 0.5) * kPi / count);
    }
    return angles;
}

void addAttachedFungi(Scene& scene, Random& random, int count, Placement placement) {
    for (double angle : spreadAngles(random, count)) {
        const double depth = placement == Placement::Gap ? 0.0 : random.uniform(0.0, 0.5);
        scene.fungi.push_back(
            placed(anyFungus(random, scene.cells[0]), placement, 0, angle, depth, random));
    }
}

// Half of the engulfed fungi lie against the membrane, the others anywhere inside.
Fungus insideFungus(Random& random, const Cell& host, int hostIndex) {
    const double depth = random.chance(0.5) ? 1.0 : random.uniform(0.0, 1.0);
    return placed(anyFungus(random, host), Placement::Inside, hostIndex, random.angle(), depth,
                  random);
}

void addEngulfedFungi(Scene& scene, Random& random, int count) {
    for (int i = 0; i < count; ++i) scene.fungi.push_back(insideFungus(random, scene.cells[0], 0));
}

void addFreeFungi(Scene& scene, Random& random, double slot, int count, double spacing) {
    Cell reference;  // fungi of free scenes are sized as if a mid-sized cell held them
    reference.a = reference.b = slot * 0.14;
    for (int i = 0; i < count; ++i) {
        Fungus fungus = i == 0 && random.chance(0.3) ? elongatedFungus(random, reference)
                                                     : roundFungus(random, reference);
        if (i > 0) {
            const Fungus& previous = scene.fungi[random.below(i)];
            const double direction = random.angle();
            const double distance = (previous.width + fungus.width) * spacing;
            fungus.offset = previous.offset + cv::Point2d(distance * std::cos(direction),
                                                          distance * std::sin(direction));
        }
        fungus.turn = slowWave(random, random.angle(), 0.2);
        scene.fungi.push_back(fungus);
    }
}

void addSingleCellScene(Scene& scene, Random& random, double slot) {
    scene.cells.push_back(makeCell(random, slot));
    switch (scene.kind) {
        case Kind::Attached:
        case Kind::Border:
            addAttachedFungi(scene, random, random.between(1, 4), Placement::Attached);
            break;
        case Kind::AttachedGap:
            addAttachedFungi(scene, random, random.between(1, 2), Placement::Gap);
            break;
        case Kind::Engulfed:
            addEngulfedFungi(scene, random, random.between(1, 3));
            break;
        case Kind::Mixed:
            addAttachedFungi(scene, random, random.between(1, 3), Placement::Attached);
            addEngulfedFungi(scene, random, random.between(1, 2));
            break;
        default:
            break;
    }
}

void addElongatedScene(Scene& scene, Random& random, double slot) {
    scene.cells.push_back(makeCell(random, slot, 0.7));
    Fungus fungus = elongatedFungus(random, scene.cells[0]);
    const int where = random.below(3);
    if (where == 2) {
        scene.fungi.push_back(insideFungus(random, scene.cells[0], 0));
        scene.fungi.back().length = fungus.length;
        scene.fungi.back().width = fungus.width;
        scene.fungi.back().turn = fungus.turn;
        return;
    }
    const double depth = where == 0 ? random.uniform(0.0, 0.2) : random.uniform(0.3, 0.5);
    scene.fungi.push_back(placed(fungus, Placement::Attached, 0, random.angle(), depth, random));
}

// A dead cell holds its fungi inside or outside, half and half.
void addDeadScene(Scene& scene, Random& random, double slot) {
    scene.cells.push_back(makeCell(random, slot));
    scene.cells[0].dead = true;
    if (random.chance(0.5))
        addEngulfedFungi(scene, random, random.between(1, 2));
    else
        addAttachedFungi(scene, random, random.between(1, 2), Placement::Attached);
}

// Attached, then engulfed (uptake); or engulfed, then dead (dying).
void addChangingScene(Scene& scene, Random& random, double slot, int frames) {
    scene.cells.push_back(makeCell(random, slot));
    scene.changeFrame = 2 + random.below(std::max(1, frames - 2));
    if (scene.kind == Kind::Dying) {
        addEngulfedFungi(scene, random, 1);
        return;
    }
    addAttachedFungi(scene, random, 1, Placement::Attached);
    scene.laterFungi.push_back(insideFungus(random, scene.cells[0], 0));
    scene.laterFungi.back().length = scene.fungi.back().length;
    scene.laterFungi.back().width = scene.fungi.back().width;
}

// Two cells stacked along their minor axes, overlapping by about two pixels,
// with fungi in the waist between them, on their outer sides or inside one.
void addTouchingPair(Scene& scene, Random& random, double slot) {
    Cell first = makeCell(random, slot * 0.85, 0.6), second = makeCell(random, slot * 0.85, 0.6);
    first.breath.amplitude = second.breath.amplitude = 0;
    first.offset = {0, -(first.b - 1.0)};
    second.offset = {0, second.b - 1.0};
    scene.cells = {first, second};
    const int count = random.between(1, 2);
    for (int i = 0; i < count; ++i) {
        const int where = random.below(3), host = random.below(2);
        if (where == 0) {
            const double side = random.chance(0.5) ? 0.0 : kPi;
            scene.fungi.push_back(placed(roundFungus(random, scene.cells[host]), Placement::Between,
                                         host, side, random.uniform(0.0, 0.4), random));
        } else if (where == 1) {
            const double outward = (host == 0 ? -kPi / 2 : kPi / 2) + random.uniform(-0.6, 0.6);
            scene.fungi.push_back(placed(anyFungus(random, scene.cells[host]), Placement::Attached,
                                         host, outward, random.uniform(0.0, 0.5), random));
        } else {
            scene.fungi.push_back(insideFungus(random, scene.cells[host], host));
        }
    }
}

Defects makeDefects(Random& random, bool hasCells, bool dead) {
    Defects defects;
    if (random.chance(0.5)) defects.ragged = random.uniform(0.05, 0.3);
    defects.holes = random.chance(0.4) ? random.between(1, 3) : 0;
    defects.bridges = random.chance(0.4) ? random.between(1, 2) : 0;
    defects.specks = random.chance(0.4) ? random.between(1, 3) : 0;
    defects.debris = hasCells && !dead && random.chance(0.25);
    return defects;
}

// Border scenes rest across the nearest image edge so that their region
// touches the border whatever the drift does.
cv::Point2d borderAnchor(const cv::Rect& slot, int imageSize, double radius) {
    const cv::Point2d centre(slot.width / 2.0, slot.height / 2.0);
    const double inset = radius * 0.3;
    if (slot.y == 0) return {centre.x, inset};
    if (slot.x == 0) return {inset, centre.y};
    if (slot.br().y == imageSize) return {centre.x, slot.height - inset};
    return {slot.width - inset, centre.y};
}

void addFamily(Scene& scene, Random& random, double side, int frames) {
    switch (scene.kind) {
        case Kind::FreeFungus:
            addFreeFungi(scene, random, side, random.between(1, 3), 0.8);
            break;
        case Kind::FungalCluster:
            addFreeFungi(scene, random, side, random.between(3, 6), 0.9);
            break;
        case Kind::Elongated:
            addElongatedScene(scene, random, side);
            break;
        case Kind::TouchingPair:
            addTouchingPair(scene, random, side);
            break;
        case Kind::Dead:
            addDeadScene(scene, random, side);
            break;
        case Kind::Uptake:
        case Kind::Dying:
            addChangingScene(scene, random, side, frames);
            break;
        default:
            addSingleCellScene(scene, random, side);
    }
}

// The slow turning of a whole scene.
Wave sceneTurn(Random& random) {
    return {random.angle(), random.uniform(0.1, 0.5), random.uniform(0.05, 0.15), random.angle()};
}

Scene makeScene(Kind kind, const cv::Rect& slot, const Options& options, Random& random) {
    Scene scene;
    scene.kind = kind;
    scene.slot = slot;
    const double side = std::min(slot.width, slot.height);
    scene.unit = std::max(1.0, side / 128.0);
    scene.anchor = {slot.width * random.uniform(0.47, 0.53),
                    slot.height * random.uniform(0.47, 0.53)};
    scene.driftX = slowWave(random, 0, side * 0.03);
    scene.driftY = slowWave(random, 0, side * 0.03);
    scene.angle = sceneTurn(random);
    addFamily(scene, random, side, options.frames);
    const bool dead = !scene.cells.empty() && scene.cells[0].dead;
    scene.defects = makeDefects(random, !scene.cells.empty(), dead);
    scene.seed = random.raw();
    if (kind == Kind::Border) {
        scene.anchor = borderAnchor(slot, options.size, scene.cells[0].a);
        scene.driftX.amplitude = scene.driftY.amplitude = side * 0.02;
    }
    return scene;
}

bool onGridBorder(int row, int column, int grid) {
    return row == 0 || column == 0 || row == grid - 1 || column == grid - 1;
}

cv::Rect slotRect(int row, int column, int grid, int size) {
    const int x0 = column * size / grid, x1 = (column + 1) * size / grid;
    const int y0 = row * size / grid, y1 = (row + 1) * size / grid;
    return {x0, y0, x1 - x0, y1 - y0};
}

// A deck per mix that gives every class its share and a few scenes without a row.
std::vector<Kind> kindDeck(Mix mix) {
    std::vector<Kind> deck = {
        Kind::FreeFungus, Kind::FungalCluster, Kind::Attached, Kind::Attached,  Kind::AttachedGap,
        Kind::Engulfed,   Kind::Engulfed,      Kind::Mixed,    Kind::Elongated, Kind::TouchingPair,
        Kind::Dead,       Kind::Uptake,        Kind::Dying,    Kind::NoFungus};
    if (mix == Mix::Contact) {
        deck.insert(deck.end(), {Kind::Attached, Kind::Attached, Kind::Mixed, Kind::Elongated,
                                 Kind::TouchingPair, Kind::TouchingPair});
    } else if (mix == Mix::Inside) {
        deck.insert(deck.end(),
                    {Kind::Engulfed, Kind::Engulfed, Kind::Mixed, Kind::Dead, Kind::Dead});
    }
    return deck;
}

Kind drawKind(Random& random, std::vector<Kind>& deck, const std::vector<Kind>& fullDeck) {
    if (deck.empty()) {
        deck = fullDeck;
        shuffle(deck, random);
    }
    const Kind kind = deck.back();
    deck.pop_back();
    return kind;
}

int gridSide(int cells) {
    return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cells))));
}

std::vector<Scene> makeScenes(const Options& options, Random& random) {
    const int grid = gridSide(options.cells);
    std::vector<int> slots(grid * grid);
    for (int i = 0; i < grid * grid; ++i) slots[i] = i;
    shuffle(slots, random);
    slots.resize(options.cells);
    std::sort(slots.begin(), slots.end());
    std::vector<Kind> deck;
    std::vector<Scene> scenes;
    for (int slot : slots) {
        const int row = slot / grid, column = slot % grid;
        const bool border = grid > 2 && onGridBorder(row, column, grid) && random.chance(0.3);
        const Kind kind = border ? Kind::Border : drawKind(random, deck, kindDeck(options.mix));
        scenes.push_back(
            makeScene(kind, slotRect(row, column, grid, options.size), options, random));
    }
    return scenes;
}

// ---------------------------------------------------------------- migrating scenes
//
// With --migrating the phagocytes leave the slots: each walks persistently (its
// heading turns by up to 0.4 radians a frame, its speed changes slowly, up to
// half its diameter per frame) over a torus a margin wider than the image, so
// that it leaves the image and comes back elsewhere, under a new identity.
// Paths cross, and cells that touch become one region until they part again.
// One frame in 60 a cell's masks drop out.

constexpr double kDropout = 1.0 / 60;

// Cells are sized as in slots of this side: as in the default sample, smaller
// only in small images.
double migratingSide(int size) { return std::clamp(size / 8, 64, 128); }

int defaultMigratingCells(int size) {
    const int perSide = static_cast<int>(size / migratingSide(size));
    return std::max(1, perSide * perSide / 2);
}

// Families whose cell carries fungi, so that every cell gives a measured region.
std::vector<Kind> migratingDeck() {
    return {Kind::Attached,  Kind::Attached, Kind::Engulfed, Kind::Engulfed, Kind::Mixed,
            Kind::Elongated, Kind::Uptake,   Kind::Dying,    Kind::Dead};
}

// How far the scene's pixels can lie from its centre, ripples and fungi included.
double reachOf(const Scene& scene) {
    double fungus = 0;
    for (const std::vector<Fungus>* list : {&scene.fungi, &scene.laterFungi}) {
        for (const Fungus& f : *list) fungus = std::max(fungus, f.length);
    }
    return 1.35 * scene.cells[0].a + 2 * fungus + 4;
}

double onTorus(double v, double side, bool& wrapped) {
    if (v < 0 || v >= side) wrapped = true;
    return v < 0 ? v + side : v >= side ? v - side : v;
}

Walk makeWalk(const Scene& scene, int identity, const Options& options, Random& random,
              int& nextIdentity) {
    Walk walk;
    walk.reach = reachOf(scene);
    const double margin = walk.reach + 2, torus = options.size + 2 * margin;
    const double maxStep = (scene.cells[0].a + scene.cells[0].b) / 2;
    cv::Point2d at(random.uniform(0, torus), random.uniform(0, torus));
    double heading = random.angle(), speed = random.uniform(0, maxStep);
    for (int t = 1; t <= options.frames; ++t) {
        if (t > 1) {
            heading += random.uniform(-0.4, 0.4);
            speed = std::clamp(speed + random.uniform(-0.2, 0.2) * maxStep, 0.0, maxStep);
            bool wrapped = false;
            at = {onTorus(at.x + speed * std::cos(heading), torus, wrapped),
                  onTorus(at.y + speed * std::sin(heading), torus, wrapped)};
            if (wrapped) identity = nextIdentity++;
        }
        walk.centre.push_back(at - cv::Point2d(margin, margin));
        walk.identity.push_back(identity);
        walk.dropped.push_back(t > 1 && random.chance(kDropout));
    }
    return walk;
}

Scene makeMigratingScene(Kind kind, const Options& options, Random& random) {
    Scene scene;
    scene.kind = kind;
    const double side = migratingSide(options.size);
    scene.unit = std::max(1.0, side / 128.0);
    scene.angle = sceneTurn(random);
    addFamily(scene, random, side, options.frames);
    scene.defects = makeDefects(random, true, scene.cells[0].dead);
    scene.seed = random.raw();
    return scene;
}

std::vector<Scene> makeMigratingScenes(const Options& options, Random& random) {
    std::vector<Kind> deck;
    std::vector<Scene> scenes;
    for (int i = 0; i < options.cells; ++i) {
        scenes.push_back(
            makeMigratingScene(drawKind(random, deck, migratingDeck()), options, random));
    }
    int nextIdentity = options.cells + 1;  // for cells coming back into the image
    for (int i = 0; i < options.cells; ++i) {
        scenes[i].walk =
            std::make_shared<const Walk>(makeWalk(scenes[i], i + 1, options, random, nextIdentity));
    }
    return scenes;
}

// ---------------------------------------------------------------- geometry per frame

struct Pose {
    cv::Point2d centre;  // slot-local
    double angle = 0;    // radians, direction of the major axes
};

cv::Point2d rotate(const cv::Point2d& p, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * p.x - s * p.y, s * p.x + c * p.y};
}

cv::Point2d direction(double angle) { return {std::cos(angle), std::sin(angle)}; }

Pose poseAt(const Scene& scene, int t) {
    return {scene.anchor + cv::Point2d(scene.driftX.at(t), scene.driftY.at(t)), scene.angle.at(t)};
}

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

Outline outlineAt(const Cell& cell, const Pose& pose, int t) {
    const double scale = 1.0 + cell.breath.at(t);
    return {&cell, pose.centre + rotate(cell.offset, pose.angle), cell.a * scale, cell.b * scale,
            pose.angle};
}

// A fungus in one frame: a filled ellipse.
struct DrawnFungus {
    cv::Point2d centre;
    double length = 0, width = 0, angle = 0;
    Placement placement = Placement::Free;
};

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

// ---------------------------------------------------------------- drawing

constexpr int kShift = 4;  // sub-pixel bits of the drawing calls

cv::Point fixedPoint(const cv::Point2d& p) {
    return {cvRound(p.x * (1 << kShift)), cvRound(p.y * (1 << kShift))};
}

// The outline `grow` pixels further out (or in, when negative), scaled by `shrink`.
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

void fillDisc(cv::Mat& image, const cv::Point2d& centre, double radius, int value) {
    cv::circle(image, fixedPoint(centre), cvRound(radius * (1 << kShift)), cv::Scalar(value),
               cv::FILLED, cv::LINE_8, kShift);
}

// The slot-sized views of the four images of one frame, and of the dead
// cells' bodies that the ground truth needs.
struct SlotLayers {
    cv::Mat gray, cell, fungal, dead, deadBody;
};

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
        const cv::Point2d at = host.at(random.angle(), random.uniform(0.0, 0.7));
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
        const cv::Point at(random.between(4, std::max(4, layers.cell.cols - 5)),
                           random.between(4, std::max(4, layers.cell.rows - 5)));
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

void drawScene(SlotLayers& layers, const Scene& scene, int t) {
    const Pose pose = poseAt(scene, t);
    const std::vector<Outline> cells = cellsAt(scene, pose, t);
    const std::vector<DrawnFungus> fungi = fungiAt(scene, pose, cells, t);
    drawMasks(layers, scene, cells, fungi, t);
    drawBrightfield(layers, scene, cells, fungi, t);
}

// ---------------------------------------------------------------- frames

struct Frame {
    cv::Mat gray, binary, fungal, dead, deadBody;
};

// Vignetted illumination with a faint left-to-right gradient.
cv::Mat backgroundShading(int size) {
    cv::Mat shading(size, size, CV_8UC1);
    const double half = size / 2.0;
    for (int r = 0; r < size; ++r) {
        for (int c = 0; c < size; ++c) {
            const double dy = (r - half) / half, dx = (c - half) / half;
            shading.at<uchar>(r, c) =
                cv::saturate_cast<uchar>(150 - 14 * (dx * dx + dy * dy) + 8.0 * c / size);
        }
    }
    return shading;
}

// Roughly Gaussian camera noise: the sum of the four bytes of one raw draw.
void addNoise(cv::Mat& gray, Random& random, double sigma) {
    const double perStep = sigma / 147.8;
    for (int r = 0; r < gray.rows; ++r) {
        uchar* row = gray.ptr<uchar>(r);
        for (int c = 0; c < gray.cols; ++c) {
            const std::uint32_t bits = random.raw();
            const int sum = static_cast<int>((bits & 255) + ((bits >> 8) & 255) +
                                             ((bits >> 16) & 255) + (bits >> 24));
            row[c] = cv::saturate_cast<uchar>(row[c] + (sum - 510) * perStep);
        }
    }
}

constexpr int kSlotFrame = 2;  // cleared pixels along every inner slot edge

// The slot without the frame along its edges inside the image.
cv::Rect innerSlot(const cv::Rect& slot, const cv::Size& image) {
    const int left = slot.x > 0 ? kSlotFrame : 0, top = slot.y > 0 ? kSlotFrame : 0;
    const int right = slot.br().x < image.width ? kSlotFrame : 0;
    const int bottom = slot.br().y < image.height ? kSlotFrame : 0;
    return {slot.x + left, slot.y + top, slot.width - left - right, slot.height - top - bottom};
}

void clearSlotFrame(Frame& frame, const cv::Rect& slot) {
    const cv::Rect inner = innerSlot(slot, frame.binary.size());
    for (cv::Mat* mask : {&frame.binary, &frame.fungal, &frame.dead, &frame.deadBody}) {
        cv::Mat kept = (*mask)(inner).clone();
        (*mask)(slot).setTo(0);
        kept.copyTo((*mask)(inner));
    }
}

SlotLayers slotViews(Frame& frame, const cv::Rect& slot) {
    return {frame.gray(slot), frame.binary(slot), frame.fungal(slot), frame.dead(slot),
            frame.deadBody(slot)};
}

// The box a migrating scene covers in frame t, cut to the image (empty while
// the scene is away).
cv::Rect migratingBox(const Scene& scene, int t, const cv::Size& image) {
    const cv::Point2d centre = scene.walk->centre[t - 1];
    const int reach = static_cast<int>(std::ceil(scene.walk->reach));
    return cv::Rect(cvFloor(centre.x) - reach, cvFloor(centre.y) - reach, 2 * reach + 2,
                    2 * reach + 2) &
           cv::Rect(cv::Point(0, 0), image);
}

// The migrating scene as a scene resting in its box of frame t.
Scene placedInBox(const Scene& scene, const cv::Rect& box, int t) {
    Scene placed = scene;
    placed.slot = box;
    placed.anchor = scene.walk->centre[t - 1] - cv::Point2d(box.tl());
    return placed;
}

// No slot frame is cleared: migrating cells that touch merge into one region.
void drawMigrating(Frame& frame, const Scene& scene, int t) {
    const cv::Rect box = migratingBox(scene, t, frame.binary.size());
    if (scene.walk->dropped[t - 1] || box.empty()) return;
    SlotLayers layers = slotViews(frame, box);
    drawScene(layers, placedInBox(scene, box, t), t);
}

Frame renderFrame(const std::vector<Scene>& scenes, const cv::Mat& shading, int t,
                  std::uint32_t noiseSeed) {
    const cv::Size size = shading.size();
    Frame frame{shading.clone(), cv::Mat::zeros(size, CV_8UC1), cv::Mat::zeros(size, CV_8UC1),
                cv::Mat::zeros(size, CV_8UC1), cv::Mat::zeros(size, CV_8UC1)};
    for (const Scene& scene : scenes) {
        if (scene.walk) {
            drawMigrating(frame, scene, t);
            continue;
        }
        SlotLayers layers = slotViews(frame, scene.slot);
        drawScene(layers, scene, t);
        clearSlotFrame(frame, scene.slot);
    }
    cv::GaussianBlur(frame.gray, frame.gray, cv::Size(3, 3), 0.8);
    Random noise(noiseSeed);
    addNoise(frame.gray, noise, 5.0);
    return frame;
}

// ---------------------------------------------------------------- ground truth

struct Truth {
    int t, scene;
    double row, column;
    std::string className;
    const char* kind;
    const char* intended;
};

// The class a region was drawn to have, from the placement of the fungi drawn
// into it whatever the masks made of them: dead over engulfed over attached
// over free.
const char* intendedClass(bool dead, const std::vector<Placement>& placements) {
    auto holds = [&](std::initializer_list<Placement> wanted) {
        return std::any_of(placements.begin(), placements.end(), [&](Placement p) {
            return std::find(wanted.begin(), wanted.end(), p) != wanted.end();
        });
    };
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
    const bool dead = std::any_of(scene.cells.begin(), scene.cells.end(),
                                  [&](const Cell& cell) { return cellIsDead(scene, cell, t); });
    return intendedClass(dead, placements);
}

// The masks around one slot, two pixels wider where the image goes on, so that
// closing them gives what closing the whole image gives inside the slot.
struct SlotMasks {
    cv::Rect area;
    cv::Mat cell, fungal, deadBody, closed;
};

SlotMasks slotMasks(const Frame& frame, const cv::Rect& slot) {
    const cv::Rect image(cv::Point(0, 0), frame.binary.size());
    const cv::Rect area = cv::Rect(slot.x - kSlotFrame, slot.y - kSlotFrame,
                                   slot.width + 2 * kSlotFrame, slot.height + 2 * kSlotFrame) &
                          image;
    SlotMasks masks{area, frame.binary(area), frame.fungal(area), frame.deadBody(area), {}};
    cv::morphologyEx(masks.cell | masks.fungal, masks.closed, cv::MORPH_CLOSE, cv::Mat(),
                     cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    return masks;
}

// Pixels of the region's surroundings connected to the far outside; what the
// region encloses (its holes) is not outside.
cv::Mat outsideOf(const cv::Mat& region) {
    cv::Mat padded;
    cv::copyMakeBorder(region, padded, 1, 1, 1, 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    cv::Mat fillMask = cv::Mat::zeros(padded.rows + 2, padded.cols + 2, CV_8UC1);
    cv::floodFill(padded, fillMask, cv::Point(0, 0), cv::Scalar(128), nullptr, cv::Scalar(0),
                  cv::Scalar(0), 8);
    return (padded == 128)(cv::Rect(1, 1, region.cols, region.rows));
}

// Some 4-connected part of the region's fungal pixels has no 4-neighbour outside.
bool holdsEnclosedFungus(const cv::Mat& region, const cv::Mat& fungal) {
    cv::Mat outside = outsideOf(region), touching;
    const cv::Mat cross = cv::getStructuringElement(cv::MORPH_CROSS, cv::Size(3, 3));
    cv::dilate(outside, touching, cross, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT,
               cv::Scalar(255));
    cv::Mat labels;
    const int parts = cv::connectedComponents(region & fungal, labels, 4, CV_32S);
    std::vector<char> bordersOutside(parts, 0);
    for (int r = 0; r < labels.rows; ++r) {
        for (int c = 0; c < labels.cols; ++c) {
            const int label = labels.at<int>(r, c);
            if (label > 0 && touching.at<uchar>(r, c)) bordersOutside[label] = 1;
        }
    }
    return std::find(bordersOutside.begin() + 1, bordersOutside.end(), 0) != bordersOutside.end();
}

std::string regionClass(const SlotMasks& masks, const cv::Mat& region) {
    if (cv::countNonZero(region & masks.deadBody) > 0) return "DEAD_CELLS";
    if (cv::countNonZero(region & masks.cell) == 0) return "FUNGAL_CELLS";
    return holdsEnclosedFungus(region, masks.fungal) ? "PHAGOCYTOSED" : "IMMUNE_TOUCHING_PATHOGEN";
}

bool touchesImageBorder(const cv::Rect& box, const cv::Size& image) {
    return box.x == 0 || box.y == 0 || box.br().x == image.width || box.br().y == image.height;
}

constexpr int kSmallestMeasuredRegion = 11;

// Each fungus of the scene as drawn in frame t, on its own in a mask of the
// slot's area.
std::vector<std::pair<Placement, cv::Mat>> drawnFungi(const Scene& scene, const cv::Rect& area,
                                                      int t) {
    const Pose pose = poseAt(scene, t);
    const cv::Point2d shift(scene.slot.tl() - area.tl());
    std::vector<std::pair<Placement, cv::Mat>> drawn;
    for (DrawnFungus f : fungiAt(scene, pose, cellsAt(scene, pose, t), t)) {
        f.centre += shift;
        cv::Mat mask = cv::Mat::zeros(area.size(), CV_8UC1);
        fillFungus(mask, f, 0, 255);
        drawn.emplace_back(f.placement, mask);
    }
    return drawn;
}

const char* intendedOfRegion(const SlotMasks& masks, const cv::Mat& region,
                             const std::vector<std::pair<Placement, cv::Mat>>& fungi) {
    std::vector<Placement> placements;
    for (const auto& [placement, mask] : fungi) {
        if (cv::countNonZero(region & mask) > 0) placements.push_back(placement);
    }
    return intendedClass(cv::countNonZero(region & masks.deadBody) > 0, placements);
}

void collectSlotTruth(const Frame& frame, const Scene& scene, int index, int t,
                      std::vector<Truth>& truth) {
    const SlotMasks masks = slotMasks(frame, scene.slot);
    const auto fungi = drawnFungi(scene, masks.area, t);
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(masks.closed, labels, stats, centroids, 4);
    const std::size_t before = truth.size();
    for (int label = 1; label < count; ++label) {
        const cv::Rect box(stats.at<int>(label, cv::CC_STAT_LEFT) + masks.area.x,
                           stats.at<int>(label, cv::CC_STAT_TOP) + masks.area.y,
                           stats.at<int>(label, cv::CC_STAT_WIDTH),
                           stats.at<int>(label, cv::CC_STAT_HEIGHT));
        const cv::Mat region = labels == label;
        if (stats.at<int>(label, cv::CC_STAT_AREA) < kSmallestMeasuredRegion ||
            touchesImageBorder(box, frame.binary.size()) ||
            cv::countNonZero(region & masks.fungal) == 0) {
            continue;
        }
        truth.push_back({t, index + 1, masks.area.y + centroids.at<double>(label, 1),
                         masks.area.x + centroids.at<double>(label, 0), regionClass(masks, region),
                         kindName(scene.kind), intendedOfRegion(masks, region, fungi)});
    }
    if (truth.size() > before) return;
    const cv::Moments m = cv::moments(masks.cell | masks.fungal, true);
    if (m.m00 == 0) return;
    truth.push_back({t, index + 1, masks.area.y + m.m01 / m.m00, masks.area.x + m.m10 / m.m00,
                     "NONE", kindName(scene.kind), "NONE"});
}

void collectTruth(const Frame& frame, const std::vector<Scene>& scenes, int t,
                  std::vector<Truth>& truth) {
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        collectSlotTruth(frame, scenes[i], static_cast<int>(i), t, truth);
    }
}

// The label of the region that holds most of a migrating cell's body; 0 when
// the cell is away or has dropped out.
int labelOfCell(const Scene& scene, const cv::Mat& labels, int t) {
    const cv::Rect box = migratingBox(scene, t, labels.size());
    if (scene.walk->dropped[t - 1] || box.empty()) return 0;
    const Scene placed = placedInBox(scene, box, t);
    const Outline body = cellsAt(placed, poseAt(placed, t), t)[0];
    cv::Mat inBody = cv::Mat::zeros(box.size(), CV_8UC1);
    fillOutline(inBody, body, 0.8, 0, 255, cv::FILLED);
    std::map<int, int> votes;
    for (int r = 0; r < box.height; ++r) {
        for (int c = 0; c < box.width; ++c) {
            const int label = labels.at<int>(box.y + r, box.x + c);
            if (label > 0 && inBody.at<uchar>(r, c)) ++votes[label];
        }
    }
    const auto best =
        std::max_element(votes.begin(), votes.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    return best == votes.end() ? 0 : best->first;
}

bool isMeasured(const Frame& frame, const cv::Mat& labels, const cv::Mat& stats, int label) {
    const cv::Rect box(
        stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
        stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
    return stats.at<int>(label, cv::CC_STAT_AREA) >= kSmallestMeasuredRegion &&
           !touchesImageBorder(box, frame.binary.size()) &&
           cv::countNonZero((labels(box) == label) & frame.fungal(box)) > 0;
}

// Migrating cells: one line per cell in a measured region, with the region's
// centroid and class, so that the cells of a merged region share one centroid;
// a cell in the image without a measured region (on the border, dropped out)
// gets a line of class NONE at its centre. Lines by identity.
void collectMigratingTruth(const Frame& frame, const std::vector<Scene>& scenes, int t,
                           std::vector<Truth>& truth) {
    cv::Mat closed, labels, stats, centroids;
    cv::morphologyEx(frame.binary | frame.fungal, closed, cv::MORPH_CLOSE, cv::Mat(),
                     cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    const int count = cv::connectedComponentsWithStats(closed, labels, stats, centroids, 4);
    const std::size_t before = truth.size();
    for (const Scene& scene : scenes) {
        const int label = labelOfCell(scene, labels, t);
        const int identity = scene.walk->identity[t - 1];
        if (label > 0 && label < count && isMeasured(frame, labels, stats, label)) {
            const cv::Rect box(
                stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
                stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
            const SlotMasks masks = slotMasks(frame, box);
            const cv::Mat region = labels(masks.area) == label;
            truth.push_back({t, identity, centroids.at<double>(label, 1),
                             centroids.at<double>(label, 0), regionClass(masks, region),
                             kindName(scene.kind), intendedOfScene(scene, t)});
            continue;
        }
        const cv::Point2d centre = scene.walk->centre[t - 1];
        if (cv::Rect2d(0, 0, frame.binary.cols, frame.binary.rows).contains(centre)) {
            truth.push_back(
                {t, identity, centre.y, centre.x, "NONE", kindName(scene.kind), "NONE"});
        }
    }
    std::stable_sort(truth.begin() + before, truth.end(),
                     [](const Truth& a, const Truth& b) { return a.scene < b.scene; });
}

// ---------------------------------------------------------------- output

const std::array<const char*, 4> kLayerNames = {"gray", "binary", "fungal", "dead"};

std::string frameName(int t, int frames) {
    const int width = std::max(4, static_cast<int>(std::to_string(frames).size()));
    std::ostringstream name;
    name << "frame_" << std::string(width - std::to_string(t).size(), '0') << t << ".png";
    return name.str();
}

// Whole or not at all, so that a full disk leaves no cut-off frame to be read.
void writeImage(const fs::path& path, const cv::Mat& image) {
    try {
        io::writeWholeImage(path.string(), image);
    } catch (const io::FileWriteError& e) {
        throw Failure(e.what());
    } catch (const cv::Exception& e) {
        throw Failure("cannot write " + path.string() + ": " + e.what());
    }
}

void writeFrame(const fs::path& root, const Frame& frame, int t, int frames) {
    const std::array<const cv::Mat*, 4> images = {&frame.gray, &frame.binary, &frame.fungal,
                                                  &frame.dead};
    for (std::size_t k = 0; k < images.size(); ++k) {
        writeImage(root / kLayerNames[k] / frameName(t, frames), *images[k]);
    }
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) throw Failure("cannot write " + path.string());
}

void makeDirectory(const fs::path& path) {
    std::error_code error;
    fs::create_directories(path, error);
    if (error || !fs::is_directory(path)) {
        throw Failure("cannot create directory " + path.string() +
                      (error ? ": " + error.message() : ""));
    }
}

// Frames of an earlier, longer run would otherwise be read as part of this one.
void removeOldFrames(const fs::path& directory) {
    static const std::regex ownName(R"(frame_\d+\.png)");
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        const bool ownFrame = entry.is_regular_file() && std::regex_match(name, ownName);
        if (ownFrame && !fs::remove(entry.path(), error)) {
            throw Failure("cannot remove old frame " + entry.path().string());
        }
    }
    if (error) throw Failure("cannot list " + directory.string() + ": " + error.message());
}

void prepareDirectories(const fs::path& root) {
    for (const char* name : kLayerNames) {
        makeDirectory(root / name);
        removeOldFrames(root / name);
    }
}

std::string configText(const fs::path& root) {
    auto directory = [&](const char* name) { return (root / name).string(); };
    const nlohmann::json config = {{"input_gray", directory("gray")},
                                   {"input_binary", directory("binary")},
                                   {"input_fungal", directory("fungal")},
                                   {"input_dead", directory("dead")},
                                   {"output", (root / "result").string() + "/"},
                                   {"debug", false},
                                   {"n_threads", 2}};
    return config.dump(2) + "\n";
}

std::string truthText(const std::vector<Truth>& truth) {
    std::string text = "t\tscene\trow\tcolumn\tclass\tkind\tintended\n";
    char line[200];
    for (const Truth& entry : truth) {
        std::snprintf(line, sizeof line, "%d\t%d\t%.2f\t%.2f\t%s\t%s\t%s\n", entry.t, entry.scene,
                      entry.row, entry.column, entry.className.c_str(), entry.kind, entry.intended);
        text += line;
    }
    return text;
}

// ---------------------------------------------------------------- command line

int parseCount(const std::string& option, const std::string& text, int minimum, int maximum) {
    const std::optional<long> value = tools::wholeNumber(text, minimum, maximum);
    if (!value) {
        throw Failure(option + " needs a whole number from " + std::to_string(minimum) + " to " +
                      std::to_string(maximum) + ", not '" + text + "'");
    }
    return static_cast<int>(*value);
}

// Scenes need slots of some size to hold a cell with its fungi.
void fitScenes(Options& options) {
    constexpr int kDefaultCells = 64, kSmallestSlot = 16;
    const int fitting = (options.size / kSmallestSlot) * (options.size / kSmallestSlot);
    if (options.migrating) {
        if (options.cells == 0) options.cells = defaultMigratingCells(options.size);
        return;
    }
    if (options.cells == 0) options.cells = std::min(kDefaultCells, fitting);
    if (options.size / gridSide(options.cells) < kSmallestSlot) {
        throw Failure("--cells " + std::to_string(options.cells) + " does not fit into " +
                      std::to_string(options.size) + " x " + std::to_string(options.size) +
                      " pixels: at most " + std::to_string(fitting) + " scenes fit");
    }
}

Mix parseMix(const std::string& text) {
    if (text == "balanced") return Mix::Balanced;
    if (text == "contact") return Mix::Contact;
    if (text == "inside") return Mix::Inside;
    throw Failure("--mix needs balanced, contact or inside, not '" + text + "'");
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") throw Usage();
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue)
            options.frames = parseCount(arg, argv[++i], 1, 100000);
        else if (arg == "--size" && hasValue)
            options.size = parseCount(arg, argv[++i], 64, 16384);
        else if (arg == "--cells" && hasValue)
            options.cells = parseCount(arg, argv[++i], 1, 10000);
        else if (arg == "--seed" && hasValue)
            options.seed = static_cast<std::uint32_t>(parseCount(arg, argv[++i], 0, 2147483647));
        else if (arg == "--mix" && hasValue)
            options.mix = parseMix(argv[++i]);
        else if (arg == "--migrating")
            options.migrating = true;
        else if (arg.rfind("--", 0) == 0 || !options.target.empty())
            throw Failure("unexpected argument '" + arg + "'\n" + kUsage);
        else
            options.target = arg;
    }
    if (options.target.empty()) throw Failure(std::string("no target directory given\n") + kUsage);
    fitScenes(options);
    return options;
}

void run(const Options& options) {
    const fs::path root = fs::absolute(options.target).lexically_normal();
    prepareDirectories(root);
    Random random(options.seed);
    const std::vector<Scene> scenes =
        options.migrating ? makeMigratingScenes(options, random) : makeScenes(options, random);
    const cv::Mat shading = backgroundShading(options.size);
    std::vector<Truth> truth;
    for (int t = 1; t <= options.frames; ++t) {
        Frame frame = renderFrame(scenes, shading, t, random.raw());
        if (options.migrating)
            collectMigratingTruth(frame, scenes, t, truth);
        else
            collectTruth(frame, scenes, t, truth);
        writeFrame(root, frame, t, options.frames);
    }
    writeText(root / "ground_truth.csv", truthText(truth));
    writeText(root / "config.json", configText(root));
}

}  // namespace

int main(int argc, char** argv) {
    try {
        run(parseOptions(argc, argv));
    } catch (const Usage&) {
        std::cout << kUsage << "\n";
    } catch (const Failure& failure) {
        std::cerr << "make_sample_experiment: " << failure.what() << std::endl;
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "make_sample_experiment: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
