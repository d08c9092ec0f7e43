#include "experiment/TrackKinetics.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cmath>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <sstream>

#include "experiment/ExperimentTables.h"
#include "io/AtomicFile.h"
#include "region/Region.h"

namespace tools {

namespace {

const int kAttached = cell_class::IMMUNE_TOUCHING_PATHOGEN;
const int kEngulfed = cell_class::PHAGOCYTOSED;
const int kDead = cell_class::DEAD_CELLS;

struct TrackEvents {
    int track = 0, first = 0, last = 0;
    std::optional<int> contact, attached, uptake, dead;
};

std::optional<int> firstFrameWith(const TrackStates& track, std::vector<int> states) {
    for (std::size_t i = 0; i < track.states.size(); ++i) {
        if (std::find(states.begin(), states.end(), track.states[i]) != states.end())
            return track.frames[i];
    }
    return std::nullopt;
}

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
    for (std::size_t i = 0; i < track.frames.size() && track.frames[i] <= t; ++i) {
        state = track.states[i];
    }
    return t >= track.frames.front() && t <= track.frames.back() ? state : 0;
}

std::string text(const std::optional<int>& frame) { return frame ? std::to_string(*frame) : "NA"; }

std::string fraction(int part, int whole) {
    if (whole == 0) return "NA";
    std::ostringstream out;
    out << static_cast<double>(part) / whole;
    return out.str();
}

struct FrameCounts {
    int phagocytes = 0, attached = 0, engulfed = 0, dead = 0;
};

std::vector<FrameCounts> countPerFrame(const std::vector<TrackStates>& phagocytes, int frameCount) {
    std::vector<FrameCounts> counts(frameCount);
    for (const TrackStates& track : phagocytes) {
        for (int t = track.frames.front(); t <= track.frames.back() && t <= frameCount; ++t) {
            FrameCounts& c = counts[t - 1];
            const int state = stateAt(track, t);
            ++c.phagocytes;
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
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const FrameCounts& c = counts[i];
        table += std::to_string(i + 1) + "\t" + std::to_string(c.phagocytes) + "\t" +
                 std::to_string(c.attached) + "\t" + std::to_string(c.engulfed) + "\t" +
                 std::to_string(c.dead) + "\t" + fraction(c.attached, c.phagocytes) + "\t" +
                 fraction(c.engulfed, c.phagocytes) + "\t" + fraction(c.dead, c.phagocytes) + "\n";
    }
    return table;
}

std::string perTrackTable(const std::vector<TrackEvents>& events) {
    std::string table =
        "track\tfirst_frame\tlast_frame\tfirst_contact\tfirst_attached\tfirst_uptake\t"
        "first_dead\n";
    for (const TrackEvents& e : events) {
        table += std::to_string(e.track) + "\t" + std::to_string(e.first) + "\t" +
                 std::to_string(e.last) + "\t" + text(e.contact) + "\t" + text(e.attached) + "\t" +
                 text(e.uptake) + "\t" + text(e.dead) + "\n";
    }
    return table;
}

struct UptakePoint {
    int sinceContact = 0, followed = 0, takenUp = 0;
};

// One point per number of frames since contact, as long as a phagocyte with
// a contact is still followed that long.
std::vector<UptakePoint> uptakeCurve(const std::vector<TrackEvents>& events) {
    std::vector<UptakePoint> curve;
    for (int since = 0;; ++since) {
        UptakePoint point{since, 0, 0};
        for (const TrackEvents& e : events) {
            if (!e.contact || e.last < *e.contact + since) continue;
            ++point.followed;
            point.takenUp += e.uptake && *e.uptake <= *e.contact + since;
        }
        if (point.followed == 0) return curve;
        curve.push_back(point);
    }
}

std::string uptakeTable(const std::vector<UptakePoint>& curve) {
    std::string table = "frames_since_contact\tphagocytes\ttaken_up\ttaken_up_fraction\n";
    for (const UptakePoint& p : curve) {
        table += std::to_string(p.sinceContact) + "\t" + std::to_string(p.followed) + "\t" +
                 std::to_string(p.takenUp) + "\t" + fraction(p.takenUp, p.followed) + "\n";
    }
    return table;
}

// ---------------------------------------------------------------- plot

const int kPanelWidth = 480, kPanelHeight = 320, kMargin = 50;
const cv::Scalar kAttachedColour{0, 170, 220}, kEngulfedColour{200, 0, 200}, kDeadColour{0, 0, 220},
    kInk{40, 40, 40};

struct Series {
    std::string name;
    cv::Scalar colour;
    std::vector<double> values;  // fractions; NaN where there is none
};

void putLabel(cv::Mat& image, const std::string& label, cv::Point origin,
              const cv::Scalar& colour = kInk) {
    cv::putText(image, label, origin, cv::FONT_HERSHEY_SIMPLEX, 0.45, colour, 1, cv::LINE_AA);
}

// One panel: fractions from 0 to 1 against x = 0 .. n - 1 shifted by xFirst.
void drawPanel(cv::Mat& image, int left, const std::string& title, const std::string& xLabel,
               int xFirst, const std::vector<Series>& series) {
    const cv::Rect box(left + kMargin, kMargin, kPanelWidth - 2 * kMargin,
                       kPanelHeight - 2 * kMargin);
    cv::rectangle(image, box, kInk);
    putLabel(image, title, {box.x, box.y - 20});
    putLabel(image, xLabel, {box.x + box.width / 2 - 40, box.y + box.height + 35});
    for (double y : {0.0, 0.5, 1.0}) {
        const int row = box.y + box.height - static_cast<int>(y * box.height);
        putLabel(image, y == 0.5 ? "0.5" : std::to_string(static_cast<int>(y)),
                 {box.x - 30, row + 5});
    }
    std::size_t points = 0;
    for (const Series& s : series) points = std::max(points, s.values.size());
    if (points == 0) return;
    putLabel(image, std::to_string(xFirst), {box.x - 5, box.y + box.height + 18});
    putLabel(image, std::to_string(xFirst + static_cast<int>(points) - 1),
             {box.x + box.width - 10, box.y + box.height + 18});
    const double step = points > 1 ? box.width / static_cast<double>(points - 1) : 0.0;
    for (std::size_t k = 0; k < series.size(); ++k) {
        const Series& s = series[k];
        std::vector<cv::Point> line;
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            if (std::isnan(s.values[i])) continue;
            line.emplace_back(box.x + static_cast<int>(i * step),
                              box.y + box.height - static_cast<int>(s.values[i] * box.height));
        }
        cv::polylines(image, line, false, s.colour, 2, cv::LINE_AA);
        for (const cv::Point& p : line) cv::circle(image, p, 2, s.colour, cv::FILLED);
        putLabel(image, s.name, {box.x + 8, box.y + 16 + 16 * static_cast<int>(k)}, s.colour);
    }
}

double ratio(int part, int whole) { return whole == 0 ? std::nan("") : part / double(whole); }

void writePlot(const std::vector<FrameCounts>& counts, const std::vector<UptakePoint>& curve,
               const std::string& path) {
    cv::Mat image(kPanelHeight, 2 * kPanelWidth, CV_8UC3, cv::Scalar(255, 255, 255));
    Series attached{"attached", kAttachedColour, {}}, engulfed{"engulfed", kEngulfedColour, {}},
        dead{"dead", kDeadColour, {}};
    for (const FrameCounts& c : counts) {
        attached.values.push_back(ratio(c.attached, c.phagocytes));
        engulfed.values.push_back(ratio(c.engulfed, c.phagocytes));
        dead.values.push_back(ratio(c.dead, c.phagocytes));
    }
    Series takenUp{"taken up", kEngulfedColour, {}};
    for (const UptakePoint& p : curve) takenUp.values.push_back(ratio(p.takenUp, p.followed));
    drawPanel(image, 0, "Fraction of phagocytes per frame", "frame", 1, {attached, engulfed, dead});
    drawPanel(image, kPanelWidth, "Fraction that took up a fungus", "frames since first contact", 0,
              {takenUp});
    try {
        io::writeWholeImage(path, image);
    } catch (const io::FileWriteError&) {
        throw InputError("cannot write " + path);
    }
}

std::string inDirectory(const std::string& directory, const std::string& name) {
    return (boost::filesystem::path(directory) / name).string();
}

}  // namespace

bool isPhagocyte(const TrackStates& track) {
    return std::any_of(track.states.begin(), track.states.end(), [](int state) {
        return state == kAttached || state == kEngulfed || state == kDead;
    });
}

void writeTextFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw InputError("cannot write " + path);
}

void writeKinetics(const std::vector<TrackStates>& tracks, int frameCount,
                   const std::string& outDir) {
    std::vector<TrackStates> phagocytes;
    std::copy_if(tracks.begin(), tracks.end(), std::back_inserter(phagocytes), isPhagocyte);
    std::vector<TrackEvents> events;
    for (const TrackStates& track : phagocytes) events.push_back(eventsOf(track));
    const std::vector<FrameCounts> counts = countPerFrame(phagocytes, frameCount);
    const std::vector<UptakePoint> curve = uptakeCurve(events);
    writeTextFile(inDirectory(outDir, "kinetics.csv"), perFrameTable(counts));
    writeTextFile(inDirectory(outDir, "kinetics_tracks.csv"), perTrackTable(events));
    writeTextFile(inDirectory(outDir, "kinetics_uptake.csv"), uptakeTable(curve));
    writePlot(counts, curve, inDirectory(outDir, "kinetics.png"));
}

}  // namespace tools
