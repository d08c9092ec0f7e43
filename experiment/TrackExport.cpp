/*
 * Turns tracks into a label mask per frame, a table of track pieces and a table of region centres.
 * ctcLabels first cuts the tracks at gaps and gives each region its label, and regionsByFrame
 * regroups the regions by frame, so that writeMasks can paint and encode frames in parallel, batch
 * by batch. Painting also records each region's centre in a shared table with one slot per region,
 * which is why the napari table can only be written after the masks.
 */
#include "experiment/TrackExport.h"

#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <exception>
#include <regex>
#include <set>

#include "experiment/ExperimentTables.h"
#include "io/output/AtomicFile.h"
#include "io/output/LabelTiff.h"

namespace experiment {

namespace {

namespace fs = boost::filesystem;

const int kLargestLabel = 65535;

int largestNumber(const std::vector<ExportedTrack>& tracks) {
    int largest = 0;
    // Starts from 0, so without tracks the first free label would be 1.
    for (const ExportedTrack& track : tracks) largest = std::max(largest, track.number);
    return largest;
}

std::string resTrackText(const std::vector<CtcLabel>& labels) {
    std::string text;
    for (const CtcLabel& l : labels) {
        text += std::to_string(l.label) + " " + std::to_string(l.begin) + " " +
                std::to_string(l.end) + " " + std::to_string(l.parent) + "\n";
    }
    return text;
}

// Where a region's pixels lie on average (row, column), as napari places it.
struct Position {
    double row = 0.0, column = 0.0;
};

std::string napariText(const std::vector<ExportedTrack>& tracks,
                       const std::vector<std::vector<Position>>& positions) {
    std::string text = "track_id\tt\ty\tx\n";
    char line[120];
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        // positions has the same shape as the tracks' regions and must have been filled by the
        // painting before this runs.
        for (std::size_t i = 0; i < tracks[k].regions.size(); ++i) {
            std::snprintf(line, sizeof line, "%d\t%d\t%.2f\t%.2f\n", tracks[k].number,
                          tracks[k].regions[i].frame, positions[k][i].row, positions[k][i].column);
            text += line;
        }
    }
    return text;
}

// Whole sums, as exact as a sum over the pixels one by one.
Position centreOf(const std::vector<linking::PixelRun>& runs) {
    double rows = 0, columns = 0, pixels = 0;
    for (const linking::PixelRun& run : runs) {
        const double length = run.last - run.first + 1;
        rows += static_cast<double>(run.row) * length;
        // A run's column sum is the mean of its ends times its length: columns 4 to 7 give 11 * 4
        // / 2 = 22 = 4 + 5 + 6 + 7. The result is whole, as either the length or the sum of the
        // ends is even.
        columns += (static_cast<double>(run.first) + run.last) * length / 2;
        pixels += length;
    }
    // Keeps a region without pixels from dividing by zero; its centre becomes (0, 0).
    const double count = std::max(1.0, pixels);
    return {rows / count, columns / count};
}

bool inside(const std::vector<linking::PixelRun>& runs, cv::Size frameSize) {
    const cv::Rect frame(cv::Point(0, 0), frameSize);
    // Testing both ends is enough, as a run lies in one row. The frame excludes its far edge: at
    // width 100, column 99 is inside and 100 is not. A region without runs passes.
    return std::all_of(runs.begin(), runs.end(), [&](const linking::PixelRun& r) {
        return r.first <= r.last && frame.contains({r.first, r.row}) &&
               frame.contains({r.last, r.row});
    });
}

InputError outsideTheFrames(const ExportedTrack& track, int frame) {
    return InputError("track " + std::to_string(track.number) +
                      " has a region outside the frames in frame index " + std::to_string(frame));
}

// Region `region` of track `track`, painted with `label`.
struct Painted {
    std::size_t track, region;
    int label;
};

// The regions of each frame with their labels; InputError for a region of a
// frame outside them.
std::vector<std::vector<Painted>> regionsByFrame(const std::vector<ExportedTrack>& tracks,
                                                 const std::vector<std::vector<int>>& labels,
                                                 int frameCount) {
    // A negative count is raised to 0 before the conversion to an unsigned size, where it would
    // become huge.
    std::vector<std::vector<Painted>> frames(static_cast<std::size_t>(std::max(frameCount, 0)));
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        for (std::size_t i = 0; i < tracks[k].regions.size(); ++i) {
            const int frame = tracks[k].regions[i].frame;
            if (frame < 0 || frame >= frameCount) throw outsideTheFrames(tracks[k], frame);
            // Regions enter a frame in track order, which is also the order in which they are
            // painted.
            frames[frame].push_back({k, i, labels[k][i]});
        }
    }
    return frames;
}

