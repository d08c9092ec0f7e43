#pragma once
// What the ImageDescription of a stack's first page tells about its layout and
// timing, for the two writers that microscopy stacks come from:
//
// - ImageJ/Fiji ("ImageJ=..." followed by key=value lines): `channels=`,
//   `slices=`, `frames=`, and the frame interval `finterval=` in the time
//   unit `tunit=` (seconds when absent). `unit=` is the unit of the pixel
//   size, not of time, and is not read;
// - OME-XML: the attributes SizeC, SizeZ, SizeT, TimeIncrement and
//   TimeIncrementUnit (seconds when absent) of the first Pixels element.
//
// Anything else describes nothing: one channel, one plane per page, no
// interval.

#include <optional>
#include <string>

namespace io {

struct StackDescription {
    std::string writer;  // "ImageJ", "OME" or empty
    int channels = 1;    // channels stored as pages of their own
    int slices = 1;      // z planes per time point
    int frames = 0;      // time points; 0 when not told
    // Time between frames in minutes, when the interval and its unit are
    // known and the interval is positive.
    std::optional<double> frameIntervalMinutes;
};

StackDescription readStackDescription(const std::string& text);

// Minutes in one `unit` of time ("s", "sec", "ms", "min", "h", "µs", ...);
// nullopt for a unit not known here.
std::optional<double> minutesPerUnit(const std::string& unit);

}  // namespace io
