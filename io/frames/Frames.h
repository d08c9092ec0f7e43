#pragma once
// Reading frames: an experiment's directories (or TIFF stacks) of per-frame
// images as sequences of 8-bit frames, every file keeping its place.
//   DirectoryListing.h   the files of a directory in frame order, find_file;
//   ImageSequence.h      a directory or stack as frames, loaded at once
//                        (read_images) or frame by frame (ImageSequence);
//   PngReader.h          PNG headers and the own decoder of plain gray files;
//   TiffStack.h          multi-page TIFF stacks read page by page, with
//   StackDescription.h   the layout and frame interval their description tells;
//   ExperimentChecks.h   what would pair frames wrongly or mix results with
//                        inputs: missing names, masks that are no masks,
//                        special files, outputs inside inputs;
//   LargePageAllocator.h memory for decoded frames;
//   OutOfMemory.h        memory failures told apart from unreadable files.
// Nothing here writes a file; every name is in namespace io.

#include "io/frames/DirectoryListing.h"
#include "io/frames/ExperimentChecks.h"
#include "io/frames/ImageSequence.h"
#include "io/frames/LargePageAllocator.h"
#include "io/frames/OutOfMemory.h"
#include "io/frames/PngReader.h"
#include "io/frames/StackDescription.h"
#include "io/frames/TiffStack.h"
