/*
 * Answers, for a frame t, which fungi a scene shows and whether a cell counts as dead. Both
 * answers are worked out from the scene's parameters alone, so frames may be asked for in any
 * order.
 */
#include "samplegen/SceneModel.h"

namespace samplegen {

namespace {

// In the order of Kind.
const char* const kKindNames[] = {"free_fungus", "fungal_cluster", "attached",  "attached_gap",
                                  "engulfed",    "mixed",          "elongated", "touching_pair",
                                  "dead",        "uptake",         "dying",     "no_fungus",
                                  "border"};

bool changed(const Scene& scene, int t) { return scene.changeFrame > 0 && t >= scene.changeFrame; }

}  // namespace

const char* kindName(Kind kind) { return kKindNames[static_cast<int>(kind)]; }

bool cellIsDead(const Scene& scene, const Cell& cell, int t) {
    return cell.dead || (scene.kind == Kind::Dying && changed(scene, t));
}

const std::vector<Fungus>& fungiOf(const Scene& scene, int t) {
    // Static because the caller gets a reference, which must outlive this call.
    static const std::vector<Fungus> none;
    if (t < scene.contactFrame) return none;
    // Without later fungi, a scene past its change keeps its first ones.
    return changed(scene, t) && !scene.laterFungi.empty() ? scene.laterFungi : scene.fungi;
}

}  // namespace samplegen
