#pragma once
// The io folder: everything the programs read from and write to disk. Each
// part has a header of its own; this one includes those that the state
// classifier's run goes through, in the order it meets them:
//   CommandLine.h        --config/-c and --help, giving the JSON document;
//   Configuration.h      (not included) the keys of that document, checked;
//   OutputDirectory.h    the directory a run writes into, made when missing;
//   DirectoryListing.h   the files of a directory in frame order, find_file;
//   ImageSequence.h      a directory (or TIFF stack) of frames as 8-bit
//                        images, loaded at once (read_images) or frame by
//                        frame (ImageSequence);
//   PngReader.h          PNG headers and the own decoder of plain gray files
//                        behind ImageSequence;
//   OutOfMemory.h        memory failures told apart from unreadable files;
//   ImageOutput.h        numbered images and diagnostic histogram plots.
// Beside them in this folder, included where they are used: PartialTable.h
// (tables that appear whole or not at all, and the clean-up on
// SIGINT/SIGTERM), AtomicFile.h (files written whole or not at all),
// OutputLock.h (one run per output), ExperimentChecks.h (what would pair
// frames wrongly or mix results with inputs), LargePageAllocator.h
// (memory for decoded frames), TiffStack.h and StackDescription.h
// (multi-page TIFF stacks read page by page, and the layout and frame
// interval their description tells; ImageSequence.h reads them) and
// FrameOrderSetting.h (the optional frame_order key, read by Configuration.h).

#include "io/CommandLine.h"
#include "io/DirectoryListing.h"
#include "io/ImageOutput.h"
#include "io/ImageSequence.h"
#include "io/OutOfMemory.h"
#include "io/OutputDirectory.h"
#include "io/PngReader.h"
