// track_cells: the cells of a classified experiment followed over its frames.
// Usage: track_cells [--frame-interval <minutes> | --frames] <config.json>
//                    <features.csv> <classification.csv> <out dir>
//
// The regions are found again from the images as state_classifier finds them
// (every region of a frame, measured or not, so that a phagocyte is followed
// before its first contact too), linked into tracks (linking/), and the
// classes of each track's measured regions are made consistent over time
// (linking/Consistency.h). Written into <out dir>:
//
// - tracks.csv: "track t ID class consistent_class state", one row per
//   measured region of a track, by track and frame; class is the one of the
//   classification table (UNCLASSIFIED where it has none), consistent_class
//   the class after temporal consistency and state its number;
// - tracks/track_<n>.txt: each track's text export (CellTrackP::printToFile),
//   the consistent state of each region in column S, and the first frame of
//   uptake recorded as the phagocytosis of fungus 1;
// - ctc/ and tracks_napari.csv: every region of the kept tracks for tracking
//   tools (Cell Tracking Challenge masks and lineage, napari's tracks layer;
//   experiment/TrackExport.h);
// - the kinetics tables (experiment/TrackKinetics.h) and their time-to-event
//   statistics and plots (experiment/KineticsStatistics.h), with times in
//   minutes when a frame interval is given or an input stack tells one (the
//   option first; --frames keeps them in frames), in frames otherwise.
//
// Only tracks that hold a measured region are kept; they are numbered from 1
// by their first frame. Tables that do not belong to the images are refused
// as render_overlay refuses them.

#include <boost/filesystem.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "experiment/ExperimentFrames.h"
#include "experiment/ExperimentTables.h"
#include "experiment/KineticsStatistics.h"
#include "experiment/TrackExport.h"
#include "experiment/TrackKinetics.h"
#include "linking/CellTracks.h"
#include "linking/Consistency.h"
#include "linking/Linker.h"
#include "linking/SpilledRuns.h"

namespace {

using experiment::InputError;

const int kHoldFrames = 2;
// Beyond this a frame interval is a typing error, and times could overflow.
const double kLongestFrameInterval = 1e6;
const char* const kUsage =
    "usage: track_cells [--frame-interval <minutes> | --frames] <config.json> <features.csv> "
    "<classification.csv> <out dir>";
const std::string kUnclassified = "UNCLASSIFIED";

struct FollowedCell {
    linking::Track nodes;
    std::vector<int> ids;      // feature ID of each node, 0 when not measured
    std::vector<int> classes;  // class of the classification table, 0 for none
    std::vector<int> states;   // consistent class, 0 for none
};

// The tables and, per frame (index t - 1), what was kept of it: the feature ID
// of every region, where each measured region lies (for the table checks),
// the detections the linker works on without their runs, the pixel counts
// they share and where each region's runs were put aside for the outputs.
struct Experiment {
    experiment::ExperimentImages images;
    experiment::ExperimentTables tables;
    std::vector<std::vector<int>> ids;
    std::vector<std::vector<cv::Point>> measuredCentroids;
    std::vector<std::vector<linking::Detection>> detections;
    linking::SharedPixelCounts shared;
    std::unique_ptr<linking::SpilledRuns> runs;
    std::vector<std::vector<linking::SpilledRuns::Ref>> spilled;