std::string maskName(int frame) {
    char name[32];
    // Three digits are a minimum: frame 7 gives mask007.tif, frame 1234 gives mask1234.tif.
    std::snprintf(name, sizeof name, "mask%03d.tif", frame);
    return name;
}

// Masks of an earlier, longer run would pass for frames of this one.
void removeOtherMasks(const fs::path& directory, const std::set<std::string>& written) {
    static const std::regex maskFile(R"(mask\d+\.tif)");
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(directory), end; it != end; ++it) {
        const std::string name = it->path().filename().string();
        // The whole name must match, so other files in the directory are left alone. After a run
        // of 3 frames over one of 5, mask003.tif and mask004.tif go. The paths are collected first
        // so that the directory does not change while it is being listed.
        if (std::regex_match(name, maskFile) && !written.count(name)) stale.push_back(it->path());
    }
    for (const fs::path& file : stale) {
        boost::system::error_code error;
        // remove also returns false without an error when the file is already gone, and that
        // counts as a failure here.
        if (!fs::remove(file, error) || error) throw InputError("cannot remove " + file.string());
    }
}

// What painting the masks needs beside the regions of each frame.
struct MaskPainting {
    const std::vector<ExportedTrack>& tracks;
    const RunsOf& runsOf;
    cv::Size frameSize;
    std::vector<std::vector<Position>>& positions;  // filled per painted region
};

cv::Mat paintedMask(int frame, const std::vector<Painted>& regions, const MaskPainting& painting) {
    cv::Mat mask = cv::Mat::zeros(painting.frameSize, CV_16UC1);
    for (const Painted& painted : regions) {
        const std::vector<linking::PixelRun> runs = painting.runsOf(painted.track, painted.region);
        // Must come before painting, because row and colRange accept only ranges within the mask.
        if (!inside(runs, painting.frameSize))
            throw outsideTheFrames(painting.tracks[painted.track], frame);
        for (const linking::PixelRun& run : runs) {
            mask.row(run.row)
                .colRange(run.first, run.last + 1)
                .setTo(static_cast<uint16_t>(painted.label));
        }
        // Needs no lock although several threads write here: each region belongs to one frame, so
        // each slot has one writer, and the vectors are not resized meanwhile.
        painting.positions[painted.track][painted.region] = centreOf(runs);
    }
    return mask;
}

// PackBits: a label mask is long runs of one value (io/output/LabelTiff.h).
void addMask(int frame, const std::vector<Painted>& regions, const MaskPainting& painting,
             const fs::path& file, io::FileBatch& batch, std::size_t slot) {
    const std::string& path = file.string();
    try {
        batch.add(slot, path, io::labelTiff(paintedMask(frame, regions, painting)));
    } catch (const io::FileWriteError&) {
        unlink(path.c_str());  // an earlier mask there would pass for this one
        throw;
    }
}

// The masks are encoded on `threads` threads and made durable a batch at a
// time (io::FileBatch), each file whole on its own; the first frame's error
// that failed is the one reported.
void writeMasks(const std::vector<std::vector<Painted>>& frames, const MaskPainting& painting,
                const fs::path& directory, int threads) {
    const int count = static_cast<int>(frames.size());
    const int batchSize = static_cast<int>(io::FileBatch::kBatchFiles);
    for (int first = 0; first < count; first += batchSize) {
        const int end = std::min(count, first + batchSize);
        // One batch per group of frames; slot t - first is the frame's place in it, and the last
        // group may be smaller.
        io::FileBatch batch(static_cast<std::size_t>(end - first));
        std::vector<std::exception_ptr> errors(static_cast<std::size_t>(end - first));
#pragma omp parallel for num_threads(std::max(1, threads)) schedule(dynamic)
        // An exception must not leave an OpenMP loop, so each frame stores its own in its own
        // slot, and the loop after it rethrows the first in frame order. Dynamic scheduling lets a
        // thread that finishes a light frame take the next one.
        for (int t = first; t < end; ++t) {
            try {
                addMask(t, frames[t], painting, directory / maskName(t), batch,
                        static_cast<std::size_t>(t - first));
            } catch (...) {
                errors[t - first] = std::current_exception();
            }
        }
        for (const std::exception_ptr& error : errors) {
            if (error) std::rethrow_exception(error);
        }
        try {
            // Reached only when every frame of the batch was added without an error.
            batch.commit();
        } catch (const io::FileWriteError& e) {
            unlink(e.path().c_str());
            throw;
        }
    }
    std::set<std::string> written;
    // The old masks are removed after all batches are committed, so an error before that leaves
    // them in place.
    for (int t = 0; t < count; ++t) written.insert(maskName(t));
    removeOtherMasks(directory, written);
}

}  // namespace

