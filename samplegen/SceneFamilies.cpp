/*
 * Fills a scene with cells and fungi according to its kind, which must be set before addFamily is
 * called. Sizes scale with the side passed in: cells are drawn first, and fungi are then sized and
 * placed relative to their host cell. Everything is drawn from the one Random passed along, so
 * adding, removing or reordering a draw changes what comes after it for the same seed.
 * makeDefects, sceneTurn and drawKind draw the remaining properties of a scene from the same
 * source.
 */
#include "samplegen/SceneFamilies.h"

#include <algorithm>
#include <cmath>

namespace samplegen {

Wave slowWave(Random& random, double base, double amplitude) {
    // A braced list is evaluated from left to right, so these two draws have a fixed order, unlike
    // arguments in parentheses.
    return {base, amplitude, random.uniform(0.08, 0.25), random.angle()};
}

namespace {

// A side of 100 gives a between 11 and 17, and b from 0.55 of a up to a itself. A higher
// elongationLow gives rounder cells.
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
    // For a host with a = b = 14 the size runs from 1.6 to 7; the lower limit replaces 0.1 * 14 =
    // 1.4.
    fungus.length = fungus.width = std::max(1.6, random.uniform(0.1, 0.5) * (host.a + host.b) / 2);
    return fungus;
}

// 2.5 to 5 times longer than wide, never longer than the host is wide.
Fungus elongatedFungus(Random& random, const Cell& host) {
    Fungus fungus;
    fungus.width = std::max(1.6, random.uniform(0.08, 0.16) * (host.a + host.b) / 2);
    fungus.length = std::min(fungus.width * random.uniform(2.5, 5.0), 0.9 * host.b);
    // The cap at 0.9 * host.b can fall below the width when the host is tiny, so the length is
    // raised again: b = 1.5 caps it at 1.35, and a width of 1.6 brings it back to 1.6.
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
    // Engulfed fungi swing further around the cell than those outside.
    fungus.angle = slowWave(random, angle, placement == Placement::Inside ? 0.8 : 0.3);
    fungus.depth = depth;
    return fungus;
}

// Angles spread around the cell so that attached fungi seldom pile up.
std::vector<double> spreadAngles(Random& random, int count) {
    std::vector<double> angles;
    angles.reserve(count > 0 ? count : 0);
    const double start = random.angle();
    for (int i = 0; i < count; ++i) {
        // The jitter is at most a quarter of the step either way, so neighbours stay at least half
        // a step apart: four fungi stand 90 degrees apart, shifted by up to 22.5 each, which
        // leaves 45 or more.
        angles.push_back(start + 2 * kPi * i / count + random.uniform(-0.5, 0.5) * kPi / count);
    }
    return angles;
}

void addAttachedFungi(Scene& scene, Random& random, int count, Placement placement) {
    for (double angle : spreadAngles(random, count)) {
        // A gap fungus has a fixed depth and takes no draw for it.
        const double depth = placement == Placement::Gap ? 0.0 : random.uniform(0.0, 0.5);
        // Only one argument draws; the draws for the swing follow inside placed, so their order
        // does not depend on the compiler.
        scene.fungi.push_back(
            placed(anyFungus(random, scene.cells[0]), placement, 0, angle, depth, random));
    }
}

// Half of the engulfed fungi lie against the membrane, the others anywhere inside.
Fungus insideFungus(Random& random, const Cell& host, int hostIndex) {
    const double depth = random.chance(0.5) ? 1.0 : random.uniform(0.0, 1.0);
    const double angle = random.angle();
    return placed(anyFungus(random, host), Placement::Inside, hostIndex, angle, depth, random);
}

void addEngulfedFungi(Scene& scene, Random& random, int count) {
    for (int i = 0; i < count; ++i) scene.fungi.push_back(insideFungus(random, scene.cells[0], 0));
}

void addFreeFungi(Scene& scene, Random& random, double slot, int count, double spacing) {
    Cell reference;  // fungi of free scenes are sized as if a mid-sized cell held them
    reference.a = reference.b = slot * 0.14;
    for (int i = 0; i < count; ++i) {
        // Only the first fungus can be elongated, and the chance is drawn for it alone.
        Fungus fungus = i == 0 && random.chance(0.3) ? elongatedFungus(random, reference)
                                                     : roundFungus(random, reference);
        if (i > 0) {
            // Hanging each fungus on a random earlier one keeps the group together. The index
            // relies on scene.fungi being empty at the start, and the reference must not be used
            // after the push_back below, which may move the elements.
            const Fungus& previous = scene.fungi[random.below(i)];
            const double direction = random.angle();
            // Widths of 4 and 5 at a spacing of 0.8 put the centres 7.2 apart, less than the sum
            // of the widths.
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
    // Attached and Border get the same contents; nothing here sets them apart. A kind without a
    // case keeps its cell and has no fungi.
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
    // 0 is attached with little depth, 1 attached more deeply, 2 engulfed.
    const int where = random.below(3);
    if (where == 2) {
        // insideFungus brings the place, swing and depth. The shape it draws is replaced by the
        // elongated one, since on its own it would be round three times out of four.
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
    // With 20 frames the change falls on frame 2 to 19, so both states are seen. With three frames
    // or fewer it is frame 2, as below() needs a positive argument.
    scene.changeFrame = 2 + random.below(std::max(1, frames - 2));
    if (scene.kind == Kind::Dying) {
        addEngulfedFungi(scene, random, 1);
        return;
    }
    addAttachedFungi(scene, random, 1, Placement::Attached);
    scene.laterFungi.push_back(insideFungus(random, scene.cells[0], 0));
    // The size carries over, so the fungus does not grow or shrink when it is taken up.
    scene.laterFungi.back().length = scene.fungi.back().length;
    scene.laterFungi.back().width = scene.fungi.back().width;
}

// Two cells stacked along their minor axes, overlapping by about two pixels,
// with fungi in the waist between them, on their outer sides or inside one.
void addTouchingPair(Scene& scene, Random& random, double slot) {
    Cell first = makeCell(random, slot * 0.85, 0.6), second = makeCell(random, slot * 0.85, 0.6);
    // The offsets below are worked out from b once; a breathing cell would make the overlap vary
    // over time.
    first.breath.amplitude = second.breath.amplitude = 0;
    // The first cell's lower edge ends at y = 1 and the second's upper edge at y = -1, whatever
    // their sizes: that is the overlap of two pixels.
    first.offset = {0, -(first.b - 1.0)};
    second.offset = {0, second.b - 1.0};
    scene.cells = {first, second};
    const int count = random.between(1, 2);
    for (int i = 0; i < count; ++i) {
        const int where = random.below(3), host = random.below(2);
        if (where == 0) {
            // The cells are stacked along y, so the two ends of the waist lie at angles 0 and pi.
            const double side = random.chance(0.5) ? 0.0 : kPi;
            const double depth = random.uniform(0.0, 0.4);
            scene.fungi.push_back(placed(roundFungus(random, scene.cells[host]), Placement::Between,
                                         host, side, depth, random));
        } else if (where == 1) {
            // y points down, so -pi/2 leads up and away from the waist for the first cell and pi/2
            // down for the second. The spread of 0.6, about 34 degrees, keeps the fungus on the
            // outer side.
            const double outward = (host == 0 ? -kPi / 2 : kPi / 2) + random.uniform(-0.6, 0.6);
            const double depth = random.uniform(0.0, 0.5);
            scene.fungi.push_back(placed(anyFungus(random, scene.cells[host]), Placement::Attached,
                                         host, outward, depth, random));
        } else {
            scene.fungi.push_back(insideFungus(random, scene.cells[host], host));
        }
    }
}

}  // namespace

// The number of draws varies, because an amount is drawn only after its chance succeeds.
Defects makeDefects(Random& random, bool hasCells, bool dead) {
    Defects defects;
    if (random.chance(0.5)) defects.ragged = random.uniform(0.05, 0.3);
    defects.holes = random.chance(0.4) ? random.between(1, 3) : 0;
    defects.bridges = random.chance(0.4) ? random.between(1, 2) : 0;
    defects.specks = random.chance(0.4) ? random.between(1, 3) : 0;
    // The chance is drawn last and only for scenes with living cells, since && stops at the first
    // false condition.
    defects.debris = hasCells && !dead && random.chance(0.25);
    return defects;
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
        // The kinds built around one living cell end here; addSingleCellScene tells them apart. A
        // new kind without a case of its own would land here too.
        default:
            addSingleCellScene(scene, random, side);
    }
}

Wave sceneTurn(Random& random) {
    return {random.angle(), random.uniform(0.1, 0.5), random.uniform(0.05, 0.15), random.angle()};
}

// Deals from the back of a shuffled deck that the caller keeps between calls. Starting from an
// empty deck, each run of fullDeck.size() calls gives every entry once, so a kind listed twice
// comes up twice as often. fullDeck must not be empty, or there is nothing to take after
// refilling.
Kind drawKind(Random& random, std::vector<Kind>& deck, const std::vector<Kind>& fullDeck) {
    if (deck.empty()) {
        deck = fullDeck;
        shuffle(deck, random);
    }
    const Kind kind = deck.back();
    deck.pop_back();
    return kind;
}

}  // namespace samplegen
