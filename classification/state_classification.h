#pragma once
// State classification: the work of one run. Every frame's cell mask is joined
// with its fungal mask, closed and cut into regions (FrameSegmentation.h); each
// region that holds fungal pixels and is large enough is measured into one
// tab-separated row of features.csv (positions of the whole, gray and green
// parts, distances, areas, fungal and dead ratios, ellipse axes, shape factor;
// FeatureRows.h). Frames run in parallel in contiguous blocks, one block per
// thread, each frame decoded when its thread reaches it (FrameStream.h, the
// frame loop the tools that read an experiment back share); rows are appended
// whole under one process-wide lock (FramePipeline.h). Beside it, fungi.csv
// holds per-fungus evidence on where each fungus borders the cell and the
// outside (fungal_evidence.h). Afterwards the R classifier is started on the
// tables (ClassifierRun.h), found where RHome.h says. A table that cannot be written is an error
// (FeatureTableError), never a silently empty result. The table is written to
// a temporary file and renamed into place only when complete
// (io/output/PartialTable.h), after a classification
// table of an earlier run has been removed.
//
// This header gathers the folder's parts (all but FeatureRowsInternal.h, which
// only the folder's own sources include); every name is in namespace
// state_classification, a name fixed by the programs that link this library:
// keep it.

#include "classification/ClassifierRun.h"
#include "classification/FeatureRows.h"
#include "classification/FramePipeline.h"
#include "classification/FrameSegmentation.h"
#include "classification/FrameStream.h"
#include "classification/RHome.h"
#include "classification/fungal_evidence.h"
