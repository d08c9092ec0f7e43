/*
 * Keeps one cell's regions as a gapless run of entries, one per frame, where the entry at index i
 * belongs to time startTime + i. Frames without a region are held as placeholders with a NaN
 * centroid, so a gap never shifts the times behind it. Edits at the front must therefore change
 * startTime together with the vector, while edits at the back leave it alone. Time-based access
 * goes through indexOf and entryAt; joining two tracks first prepends, then merges the overlap,
 * then appends. The text export reads the entries in time order and writes placeholders as lines
 * of their own.
 */
#include "track/CellTrackP.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

namespace {

// The placeholder for a frame without a region. Both coordinates are NaN so that it fails the
// point test and the NaN test alike; the id is left for the caller to set.
RegionP missingFrame() {
    RegionP frame;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    frame.setCentroid(nan, nan);
    return frame;
}

// Measured when the centroid point lies in the frame; a NaN centroid becomes
// INT_MIN and fails.
bool passesPointTest(const RegionP& entry) {
    const cv::Point p = entry.getCentroidPoint();
    return p.x >= 0 && p.y >= 0;
}

// Looser than the point test: a centroid such as (-3, 5) counts as present here but not there. The
// export and the count of missing measurements use this test, trimming and phagocytosis marking
// the other.
bool passesNaNTest(const RegionP& entry) {
    const cv::Scalar c = entry.getCentroidScalar();
    return !std::isnan(c[0]) && !std::isnan(c[1]);
}

void reportEmptyTrack() { std::cout << "Error! Track size zero! " << std::endl; }

// The column order must match the order in which writeMeasuredLine and writeMissingLine put out
// their fields.
const char* const kExportHeader =
    "t\tx\ty\tID\tFR\tA\tS\tnPh\tI\tI_ids\tF_ids\tDF_ids\tPh_ids\tState_probabilities";

// Ids joined by "," without spaces; an empty list is written as 0.
std::string joinIds(const std::vector<int>& ids) {
    if (ids.empty()) return "0";
    std::ostringstream text;
    // In the classic locale numbers carry no grouping, so id 1234 is not written as "1,234", which
    // would read as two ids.
    text.imbue(std::locale::classic());
    for (std::size_t i = 0; i < ids.size(); ++i) text << (i == 0 ? "" : ",") << ids[i];
    return text.str();
}

// The second centroid component goes under x and the first under y. Number formatting follows the
// stream's locale, which printToFile sets beforehand.
void writeMeasuredLine(std::ostream& out, int t, int trackId, const RegionP& entry) {
    const cv::Scalar centroid = entry.getCentroidScalar();
    std::vector<int> interactions, fungi, deadFungi, phagocytoses;
    entry.getInteractionIds(interactions);
    entry.getFungiIds(fungi);
    entry.getDeadFungiIds(deadFungi);
    entry.getPhagocytosisIds(phagocytoses);
    out << t << '\t' << centroid[1] << '\t' << centroid[0] << '\t' << trackId << '\t'
        << entry.getFungalRatioGreen() << '\t' << entry.getArea() << '\t' << entry.getIState()
        << '\t' << entry.getNumberOfPhagocytoses() << '\t' << (entry.isInteracting() ? 1 : 0)
        << '\t' << joinIds(interactions) << '\t' << joinIds(fungi) << '\t' << joinIds(deadFungi)
        << '\t' << joinIds(phagocytoses);
}

// Has the same thirteen fields as a measured line: the time, two nan coordinates, the track id and
// nine zeros, so both kinds of line stay aligned.
void writeMissingLine(std::ostream& out, int t, int trackId) {
    out << t << '\t' << "nan\tnan\t" << trackId << "\t0\t0\t0\t0\t0\t0\t0\t0\t0";
}

}  // namespace

CellTrackP::CellTrackP(int trackId, int startTime) : CellTrack(trackId, startTime) {}

CellTrackP::~CellTrackP() = default;

// Widened before subtracting, since the distance between two int times may not fit an int. The
// result may be negative or past the end; callers test the range.
long long CellTrackP::indexOf(int t) const {
    return static_cast<long long>(t) - static_cast<long long>(startTime);
}

