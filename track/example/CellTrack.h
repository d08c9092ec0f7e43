#pragma once
// The tracking program's own track base class, as far as CellTrackP relies on
// it: an id, a start time that the derived class moves, their getters, and
// six virtual operations in this fixed order: the destructor, add(Region&),
// add(Region&, const int&), add(std::vector<Region>&), add(CellTrack&) and
// change(const Region&, const int&). track_module is compiled against this
// header, so its layout (the virtual table, then trackId and startTime) is the
// one a program supplying its own CellTrack must keep.
//
// This base keeps no regions of its own: CellTrackP holds its entries as
// RegionP and has its own add and change overloads. The plain-Region
// operations here are the slots a tracking program fills; called on this base
// they throw std::logic_error instead of dropping the region unseen.

#include <vector>

#include "region/Region.h"

class CellTrack {
  public:
    CellTrack(int trackId, int startTime);
    virtual ~CellTrack();

    virtual void add(Region& region);
    virtual void add(Region& region, const int& t);
    virtual void add(std::vector<Region>& regions);
    virtual void add(CellTrack& other);
    virtual void change(const Region& region, const int& t);

    int getID();
    int getStartTime();

  protected:
    int trackId;
    // Time of the first entry; the derived class moves it when it inserts or
    // removes entries at the front.
    int startTime;
};
