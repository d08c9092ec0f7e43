// Writes a synthetic time-lapse experiment for the state classifier: the four
// image directories gray/ binary/ fungal/ dead/, a config.json that runs it and
// a ground-truth table of the region every scene is expected to give.
//
// The image is cut into a grid of slots and every scene (a phagocyte with its
// fungi, a touching pair of phagocytes, a free fungus, ...) stays inside its
// slot while it drifts, turns and breathes, so scenes never merge by accident
// and a scene's expected centroid is the centroid of its own slot's pixels.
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
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "WholeNumber.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPi = 3.14159265358979323846;
const char* const kUsage =
    "usage: make_sample_experiment <target directory> [--frames N] [--size S] [--cells C] "
    "[--seed K]";

// A failure that ends the program with a message and a non-zero status.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// --help: the usage goes to standard output and the status is 0.
struct Usage {};

struct Options {
    std::string target;
    int frames = 20;
    int size = 1024;
    int cells = 0;  // 0: kDefaultCells, or as many as fit into a small image
    std::uint32_t seed = 20240611u;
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
    bool chance(double p) { return unit() < p; }
    double sign() { return chance(0.5) ? 1.0 : -1.0; }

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
    Attached,
    AttachedGap,
    Engulfed,
    Dead,
    TouchingPair,
    PairEngulfed,
    Uptake,  // attached, then engulfed from its change frame on
    Dying,   // engulfed, then dead from its change frame on
    NoFungus,
    Border
};

// A slow bounded oscillation: value(t) = base + amplitude * sin(frequency t + phase).
struct Wave {
    double base = 0, amplitude = 0, frequency = 0, phase = 0;
    double at(int t) const { return base + amplitude * std::sin(frequency * t + phase); }
};

struct Cell {
    double a = 0, b = 0;  // semi-axes; the major one lies along the scene's angle
    cv::Point2d offset;   // centre in the scene's own frame
    Wave breath;          // relative change of both semi-axes
};

enum class Placement { Attached, Gap, Inside, Free };

struct Fungus {
    Placement placement = Placement::Free;
    int host = 0;  // index of the cell it belongs to (not used by free fungi)
    double radius = 0;
    Wave angle;          // boundary angle (attached) or polar angle (inside)
    double depth = 0;    // fraction of the host's ellipse radius (inside)
    cv::Point2d offset;  // centre in the scene's frame (free)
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
    bool dead = false;
    bool debris = false;  // a speck of dead stain touching a living cell
    double unit = 1;      // size of halos and specks: 1 for slots of up to 128 pixels
};

bool changed(const Scene& scene, int t) { return scene.changeFrame > 0 && t >= scene.changeFrame; }

bool isDead(const Scene& scene, int t) {
    return scene.dead || (scene.kind == Kind::Dying && changed(scene, t));
}

const std::vector<Fungus>& fungiOf(const Scene& scene, int t) {
    return changed(scene, t) && !scene.laterFungi.empty() ? scene.laterFungi : scene.fungi;
}

std::string className(const Scene& scene, int t) {
    if (isDead(scene, t)) return "DEAD_CELLS";
    switch (scene.kind) {
        case Kind::FreeFungus:
            return "FUNGAL_CELLS";
        case Kind::Attached:
        case Kind::AttachedGap:
        case Kind::TouchingPair:
            return "IMMUNE_TOUCHING_PATHOGEN";
        case Kind::Uptake:
            return changed(scene, t) ? "PHAGOCYTOSED" : "IMMUNE_TOUCHING_PATHOGEN";
        case Kind::Engulfed:
        case Kind::PairEngulfed:
        case Kind::Dying:
            return "PHAGOCYTOSED";
        case Kind::Dead:
            return "DEAD_CELLS";
        default:
            return "NONE";
    }
}

// In the order of Kind.
const char* const kKindNames[] = {"free_fungus", "attached",      "attached_gap",  "engulfed",
                                  "dead",        "touching_pair", "pair_engulfed", "uptake",
                                  "dying",       "no_fungus",     "border"};

const char* kindName(Kind kind) { return kKindNames[static_cast<int>(kind)]; }

// ---------------------------------------------------------------- scene set-up

Wave slowWave(Random& random, double base, double amplitude) {
    return {base, amplitude, random.uniform(0.08, 0.25), random.uniform(0, 2 * kPi)};
}

