#pragma once
// The io folder: everything the programs read from and write to disk, in four
// parts, one sub-folder and one library target each (the target io gives all
// of them). Each sub-folder has a header that tells its story and includes
// the whole sub-folder; this one includes them all:
//   setup/Setup.h        the command line and the configuration of a run
//                        (io_setup; it names frame orders of io_frames);
//   frames/Frames.h      reading frames: directory listings in frame order,
//                        image sequences, the PNG reader, TIFF stacks, the
//                        experiment checks, memory for decoded frames
//                        (io_frames);
//   output/Output.h      writing output durably: the output directory and
//                        lock, whole-or-none tables and files, the clean-up
//                        on SIGINT/SIGTERM, image output, label TIFFs
//                        (io_output);
//   progress/ProgressLine.h  the progress line on a terminal (io_progress).
// Every name is in namespace io. Its snake_case functions (get_JSON,
// read_images, create_directory, write_image, draw_images, ...) keep the
// names other programs call them by; do not rename them.

#include "io/frames/Frames.h"
#include "io/output/Output.h"
#include "io/progress/ProgressLine.h"
#include "io/setup/Setup.h"
