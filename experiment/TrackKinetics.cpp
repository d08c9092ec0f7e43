/*
 * Turns the state history of each track into two tab-separated tables, one row per frame and one
 * row per track. writeKinetics keeps the tracks that isPhagocyte accepts, and both tables are
 * built from that one filtered list. The per-track path reduces a track to its first event frames,
 * then derives censored durations from them. The per-frame path replays each track's state over
 * the frames it spans and adds up counts. Both tables are complete strings before writeTextFile
 * puts them on disk.
 */
#include "experiment/TrackKinetics.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>

#include "experiment/ExperimentTables.h"
#include "region/Region.h"

namespace experiment {

namespace {

const int kAttached = cell_class::IMMUNE_TOUCHING_PATHOGEN;
const int kEngulfed = cell_class::PHAGOCYTOSED;
const int kDead = cell_class::DEAD_CELLS;

// First frames of a track's events; an empty optional means the event never occurs and is written
// as NA. contact is the earlier of attached and uptake.
struct TrackEvents {
    int track = 0, first = 0, last = 0;
    std::optional<int> contact, attached, uptake, dead;
};

// The end of a time to event: the frame it ends in and whether the event
// happened there (otherwise the track was censored there).
struct EventEnd {
    int frame = 0;
    bool observed = false;
};

// Frames rise along the track, so the first matching index is also the earliest frame. Only frames
// with a region count here, not the skipped ones that stateAt fills in.
std::optional<int> firstFrameWith(const TrackStates& track, std::vector<int> states) {
    for (std::size_t i = 0; i < track.states.size(); ++i) {
        if (std::find(states.begin(), states.end(), track.states[i]) != states.end())
            return track.frames[i];
    }
    return std::nullopt;
}

// Needs a track with at least one region, since front() and back() are undefined on an empty
// vector. The values follow the member order of TrackEvents.
TrackEvents eventsOf(const TrackStates& track) {
    return {track.track,
            track.frames.front(),
            track.frames.back(),
            firstFrameWith(track, {kAttached, kEngulfed}),
            firstFrameWith(track, {kAttached}),
            firstFrameWith(track, {kEngulfed}),
            firstFrameWith(track, {kDead})};
}

// The state of a track in frame t (see the header); none outside the track.
int stateAt(const TrackStates& track, int t) {
    int state = 0;
    // With frames 3, 5, 8 and t = 6 the loop stops before 8 and leaves the state of frame 5. Past
    // the last frame it would still hold the last state, hence the range check below.
    for (std::size_t i = 0; i < track.frames.size() && track.frames[i] <= t; ++i) {
        state = track.states[i];
    }
    return t >= track.frames.front() && t <= track.frames.back() ? state : 0;
}

std::string text(const std::optional<int>& frame) { return frame ? std::to_string(*frame) : "NA"; }

// A contact is observed when the track was seen without one before it, alive:
// a cell seen dead before its first contact (a dead cell a fungus drifted to,
// or a region the linker gave the wrong track) is never at risk of uptake.
bool contactObserved(const TrackEvents& e) {
    // A contact in the very first frame may have begun earlier, so its start is unknown and the
    // comparison is strict.
    return e.contact && *e.contact > e.first && (!e.dead || *e.dead > *e.contact);
}

// A cell that dies first can take up nothing more: it is censored at death.
EventEnd uptakeEnd(const TrackEvents& e) {
    // With contact 4, death 7 and uptake 9 the result is frame 7, not observed, so the time to
    // uptake is 3 frames. A cell first seen engulfed has contact equal to uptake and gets an
    // observed time of 0.
    if (e.uptake && (!e.dead || *e.uptake < *e.dead)) return {*e.uptake, true};
    return {e.dead ? std::min(*e.dead, e.last) : e.last, false};
}

EventEnd deathEnd(const TrackEvents& e, int uptake) {
    if (e.dead && *e.dead > uptake) return {*e.dead, true};
    return {e.last, false};
}

std::string duration(int frames, const std::optional<double>& minutesPerFrame) {
    if (!minutesPerFrame) return std::to_string(frames);
    std::ostringstream out;
    // The stream's default of 6 significant digits would turn 12345.67 minutes into 12345.7.
    out << std::setprecision(10) << frames * *minutesPerFrame;
    return out.str();
}

// contact_observed, time_to_uptake, uptake_observed, time_to_death and
// death_observed of a track; times from the first contact and the first
// uptake, NA where the contact was not observed.
std::string timesToEvents(const TrackEvents& e, const std::optional<double>& minutesPerFrame) {
    // Each return path yields exactly five fields, so the columns stay in line with the header of
    // perTrackTable.
    if (!contactObserved(e)) return "0\tNA\tNA\tNA\tNA";
    const EventEnd uptake = uptakeEnd(e);
    std::string fields = "1\t" + duration(uptake.frame - *e.contact, minutesPerFrame) + "\t" +
                         (uptake.observed ? "1" : "0");
    if (!uptake.observed) return fields + "\tNA\tNA";
    const EventEnd death = deathEnd(e, uptake.frame);
    return fields + "\t" + duration(death.frame - uptake.frame, minutesPerFrame) + "\t" +
           (death.observed ? "1" : "0");
}

std::string fraction(int part, int whole) {
    if (whole == 0) return "NA";
    std::ostringstream out;
    // The cast comes before the division, as dividing two ints would drop the fraction.
    out << static_cast<double>(part) / whole;
    return out.str();
}

struct FrameCounts {
    int phagocytes = 0, attached = 0, engulfed = 0, dead = 0;
};

std::vector<FrameCounts> countPerFrame(const std::vector<TrackStates>& phagocytes, int frameCount) {
    std::vector<FrameCounts> counts(frameCount);
    for (const TrackStates& track : phagocytes) {
        // Walks every frame between the first and last, so skipped frames count too. Frames are
        // numbered from 1, so frame t goes to counts[t - 1], and a track running past frameCount
        // is cut there to stay inside the vector.
        for (int t = track.frames.front(); t <= track.frames.back() && t <= frameCount; ++t) {
            FrameCounts& c = counts[t - 1];
            const int state = stateAt(track, t);
            ++c.phagocytes;
            // The comparison adds 1 or 0. A track in some other state raises only phagocytes, the
            // denominator of the fractions.
            c.attached += state == kAttached;
            c.engulfed += state == kEngulfed;
            c.dead += state == kDead;
        }
    }
    return counts;
}

std::string perFrameTable(const std::vector<FrameCounts>& counts) {
    std::string table =
        "t\tphagocytes\tattached\tengulfed\tdead\tattached_fraction\tengulfed_fraction\t"
        "dead_fraction\n";
    // A frame that no phagocyte covers still gets its row, with zero counts and NA fractions.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const FrameCounts& c = counts[i];
        table += std::to_string(i + 1) + "\t" + std::to_string(c.phagocytes) + "\t" +
                 std::to_string(c.attached) + "\t" + std::to_string(c.engulfed) + "\t" +
                 std::to_string(c.dead) + "\t" + fraction(c.attached, c.phagocytes) + "\t" +
                 fraction(c.engulfed, c.phagocytes) + "\t" + fraction(c.dead, c.phagocytes) + "\n";
    }
    return table;
}

std::string perTrackTable(const std::vector<TrackEvents>& events,
                          const std::optional<double>& minutesPerFrame) {
    std::string table =
        "track\tfirst_frame\tlast_frame\tfirst_contact\tfirst_attached\tfirst_uptake\t"
        "first_dead\tcontact_observed\ttime_to_uptake\tuptake_observed\ttime_to_death\t"
        "death_observed\n";
    for (const TrackEvents& e : events) {
        // Seven fields here and five from timesToEvents make up the twelve columns of the header.
        table += std::to_string(e.track) + "\t" + std::to_string(e.first) + "\t" +
                 std::to_string(e.last) + "\t" + text(e.contact) + "\t" + text(e.attached) + "\t" +
                 text(e.uptake) + "\t" + text(e.dead) + "\t" + timesToEvents(e, minutesPerFrame) +
                 "\n";
    }
    return table;
}

std::string inDirectory(const std::string& directory, const std::string& name) {
    return (boost::filesystem::path(directory) / name).string();
}

}  // namespace