Cell makeCell(Random& random, double slot, double relativeSize) {
    Cell cell;
    cell.a = slot * relativeSize * random.uniform(0.9, 1.1);
    cell.b = cell.a * random.uniform(0.72, 0.92);
    cell.breath = slowWave(random, 0, 0.04);
    return cell;
}

double fungusRadius(Random& random, double slot) {
    return std::max(2.0, slot * random.uniform(0.045, 0.065));
}

Fungus attachedFungus(Random& random, double slot, int host, Placement placement, double towards) {
    Fungus fungus;
    fungus.placement = placement;
    fungus.host = host;
    fungus.radius = fungusRadius(random, slot);
    fungus.angle = slowWave(random, towards, 0.5);
    return fungus;
}

Fungus insideFungus(Random& random, double slot, const Cell& host, int hostIndex) {
    Fungus fungus;
    fungus.placement = Placement::Inside;
    fungus.host = hostIndex;
    fungus.radius = fungusRadius(random, slot);
    // Keep a margin to the membrane even when the cell shrinks while breathing.
    const double room = 1.0 - (fungus.radius + 2.0) / (host.b * 0.96);
    fungus.depth = std::max(0.0, std::min(0.5, room)) * random.uniform(0.15, 1.0);
    fungus.angle = slowWave(random, random.uniform(0, 2 * kPi), 1.0);
    return fungus;
}

void addFreeFungi(Scene& scene, Random& random, double slot) {
    const int count = 1 + random.below(3);
    Fungus first;
    first.radius = fungusRadius(random, slot);
    scene.fungi.push_back(first);
    for (int i = 1; i < count; ++i) {
        Fungus bud;
        bud.radius = fungusRadius(random, slot) * 0.8;
        const double direction = random.uniform(0, 2 * kPi);
        const double distance = (first.radius + bud.radius) * 0.8;
        bud.offset = {distance * std::cos(direction), distance * std::sin(direction)};
        scene.fungi.push_back(bud);
    }
}

void addEngulfedFungi(Scene& scene, Random& random, double slot) {
    const int count = 1 + random.below(2);
    for (int i = 0; i < count; ++i) {
        scene.fungi.push_back(insideFungus(random, slot, scene.cells[0], 0));
    }
}

// One phagocyte; half of the dead ones hold their fungus outside, half inside.
void addSingleCell(Scene& scene, Random& random, double slot) {
    scene.cells.push_back(makeCell(random, slot, 0.2));
    const double towards = random.uniform(0, 2 * kPi);
    const Kind kind = scene.kind;
    const bool attached = kind == Kind::Attached || kind == Kind::Border || kind == Kind::Uptake ||
                          (kind == Kind::Dead && random.chance(0.5));
    if (kind == Kind::AttachedGap) {
        scene.fungi.push_back(attachedFungus(random, slot, 0, Placement::Gap, towards));
    } else if (attached) {
        scene.fungi.push_back(attachedFungus(random, slot, 0, Placement::Attached, towards));
    } else if (kind == Kind::Engulfed || kind == Kind::Dying || kind == Kind::Dead) {
        addEngulfedFungi(scene, random, slot);
    }
    if (kind == Kind::Uptake) {
        scene.laterFungi.push_back(insideFungus(random, slot, scene.cells[0], 0));
        scene.laterFungi.back().radius = scene.fungi.back().radius;
    }
}

