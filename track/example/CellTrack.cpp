/*
 * Holds a track's id and start time, and sends the plain-region operations to one helper that
 * throws, naming the refused call.
 */
#include "CellTrack.h"

#include <stdexcept>
#include <string>

namespace {

// Never returns normally; passing "add(Region&)" gives a message starting
// "CellTrack::add(Region&): this track base".
[[noreturn]] void refusePlainRegions(const std::string& operation) {
    throw std::logic_error("CellTrack::" + operation +
                           ": this track base keeps no plain regions; add RegionP entries to "
                           "a CellTrackP instead");
}

}  // namespace

CellTrack::CellTrack(int trackId, int startTime) : trackId(trackId), startTime(startTime) {}

CellTrack::~CellTrack() = default;

// The argument is never read, so the caller's region is unchanged when the exception arrives.
void CellTrack::add(Region&) { refusePlainRegions("add(Region&)"); }

void CellTrack::add(Region&, const int&) { refusePlainRegions("add(Region&, const int&)"); }

void CellTrack::add(std::vector<Region>&) { refusePlainRegions("add(std::vector<Region>&)"); }

void CellTrack::add(CellTrack&) { refusePlainRegions("add(CellTrack&)"); }

void CellTrack::change(const Region&, const int&) {
    refusePlainRegions("change(const Region&, const int&)");
}

int CellTrack::getID() { return trackId; }

// Reads the current value, so the result changes once a derived class moves startTime.
int CellTrack::getStartTime() { return startTime; }