const RegionP& CellTrackP::entryAt(int t) const {
    const long long index = indexOf(t);
    if (index < 0 || index >= static_cast<long long>(track.size()))
        throw std::out_of_range("CellTrackP: no entry at time " + std::to_string(t));
    return track[static_cast<std::size_t>(index)];
}

RegionP& CellTrackP::entryAt(int t) {
    // Reuses the range check of the const overload. The cast only takes off the const added on
    // this line, as the object itself is not const here.
    return const_cast<RegionP&>(static_cast<const CellTrackP&>(*this).entryAt(t));
}

int CellTrackP::getLength() const { return static_cast<int>(track.size()); }

// The time of the last entry, inclusive; an empty track gives startTime - 1. The sum is formed in
// long long because startTime plus the length may pass the int range before 1 is taken off.
int CellTrackP::getEndTime() const {
    return static_cast<int>(static_cast<long long>(startTime) + getLength() - 1);
}

bool CellTrackP::existsAt(int t) const {
    const long long index = indexOf(t);
    return index >= 0 && index < static_cast<long long>(track.size());
}

bool CellTrackP::hasValidMeasurement(int t) const {
    return existsAt(t) && passesPointTest(entryAt(t));
}

// The pointer leads into the track's vector, so adding, inserting or removing entries can
// invalidate it. Null means that t lies outside the track; a missing frame inside it still gives a
// pointer.
RegionP* CellTrackP::getRegionAt(int t) { return existsAt(t) ? &entryAt(t) : nullptr; }

void CellTrackP::getRegionAt(int t, RegionP& out) const {
    // Outside the track, out keeps whatever the caller had in it.
    if (existsAt(t)) out = entryAt(t);
}

void CellTrackP::getTrack(std::vector<RegionP>& out) const { out = track; }

void CellTrackP::getFirstRegion(RegionP& out) const {
    if (track.empty())
        reportEmptyTrack();
    else
        out = track.front();
}

void CellTrackP::getLastRegion(RegionP& out) const {
    if (track.empty())
        reportEmptyTrack();
    else
        out = track.back();
}

// Appends at the time after the current end. The caller's own region is stamped with the track id
// too, not just the stored copy.
void CellTrackP::add(RegionP& spot) {
    spot.setId(trackId);
    track.push_back(spot);
}

void CellTrackP::add(std::vector<RegionP>& spots) {
    // Reserving first also keeps the loop valid when spots is this very track.
    track.reserve(track.size() + spots.size());
    for (RegionP& spot : spots) add(spot);
}

// The number of entries must equal the old start minus newStartTime, or every later entry moves to
// a wrong time; nothing here checks it.
void CellTrackP::insertFront(const std::vector<RegionP>& entries, int newStartTime) {
    track.insert(track.begin(), entries.begin(), entries.end());
    startTime = newStartTime;
}

// Puts spot at time t wherever that lies, filling any gap between it and the track with missing
// frames. An entry already at t is replaced.
void CellTrackP::add(RegionP& spot, int t) {
    const long long index = indexOf(t);
    const long long length = static_cast<long long>(track.size());
    if (index == -1) {
        spot.setId(trackId);
        insertFront({spot}, t);
    } else if (index == length) {
        track.push_back(spot);
    } else if (index < -1) {
        // With a start of 10 and t = 7 the index is -3: three entries are made, spot for 7 and
        // missing frames for 8 and 9, and the start becomes 7.
        std::vector<RegionP> front(static_cast<std::size_t>(-index), missingFrame());
        front.front() = spot;
        insertFront(front, t);
    } else if (index > length) {
        // spot may be an entry of this track, which the resize would move.
        // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
        const RegionP copy = spot;
        // With three entries and index 5, the resize adds missing frames at 3 and 4, and the copy
        // then lands at 5.
        track.resize(static_cast<std::size_t>(index), missingFrame());
        track.push_back(copy);
    } else {
        change(spot, t);
    }
}

void CellTrackP::add(RegionP&& spot, int t) {
    // Only a plain append can move. Being a named variable, spot selects the lvalue overload here,
    // so this does not call itself.
    if (indexOf(t) != static_cast<long long>(track.size())) return add(spot, t);
    track.push_back(std::move(spot));
}

