#pragma once
// Phagocytosis kinetics of an experiment's tracks, written by track_cells:
//
// - kinetics.csv, per frame: how many phagocyte tracks cover the frame and
//   how many of them are attached, engulfed or dead there, with the fractions;
// - kinetics_tracks.csv, per phagocyte track: its first and last frame and the
//   first frame of contact (attached or engulfed), attachment, uptake and death;
// - kinetics_uptake.csv: the fraction of phagocytes that have taken up a
//   fungus against the frames since their first contact, among those still
//   followed then;
// - kinetics.png: the per-frame fractions and the uptake curve.
//
// A phagocyte track is one with at least one frame attached, engulfed or
// dead. Its state in a frame it covers is that of its region there (none for
// a region without a class), and in a frame the track skips, the state of its
// last region before.

#include <string>
#include <vector>

namespace tools {

struct TrackStates {
    int track = 0;
    std::vector<int> frames;  // frame number of each region, rising
    std::vector<int> states;  // consistent class of each region, 0 for none
};

bool isPhagocyte(const TrackStates& track);

// Writes the four files into outDir; throws InputError when one cannot be
// written.
void writeKinetics(const std::vector<TrackStates>& tracks, int frameCount,
                   const std::string& outDir);

// Writes text to path whole, or throws InputError("cannot write <path>").
void writeTextFile(const std::string& path, const std::string& text);

}  // namespace tools
