#pragma once
// The linking folder: the regions of consecutive frames joined into tracks,
// one track per cell, and the classes along each track made consistent.
// Linker.h tells how tracks are linked (the three passes); around it:
//   Detection.h      what linking keeps of a region;
//   SharedPixels.h   how many pixels the regions of nearby frames share;
//   CentroidGrid.h   the regions near a point, found through a grid;
//   Assignment.h     the globally optimal one-to-one assignment;
//   SpilledRuns.h    pixel runs written aside for long experiments;
//   CellTracks.h     the linked tracks as CellTrackP records;
//   Consistency.h    consistent classes along one track.
// Every name is in namespace linking; this header includes the whole folder.

#include "linking/Assignment.h"
#include "linking/CellTracks.h"
#include "linking/CentroidGrid.h"
#include "linking/Consistency.h"
#include "linking/Detection.h"
#include "linking/Linker.h"
#include "linking/SharedPixels.h"
#include "linking/SpilledRuns.h"
