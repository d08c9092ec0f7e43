#pragma once
// Setting a run up: from the command line to one checked configuration
// record, the same for every program that takes a configuration file.
//   CommandLine.h        --config/-c and --help, giving the JSON document;
//   Configuration.h      the keys of that document, checked, read into one
//                        record;
//   FrameOrderSetting.h  the optional frame_order key, read by Configuration.h.
// The frame order it names is io/frames' (DirectoryListing.h); every name is
// in namespace io.

#include "io/setup/CommandLine.h"
#include "io/setup/Configuration.h"
#include "io/setup/FrameOrderSetting.h"
