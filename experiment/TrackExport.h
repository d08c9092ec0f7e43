#pragma once
// An experiment's tracks in the formats other tools read, written by
// track_cells beside tracks.csv:
//
// - ctc/res_track.txt and ctc/mask000.tif, mask001.tif, ... (Cell Tracking
//   Challenge layout, one 16-bit mask per frame, frames counted from 0): each
//   region of a track painted with its label, 0 elsewhere, and one line
//   "L B E P" per label: label, first and last frame, parent label (0 for
//   none). The format wants a label in every frame from B to E, so a track
//   that skips frames is cut there: its first piece keeps the track's number,
//   every later piece gets the next label above all track numbers (in track
//   order, then piece order) with the piece before as its parent;
// - tracks_napari.csv: "track_id	t	y	x", one row per region of a
//   track, by track and frame, with the track's number (gaps need no cut
//   there), the frame from 0 and the centroid of the region's pixels (row y,
//   column x).
//
// Each file is written whole or not at all (io/output/AtomicFile.h); masks of an
// earlier run's frames beyond this run's last are removed, so the directory
// holds one experiment.

#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "linking/Linker.h"

namespace experiment {

struct ExportedRegion {
    int frame = 0;                        // frame index, from 0
    std::vector<linking::PixelRun> runs;  // the region's pixels, row by row (or none, RunsOf)
};

struct ExportedTrack {
    int number = 0;                       // the track's number in tracks.csv, from 1
    std::vector<ExportedRegion> regions;  // in rising frame order
};

// One continuous piece of a track: a line of res_track.txt.
struct CtcLabel {
    int label = 0, begin = 0, end = 0, parent = 0;
};

// The pieces of `tracks` as described above, by label. pieceLabels gets, per
// track and region, the label the region is painted with.
std::vector<CtcLabel> ctcLabels(const std::vector<ExportedTrack>& tracks,
                                std::vector<std::vector<int>>& pieceLabels);

// Writes the files into outDir (ctc/ below it made when missing) for frames
// 0 .. frameCount - 1 of frameSize, the masks on `threads` threads. Throws
// InputError when a label does not fit 16 bits, a region lies outside the
// frames, or a file cannot be written; nothing is written when a region lies
// outside.
void writeTrackExports(const std::vector<ExportedTrack>& tracks, int frameCount, cv::Size frameSize,
                       const std::string& outDir, int threads = 1);

// The runs of region `region` of track `track`, for tracks whose regions do
// not hold them; called from the threads writing the masks, one region at a
// time, each region once.
using RunsOf = std::function<std::vector<linking::PixelRun>(std::size_t track, std::size_t region)>;

// The same with the regions' runs read through `runsOf` frame by frame as the
// masks are painted, so only the frames being written are held; a region
// found outside the frames then fails its frame's mask, after the masks of
// other frames may have been written.
void writeTrackExports(const std::vector<ExportedTrack>& tracks, const RunsOf& runsOf,
                       int frameCount, cv::Size frameSize, const std::string& outDir,
                       int threads = 1);

}  // namespace experiment