// False for a track without states, which keeps such tracks away from the front() and back() calls
// in eventsOf and countPerFrame.
bool isPhagocyte(const TrackStates& track) {
    return std::any_of(track.states.begin(), track.states.end(), [](int state) {
        return state == kAttached || state == kEngulfed || state == kDead;
    });
}

void writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a failure in the last write shows in the stream state only
    // afterwards. A failed open is caught by the same check.
    out.close();
    if (!out) throw InputError("cannot write " + path);
}

void writeKinetics(const std::vector<TrackStates>& tracks, int frameCount,
                   const std::string& outDir, const std::optional<double>& minutesPerFrame) {
    std::vector<TrackStates> phagocytes;
    std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(phagocytes), isPhagocyte);
    std::vector<TrackEvents> events;
    events.reserve(phagocytes.size());
    for (const TrackStates& track : phagocytes) events.push_back(eventsOf(track));
    const std::vector<FrameCounts> counts = countPerFrame(phagocytes, frameCount);
    // The tables are written one after the other: if the second fails, the first is already on
    // disk.
    writeTextFile(inDirectory(outDir, "kinetics.csv"), perFrameTable(counts));
    writeTextFile(inDirectory(outDir, "kinetics_tracks.csv"),
                  perTrackTable(events, minutesPerFrame));
}

}  // namespace experiment