// Two cells stacked along their minor axes, overlapping by about two pixels;
// the fungus sits on the outer side of the first one or inside it.
void addTouchingPair(Scene& scene, Random& random, double slot) {
    Cell first = makeCell(random, slot, 0.17), second = makeCell(random, slot, 0.17);
    first.breath.amplitude = second.breath.amplitude = 0;
    first.offset = {0, -(first.b - 1.0)};
    second.offset = {0, second.b - 1.0};
    scene.cells = {first, second};
    if (scene.kind == Kind::PairEngulfed) {
        scene.fungi.push_back(insideFungus(random, slot, first, 0));
        return;
    }
    const double outward = -kPi / 2 + random.uniform(-0.6, 0.6);
    scene.fungi.push_back(attachedFungus(random, slot, 0, Placement::Attached, outward));
    scene.fungi.back().angle.amplitude = 0.3;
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

Scene makeScene(Kind kind, const cv::Rect& slot, const Options& options, Random& random) {
    const int imageSize = options.size;
    Scene scene;
    scene.kind = kind;
    scene.slot = slot;
    const double side = std::min(slot.width, slot.height);
    scene.unit = std::max(1.0, side / 128.0);
    scene.anchor = {slot.width * random.uniform(0.45, 0.55),
                    slot.height * random.uniform(0.45, 0.55)};
    const double drift = side * 0.06;
    scene.driftX = slowWave(random, 0, drift);
    scene.driftY = slowWave(random, 0, drift);
    scene.angle = {random.uniform(0, 2 * kPi), random.uniform(0.1, 0.5), random.uniform(0.05, 0.15),
                   random.uniform(0, 2 * kPi)};
    if (kind == Kind::FreeFungus)
        addFreeFungi(scene, random, side);
    else if (kind == Kind::TouchingPair || kind == Kind::PairEngulfed)
        addTouchingPair(scene, random, side);
    else
        addSingleCell(scene, random, side);
    scene.dead = kind == Kind::Dead;
    if (kind == Kind::Uptake || kind == Kind::Dying) {
        scene.changeFrame = 2 + random.below(std::max(1, options.frames - 2));
    }
    scene.debris = !scene.dead && !scene.cells.empty() && random.chance(0.25);
    if (kind == Kind::Border) {
        scene.anchor = borderAnchor(slot, imageSize, scene.cells[0].a);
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

// A deck that gives every class a fair share and a few scenes without a row.
std::vector<Kind> kindDeck() {
    return {Kind::FreeFungus,   Kind::FreeFungus, Kind::Attached, Kind::Attached,
            Kind::AttachedGap,  Kind::Engulfed,   Kind::Engulfed, Kind::Engulfed,
            Kind::Uptake,       Kind::Dead,       Kind::Dying,    Kind::TouchingPair,
            Kind::PairEngulfed, Kind::NoFungus};
}

Kind drawKind(Random& random, std::vector<Kind>& deck) {
    if (deck.empty()) {
        deck = kindDeck();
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
        const Kind kind = border ? Kind::Border : drawKind(random, deck);
        scenes.push_back(
            makeScene(kind, slotRect(row, column, grid, options.size), options, random));
    }
    return scenes;
}

// ---------------------------------------------------------------- geometry per frame

struct Pose {
    cv::Point2d centre;  // slot-local
    double angle = 0;    // radians, direction of the major axes
};

struct Ellipse {
    cv::Point2d centre;
    double a = 0, b = 0, angle = 0;
};

cv::Point2d rotate(const cv::Point2d& p, double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * p.x - s * p.y, s * p.x + c * p.y};
}

Pose poseAt(const Scene& scene, int t) {
    return {scene.anchor + cv::Point2d(scene.driftX.at(t), scene.driftY.at(t)), scene.angle.at(t)};
}

Ellipse cellAt(const Cell& cell, const Pose& pose, int t) {
    const double scale = 1.0 + cell.breath.at(t);
    return {pose.centre + rotate(cell.offset, pose.angle), cell.a * scale, cell.b * scale,
            pose.angle};
}

// Centre of a fungus on (attached), just beyond (gap) or inside its host.
cv::Point2d fungusCentre(const Fungus& fungus, const Ellipse& host, int t) {
    const double theta = fungus.angle.at(t);
    const cv::Point2d local(std::cos(theta), std::sin(theta));
    if (fungus.placement == Placement::Inside) {
        return host.centre +
               rotate({fungus.depth * host.a * local.x, fungus.depth * host.b * local.y},
                      host.angle);
    }
    const cv::Point2d boundary(host.a * local.x, host.b * local.y);
    cv::Point2d normal(host.b * local.x, host.a * local.y);
    normal *= 1.0 / std::hypot(normal.x, normal.y);
    const double out = fungus.placement == Placement::Gap ? 0.7 : 0.55;
    return host.centre + rotate(boundary + normal * (out * fungus.radius), host.angle);
}

// ---------------------------------------------------------------- drawing

void fillEllipse(cv::Mat& image, const Ellipse& e, double grow, int value, int thickness) {
    const cv::RotatedRect box(cv::Point2f(e.centre), cv::Size2f(2 * (e.a + grow), 2 * (e.b + grow)),
                              static_cast<float>(e.angle * 180.0 / kPi));
    cv::ellipse(image, box, cv::Scalar(value), thickness, cv::LINE_8);
}

void fillCircle(cv::Mat& image, const cv::Point2d& centre, double radius, int value,
                int thickness) {
    constexpr int kShift = 4;
    const cv::Point fixed(cvRound(centre.x * (1 << kShift)), cvRound(centre.y * (1 << kShift)));
    cv::circle(image, fixed, cvRound(radius * (1 << kShift)), cv::Scalar(value), thickness,
               cv::LINE_8, kShift);
}

// The slot-sized views of the four images of one frame.
struct SlotLayers {
    cv::Mat gray, cell, fungal, dead;
};

struct DrawnFungus {
    cv::Point2d centre;
    double radius;
    Placement placement;
};

std::vector<Ellipse> cellsAt(const Scene& scene, const Pose& pose, int t) {
    std::vector<Ellipse> cells;
    for (const Cell& cell : scene.cells) cells.push_back(cellAt(cell, pose, t));
    return cells;
}

std::vector<DrawnFungus> fungiAt(const Scene& scene, const Pose& pose,
                                 const std::vector<Ellipse>& cells, int t) {
    std::vector<DrawnFungus> fungi;
    for (const Fungus& f : fungiOf(scene, t)) {
        const cv::Point2d centre = f.placement == Placement::Free
                                       ? pose.centre + rotate(f.offset, pose.angle)
                                       : fungusCentre(f, cells[f.host], t);
        fungi.push_back({centre, f.radius, f.placement});
    }
    return fungi;
}

// A fungus beyond a one-pixel gap: its pixels 8-adjacent to a cell are cleared,
// which leaves exactly one background pixel between them along the contact.
void drawGapFungus(SlotLayers& layers, const DrawnFungus& fungus) {
    cv::Mat blob = cv::Mat::zeros(layers.fungal.size(), CV_8UC1), nearCell;
    fillCircle(blob, fungus.centre, fungus.radius, 255, cv::FILLED);
    cv::dilate(layers.cell, nearCell, cv::Mat());
    blob.setTo(0, nearCell);
    layers.fungal.setTo(255, blob);
}

void drawMasks(SlotLayers& layers, const Scene& scene, bool dead, const std::vector<Ellipse>& cells,
               const std::vector<DrawnFungus>& fungi) {
    for (const Ellipse& cell : cells) fillEllipse(layers.cell, cell, 0, 255, cv::FILLED);
    for (const DrawnFungus& f : fungi) {
        if (f.placement == Placement::Gap)
            drawGapFungus(layers, f);
        else
            fillCircle(layers.fungal, f.centre, f.radius, 255, cv::FILLED);
    }
    if (dead) {
        Ellipse stain = cells[0];
        stain.a *= 0.8;
        stain.b *= 0.8;
        fillEllipse(layers.dead, stain, 0, 255, cv::FILLED);
    }
    if (scene.debris) {
        const Ellipse& host = cells[0];
        const cv::Point2d edge = host.centre + rotate({0, host.b}, host.angle);
        fillCircle(layers.dead, edge, 2.5 * scene.unit, 255, cv::FILLED);
    }
}

// Brightfield look: a bright halo around every cell, a darker body with a
// darker nucleus, fungi dark with a bright rim when they lie outside.
void drawBrightfield(SlotLayers& layers, const Scene& scene, bool dead,
                     const std::vector<Ellipse>& cells, const std::vector<DrawnFungus>& fungi) {
    const double u = scene.unit;
    const int halo = std::max(1, cvRound(1.5 * u));
    for (const Ellipse& cell : cells) {
        fillEllipse(layers.gray, cell, 1.5 * u, dead ? 165 : 195, halo);
    }
    for (const Ellipse& cell : cells) {
        fillEllipse(layers.gray, cell, 0, dead ? 92 : 112, cv::FILLED);
        Ellipse nucleus = cell;
        nucleus.a *= 0.4;
        nucleus.b *= 0.45;
        fillEllipse(layers.gray, nucleus, 0, dead ? 80 : 98, cv::FILLED);
    }
    for (const DrawnFungus& f : fungi) {
        const bool inside = f.placement == Placement::Inside;
        if (!inside) fillCircle(layers.gray, f.centre, f.radius + u, 178, cv::FILLED);
        fillCircle(layers.gray, f.centre, f.radius, inside ? 84 : 72, cv::FILLED);
    }
}

void drawScene(SlotLayers& layers, const Scene& scene, int t) {
    const Pose pose = poseAt(scene, t);
    const std::vector<Ellipse> cells = cellsAt(scene, pose, t);
    const std::vector<DrawnFungus> fungi = fungiAt(scene, pose, cells, t);
    const bool dead = isDead(scene, t);
    drawMasks(layers, scene, dead, cells, fungi);
    drawBrightfield(layers, scene, dead, cells, fungi);
}

// ---------------------------------------------------------------- frames

struct Frame {
    cv::Mat gray, binary, fungal, dead;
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

SlotLayers slotViews(Frame& frame, const cv::Rect& slot) {
    return {frame.gray(slot), frame.binary(slot), frame.fungal(slot), frame.dead(slot)};
}

Frame renderFrame(const std::vector<Scene>& scenes, const cv::Mat& shading, int t,
                  std::uint32_t noiseSeed) {
    Frame frame{shading.clone(), cv::Mat::zeros(shading.size(), CV_8UC1),
                cv::Mat::zeros(shading.size(), CV_8UC1), cv::Mat::zeros(shading.size(), CV_8UC1)};
    for (const Scene& scene : scenes) {
        SlotLayers layers = slotViews(frame, scene.slot);
        drawScene(layers, scene, t);
    }
    cv::GaussianBlur(frame.gray, frame.gray, cv::Size(3, 3), 0.8);
    Random noise(noiseSeed);
    addNoise(frame.gray, noise, 5.0);
    return frame;
}

// ---------------------------------------------------------------- output

struct Truth {
    int t, scene;
    double row, column;
    std::string className;
    const char* kind;
};

// A scene's expected centroid: the mean position of its cell and fungal pixels.
bool sceneCentroid(Frame& frame, const Scene& scene, double& row, double& column) {
    cv::Mat both;
    cv::bitwise_or(frame.binary(scene.slot), frame.fungal(scene.slot), both);
    const cv::Moments m = cv::moments(both, true);
    if (m.m00 == 0) return false;
    row = scene.slot.y + m.m01 / m.m00;
    column = scene.slot.x + m.m10 / m.m00;
    return true;
}

void collectTruth(Frame& frame, const std::vector<Scene>& scenes, int t,
                  std::vector<Truth>& truth) {
    for (std::size_t i = 0; i < scenes.size(); ++i) {
        double row = 0, column = 0;
        if (sceneCentroid(frame, scenes[i], row, column)) {
            truth.push_back({t, static_cast<int>(i) + 1, row, column, className(scenes[i], t),
                             kindName(scenes[i].kind)});
        }
    }
}

const std::array<const char*, 4> kLayerNames = {"gray", "binary", "fungal", "dead"};

std::string frameName(int t, int frames) {
    const int width = std::max(4, static_cast<int>(std::to_string(frames).size()));
    std::ostringstream name;
    name << "frame_" << std::string(width - std::to_string(t).size(), '0') << t << ".png";
    return name.str();
}

void writeImage(const fs::path& path, const cv::Mat& image) {
    bool written = false;
    try {
        written = cv::imwrite(path.string(), image);
    } catch (const cv::Exception& e) {
        throw Failure("cannot write " + path.string() + ": " + e.what());
    }
    if (!written) throw Failure("cannot write " + path.string());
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
    std::string text = "t\tscene\trow\tcolumn\tclass\tkind\n";
    char line[160];
    for (const Truth& entry : truth) {
        std::snprintf(line, sizeof line, "%d\t%d\t%.2f\t%.2f\t%s\t%s\n", entry.t, entry.scene,
                      entry.row, entry.column, entry.className.c_str(), entry.kind);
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
    if (options.cells == 0) options.cells = std::min(kDefaultCells, fitting);
    if (options.size / gridSide(options.cells) < kSmallestSlot) {
        throw Failure("--cells " + std::to_string(options.cells) + " does not fit into " +
                      std::to_string(options.size) + " x " + std::to_string(options.size) +
                      " pixels: at most " + std::to_string(fitting) + " scenes fit");
    }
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
    const std::vector<Scene> scenes = makeScenes(options, random);
    const cv::Mat shading = backgroundShading(options.size);
    std::vector<Truth> truth;
    for (int t = 1; t <= options.frames; ++t) {
        Frame frame = renderFrame(scenes, shading, t, random.raw());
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