// Joins the other track into this one. With this track at 5 to 8 and the other at 3 to 10, times 3
// and 4 are prepended, 5 to 8 take the other's pixels, and 9 and 10 are appended.
void CellTrackP::add(CellTrackP& other) {
    const int otherStart = other.getStartTime();
    const long long end = static_cast<long long>(startTime) + getLength() - 1;
    const int oldStart = startTime;
    // Working on a copy keeps a join of a track with itself well defined.
    std::vector<RegionP> entries;
    other.getTrack(entries);

    if (otherStart > end) {
        // The other track starts after this one ends, so the frames between are filled first;
        // without them its entries would land at too early times.
        for (long long t = end + 1; t < otherStart; ++t) {
            RegionP gap = missingFrame();
            add(gap);
        }
        add(entries);
        return;
    }
    // The old start and end were taken before this step, which moves startTime, so that the merge
    // covers just the entries held before the join.
    if (otherStart < oldStart) prependFromOther(entries, otherStart);
    mergePixelsOfOverlap(entries, otherStart, oldStart, end);
    const long long otherEnd = static_cast<long long>(otherStart) + entries.size() - 1;
    for (long long t = end + 1; t <= otherEnd; ++t) add(entries[t - otherStart]);
}

// Takes the other track's entries for the times before this track's start,
// missing frames where the other track ends earlier, all with this track's id.
void CellTrackP::prependFromOther(const std::vector<RegionP>& otherEntries, int otherStart) {
    // The distance from the new start to the old one. If this track starts at 10 and the other
    // covers 5 to 7, five entries are made: 5 to 7 from the other, 8 and 9 missing.
    const std::size_t count = static_cast<std::size_t>(indexOf(otherStart) * -1);
    std::vector<RegionP> front;
    front.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        front.push_back(i < otherEntries.size() ? otherEntries[i] : missingFrame());
        front.back().setId(trackId);
    }
    insertFront(front, otherStart);
}

// Every entry this track held before the join takes the pixels the other
// track has at its time; contour and centroid are then computed afresh.
void CellTrackP::mergePixelsOfOverlap(const std::vector<RegionP>& otherEntries, int otherStart,
                                      int oldStart, long long oldEnd) {
    const long long otherLength = static_cast<long long>(otherEntries.size());
    for (long long t = oldStart; t <= oldEnd; ++t) {
        // startTime may already be the earlier one set by prependFromOther, so the index is taken
        // from it and not from oldStart.
        RegionP& entry = track[static_cast<std::size_t>(t - startTime)];
        const long long otherIndex = t - otherStart;
        if (otherIndex >= 0 && otherIndex < otherLength)
            entry.addRegionPixels(otherEntries[otherIndex].pixels);
        entry.computeContour();
        entry.computeCentroid();
    }
}

void CellTrackP::change(RegionP& spot, int t) {
    if (existsAt(t)) entryAt(t) = spot;
}

void CellTrackP::deleteLastRegion() {
    if (!track.empty()) track.pop_back();
}

void CellTrackP::deleteFirstRegion() {
    if (track.empty()) return;
    track.erase(track.begin());
    // The start moves on with the erased entry, so the remaining entries keep their times.
    ++startTime;
}

// An inner entry becomes a missing frame so that later times hold, while an entry at either end is
// really removed. A time outside the track changes nothing.
void CellTrackP::deleteRegion(int t) {
    const long long index = indexOf(t);
    const long long last = static_cast<long long>(track.size()) - 1;
    if (index > 0 && index < last)
        entryAt(t) = missingFrame();
    else if (index == 0)
        deleteFirstRegion();
    else if (index == last)
        deleteLastRegion();
}

// Unlike deleteRegion, this also trims all unmeasured entries from both ends afterwards, so the
// track may shrink by more than one frame.
void CellTrackP::removeRegionAt(int t) {
    if (!existsAt(t)) return;
    entryAt(t) = missingFrame();
    removeNaNRegions();
}

