/*
 * Cuts the image into a square grid, picks as many slots as there are scenes and builds one scene
 * in each. Edge slots may become border scenes; the others take their kind from a deck that is
 * carried from slot to slot. One random generator runs through all steps, so adding, dropping or
 * moving a draw changes what the later draws give.
 */
#include "samplegen/SlotScenes.h"

#include <algorithm>
#include <cmath>

#include "samplegen/SceneFamilies.h"

namespace samplegen {

namespace {

// Border scenes rest across the nearest image edge so that their region
// touches the border whatever the drift does.
cv::Point2d borderAnchor(const cv::Rect& slot, int imageSize, double radius) {
    // A radius of 30 puts the centre 9 pixels inside the edge. A corner slot takes the first edge
    // that matches, top before left before bottom. The right edge is what remains, so the slot
    // must lie on the grid's border.
    const cv::Point2d centre(slot.width / 2.0, slot.height / 2.0);
    const double inset = radius * 0.3;
    if (slot.y == 0) return {centre.x, inset};
    if (slot.x == 0) return {inset, centre.y};
    if (slot.br().y == imageSize) return {centre.x, slot.height - inset};
    return {slot.width - inset, centre.y};
}

Scene makeScene(Kind kind, const cv::Rect& slot, const Options& options, Random& random) {
    Scene scene;
    scene.kind = kind;
    scene.slot = slot;
    const double side = std::min(slot.width, slot.height);
    // A slot side of 100 gives 1, a side of 256 gives 2.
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
        // This has to follow addFamily, which makes the cell whose semi-axis is read here. The
        // smaller drift replaces the one set above but keeps its frequency and phase.
        scene.anchor = borderAnchor(slot, options.size, scene.cells[0].a);
        scene.driftX.amplitude = scene.driftY.amplitude = side * 0.02;
    }
    return scene;
}

bool onGridBorder(int row, int column, int grid) {
    return row == 0 || column == 0 || row == grid - 1 || column == grid - 1;
}

cv::Rect slotRect(int row, int column, int grid, int size) {
    // Multiplying before dividing lets neighbours share their edges and the last slot end exactly
    // at the image edge: size 100 in 3 columns gives 0, 33, 66, 100.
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
        // Attached scenes rise from 2 of 14 cards to 4 of 20.
        deck.insert(deck.end(), {Kind::Attached, Kind::Attached, Kind::Mixed, Kind::Elongated,
                                 Kind::TouchingPair, Kind::TouchingPair});
    } else if (mix == Mix::Inside) {
        deck.insert(deck.end(),
                    {Kind::Engulfed, Kind::Engulfed, Kind::Mixed, Kind::Dead, Kind::Dead});
    }
    return deck;
}

}  // namespace

int gridSide(int cells) {
    // Rounding up leaves room for every scene: 10 cells need a side of 4, and 6 of the 16 slots
    // stay empty.
    return static_cast<int>(std::ceil(std::sqrt(static_cast<double>(cells))));
}

std::vector<Scene> makeScenes(const Options& options, Random& random) {
    const int grid = gridSide(options.cells);
    std::vector<int> slots(static_cast<std::size_t>(grid) * grid);
    for (int i = 0; i < grid * grid; ++i) slots[i] = i;
    shuffle(slots, random);
    // The shuffled front is a random choice of slots; sorting it restores the slot order.
    slots.resize(options.cells);
    std::sort(slots.begin(), slots.end());
    std::vector<Kind> deck;
    std::vector<Scene> scenes;
    for (int slot : slots) {
        const int row = slot / grid, column = slot % grid;
        // In a grid of 2 or less every slot is on the border, so no border scenes are made there.
        // A border scene takes no card from the deck.
        const bool border = grid > 2 && onGridBorder(row, column, grid) && random.chance(0.3);
        const Kind kind = border ? Kind::Border : drawKind(random, deck, kindDeck(options.mix));
        scenes.push_back(
            makeScene(kind, slotRect(row, column, grid, options.size), options, random));
    }
    return scenes;
}

}  // namespace samplegen
