#pragma once
// Writing output durably: every file a run writes appears whole or not at
// all, one run writes one output at a time, and an interruption leaves no
// cut-off file behind.
//   OutputDirectory.h    the directory a run writes into, made when missing;
//   OutputLock.h         one run per output;
//   PartialTable.h       tables written beside their place and renamed into
//                        it when complete; left-overs of a killed run;
//   TableWatch.h         the tables an interruption cleans up after,
//   Interrupts.h         SIGINT and SIGTERM: clean up, then end; steps that
//                        must not be cut in two defer them,
//   ChildGroup.h         and the child process group they are passed on to;
//   RawDirectoryScan.h   partial files found and removed inside the handler;
//   AtomicFile.h         whole files or none, and batches of them;
//   ImageOutput.h        numbered images and diagnostic histogram plots;
//   LabelTiff.h          16-bit label images as PackBits TIFF files.
// Nothing here reads frames; every name is in namespace io.

#include "io/output/AtomicFile.h"
#include "io/output/ChildGroup.h"
#include "io/output/ImageOutput.h"
#include "io/output/Interrupts.h"
#include "io/output/LabelTiff.h"
#include "io/output/OutputDirectory.h"
#include "io/output/OutputLock.h"
#include "io/output/PartialTable.h"
#include "io/output/RawDirectoryScan.h"
#include "io/output/TableWatch.h"
