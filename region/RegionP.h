#pragma once
// A Region seen as a phagocyte at one time point: the ids of the fungi it
// touches, of the dead fungi it touches and of the fungi it has phagocytosed,
// its green (fungal-signal) pixels, an interaction class and a state number.
// Fungal and dead-fungal ids stay ascending; phagocytosis ids and green pixels
// keep the order they were added in. None of the lists takes duplicates
// through these operations.

#include <vector>

#include "region/Region.h"

class RegionP : public Region {
  public:
    RegionP();
    RegionP(const Region& r);
    RegionP(const Region& r, bool fcState);
    RegionP(const RegionP&) = default;
    RegionP& operator=(const RegionP&) = default;
    RegionP(RegionP&&) noexcept = default;
    RegionP& operator=(RegionP&&) noexcept = default;
    virtual ~RegionP();

    void setKlass(cell_class::immune c);
    cell_class::interaction getClassP() const;
    void setClassP(cell_class::interaction c);
    int getIState() const;
    void setIState(int s);
    bool getFCState() const;
    void setFCState(bool b);

    void addFungiId(int id);
    void removeFungiId(int id);
    void removeFungiIds();
    bool hasFungiID(int id) const;
    void getFungiIds(std::vector<int>& out) const;
    // Renames oldId; drops it instead when newId is already listed. No re-sort.
    void changeFID(int oldId, int newId);
    void addDeadFungiId(int id);
    void removeDeadFungiIds();
    void getDeadFungiIds(std::vector<int>& out) const;

    void addPhagocytosisID(int id);
    // Leaves id exactly once at index pos; a position past the end appends,
    // a negative one puts it first.
    void addPhagocytosisIDPos(int id, int pos);
    void changePhagocytosisID(int oldId, int newId);
    bool hasPhagocytozedFungus(int id) const;
    void getPhagocytosisIds(std::vector<int>& out) const;
    int getNumberOfPhagocytoses() const;
    void removeLastPhID();
    void removePhIDs();

    // Linear in the list's length.
    void addGreenPx(const cv::Vec2i& p);
    // Linear in the list's and the batch's lengths together.
    void addGreenPxs(const std::vector<cv::Vec2i>& ps);
    int getAreaGray() const;
    double getFungalRatioGreen() const;
    // Mean of the non-green pixels, divided by getArea() minus the green count;
    // leaves the centroid unchanged when that count is below 1.
    void computeCentroidFromGrayPixels();
    // Mean of the green pixels; leaves the centroid unchanged when there are none.
    void computeCentroidFromGreenPixels();
    cv::Scalar getCentroidScalar() const;
    cv::Point getCentroidPoint() const;

    int iState = 0;
    bool fcState = false;
    std::vector<int> fungiIds;
    std::vector<int> deadFungiIds;
    std::vector<int> phagocytosisIds;
    cell_class::interaction classP = cell_class::FUNGAL_CELLS;
    // addGreenPx and addGreenPxs test membership on this list as it stands,
    // so it may also be edited directly.
    std::vector<cv::Vec2i> greenPixels;
};
