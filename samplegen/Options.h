#pragma once
// The generator's command line: what experiment to write, and where.

#include <cstdint>
#include <string>

#include "samplegen/MaskNoise.h"

namespace samplegen {

extern const char* const kUsage;

// --help: the usage goes to standard output and the status is 0.
struct Usage {};

// How the slot scenes' families are weighted.
enum class Mix { Balanced, Contact, Inside };

struct Options {
    std::string target;
    int frames = 20;
    int size = 1024;
    int cells = 0;  // 0: kDefaultCells, or as many as fit into a small image
    std::uint32_t seed = 20240611u;
    Mix mix = Mix::Balanced;
    bool migrating = false;  // phagocytes walk over the whole image instead of resting in slots

    // The form of the written frames (FrameOutput.h).
    bool stacks = false;      // four multi-page TIFF files instead of four directories
    bool cellLabels = false;  // cell masks as 16-bit instance label images

    // Segmentation errors in the masks (--specks-cells ... --grow-fungi).
    MaskNoise noise;
    // Kinetics with a known truth (--uptake-median, migrating only): every
    // cell meets a fungus, then takes it up after a delay drawn from
    // kUptakeDelayShape-gamma with this median, in frames; 0: off.
    double uptakeMedian = 0;
    // Steady speed of every migrating cell in cell diameters per frame
    // (--speed, migrating only); 0: each cell's speed wanders between 0 and
    // half its diameter.
    double speed = 0;
};

// The shape of the gamma distribution of the uptake delays.
constexpr int kUptakeDelayShape = 2;

// The options of the command line, with the number of cells settled. Throws
// Usage for --help, Failure for a bad argument or cells that do not fit.
Options parseOptions(int argc, char** argv);

}  // namespace samplegen
