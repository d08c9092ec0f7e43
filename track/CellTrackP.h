#pragma once
// One phagocyte followed over consecutive frames: one RegionP per frame from
// the start time on, frames without a measurement held as missing frames (a
// default RegionP whose centroid is NaN). The entry at index i belongs to time
// startTime + i; every operation keeps that relation, moving startTime when
// entries are inserted or removed at the front. Per-frame fungal contacts,
// phagocytoses, interaction partners and states live in each entry and are
// edited by time.
//
// CellTrack, the base class, is supplied by the program that links this unit;
// only its constructor, destructor, trackId, startTime, getID() and
// getStartTime() are used. Its five virtual add/change operations on plain
// Region records are not overridden: the add and change below take RegionP and
// CellTrackP and are overloads of their own, which hide the base's on purpose
// (a CellTrackP called through a CellTrack reference runs the base's).
//
// Failures: operations that address one entry by time go through a
// bounds-checked access and throw std::out_of_range for a time outside the
// track; change, deleteRegion, removeRegionAt and getRegionAt ignore such a
// time; removeRegions throws std::length_error for a size below zero.
//
// CellTrackP is the name of the installed interface (track/README.md); keep
// it. This is the folder's header and its only one.

#include <string>
#include <vector>

#include "CellTrack.h"
#include "region/RegionP.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Woverloaded-virtual"

class CellTrackP : public CellTrack {
  public:
    CellTrackP(int trackId, int startTime);
    virtual ~CellTrackP();

    int getLength() const;
    int getEndTime() const;
    bool existsAt(int t) const;
    // Point test of the entry at t (centroid point with x >= 0 and y >= 0);
    // false outside the track.
    bool hasValidMeasurement(int t) const;
    // Null outside the track; valid until the track next changes.
    RegionP* getRegionAt(int t);
    // Leaves out unchanged outside the track.
    void getRegionAt(int t, RegionP& out) const;
    void getTrack(std::vector<RegionP>& out) const;
    // On an empty track these print "Error! Track size zero! " and leave out unchanged.
    void getFirstRegion(RegionP& out) const;
    void getLastRegion(RegionP& out) const;

    // Gives spot the track id (the caller's object too) and appends a copy.
    void add(RegionP& spot);
    void add(std::vector<RegionP>& spots);
    // Puts a copy of spot at time t, filling gaps with missing frames.
    void add(RegionP& spot, int t);
    // The same taking spot over, without a copy where it extends the track.
    void add(RegionP&& spot, int t);
    // Joins other into this track; other is left unchanged.
    void add(CellTrackP& other);
    void change(RegionP& spot, int t);

    // Both leave an empty track as it is.
    void deleteLastRegion();
    void deleteFirstRegion();
    // An inner time becomes a missing frame; the first or last time is dropped.
    void deleteRegion(int t);
    // Makes the entry at t a missing frame, then trims unmeasured ends.
    void removeRegionAt(int t);
    // Drops entries failing the point test at both ends; inner ones stay.
    void removeNaNRegions();
    // Keeps the entries up to time t, padding with default entries beyond the end.
    void removeRegions(int t);
    void clearOverlaps();

    void addFungiId(int t, int fungusId);
    void removeFungiId(int t, int fungusId);
    void removeFungiIds(int t);
    void removeLastPhID(int t);
    void setIState(int t, int state);
    void setInteraction(int t, int partnerId);

    // Records fungusId in every measured entry from t to the end, at the list
    // position given by the entry at t (or by pos).
    void addPhagocytosis(int t, int fungusId);
    void addPhagocytosis(int t, int fungusId, int pos);
    void changeFID(int oldId, int newId);

    // Mean area rounded down, missing frames counting 0; 0 for an empty track.
    int getAverageArea() const;
    // Largest centroid step between consecutive entries; steps involving a
    // missing frame are skipped.
    double getMaxSpeed() const;
    int getNumberOfMissingMeasurements() const;

    int getIState(int t) const;
    void getIStates(std::vector<int>& out) const;
    int getNumberOfIState(int state) const;
    bool isInteracting(int t) const;

    int getNumberOfFungi(int t) const;
    void getFIDs(int t, std::vector<int>& out) const;
    bool hasFungiId(int fungusId) const;
    // The fungus id comes first, the time second.
    bool hasFungiId(int fungusId, int t) const;
    // More than one fungus at t; n does not take part.
    bool isTouchingMoreFungiThan(int t, int n) const;

    int getNumberOfPhagocytoses(int t) const;
    int getNumberOfPhagocytozedFungi(int t) const;
    void getPhagocytosisIds(int t, std::vector<int>& out) const;
    // Asks only the last entry; false for an empty track.
    bool hasPhagocytozedFungus(int fungusId) const;
    // -1 when no entry holds a phagocytosis.
    int getFirstPhagocytosisTimepoint() const;
    // The times at which the number of phagocytoses first exceeds 0, 1, 2, ...
    // (at most one time per entry).
    void getTimepointsOfPhagocytoses(std::vector<int>& out) const;

    // Writes the track as a tab-separated table to path + id + ".txt";
    // writes nothing when that file cannot be opened.
    void printToFile(std::string path);

    std::vector<RegionP> overlaps1, overlaps2, overlaps3, overlaps4;
    std::vector<RegionP> auxRegions1, auxRegions2, auxRegions3, auxRegions4;
    std::vector<RegionP> track;

  private:
    // Index of time t in track, wide enough that no time overflows it.
    long long indexOf(int t) const;
    RegionP& entryAt(int t);
    const RegionP& entryAt(int t) const;
    void insertFront(const std::vector<RegionP>& entries, int newStartTime);
    void prependFromOther(const std::vector<RegionP>& otherEntries, int otherStart);
    void mergePixelsOfOverlap(const std::vector<RegionP>& otherEntries, int otherStart,
                              int oldStart, long long oldEnd);
};

#pragma GCC diagnostic pop
