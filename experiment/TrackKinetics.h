#pragma once
// Phagocytosis kinetics of an experiment's tracks, written by track_cells:
//
// - kinetics.csv, per frame: how many phagocyte tracks cover the frame and
//   how many of them are attached, engulfed or dead there, with the fractions;
// - kinetics_tracks.csv, per phagocyte track: its first and last frame, the
//   first frame of contact (attached or engulfed), attachment, uptake and
//   death, and its times to events for the Kaplan-Meier estimates of
//   src/kinetics.R (KineticsStatistics.h):
//   contact_observed  1 when the track was seen without contact before its
//                     first contact, and not seen dead before it; 0
//                     otherwise (a contact that began before the track was
//                     seen, one after the cell was seen dead, or none), and
//                     the four columns after it are NA;
//   time_to_uptake    from the first contact to the first uptake, or to the
//                     censoring: the track's last frame, or its death when it
//                     dies first;
//   uptake_observed   1 for an uptake, 0 when censored;
//   time_to_death     from the first uptake to death or to the track's last
//                     frame (NA without an observed uptake);
//   death_observed    1 for a death, 0 when censored.
//   Times are in minutes with a frame interval, in frames without.
//
// A phagocyte track is one with at least one frame attached, engulfed or
// dead. Its state in a frame it covers is that of its region there (none for
// a region without a class), and in a frame the track skips, the state of its
// last region before.

#include <optional>
#include <string>
#include <vector>

namespace experiment {

struct TrackStates {
    int track = 0;
    std::vector<int> frames;  // frame number of each region, rising
    std::vector<int> states;  // consistent class of each region, 0 for none
};

bool isPhagocyte(const TrackStates& track);

// Writes the two tables into outDir; throws InputError when one cannot be
// written. Without minutesPerFrame the times are in frames.
void writeKinetics(const std::vector<TrackStates>& tracks, int frameCount,
                   const std::string& outDir, const std::optional<double>& minutesPerFrame);

// Writes text to path whole, or throws InputError("cannot write <path>").
void writeTextFile(const std::string& path, const std::string& text);

}  // namespace experiment
