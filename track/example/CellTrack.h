#pragma once
// The tracking program's own track base class, as far as CellTrackP relies on
// it: an id, a start time that the derived class moves, and their getters.
// A program linking the track object module supplies this class; this one
// serves the example program and the tests.

class CellTrack {
  public:
    CellTrack(int trackId, int startTime);
    virtual ~CellTrack();

    int getID();
    int getStartTime();

  protected:
    int trackId;
    // Time of the first entry; the derived class moves it when it inserts or
    // removes entries at the front.
    int startTime;
};