void CellTrackP::removeNaNRegions() {
    if (track.empty()) return;
    const auto lastMeasured = std::find_if(track.rbegin(), track.rend(), passesPointTest);
    // The base of the reverse iterator points just behind the last measured entry. When none is
    // measured it is the beginning, and the whole track is erased.
    track.erase(lastMeasured.base(), track.end());
    if (track.empty()) {
        // Trimming from both ends looks up the last and then the first entry
        // of the emptied track, and each lookup reports it.
        reportEmptyTrack();
        reportEmptyTrack();
        return;
    }
    // Always finds an entry, since the trimmed track now ends with a measured one. The start is
    // advanced before the erase, while the iterators are still valid.
    const auto firstMeasured = std::find_if(track.begin(), track.end(), passesPointTest);
    startTime += static_cast<int>(firstMeasured - track.begin());
    track.erase(track.begin(), firstMeasured);
}

// Cuts the track behind t, keeping t itself: with a start of 10, t = 12 leaves three entries. The
// time just before the start gives size 0 and empties the track; anything earlier throws.
void CellTrackP::removeRegions(int t) {
    const long long size = indexOf(t) + 1;
    if (size < 0)
        throw std::length_error("CellTrackP::removeRegions: time " + std::to_string(t) +
                                " lies before the track start");
    track.resize(static_cast<std::size_t>(size));
}

void CellTrackP::clearOverlaps() {
    overlaps3.clear();
    overlaps4.clear();
    overlaps1.clear();
    overlaps2.clear();
}

// The edits by time from here on reach their region through entryAt, so a time outside the track
// throws out_of_range, where change and deleteRegion ignore it.
void CellTrackP::addFungiId(int t, int fungusId) { entryAt(t).addFungiId(fungusId); }

void CellTrackP::removeFungiId(int t, int fungusId) { entryAt(t).removeFungiId(fungusId); }

void CellTrackP::removeFungiIds(int t) { entryAt(t).removeFungiIds(); }

void CellTrackP::removeLastPhID(int t) { entryAt(t).removeLastPhID(); }

void CellTrackP::setIState(int t, int state) { entryAt(t).setIState(state); }

void CellTrackP::setInteraction(int t, int partnerId) { entryAt(t).addInteractionId(partnerId); }

void CellTrackP::addPhagocytosis(int t, int fungusId) {
    // The number of phagocytoses already held at t serves as the position for the new id, so the
    // first uptake goes to position 0. A t outside the track throws here, before anything is
    // marked.
    addPhagocytosis(t, fungusId, entryAt(t).getNumberOfPhagocytoses());
}

// Marks every measured entry from t to the end, as a fungus taken up stays in the cell. A t before
// the start begins at the first entry, and one past the end marks nothing.
void CellTrackP::addPhagocytosis(int t, int fungusId, int pos) {
    const std::size_t first = static_cast<std::size_t>(std::max(indexOf(t), 0LL));
    for (std::size_t i = first; i < track.size(); ++i) {
        if (passesPointTest(track[i])) track[i].addPhagocytosisIDPos(fungusId, pos);
    }
}

// Both the fungi and the phagocytosis ids are renamed in every entry, so that the two lists keep
// naming the same fungus alike.
void CellTrackP::changeFID(int oldId, int newId) {
    for (RegionP& entry : track) {
        entry.changeFID(oldId, newId);
        entry.changePhagocytosisID(oldId, newId);
    }
}

int CellTrackP::getAverageArea() const {
    if (track.empty()) return 0;
    long long sum = 0;
    for (const RegionP& entry : track) sum += entry.getArea();
    // Missing frames count in the divisor, and the integer division drops the fraction.
    return static_cast<int>(sum / static_cast<long long>(track.size()));
}

// The longest centroid step between neighbouring entries, in centroid units per frame: from (0, 0)
// to (3, 4) is 5. Regions on either side of a gap are not compared, and fewer than two entries
// give 0.
double CellTrackP::getMaxSpeed() const {
    double max = 0.0;
    for (std::size_t i = 0; i + 1 < track.size(); ++i) {
        const cv::Scalar c1 = track[i].getCentroidScalar();
        const cv::Scalar c2 = track[i + 1].getCentroidScalar();
        const double step = std::sqrt(std::pow(c2[0] - c1[0], 2.0) + std::pow(c2[1] - c1[1], 2.0));
        // A step to or from a missing frame is NaN and never compares greater.
        if (step > max) max = step;
    }
    return max;
}