std::vector<CtcLabel> ctcLabels(const std::vector<ExportedTrack>& tracks,
                                std::vector<std::vector<int>>& pieceLabels) {
    // New labels start above all track numbers, so a later piece cannot take the number of another
    // track. If tracks 1 and 2 exist and track 1 has frames 0, 1 and 4, its pieces are label 1 for
    // frames 0 to 1 and label 3 for frame 4 with parent 1, and its regions get the labels 1, 1, 3.
    int next = largestNumber(tracks) + 1;
    std::vector<CtcLabel> labels;
    pieceLabels.assign(tracks.size(), {});
    for (std::size_t k = 0; k < tracks.size(); ++k) {
        const std::vector<ExportedRegion>& regions = tracks[k].regions;
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const int frame = regions[i].frame;
            if (i == 0) {
                labels.push_back({tracks[k].number, frame, frame, 0});
            } else if (frame > regions[i - 1].frame + 1) {
                // The last label is the preceding piece of the same track, as the track's first
                // region has already added one. This relies on the regions being in rising frame
                // order.
                labels.push_back({next++, frame, frame, labels.back().label});
            } else {
                labels.back().end = frame;
            }
            pieceLabels[k].push_back(labels.back().label);
        }
    }
    // Pieces were added track by track, so label 3 of track 1 may stand before label 2. The caller
    // also relies on the largest label being last.
    std::sort(labels.begin(), labels.end(),
              [](const CtcLabel& a, const CtcLabel& b) { return a.label < b.label; });
    return labels;
}

void writeTrackExports(const std::vector<ExportedTrack>& tracks, int frameCount, cv::Size frameSize,
                       const std::string& outDir, int threads) {
    // All regions are checked before the first file is written, which is possible here because the
    // runs are in memory.
    for (const ExportedTrack& track : tracks) {
        for (const ExportedRegion& region : track.regions) {
            if (region.frame < 0 || region.frame >= frameCount || !inside(region.runs, frameSize))
                throw outsideTheFrames(track, region.frame);
        }
    }
    writeTrackExports(
        tracks, [&](std::size_t k, std::size_t i) { return tracks[k].regions[i].runs; }, frameCount,
        frameSize, outDir, threads);
}

void writeTrackExports(const std::vector<ExportedTrack>& tracks, const RunsOf& runsOf,
                       int frameCount, cv::Size frameSize, const std::string& outDir, int threads) {
    std::vector<std::vector<int>> pieceLabels;
    const std::vector<CtcLabel> labels = ctcLabels(tracks, pieceLabels);
    // This check and the frame check in regionsByFrame come before the directory is made, so a
    // refusal by either leaves the output as it was.
    if (!labels.empty() && labels.back().label > kLargestLabel) {
        throw InputError("the tracks need labels up to " + std::to_string(labels.back().label) +
                         ", more than the " + std::to_string(kLargestLabel) +
                         " a 16-bit mask can hold");
    }
    const std::vector<std::vector<Painted>> frames =
        regionsByFrame(tracks, pieceLabels, frameCount);
    std::vector<std::vector<Position>> positions;
    positions.reserve(tracks.size());
    // Sized in full now, since the painting threads write into it by index.
    for (const ExportedTrack& track : tracks) positions.emplace_back(track.regions.size());
    const fs::path ctc = fs::path(outDir) / "ctc";
    makeOutputDirectory(ctc.string());
    try {
        writeMasks(frames, {tracks, runsOf, frameSize, positions}, ctc, threads);
        const std::string resTrack = resTrackText(labels);
        io::writeWholeFile((ctc / "res_track.txt").string(), {resTrack.begin(), resTrack.end()});
        const std::string napari = napariText(tracks, positions);
        io::writeWholeFile((fs::path(outDir) / "tracks_napari.csv").string(),
                           {napari.begin(), napari.end()});
    } catch (const io::FileWriteError& e) {
        // Callers have one error type to handle; an InputError raised while painting passes
        // through unchanged.
        throw InputError(e.what());
    }
}

}  // namespace experiment
