#include "CellTrack.h"

CellTrack::CellTrack(int trackId, int startTime) : trackId(trackId), startTime(startTime) {}

CellTrack::~CellTrack() = default;

int CellTrack::getID() { return trackId; }

int CellTrack::getStartTime() { return startTime; }