int CellTrackP::getNumberOfMissingMeasurements() const {
    return static_cast<int>(std::count_if(
        track.begin(), track.end(), [](const RegionP& entry) { return !passesNaNTest(entry); }));
}

int CellTrackP::getIState(int t) const { return entryAt(t).getIState(); }

void CellTrackP::getIStates(std::vector<int>& out) const {
    out.clear();
    out.reserve(track.size());
    for (const RegionP& entry : track) out.push_back(entry.getIState());
}

int CellTrackP::getNumberOfIState(int state) const {
    return static_cast<int>(std::count_if(
        track.begin(), track.end(), [state](const RegionP& e) { return e.getIState() == state; }));
}

bool CellTrackP::isInteracting(int t) const { return entryAt(t).isInteracting(); }

int CellTrackP::getNumberOfFungi(int t) const {
    return static_cast<int>(entryAt(t).fungiIds.size());
}

void CellTrackP::getFIDs(int t, std::vector<int>& out) const { entryAt(t).getFungiIds(out); }

bool CellTrackP::hasFungiId(int fungusId) const {
    return std::any_of(track.begin(), track.end(),
                       [fungusId](const RegionP& e) { return e.hasFungiID(fungusId); });
}

bool CellTrackP::hasFungiId(int fungusId, int t) const { return entryAt(t).hasFungiID(fungusId); }

bool CellTrackP::isTouchingMoreFungiThan(int t, int /*n*/) const { return getNumberOfFungi(t) > 1; }

int CellTrackP::getNumberOfPhagocytoses(int t) const {
    return entryAt(t).getNumberOfPhagocytoses();
}

int CellTrackP::getNumberOfPhagocytozedFungi(int t) const { return getNumberOfPhagocytoses(t); }

void CellTrackP::getPhagocytosisIds(int t, std::vector<int>& out) const {
    entryAt(t).getPhagocytosisIds(out);
}

bool CellTrackP::hasPhagocytozedFungus(int fungusId) const {
    // Looking at the last entry is enough for a measured end, because addPhagocytosis carries an
    // uptake through to the end of the track.
    return !track.empty() && track.back().hasPhagocytozedFungus(fungusId);
}

int CellTrackP::getFirstPhagocytosisTimepoint() const {
    const auto first = std::find_if(track.begin(), track.end(), [](const RegionP& e) {
        return e.getNumberOfPhagocytoses() > 0;
    });
    return first == track.end() ? -1 : startTime + static_cast<int>(first - track.begin());
}

// Compares each entry's count with the uptakes reported so far and adds at most one time per
// entry. Counts 0, 1, 1, 2 from time 10 give 11 and 13; a count that drops and recovers is not
// reported again.
void CellTrackP::getTimepointsOfPhagocytoses(std::vector<int>& out) const {
    out.clear();
    int reported = 0;
    int t = startTime;
    for (const RegionP& entry : track) {
        if (reported < entry.getNumberOfPhagocytoses()) {
            out.push_back(t);
            ++reported;
        }
        ++t;
    }
}

// The signature of the installed header: path stays taken by value.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void CellTrackP::printToFile(std::string path) {
    // path is a prefix and not a directory: "out/track_" with id 7 gives "out/track_7.txt". An
    // existing file is overwritten.
    std::ofstream file(path + std::to_string(getID()) + ".txt", std::ios::out | std::ios::trunc);
    // A file that cannot be opened is passed over without a message, so a caller has to check for
    // the result, as writeTrackFile does.
    if (!file.is_open()) return;
    // Keeps the decimal point a "." whatever the global locale is.
    file.imbue(std::locale::classic());
    file << kExportHeader << '\n';
    int t = getStartTime();
    for (const RegionP& entry : track) {
        if (passesNaNTest(entry))
            writeMeasuredLine(file, t, trackId, entry);
        else
            writeMissingLine(file, t, trackId);
        file << std::endl;
        ++t;
    }
}
