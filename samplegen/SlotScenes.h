#pragma once
// The default layout: the image cut into a grid of slots, one scene per slot.
// Each scene drifts, turns and breathes around its resting place from frame
// to frame; border scenes rest across the image edge. --mix weights the
// families: balanced (default), contact (more attached, mixed, elongated and
// pair scenes) or inside (more engulfed, mixed and dead scenes).

#include <vector>

#include "samplegen/Options.h"
#include "samplegen/Random.h"
#include "samplegen/SceneModel.h"

namespace samplegen {

// Slots along each side of the image for `cells` scenes.
int gridSide(int cells);

// options.cells scenes in randomly chosen slots, in slot order.
std::vector<Scene> makeScenes(const Options& options, Random& random);

}  // namespace samplegen
