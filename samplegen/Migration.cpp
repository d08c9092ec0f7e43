#include "samplegen/Migration.h"

#include <algorithm>
#include <cmath>

#include "samplegen/SceneFamilies.h"

namespace samplegen {

namespace {

constexpr double kDropout = 1.0 / 60;

// Cells are sized as in slots of this side: as in the default sample, smaller
// only in small images.
double migratingSide(int size) { return std::clamp(size / 8, 64, 128); }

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
    const double diameter = scene.cells[0].a + scene.cells[0].b, maxStep = diameter / 2;
    const double y = random.uniform(0, torus);
    cv::Point2d at(random.uniform(0, torus), y);
    double heading = random.angle(), speed = random.uniform(0, maxStep);
    for (int t = 1; t <= options.frames; ++t) {
        if (t > 1) {
            heading += random.uniform(-0.4, 0.4);
            // The wandering speed is drawn at a steady speed too, so that a seed
            // gives the same headings, dropouts and scenes at any speed.
            speed = std::clamp(speed + random.uniform(-0.2, 0.2) * maxStep, 0.0, maxStep);
            const double step = options.speed > 0 ? options.speed * diameter : speed;
            bool wrapped = false;
            at = {onTorus(at.x + step * std::cos(heading), torus, wrapped),
                  onTorus(at.y + step * std::sin(heading), torus, wrapped)};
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

// Median of the gamma distribution of shape 2 and scale 1: x with
// 1 - (1 + x) exp(-x) = 1/2.
constexpr double kGammaTwoMedian = 1.6783469900166608;
static_assert(kUptakeDelayShape == 2, "kGammaTwoMedian is the median of shape 2");

// A delay in frames: a gamma draw of the given median (the sum of two
// exponential draws), rounded up, so that the median of the delays in whole
// frames is the median rounded up.
int uptakeDelay(double median, Random& random) {
    const double draw = -std::log(1 - random.unit()) - std::log(1 - random.unit());
    return std::max(1, static_cast<int>(std::ceil(draw * median / kGammaTwoMedian)));
}

// A free cell that meets its fungus in the first half of the movie and takes
// it up after a delay; an uptake after the last frame is not seen.
Scene makeContactScene(const Options& options, Random& random) {
    Scene scene = makeMigratingScene(Kind::Uptake, options, random);
    scene.contactFrame = 2 + random.below(std::max(1, options.frames / 2 - 1));
    scene.changeFrame = scene.contactFrame + uptakeDelay(options.uptakeMedian, random);
    return scene;
}

}  // namespace

int defaultMigratingCells(int size) {
    const int perSide = static_cast<int>(size / migratingSide(size));
    return std::max(1, perSide * perSide / 2);
}

std::vector<Scene> makeMigratingScenes(const Options& options, Random& random) {
    std::vector<Kind> deck;
    std::vector<Scene> scenes;
    scenes.reserve(static_cast<std::size_t>(std::max(0, options.cells)));
    for (int i = 0; i < options.cells; ++i) {
        scenes.push_back(
            options.uptakeMedian > 0
                ? makeContactScene(options, random)
                : makeMigratingScene(drawKind(random, deck, migratingDeck()), options, random));
    }
    int nextIdentity = options.cells + 1;  // for cells coming back into the image
    for (int i = 0; i < options.cells; ++i) {
        scenes[i].walk =
            std::make_shared<const Walk>(makeWalk(scenes[i], i + 1, options, random, nextIdentity));
    }
    return scenes;
}

cv::Rect migratingBox(const Scene& scene, int t, const cv::Size& image) {
    const cv::Point2d centre = scene.walk->centre[t - 1];
    const int reach = static_cast<int>(std::ceil(scene.walk->reach));
    return cv::Rect(cvFloor(centre.x) - reach, cvFloor(centre.y) - reach, 2 * reach + 2,
                    2 * reach + 2) &
           cv::Rect(cv::Point(0, 0), image);
}

Scene placedInBox(const Scene& scene, const cv::Rect& box, int t) {
    Scene placed = scene;
    placed.slot = box;
    placed.anchor = scene.walk->centre[t - 1] - cv::Point2d(box.tl());
    return placed;
}

}  // namespace samplegen
