#pragma once
// A classified experiment read back, for the programs of tools/ that work on
// what state_classifier and the R classifier left behind:
//
// - ExperimentTables.h: the features and classification tables, and their
//   checks against the experiment's images: every table row names the region
//   it was measured on, and tables made from other images are refused with a
//   message for the user;
// - ExperimentFrames.h: the images read back frame by frame through
//   state_classifier's frame loop, the regions found again exactly as it
//   found them, so that a tool holds only the frames being worked on;
// - TrackKinetics.h: the phagocytosis kinetics of the experiment's tracks
//   (per frame, per track and the uptake curve), as tables and a plot;
// - KineticsStatistics.h: their time-to-event statistics, src/kinetics.R run
//   by Rscript;
// - ClassColours.h, generated from src/class_colours.tsv at configure time:
//   the class colours the R plot uses, for the QC pictures;
// - WholeNumber.h: whole numbers read from table fields and command lines;
// - TrackExport.h: the tracks as Cell Tracking Challenge masks and lineage
//   and as a napari tracks table.
//
// Every name is in namespace experiment; this header includes the whole
// folder.

#include "experiment/ClassColours.h"
#include "experiment/ExperimentFrames.h"
#include "experiment/ExperimentTables.h"
#include "experiment/KineticsStatistics.h"
#include "experiment/TrackExport.h"
#include "experiment/TrackKinetics.h"
#include "experiment/WholeNumber.h"
