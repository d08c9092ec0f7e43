/*
 * Keeps lists of ids and of green pixels on top of a Region and can place the centroid on either
 * the green or the remaining pixels. Fungus ids and dead fungus ids are sorted whenever one is
 * added, whereas phagocytosis ids keep their order, because addPhagocytosisIDPos and
 * removeLastPhID work by position. Both centroid methods write the field that
 * Region::computeCentroid also writes, so whichever ran last decides what later distance and
 * overlap calls see.
 */
#include "region/RegionP.h"

#include <algorithm>

#include "region/PixelSet.h"

namespace {

bool contains(const std::vector<int>& list, int id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

void addSorted(std::vector<int>& list, int id) {
    if (contains(list, id)) return;
    list.push_back(id);
    // Sorting the whole list also restores the order after renameId has put a new id in an old
    // one's place.
    std::sort(list.begin(), list.end());
}

// Renames oldId in place, or drops it when newId is already listed.
void renameId(std::vector<int>& list, int oldId, int newId) {
    const auto old = std::find(list.begin(), list.end(), oldId);
    if (old == list.end()) return;
    // Checked first so that a rename does not list an id twice: in {3, 5, 8}, renaming 3 to 7
    // gives {7, 5, 8}, while renaming 3 to 8 gives {5, 8}.
    if (contains(list, newId))
        list.erase(old);
    else
        *old = newId;
}

}  // namespace

RegionP::RegionP() = default;

RegionP::RegionP(const Region& r) : Region(r) {}

RegionP::RegionP(const Region& r, bool flag) : Region(r), fcState(flag) {}

RegionP::~RegionP() = default;

void RegionP::setKlass(cell_class::immune c) { klass = c; }
cell_class::interaction RegionP::getClassP() const { return classP; }
void RegionP::setClassP(cell_class::interaction c) { classP = c; }
int RegionP::getIState() const { return iState; }
void RegionP::setIState(int s) { iState = s; }
bool RegionP::getFCState() const { return fcState; }
void RegionP::setFCState(bool b) { fcState = b; }

void RegionP::addFungiId(int id) { addSorted(fungiIds, id); }

void RegionP::removeFungiId(int id) {
    const auto found = std::find(fungiIds.begin(), fungiIds.end(), id);
    if (found != fungiIds.end()) fungiIds.erase(found);
}

void RegionP::removeFungiIds() { fungiIds.clear(); }
bool RegionP::hasFungiID(int id) const { return contains(fungiIds, id); }
void RegionP::getFungiIds(std::vector<int>& out) const { out = fungiIds; }
void RegionP::changeFID(int oldId, int newId) { renameId(fungiIds, oldId, newId); }
void RegionP::addDeadFungiId(int id) { addSorted(deadFungiIds, id); }
void RegionP::removeDeadFungiIds() { deadFungiIds.clear(); }
void RegionP::getDeadFungiIds(std::vector<int>& out) const { out = deadFungiIds; }

void RegionP::addPhagocytosisID(int id) {
    if (!contains(phagocytosisIds, id)) phagocytosisIds.push_back(id);
}

void RegionP::addPhagocytosisIDPos(int id, int pos) {
    const auto found = std::find(phagocytosisIds.begin(), phagocytosisIds.end(), id);
    if (found != phagocytosisIds.end()) {
        if (found - phagocytosisIds.begin() == pos) return;
        // The id is taken out before the insertion, so pos refers to the list without it: moving 4
        // to position 2 in {4, 7, 9} passes through {7, 9} and ends as {7, 9, 4}.
        phagocytosisIds.erase(found);
    }
    // Positions past the end append (later time points may hold fewer entries
    // than the one the position was taken from); negative ones put the id first.
    const int size = static_cast<int>(phagocytosisIds.size());
    const int index = std::clamp(pos, 0, size);
    phagocytosisIds.insert(phagocytosisIds.begin() + index, id);
}

void RegionP::changePhagocytosisID(int oldId, int newId) {
    renameId(phagocytosisIds, oldId, newId);
}

bool RegionP::hasPhagocytozedFungus(int id) const { return contains(phagocytosisIds, id); }
void RegionP::getPhagocytosisIds(std::vector<int>& out) const { out = phagocytosisIds; }
int RegionP::getNumberOfPhagocytoses() const { return static_cast<int>(phagocytosisIds.size()); }

void RegionP::removeLastPhID() {
    // pop_back on an empty vector is undefined, so an empty list is left as it is.
    if (!phagocytosisIds.empty()) phagocytosisIds.pop_back();
}

void RegionP::removePhIDs() { phagocytosisIds.clear(); }

// Membership is looked up in greenPixels itself, which callers may edit
// directly: no index is kept beside it that could fall out of step.
void RegionP::addGreenPx(const cv::Vec2i& p) {
    if (std::find(greenPixels.begin(), greenPixels.end(), p) == greenPixels.end())
        greenPixels.push_back(p);
}

// One set over the list and the batch keeps a batch linear in both lengths.
void RegionP::addGreenPxs(const std::vector<cv::Vec2i>& ps) {
    // The batch is passed as room because insert may only be given pixels inside the bounds fixed
    // here. Since insert reports false for a held pixel, repeats within the batch are dropped as
    // well.
    PixelSet held(greenPixels, ps);
    for (const cv::Vec2i& p : ps)
        if (held.insert(p)) greenPixels.push_back(p);
}

// Holds as a count only while the green pixels are distinct members of the region: 10 pixels with
// 4 green leave 6.
int RegionP::getAreaGray() const { return getArea() - static_cast<int>(greenPixels.size()); }

double RegionP::getFungalRatioGreen() const {
    // The cast keeps the division from being done in integers: 3 green of 12 pixels give 0.25, not
    // 0.
    return static_cast<double>(greenPixels.size()) / getArea();
}

void RegionP::computeCentroidFromGrayPixels() {
    const int n = getAreaGray();
    // With no gray pixel left there is nothing to average, so the stored centroid stays.
    if (n < 1) return;
    const PixelSet green(greenPixels);
    double sumRow = 0.0, sumCol = 0.0;
    for (const cv::Vec2i& p : pixels) {
        if (green.contains(p[0], p[1])) continue;
        sumRow += p[0];
        sumCol += p[1];
    }
    // n comes from subtracting list lengths, not from counting in the loop, so the mean is right
    // only if each green pixel occurs exactly once in pixels.
    setCentroid(sumRow / n, sumCol / n);
}

void RegionP::computeCentroidFromGreenPixels() {
    const int n = static_cast<int>(greenPixels.size());
    // Without green pixels the division would give NaN; returning keeps the previous centroid
    // instead.
    if (n < 1) return;
    double sumRow = 0.0, sumCol = 0.0;
    for (const cv::Vec2i& p : greenPixels) {
        sumRow += p[0];
        sumCol += p[1];
    }
    setCentroid(sumRow / n, sumCol / n);
}

cv::Scalar RegionP::getCentroidScalar() const { return Region::getCentroidScalar(); }
cv::Point RegionP::getCentroidPoint() const { return Region::getCentroidPoint(); }
