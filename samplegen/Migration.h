#pragma once
// With --migrating the image holds no slots: phagocytes of the families with
// fungi (attached, engulfed, mixed, elongated, uptake, dying, dead), sized as
// in slots of an eighth of the image side (64 to 128 pixels), walk over the
// whole image. Each walks persistently (its heading turns by up to 0.4 radians
// a frame, its speed changes slowly, up to half its diameter per frame) over a
// torus a margin wider than the image, so that it leaves the image and comes
// back elsewhere, under a new identity. With --speed D every cell walks a
// steady D of its diameters per frame instead (the same draws are made, so a
// seed gives the same headings and scenes). Paths cross, and cells that touch
// become one region until they part again. One frame in 60 a cell's masks
// drop out.
//
// With --uptake-median every cell is a free cell that meets a fungus in a
// frame from 2 to half the movie (attached from then on) and takes it up
// after a delay of whole frames: a gamma draw of shape 2 with the given
// median, rounded up. The truth of the kinetics is thus known: the median
// delay in frames is the given median rounded up. Cells that leave the image
// and the end of the movie censor it.

#include <opencv2/core.hpp>
#include <vector>

#include "samplegen/Options.h"
#include "samplegen/Random.h"
#include "samplegen/SceneModel.h"

namespace samplegen {

// Half a cell per 128 x 128 pixels, at least one.
int defaultMigratingCells(int size);

// options.cells scenes, each with its walk; identities 1 to options.cells at
// first, the following ones for cells coming back into the image.
std::vector<Scene> makeMigratingScenes(const Options& options, Random& random);

// The box a migrating scene covers in frame t, cut to the image (empty while
// the scene is away).
cv::Rect migratingBox(const Scene& scene, int t, const cv::Size& image);

// The migrating scene as a scene resting in its box of frame t.
Scene placedInBox(const Scene& scene, const cv::Rect& box, int t);

}  // namespace samplegen
