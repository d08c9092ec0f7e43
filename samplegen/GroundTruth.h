#pragma once
// The ground truth of every frame, from the masks as drawn.
//
// Scenes in slots: one line per region of the slot (see RegionClass.h) that
// holds fungal pixels, has at least kSmallestMeasuredRegion pixels and does
// not touch the image border, at its centroid, with its class. A scene
// without such a region gets one line of class NONE.
//
// Migrating cells (column `scene`: the cell's identity): one line per cell in
// a measured region, with the region's centroid and class (the cells of a
// merged region share one centroid), and a line of class NONE at the cell's
// centre where it gives no measured region (on the border, dropped out).
//
// The column `intended` is the class the region was drawn to have, whatever
// thresholding defects made of the masks: from the placement of the fungi
// drawn into it (a fungus counts when any of its drawn pixels lies in the
// region), first match wins:
//   DEAD_CELLS                a dead cell's body lies in the region
//   PHAGOCYTOSED              a fungus was placed inside a cell
//   IMMUNE_TOUCHING_PATHOGEN  a fungus was attached, placed beyond a one-pixel
//                             gap or in the waist of a touching pair
//   FUNGAL_CELLS              all its fungi are free
// For migrating cells it is the class of the cell's own scene (its fungi and
// whether it is dead), also where the cell shares a region with others.

#include <string>
#include <vector>

#include "samplegen/Rendering.h"
#include "samplegen/SceneModel.h"

namespace samplegen {

// One line of ground_truth.csv.
struct Truth {
    int t, scene;
    double row, column;
    std::string className;
    const char* kind;
    const char* intended;
};

// Appends the lines of frame t of scenes resting in their slots (scene: slot number from 1).
// With `cellLabels` (the frame's cells as an instance label image, CellLabels.h)
// a region holding several cells gives one line per cell instead, each cell
// taking its own labelled pixels and every 4-connected part of the region's
// other pixels going to the cell sharing the longest border with it (the
// lowest label on a tie), as state_classifier cuts label images; the classes
// are read on each cell's part alone (the other cell is outside it).
void collectTruth(const Frame& frame, const std::vector<Scene>& scenes, int t,
                  std::vector<Truth>& truth, const cv::Mat& cellLabels = cv::Mat());

// Appends the lines of frame t of migrating scenes, by identity.
void collectMigratingTruth(const Frame& frame, const std::vector<Scene>& scenes, int t,
                           std::vector<Truth>& truth);

}  // namespace samplegen