    std::vector<linking::PixelRun> runsOf(const linking::Node& node) const {
        return runs->read(spilled[node.frame][node.index]);
    }
};

// The images of each frame are dropped as soon as its regions are described,
// and the regions' pixel runs once the frames within the linker's reach have
// counted their shared pixels, so that only small records grow with the
// number of frames.
Experiment readExperiment(const std::string& configPath, const std::string& featuresPath,
                          const std::string& classificationPath) {
    Experiment experiment;
    experiment.tables = experiment::readExperimentTables(featuresPath, classificationPath);
    experiment.images = experiment::openExperimentImages(configPath);
    const int frameCount = experiment.images.frameCount;
    const auto frames = static_cast<std::size_t>(frameCount);
    experiment.ids.resize(frames);
    experiment.measuredCentroids.resize(frames);
    experiment.detections.resize(frames);
    experiment.spilled.resize(frames);
    experiment.runs = std::make_unique<linking::SpilledRuns>();
    linking::SharedPixelWindow window(frameCount,
                                      linking::sharedPixelReach(linking::LinkerSettings()));
    std::mutex gathering;
    experiment::streamExperiment(
        experiment.images, false, "track_cells", [&](const experiment::ExperimentFrame& frame) {
            const int f = frame.t - 1;
            std::vector<linking::Detection>& detections = experiment.detections[f];
            detections.reserve(frame.regions.size());
            for (const Region& region : frame.regions)
                detections.push_back(linking::describe(region));
            experiment.ids[f] = frame.ids;
            experiment.measuredCentroids[f] = experiment::measuredCentroids(frame);
            const std::lock_guard<std::mutex> lock(gathering);
            window.add(f, detections);
            experiment.spilled[f].reserve(detections.size());
            for (linking::Detection& detection : detections) {
                experiment.spilled[f].push_back(experiment.runs->append(detection.runs));
                std::vector<linking::PixelRun>().swap(detection.runs);
            }
        });
    experiment.runs->flush();
    experiment.shared = window.take();
    experiment::checkFeatures(experiment.tables, experiment.measuredCentroids);
    return experiment;
}

FollowedCell followedCell(const Experiment& experiment, const linking::Track& nodes) {
    FollowedCell cell{nodes, {}, {}, {}};
    const auto& classes = experiment.tables.classes;
    for (const linking::Node& node : nodes) {
        const int id = experiment.ids[node.frame][node.index];
        const auto found = classes.find({node.frame + 1, id});
        cell.ids.push_back(id);
        cell.classes.push_back(id > 0 && found != classes.end() ? found->second.klass : 0);
    }
    cell.states = linking::consistentStates(cell.classes, kHoldFrames);
    return cell;
}

bool holdsAMeasuredRegion(const FollowedCell& cell) {
    for (int id : cell.ids)
        if (id > 0) return true;
    return false;
}

std::string className(int klass) {
    return klass == 0 ? kUnclassified
                      : cell_class::getCellClassP(static_cast<cell_class::interaction>(klass));
}

std::string tracksTable(const std::vector<FollowedCell>& cells) {
    std::string table = "track\tt\tID\tclass\tconsistent_class\tstate\n";
    for (std::size_t n = 0; n < cells.size(); ++n) {
        const FollowedCell& cell = cells[n];
        for (std::size_t i = 0; i < cell.nodes.size(); ++i) {
            if (cell.ids[i] == 0) continue;
            table += std::to_string(n + 1) + "\t" + std::to_string(cell.nodes[i].frame + 1) + "\t" +
                     std::to_string(cell.ids[i]) + "\t" + className(cell.classes[i]) + "\t" +
                     className(cell.states[i]) + "\t" + std::to_string(cell.states[i]) + "\n";
        }
    }
    return table;
}

// Stale track files of an earlier run would pass for tracks of this one.
std::string freshTrackDirectory(const std::string& outDir) {
    const boost::filesystem::path directory = boost::filesystem::path(outDir) / "tracks";
    experiment::makeOutputDirectory(directory.string());
    std::vector<boost::filesystem::path> stale;
    for (boost::filesystem::directory_iterator it(directory), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        if (name.rfind("track_", 0) == 0 && it->path().extension() == ".txt")
            stale.push_back(it->path());
    }
    for (const auto& file : stale) boost::filesystem::remove(file);
    return directory.string();
}

void writeTrackFile(const Experiment& experiment, const FollowedCell& cell, int number,
                    const std::string& directory) {
    CellTrackP track = linking::toCellTrack(cell.nodes, number, [&](const linking::Node& node) {
        linking::Detection detection = experiment.detections[node.frame][node.index];
        detection.runs = experiment.runsOf(node);
        return linking::rebuiltRegion(detection);
    });
    bool takenUp = false;
    for (std::size_t i = 0; i < cell.nodes.size(); ++i) {
        const int t = cell.nodes[i].frame + 1;
        track.setIState(t, cell.states[i]);
        if (!takenUp && cell.states[i] == cell_class::PHAGOCYTOSED) {
            track.addPhagocytosis(t, 1);
            takenUp = true;
        }
    }
    const std::string prefix = directory + "/track_";
    track.printToFile(prefix);
    const std::string file = prefix + std::to_string(number) + ".txt";
    if (!boost::filesystem::exists(file)) throw InputError("cannot write " + file);
}

// Every region of every kept track, measured or not, so other tools follow a
// cell before its first contact too; the runs are read back as the masks are
// painted.
void writeExports(const Experiment& experiment, const std::vector<FollowedCell>& cells,
                  const std::string& outDir) {
    std::vector<experiment::ExportedTrack> tracks;
    for (std::size_t n = 0; n < cells.size(); ++n) {
        experiment::ExportedTrack track{static_cast<int>(n + 1), {}};
        track.regions.reserve(cells[n].nodes.size());
        for (const linking::Node& node : cells[n].nodes) track.regions.push_back({node.frame, {}});
        tracks.push_back(std::move(track));
    }
    experiment::writeTrackExports(
        tracks, [&](std::size_t k, std::size_t i) { return experiment.runsOf(cells[k].nodes[i]); },
        experiment.images.frameCount, experiment.images.frameSize, outDir,
        experiment.images.threads);
}

int countChanged(const std::vector<FollowedCell>& cells, int& classified) {
    int changed = 0;
    classified = 0;
    for (const FollowedCell& cell : cells) {
        for (std::size_t i = 0; i < cell.classes.size(); ++i) {
            classified += cell.classes[i] != 0;
            changed += cell.classes[i] != cell.states[i];
        }
    }
    return changed;
}

struct Arguments {
    std::vector<std::string> paths;  // config, features, classification, out dir
    std::optional<double> minutesPerFrame;
    bool inFrames = false;  // --frames: a stack's interval is not taken
};

// A number of minutes in (0, kLongestFrameInterval], written whole.
std::optional<double> minutesIn(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return std::nullopt;
    char* end = nullptr;
    const double minutes = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(minutes) || minutes <= 0 ||
        minutes > kLongestFrameInterval)
        return std::nullopt;
    return minutes;
}

