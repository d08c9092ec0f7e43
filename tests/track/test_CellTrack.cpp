// The project's own track base: the five plain-region operations, called
// through a CellTrack reference to a CellTrackP, refuse with a message naming
// themselves and leave the track as it was.

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "track/CellTrackP.h"

namespace {

// The operation text is also pasted into the expected message, so it must match the signature
// there character by character.
struct BaseCall {
    std::string operation;
    std::function<void(CellTrack&)> call;
};

const std::vector<BaseCall> kBaseCalls = {
    {"add(Region&)",
     [](CellTrack& base) {
         // The call goes through CellTrack&, so overloads are looked up in the base and not among
         // those CellTrackP declares for RegionP.
         Region region;
         base.add(region);
     }},
    {"add(Region&, const int&)",
     [](CellTrack& base) {
         Region region;
         base.add(region, 4);
     }},
    {"add(std::vector<Region>&)",
     [](CellTrack& base) {
         std::vector<Region> regions(2);
         base.add(regions);
     }},
    {"add(CellTrack&)",
     [](CellTrack& base) {
         CellTrackP other(2, 1);
         base.add(other);
     }},
    {"change(const Region&, const int&)", [](CellTrack& base) { base.change(Region(), 3); }},
};

class CellTrackBase : public ::testing::TestWithParam<BaseCall> {};

TEST_P(CellTrackBase, RefusesPlainRegionsAndLeavesTheTrackAlone) {
    CellTrackP track(1, 3);
    RegionP entry;
    track.add(entry);
    try {
        GetParam().call(track);
        // FAIL records the failure and returns; it throws nothing that the handler below could
        // catch.
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "CellTrack::" + GetParam().operation +
                      ": this track base keeps no plain regions; add RegionP entries to a "
                      "CellTrackP instead");
    }
    // An appended entry would change the length, a prepended one the start time as well, so the
    // two checks together cover both ends.
    EXPECT_EQ(track.getLength(), 1);
    EXPECT_EQ(track.getStartTime(), 3);
}

INSTANTIATE_TEST_SUITE_P(Operations, CellTrackBase, ::testing::ValuesIn(kBaseCalls));

}  // namespace
