/*
 * Reads the command line into an Options value, or throws: Usage for a call for help, Failure with
 * a message for anything it cannot accept. parseOptions walks the arguments once, leaving each
 * value's range to the small parsers. Conditions that span several options wait until the walk is
 * over, so the order of the options does not matter to them. fitScenes comes last and fills in or
 * checks the number of cells.
 */
#include "samplegen/Options.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "experiment/WholeNumber.h"
#include "samplegen/Failure.h"
#include "samplegen/Migration.h"
#include "samplegen/SlotScenes.h"

namespace samplegen {

const char* const kUsage =
    "usage: make_sample_experiment <target directory> [--frames N] [--size S] [--cells C] "
    "[--seed K] [--mix balanced|contact|inside] [--migrating] [--uptake-median F] [--speed D] "
    "[--stacks] "
    "[--cell-labels] [--specks-cells N] [--specks-fungi N] [--pinholes N] [--ragged PERCENT] "
    "[--grow-cells K] [--grow-fungi K]";

namespace {

// Both ends of the range are allowed. As they are ints, the accepted value fits the cast back from
// long.
int parseCount(const std::string& option, const std::string& text, int minimum, int maximum) {
    const std::optional<long> value = experiment::wholeNumber(text, minimum, maximum);
    if (!value) {
        throw Failure(option + " needs a whole number from " + std::to_string(minimum) + " to " +
                      std::to_string(maximum) + ", not '" + text + "'");
    }
    return static_cast<int>(*value);
}

// Scenes need slots of some size to hold a cell with its fungi.
void fitScenes(Options& options) {
    constexpr int kDefaultCells = 64, kSmallestSlot = 16;
    // Slots form a square grid, so the whole slots per side are squared: a size of 64 gives 4 per
    // side and 16 in all.
    const int fitting = (options.size / kSmallestSlot) * (options.size / kSmallestSlot);
    if (options.migrating) {
        // Walking cells have no slots and may overlap, so a number given by the user is not held
        // against the image size.
        if (options.cells == 0) options.cells = defaultMigratingCells(options.size);
        return;
    }
    // At size 64 the default drops from 64 cells to the 16 that fit.
    if (options.cells == 0) options.cells = std::min(kDefaultCells, fitting);
    if (options.size / gridSide(options.cells) < kSmallestSlot) {
        throw Failure("--cells " + std::to_string(options.cells) + " does not fit into " +
                      std::to_string(options.size) + " x " + std::to_string(options.size) +
                      " pixels: at most " + std::to_string(fitting) + " scenes fit");
    }
}

// A number above 0 and at most `maximum`, written whole; `what` names its unit.
double parsePositive(const std::string& option, const std::string& text, const std::string& what,
                     int maximum) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The end pointer must reach the end of the text, which turns away '3x'. The range test is
    // written as a negation so that NaN, for which every comparison is false, is refused as well.
    if (text.empty() || end != text.c_str() + text.size() || !(value > 0 && value <= maximum)) {
        throw Failure(option + " needs a number of " + what + " above 0 and at most " +
                      std::to_string(maximum) + ", not '" + text + "'");
    }
    return value;
}

Mix parseMix(const std::string& text) {
    if (text == "balanced") return Mix::Balanced;
    if (text == "contact") return Mix::Contact;
    if (text == "inside") return Mix::Inside;
    throw Failure("--mix needs balanced, contact or inside, not '" + text + "'");
}

// ---- mask noise: each option takes the value after it.
int* noiseField(const std::string& arg, MaskNoise& noise) {
    // The pointer leads into the caller's `noise`; null says that the argument is no noise option.
    if (arg == "--specks-cells") return &noise.cellSpecks;
    if (arg == "--specks-fungi") return &noise.fungalSpecks;
    if (arg == "--pinholes") return &noise.pinholes;
    if (arg == "--ragged") return &noise.raggedPercent;
    if (arg == "--grow-cells") return &noise.growCells;
    if (arg == "--grow-fungi") return &noise.growFungi;
    return nullptr;
}

bool parseNoiseOption(const std::string& arg, const char* value, MaskNoise& noise) {
    int* field = noiseField(arg, noise);
    // False lets the caller go on to its other branches, so a noise option without a value ends
    // there as an unexpected argument.
    if (!field || !value) return false;
    // The growing options alone take negative values: they run from -5 to 5, `--ragged` from 0 to
    // 100, the others from 0 to 100000.
    const bool grows = arg.rfind("--grow-", 0) == 0;
    *field = parseCount(arg, value, grows ? -5 : 0, grows ? 5 : arg == "--ragged" ? 100 : 100000);
    return true;
}
// ---- end of mask noise

}  // namespace

// An option given twice keeps its last value, while a second target is refused.
Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Thrown when the walk gets here, so a bad argument further left is reported first.
        if (arg == "--help") throw Usage();
        // An option that needs a value but stands last skips its branch and is reported as
        // unexpected. Where there is a value, `++i` consumes it, so it is not read as an argument
        // of its own.
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue)
            options.frames = parseCount(arg, argv[++i], 1, 100000);
        else if (arg == "--size" && hasValue)
            options.size = parseCount(arg, argv[++i], 64, 16384);
        else if (arg == "--cells" && hasValue)
            options.cells = parseCount(arg, argv[++i], 1, 10000);
        else if (arg == "--seed" && hasValue)
            options.seed = static_cast<std::uint32_t>(parseCount(arg, argv[++i], 0, 2147483647));
        else if (arg == "--mix" && hasValue)
            options.mix = parseMix(argv[++i]);
        else if (arg == "--migrating")
            options.migrating = true;
        else if (arg == "--stacks")
            options.stacks = true;
        else if (arg == "--cell-labels")
            options.cellLabels = true;
        else if (parseNoiseOption(arg, hasValue ? argv[i + 1] : nullptr, options.noise))
            ++i;
        else if (arg == "--uptake-median" && hasValue)
            options.uptakeMedian = parsePositive(arg, argv[++i], "frames", 10000);
        else if (arg == "--speed" && hasValue)
            options.speed = parsePositive(arg, argv[++i], "cell diameters per frame", 10);
        else if (arg.rfind("--", 0) == 0 || !options.target.empty())
            throw Failure("unexpected argument '" + arg + "'\n" + kUsage);
        else
            options.target = arg;
    }
    if (options.target.empty()) throw Failure(std::string("no target directory given\n") + kUsage);
    // parsePositive refuses 0, so a value above 0 shows that the option was given.
    if (options.uptakeMedian > 0 && !options.migrating)
        throw Failure("--uptake-median needs --migrating");
    if (options.speed > 0 && !options.migrating) throw Failure("--speed needs --migrating");
    // Needs the final size, cell count and migrating flag. A count of 0 can stand for "not given"
    // because `--cells` accepts nothing below 1.
    fitScenes(options);
    return options;
}

}  // namespace samplegen