// The arguments, or the exit status of a refusal already reported.
std::variant<Arguments, int> parseArguments(int argc, char** argv) {
    Arguments arguments;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--frames") {
            arguments.inFrames = true;
            continue;
        }
        if (arg != "--frame-interval") {
            arguments.paths.push_back(arg);
            continue;
        }
        if (i + 1 == argc) {
            std::cerr << kUsage << std::endl;
            return 2;
        }
        arguments.minutesPerFrame = minutesIn(argv[++i]);
        if (!arguments.minutesPerFrame) {
            std::cerr << "track_cells: the frame interval must be a number of minutes above 0 "
                         "and at most 1000000, not '"
                      << argv[i] << "'" << std::endl;
            return 2;
        }
    }
    if (arguments.paths.size() != 4 || (arguments.inFrames && arguments.minutesPerFrame)) {
        std::cerr << kUsage << std::endl;
        return 2;
    }
    return arguments;
}

std::string minutesText(double minutes) {
    std::ostringstream text;
    text << minutes;
    return text.str();
}

// The option's interval, else the one a stack tells unless --frames; which
// one was taken is said whenever a stack tells one.
std::optional<double> chosenInterval(const Arguments& arguments,
                                     const experiment::ExperimentImages& frames) {
    if (!frames.stackIntervalMinutes) return arguments.minutesPerFrame;
    const std::string stack = "the stack " + frames.intervalStack;
    const std::string told = stack + " tells " + minutesText(*frames.stackIntervalMinutes) + " min";
    if (arguments.minutesPerFrame) {
        std::cout << "Frame interval: " << minutesText(*arguments.minutesPerFrame)
                  << " min, from --frame-interval (" << told << ")\n";
    } else if (arguments.inFrames) {
        std::cout << "Frame interval: none, times in frames (--frames; " << told << ")\n";
    } else {
        std::cout << "Frame interval: " << minutesText(*frames.stackIntervalMinutes)
                  << " min, from " << stack << "\n";
        return frames.stackIntervalMinutes;
    }
    return arguments.minutesPerFrame;
}

int trackCells(const Arguments& arguments) {
    const std::string& configPath = arguments.paths[0];
    const std::string& featuresPath = arguments.paths[1];
    const std::string& classificationPath = arguments.paths[2];
    const std::string& outDir = arguments.paths[3];
    const Experiment experiment = readExperiment(configPath, featuresPath, classificationPath);
    std::vector<FollowedCell> cells;
    for (const linking::Track& nodes :
         linking::linkTracks(experiment.detections, experiment.shared)) {
        FollowedCell cell = followedCell(experiment, nodes);
        if (holdsAMeasuredRegion(cell)) cells.push_back(std::move(cell));
    }
    experiment::makeOutputDirectory(outDir);
    experiment::writeTextFile((boost::filesystem::path(outDir) / "tracks.csv").string(),
                              tracksTable(cells));
    const std::string trackDirectory = freshTrackDirectory(outDir);
    std::vector<experiment::TrackStates> states;
    for (std::size_t n = 0; n < cells.size(); ++n) {
        writeTrackFile(experiment, cells[n], static_cast<int>(n + 1), trackDirectory);
        experiment::TrackStates entry{static_cast<int>(n + 1), {}, cells[n].states};
        for (const linking::Node& node : cells[n].nodes) entry.frames.push_back(node.frame + 1);
        states.push_back(std::move(entry));
    }
    const int frameCount = experiment.images.frameCount;
    writeExports(experiment, cells, outDir);
    const std::optional<double> minutesPerFrame = chosenInterval(arguments, experiment.images);
    experiment::writeKinetics(states, frameCount, outDir, minutesPerFrame);
    experiment::runKineticsStatistics(outDir, minutesPerFrame);

    std::size_t measured = 0, phagocytes = 0;
    for (const auto& frame : experiment.measuredCentroids) measured += frame.size();
    for (const experiment::TrackStates& entry : states)
        phagocytes += experiment::isPhagocyte(entry);
    int classified = 0;
    const int changed = countChanged(cells, classified);
    std::cout << "Linked " << measured << " measured regions into " << cells.size() << " tracks ("
              << phagocytes << " phagocytes)\n"
              << "Temporal consistency changed " << changed << " of " << classified << " classes\n"
              << "Wrote the tracks and kinetics to " << outDir << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::variant<Arguments, int> arguments = parseArguments(argc, argv);
    if (const int* refused = std::get_if<int>(&arguments)) return *refused;
    try {
        return trackCells(std::get<Arguments>(arguments));
    } catch (const InputError& e) {
        std::cerr << "track_cells: " << e.what() << std::endl;
    } catch (const linking::SpillError& e) {
        std::cerr << "track_cells: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "track_cells: unexpected error: " << e.what() << std::endl;
    }
    return 1;
}
