#pragma once
// The sample generator: a synthetic time-lapse experiment for the state
// classifier, with a ground truth to check it against. It writes the four
// image directories gray/ binary/ fungal/ dead/, a config.json that runs
// state_classifier on them and a ground-truth table of the regions every
// scene gives (program: tools/make_sample_experiment.cpp).
//
// It is deliberately independent of the code it checks: it links only OpenCV,
// nlohmann-json and libtiff, never the project's own libraries, so that a fault in
// them cannot hide in the truth they are checked against. Keep it so.
//
// Its stages, one file each, in the order of a run:
//   Options        the command line
//   SlotScenes     scenes resting in a grid of slots (the default), or
//   Migration      phagocytes walking over the whole image (--migrating);
//                  both made by
//   SceneFamilies  the cells and fungi of each family, with their defects,
//                  on the scene model of SceneModel
//   Geometry       where cells and fungi lie in a frame
//   Drawing        one scene drawn into masks and brightfield
//   Rendering      whole frames: background, scenes, blur, noise
//   RegionClass, GroundTruth  the table of regions and classes per frame
//   Output         the files
//   FrameOutput    the frames as directories or TIFF stacks, with
//   CellLabels     cell masks as instance label images (--cell-labels)
// Random holds the only source of randomness: a seed gives the same files
// with any standard library. MaskNoise holds the noise of the masks and
// Failure what a run that cannot go on throws. Every name is in namespace
// samplegen; this header includes the whole folder.

#include "samplegen/CellLabels.h"
#include "samplegen/Drawing.h"
#include "samplegen/Failure.h"
#include "samplegen/FrameOutput.h"
#include "samplegen/Geometry.h"
#include "samplegen/GroundTruth.h"
#include "samplegen/MaskNoise.h"
#include "samplegen/Migration.h"
#include "samplegen/Options.h"
#include "samplegen/Output.h"
#include "samplegen/Random.h"
#include "samplegen/RegionClass.h"
#include "samplegen/Rendering.h"
#include "samplegen/SceneFamilies.h"
#include "samplegen/SceneModel.h"
#include "samplegen/SlotScenes.h"

namespace samplegen {

// Writes the experiment the options describe; throws Failure when it cannot.
void generateExperiment(const Options& options);

}  // namespace samplegen
