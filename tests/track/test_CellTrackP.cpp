/*
 * Checks a CellTrackP as a run of RegionP entries, one per time point from its start time: adding,
 * joining, trimming, per-frame edits, queries and the text export. Many tests build a track with
 * trackOfLabels, apply one operation and compare the string from describe, which shows start time,
 * order, measured or missing state and id at once. The label travels in the entry's state, so a
 * moved, replaced or lost entry is visible. Phagocytosis lists are compared the same way through
 * phagocytosesPerEntry. The parameterised suites keep their inputs and expected strings in case
 * structs, whose name field becomes part of the test name.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "CaseName.h"
#include "ExpectWrite.h"
#include "RunBinary.h"
#include "TempDir.h"
#include "track/CellTrackP.h"

namespace {

using Ids = std::vector<int>;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Compared with captured output as it stands, so the space before the newline counts. Two copies
// in a row stand for two reports.
const std::string kEmptyTrackMessage = "Error! Track size zero! \n";

// A measured entry: two pixels at (row, col) and (row, col + 1), its state
// used as a label that shows where the entry ended up.
RegionP labelled(int label, int row = 5, int col = 5, int id = 42) {
    // Contour and centroid are computed from the pixels, so the pixels go in first. The default id
    // 42 differs from the track id 7 used below, which lets describe show whether an operation
    // wrote the track's id into the entry.
    Region region;
    region.addRegionPixels({{row, col}, {row, col + 1}});
    region.computeContour();
    region.computeCentroid();
    RegionP spot(region);
    spot.setIState(label);
    spot.setId(id);
    return spot;
}

// The entry has a position but no pixels: its area is 0. A NaN in either coordinate makes it a
// missing frame.
RegionP atCentroid(double row, double col) {
    RegionP spot;
    spot.setCentroid(row, col);
    return spot;
}

// Puts the pixels side by side in row 1, so the area equals the count; withArea(3) has its
// centroid at (1, 1). Computing the centroid makes the entry pass as measured.
RegionP withArea(int area) {
    Region region;
    for (int i = 0; i < area; ++i) region.addRegionPixel({1, i});
    region.computeCentroid();
    return RegionP(region);
}

RegionP withPhagocytoses(const Ids& ids) {
    // A real position is needed here, because addPhagocytosis passes over entries without a
    // measurement.
    RegionP spot = atCentroid(1, 1);
    for (int id : ids) spot.addPhagocytosisID(id);
    return spot;
}

// Entries given as labels, 0 standing for a missing frame (id 0); measured
// entries carry the track id.
CellTrackP trackOfLabels(int id, int start, const Ids& labels) {
    CellTrackP track(id, start);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // A skipped label adds nothing itself; the gap is filled when a later label is added
        // beyond the end. {1, 0, 0, 3} from time 10 thus gives four entries, while a trailing 0
        // leaves no entry at all.
        if (labels[i] == 0) continue;
        // add with a time mostly leaves the entry's own id alone, so the spot has to bring the
        // track id with it.
        RegionP spot = labelled(labels[i], 5, 5, id);
        track.add(spot, start + static_cast<int>(i));
    }
    return track;
}

// "start|" then one word per entry: "s<state>#<id>" when measured (point
// test), "nan#<id>" when not.
std::string describe(CellTrackP& track) {
    std::ostringstream text;
    text << track.getStartTime() << "|";
    // The end time of an empty track is one before its start, so the loop does not run and the
    // result is just "10|". Inside these bounds getRegionAt does not return null.
    for (int t = track.getStartTime(); t <= track.getEndTime(); ++t) {
        const RegionP& entry = *track.getRegionAt(t);
        text << (t == track.getStartTime() ? "" : " ");
        // The state is printed for measured entries only. "s0" is therefore a measured entry whose
        // state is 0, not a missing frame.
        if (track.hasValidMeasurement(t))
            text << "s" << entry.getIState();
        else
            text << "nan";
        text << "#" << entry.getId();
    }
    return text.str();
}

// Phagocytosis ids per entry, "-" for none: "5,8 - 8".
std::string phagocytosesPerEntry(const CellTrackP& track) {
    std::ostringstream text;
    // Goes by index, not time: word i belongs to time start + i, and missing frames show as "-"
    // like measured ones without phagocytoses.
    for (std::size_t i = 0; i < track.track.size(); ++i) {
        std::vector<int> ids;
        track.track[i].getPhagocytosisIds(ids);
        text << (i == 0 ? "" : " ");
        if (ids.empty()) text << "-";
        for (std::size_t k = 0; k < ids.size(); ++k) text << (k == 0 ? "" : ",") << ids[k];
    }
    return text.str();
}

// Case tables print as their case names in test listings.
template <class Case>
auto operator<<(std::ostream& out, const Case& c) -> decltype(c.name, out) {
    // The comma expression in the return type removes this overload for types without a name
    // member and otherwise yields std::ostream&. GoogleTest finds the operator by
    // argument-dependent lookup, so it has to stay in the namespace of the case structs.
    return out << c.name;
}

// ---- construction and access ----------------------------------------------

TEST(CellTrackP, NewTrackIsEmpty) {
    CellTrackP track(7, 10);
    EXPECT_EQ(track.getID(), 7);
    EXPECT_EQ(track.getStartTime(), 10);
    EXPECT_EQ(track.getLength(), 0);
    // End is start + length - 1, here 10 + 0 - 1 = 9. Neither 9 nor 10 exists in an empty track.
    EXPECT_EQ(track.getEndTime(), 9);
    EXPECT_FALSE(track.existsAt(10));
    EXPECT_FALSE(track.existsAt(9));
    EXPECT_EQ(track.getRegionAt(10), nullptr);
}

TEST(CellTrackP, AddGivesEveryRegionTheTrackIdAndTheNextTime) {
    CellTrackP track(7, 10);
    std::vector<RegionP> spots = {labelled(1), labelled(2)};
    RegionP third = labelled(3);
    track.add(spots);
    track.add(third);
    EXPECT_EQ(describe(track), "10|s1#7 s2#7 s3#7");
    // The id is written into the caller's objects too, not just into the stored entries. That is
    // why these overloads take a modifiable reference.
    EXPECT_EQ(spots[0].getId(), 7);
    EXPECT_EQ(spots[1].getId(), 7);
    EXPECT_EQ(third.getId(), 7);
    EXPECT_EQ(track.getEndTime(), 12);
    EXPECT_TRUE(track.existsAt(12));
    EXPECT_FALSE(track.existsAt(13));
}

TEST(CellTrackP, GetRegionAtCopiesInsideAndLeavesOutAloneOutside) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2});
    RegionP out = labelled(9);
    track.getRegionAt(11, out);
    EXPECT_EQ(out.getIState(), 2);
    // Time 12 is past the end, so out still holds the entry copied for time 11. The pointer form
    // signals the same situation with nullptr.
    track.getRegionAt(12, out);
    EXPECT_EQ(out.getIState(), 2);
    EXPECT_EQ(track.getRegionAt(9), nullptr);
    ASSERT_NE(track.getRegionAt(10), nullptr);
    EXPECT_EQ(track.getRegionAt(10)->getIState(), 1);
}

TEST(CellTrackP, FirstAndLastRegionOfAnEmptyTrackReportAndLeaveOutUnchanged) {
    CellTrackP track(7, 10);
    RegionP out = labelled(9);
    // Both calls report on standard output and return normally; a caller can recognise the empty
    // track only by its length or by the untouched out.
    EXPECT_WRITE(
        stdout,
        {
            track.getFirstRegion(out);
            track.getLastRegion(out);
        },
        kEmptyTrackMessage + kEmptyTrackMessage);
    EXPECT_EQ(out.getIState(), 9);
}

TEST(CellTrackP, FirstAndLastRegion) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2, 3});
    RegionP first, last;
    track.getFirstRegion(first);
    track.getLastRegion(last);
    EXPECT_EQ(first.getIState(), 1);
    EXPECT_EQ(last.getIState(), 3);
}

// ---- add(spot, t) -----------------------------------------------------------

struct AddAtCase {
    const char* name;
    Ids labels;  // the track before, id 7, from time 10
    int t;
    std::string expected;
    // Id of the caller's spot after the call: 7 where the track stamped it, 42 where it was left
    // as it came.
    int spotIdAfter;
};

class AddAtTime : public testing::TestWithParam<AddAtCase> {};

// Runs each case twice, with a named spot and with a temporary, because the two can bind to
// different overloads that must agree.
TEST_P(AddAtTime, PutsTheRegionAtItsTime) {
    const AddAtCase& c = GetParam();
    CellTrackP track = trackOfLabels(7, 10, c.labels);
    RegionP spot = labelled(9);
    track.add(spot, c.t);
    EXPECT_EQ(describe(track), c.expected);
    EXPECT_EQ(spot.getId(), c.spotIdAfter);
    // A spot handed over ends in the same place.
    CellTrackP taking = trackOfLabels(7, 10, c.labels);
    taking.add(labelled(9), c.t);
    EXPECT_EQ(describe(taking), c.expected);
}

// Only a time exactly one before the start gives the spot the track id; elsewhere it keeps 42.
// Frames between the spot and the track are filled with missing entries of id 0: adding at 15 to a
// track ending at 12 fills 13 and 14. An empty track from 10 ends at 9, so 9 is "just before", 10
// is "just after the end", and 7 fills 8 and 9.
INSTANTIATE_TEST_SUITE_P(
    CellTrackP, AddAtTime,
    testing::Values(
        AddAtCase{"JustBeforeStart", {1, 2, 3}, 9, "9|s9#7 s1#7 s2#7 s3#7", 7},
        AddAtCase{"JustAfterEnd", {1, 2, 3}, 13, "10|s1#7 s2#7 s3#7 s9#42", 42},
        AddAtCase{"WellBeforeStart", {1, 2, 3}, 6, "6|s9#42 nan#0 nan#0 nan#0 s1#7 s2#7 s3#7", 42},
        AddAtCase{"WellAfterEnd", {1, 2, 3}, 15, "10|s1#7 s2#7 s3#7 nan#0 nan#0 s9#42", 42},
        AddAtCase{"Inside", {1, 2, 3}, 11, "10|s1#7 s9#42 s3#7", 42},
        AddAtCase{"EmptyBeforeStart", {}, 9, "9|s9#7", 7},
        AddAtCase{"EmptyAtStart", {}, 10, "10|s9#42", 42},
        AddAtCase{"EmptyLater", {}, 12, "10|nan#0 nan#0 s9#42", 42},
        AddAtCase{"EmptyWellBefore", {}, 7, "7|s9#42 nan#0 nan#0", 42}),
    testsupport::caseName);

TEST(CellTrackP, AddBeforeStartTwiceFillsTheGap) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2, 3});
    RegionP first = labelled(8), second = labelled(9);
    // The first call moves the start to 9 and stamps id 7. The second is then three frames early,
    // so 7 and 8 are filled and the spot keeps 42.
    track.add(first, 9);
    track.add(second, 6);
    EXPECT_EQ(describe(track), "6|s9#42 nan#0 nan#0 s8#7 s1#7 s2#7 s3#7");
}

TEST(CellTrackP, AddAfterEndAcceptsAnEntryOfTheTrackItself) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2, 3});
    // The argument refers to an entry inside the vector that is about to grow. Growth may move the
    // entries, so the value has to be secured before the filler frames for 13 are appended.
    track.add(*track.getRegionAt(10), 14);
    EXPECT_EQ(describe(track), "10|s1#7 s2#7 s3#7 nan#0 s1#7");
}

TEST(CellTrackP, AddingTheTrackOwnEntriesAppendsACopyOfThem) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2});
    // Source and destination are the same vector. The number of entries to copy must be fixed
    // beforehand, or the loop would chase its own additions.
    track.add(track.track);
    EXPECT_EQ(describe(track), "10|s1#7 s2#7 s1#7 s2#7");
}

TEST(CellTrackP, ChangeReplacesOnlyInsideTheTrack) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2, 3});
    RegionP spot = labelled(9);
    // 9 and 13 lie just outside 10 to 12 and are ignored without an exception; 11 is replaced, and
    // the new entry keeps its own id 42.
    for (int t : {9, 13, 11}) track.change(spot, t);
    EXPECT_EQ(describe(track), "10|s1#7 s9#42 s3#7");
}

// ---- joins ------------------------------------------------------------------

struct JoinCase {
    const char* name;
    int otherStart;
    Ids otherLabels;
    std::string expected;
};

class Join : public testing::TestWithParam<JoinCase> {};

TEST_P(Join, JoinsTheOtherTrack) {
    const JoinCase& c = GetParam();
    CellTrackP track = trackOfLabels(7, 10, {1, 2, 3});
    CellTrackP other = trackOfLabels(8, c.otherStart, c.otherLabels);
    // The join takes a modifiable reference, yet the other track must come out unchanged, ids
    // included, although the copied entries are renumbered.
    const std::string otherBefore = describe(other);
    track.add(other);
    EXPECT_EQ(describe(track), c.expected);
    EXPECT_EQ(describe(other), otherBefore);
}

// Where both tracks have a measured frame, this track's state stays; the other supplies frames
// outside it. With the other track at 11 to 14, its 4 and 5 fall on frames 11 and 12 and only 6
// and 7 are appended. Frames taken over get id 7, and so do the missing ones in between, unlike
// the id 0 that add with a time gives its fillers.
INSTANTIATE_TEST_SUITE_P(
    CellTrackP, Join,
    testing::Values(
        JoinCase{"Adjacent", 13, {4, 5}, "10|s1#7 s2#7 s3#7 s4#7 s5#7"},
        JoinCase{"WithGap", 15, {4, 5}, "10|s1#7 s2#7 s3#7 nan#7 nan#7 s4#7 s5#7"},
        JoinCase{"OverlappingAtTheEnd", 11, {4, 5, 6, 7}, "10|s1#7 s2#7 s3#7 s6#7 s7#7"},
        JoinCase{"OverlappingAtTheStart", 8, {4, 5, 6, 7}, "8|s4#7 s5#7 s1#7 s2#7 s3#7"},
        JoinCase{"Covering", 9, {4, 5, 6, 7, 8}, "9|s4#7 s1#7 s2#7 s3#7 s8#7"},
        JoinCase{
            "EndingBeforeTheStart", 5, {4, 5, 6}, "5|s4#7 s5#7 s6#7 nan#7 nan#7 s1#7 s2#7 s3#7"},
        JoinCase{"OtherWithInnerGap", 13, {4, 0, 6}, "10|s1#7 s2#7 s3#7 s4#7 nan#7 s6#7"}),
    testsupport::caseName);

TEST(CellTrackP, JoinMergesPixelsOnlyIntoFramesThisTrackHeld) {
    CellTrackP track(7, 10);
    RegionP own = labelled(1, 5, 5);
    track.add(own);
    CellTrackP other(8, 9);
    // other covers 9 and 10, this track just 10. So one region is copied to a new frame and one
    // meets an existing entry, sharing pixel (5, 6) with it.
    RegionP before = labelled(4, 20, 20), overlapping = labelled(5, 5, 6);
    other.add(before);
    other.add(overlapping);

    track.add(other);

    ASSERT_EQ(track.getLength(), 2);
    const RegionP& copied = *track.getRegionAt(9);
    EXPECT_EQ(copied.pixels, (std::vector<cv::Vec2i>{{20, 20}, {20, 21}}));
    const RegionP& merged = *track.getRegionAt(10);
    // Pixels of the other entry are appended without removing duplicates, so (5, 6) appears twice
    // and counts twice in the area.
    EXPECT_EQ(merged.pixels, (std::vector<cv::Vec2i>{{5, 5}, {5, 6}, {5, 6}, {5, 7}}));
    EXPECT_EQ(merged.contour, merged.pixels);
    // Contour and centroid describe the merged pixels: columns 5, 6, 6, 7 average to 6. State and
    // id remain those of this track's entry.
    EXPECT_EQ(merged.getCentroidScalar(), cv::Scalar(5, 6, 0, 0));
    EXPECT_EQ(merged.getIState(), 1);
    EXPECT_EQ(merged.getId(), 7);
}

TEST(CellTrackP, JoinMeasuresAMissingFrameTheOtherTrackMeasured) {
    CellTrackP track = trackOfLabels(7, 10, {1, 0, 0, 3});
    CellTrackP other = trackOfLabels(8, 11, {5});
    track.add(other);
    // Frame 11 was a filler and becomes measured through the other track's pixels, but keeps the
    // filler's state 0 and id 0; label 5 is not carried over. Frame 12, which the other track
    // lacks, stays missing.
    EXPECT_EQ(describe(track), "10|s1#7 s0#0 nan#0 s3#7");
}

TEST(CellTrackP, JoiningATrackWithItselfDoublesItsPixels) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2});
    // Both frames overlap themselves, so the length stays 2 and each entry's two pixels are
    // appended once more, giving 4. The pixel list being read is the one being extended.
    track.add(track);
    EXPECT_EQ(describe(track), "10|s1#7 s2#7");
    EXPECT_EQ(track.getRegionAt(10)->getArea(), 4);
    EXPECT_EQ(track.getRegionAt(11)->getArea(), 4);
}

TEST(CellTrackP, JoiningAnEmptyTrack) {
    CellTrackP track = trackOfLabels(7, 10, {1});
    CellTrackP adjacent(8, 11);
    // The empty track starts right after frame 10 and has nothing to give, so no frame may appear
    // for it.
    track.add(adjacent);
    EXPECT_EQ(describe(track), "10|s1#7");

    CellTrackP empty(7, 10);
    CellTrackP other = trackOfLabels(8, 10, {4, 5});
    empty.add(other);
    EXPECT_EQ(describe(empty), "10|s4#7 s5#7");
}

// ---- deleting and removing --------------------------------------------------

// One editing operation at one time and the track described afterwards.
struct EditCase {
    const char* name;
    // The three operations tested have the same signature, void(int), so a member pointer lets
    // them share one case table.
    void (CellTrackP::*edit)(int);
    Ids labels;  // the track before, id 7, from time 10; 0 is a missing frame
    int t;
    std::string expected;
};

class EditAtTime : public testing::TestWithParam<EditCase> {};

TEST_P(EditAtTime, LeavesTheTrackAsDescribedWithoutMessages) {
    const EditCase& c = GetParam();
    CellTrackP track = trackOfLabels(7, 10, c.labels);
    // The parentheses around track.*c.edit are required, since a call binds tighter than the
    // member pointer operator. The empty string demands silence on standard output.
    EXPECT_WRITE(stdout, (track.*c.edit)(c.t), "");
    EXPECT_EQ(describe(track), c.expected);
}

const Ids kFour = {1, 2, 3, 4};
// Frames 12 and 13 are missing, so removing 14 exposes them at the end.
const Ids kWithGap = {1, 2, 0, 0, 5};
// removeRegions(t) keeps the frames up to and including t, t - 10 + 1 of them: two for 11, none
// for 9. For 14 it is five, and the two entries added are default ones, which pass the point test
// and print as s0#0 instead of nan#0.
const Ids kThree = {1, 2, 3};

// deleteRegion shortens the track at an end, moving the start when the first frame goes, and
// leaves a missing entry of id 0 in the middle. removeRegionAt does the same but also trims
// missing frames that end up last: without 14, frames 13 and 12 go as well and the track ends at
// 11. Times outside the track change nothing.
INSTANTIATE_TEST_SUITE_P(
    CellTrackP, EditAtTime,
    testing::Values(
        EditCase{"DeleteInner", &CellTrackP::deleteRegion, kFour, 11, "10|s1#7 nan#0 s3#7 s4#7"},
        EditCase{"DeleteFirst", &CellTrackP::deleteRegion, kFour, 10, "11|s2#7 s3#7 s4#7"},
        EditCase{"DeleteLast", &CellTrackP::deleteRegion, kFour, 13, "10|s1#7 s2#7 s3#7"},
        EditCase{"DeleteBeforeStart", &CellTrackP::deleteRegion, kFour, 9,
                 "10|s1#7 s2#7 s3#7 s4#7"},
        EditCase{"DeleteAfterEnd", &CellTrackP::deleteRegion, kFour, 14, "10|s1#7 s2#7 s3#7 s4#7"},
        EditCase{"RemoveEndAfterMissingFrames", &CellTrackP::removeRegionAt, kWithGap, 14,
                 "10|s1#7 s2#7"},
        EditCase{"RemoveStart", &CellTrackP::removeRegionAt, kWithGap, 10,
                 "11|s2#7 nan#0 nan#0 s5#7"},
        EditCase{"RemoveInner", &CellTrackP::removeRegionAt, kWithGap, 11,
                 "10|s1#7 nan#0 nan#0 nan#0 s5#7"},
        EditCase{"RemoveMissing", &CellTrackP::removeRegionAt, kWithGap, 12,
                 "10|s1#7 s2#7 nan#0 nan#0 s5#7"},
        EditCase{"RemoveOutside", &CellTrackP::removeRegionAt, kWithGap, 15,
                 "10|s1#7 s2#7 nan#0 nan#0 s5#7"},
        EditCase{"KeepUpToInner", &CellTrackP::removeRegions, kThree, 11, "10|s1#7 s2#7"},
        EditCase{"KeepUpToEnd", &CellTrackP::removeRegions, kThree, 12, "10|s1#7 s2#7 s3#7"},
        EditCase{"KeepBeyondTheEnd", &CellTrackP::removeRegions, kThree, 14,
                 "10|s1#7 s2#7 s3#7 s0#0 s0#0"},
        EditCase{"KeepUpToJustBeforeStart", &CellTrackP::removeRegions, kThree, 9, "10|"}),
    testsupport::caseName);

TEST(CellTrackP, DeleteRegionOfAOneFrameTrackEmptiesIt) {
    CellTrackP track = trackOfLabels(7, 10, {1});
    track.deleteRegion(10);
    EXPECT_EQ(track.getLength(), 0);
    // The start moves on as for a longer track, so a track emptied this way does not begin at its
    // old time.
    EXPECT_EQ(track.getStartTime(), 11);
}

TEST(CellTrackP, DeletingFromAnEmptyTrackLeavesItUsable) {
    CellTrackP track(7, 10);
    RegionP spot = labelled(1);
    // In an empty track 10 is the start and 9 the end, so both times could be taken for an
    // existing end. The start must stay at 10, or the spot added afterwards would land at a wrong
    // time.
    EXPECT_WRITE(
        stdout,
        {
            track.deleteFirstRegion();
            track.deleteLastRegion();
            track.deleteRegion(10);
            track.deleteRegion(9);
            EXPECT_EQ(track.getLength(), 0);
            EXPECT_EQ(track.getStartTime(), 10);
            track.add(spot);
        },
        "");
    EXPECT_EQ(describe(track), "10|s1#7");
}

TEST(CellTrackP, RemovingTheOnlyMeasuredFrameEmptiesTheTrackAndReportsTwice) {
    // The trailing 0 creates no entry: the track has the missing frame 10 and the measured frame
    // 11. Once 11 is gone, trimming takes 10 too.
    CellTrackP track = trackOfLabels(7, 10, {0, 2, 0});
    EXPECT_WRITE(stdout, track.removeRegionAt(11), kEmptyTrackMessage + kEmptyTrackMessage);
    EXPECT_EQ(track.getLength(), 0);
}

struct TrimCase {
    const char* name;
    std::vector<RegionP> entries;  // from time 10, each placed with add(spot, t)
    std::string expected;
    // Expected standard output, "" where the call has to be silent.
    std::string message;
};

class RemoveNaNRegions : public testing::TestWithParam<TrimCase> {};

TEST_P(RemoveNaNRegions, TrimsEntriesFailingThePointTestAtBothEnds) {
    const TrimCase& c = GetParam();
    CellTrackP track(7, 10);
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
        // add takes a modifiable reference and may write the id, so a copy of the constant case
        // entry is passed.
        RegionP spot = c.entries[i];
        track.add(spot, 10 + static_cast<int>(i));
    }
    EXPECT_WRITE(stdout, track.removeNaNRegions(), c.message);
    EXPECT_EQ(describe(track), c.expected);
}

// An entry fails the point test when a coordinate is NaN or as low as -1; -0.5 still passes. In
// BothEnds frames 10 and 14 are cut, while the failing frame 12 stays because measured ones
// surround it. When nothing measured is left the track ends up empty and the message comes twice;
// a track empty from the start gives none.
INSTANTIATE_TEST_SUITE_P(
    CellTrackP, RemoveNaNRegions,
    testing::Values(TrimCase{"Empty", {}, "10|", ""},
                    TrimCase{"OnlyMissingFrames",
                             {atCentroid(kNaN, kNaN), atCentroid(kNaN, kNaN)},
                             "10|",
                             kEmptyTrackMessage + kEmptyTrackMessage},
                    TrimCase{"BothEnds",
                             {atCentroid(kNaN, kNaN), labelled(2), atCentroid(kNaN, 3), labelled(4),
                              atCentroid(-1, 1)},
                             "11|s2#42 nan#0 s4#42",
                             ""},
                    TrimCase{"NegativeButAboveMinusOneCountsAsMeasured",
                             {atCentroid(-0.5, 2), labelled(2)},
                             "10|s0#0 s2#42",
                             ""},
                    TrimCase{"NothingToTrim", {labelled(1), labelled(2)}, "10|s1#42 s2#42", ""}),
    testsupport::caseName);

TEST(CellTrackP, RemoveRegionsBeforeTheStartThrowsAndKeepsTheTrack) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2});
    // Keeping frames up to 8 would need 8 - 10 + 1 = -1 entries, which as an unsigned size exceeds
    // what a vector can hold. The exception has to come before an entry is lost. Time 9, giving
    // length 0, is the lowest accepted.
    EXPECT_THROW(track.removeRegions(8), std::length_error);
    EXPECT_EQ(describe(track), "10|s1#7 s2#7");
}

TEST(CellTrackP, ClearOverlapsEmptiesTheFourOverlapListsOnly) {
    CellTrackP track(7, 10);
    // One entry goes into each list beforehand, so the checks for emptiness show an effect.
    // auxRegions1 is the control that has to keep its entry.
    for (auto* list : {&track.overlaps1, &track.overlaps2, &track.overlaps3, &track.overlaps4,
                       &track.auxRegions1})
        list->push_back(labelled(1));
    track.clearOverlaps();
    EXPECT_TRUE(track.overlaps1.empty());
    EXPECT_TRUE(track.overlaps2.empty());
    EXPECT_TRUE(track.overlaps3.empty());
    EXPECT_TRUE(track.overlaps4.empty());
    EXPECT_EQ(track.auxRegions1.size(), 1u);
}

// ---- per-frame bookkeeping -------------------------------------------------

TEST(CellTrackP, PerFrameBookkeepingEditsTheEntryAtTheTime) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2});
    track.addFungiId(11, 5);
    track.addFungiId(11, 3);
    track.addFungiId(11, 9);
    track.removeFungiId(11, 9);
    track.setIState(11, 4);
    track.setInteraction(11, 8);
    track.setInteraction(11, 2);
    track.track[1].addPhagocytosisID(6);
    track.track[1].addPhagocytosisID(1);
    // Takes off the id added last, 1, and not the largest: phagocytosis ids stay in the order they
    // were added.
    track.removeLastPhID(11);

    // The track starts at 10, so time 11 is index 1. The reference stays valid through the later
    // edit, because nothing here resizes the vector.
    const RegionP& entry = track.track[1];
    // Fungus and interaction ids come out sorted whatever the order of adding: 5, 3 becomes 3, 5
    // and 8, 2 becomes 2, 8.
    EXPECT_EQ(entry.fungiIds, (Ids{3, 5}));
    EXPECT_EQ(entry.getIState(), 4);
    EXPECT_EQ(entry.interactionIds, (Ids{2, 8}));
    EXPECT_EQ(entry.phagocytosisIds, (Ids{6}));
    track.removeFungiIds(11);
    EXPECT_TRUE(entry.fungiIds.empty());
    EXPECT_TRUE(track.track[0].fungiIds.empty());
    EXPECT_FALSE(track.track[0].isInteracting());
}

using TimedOperation = std::function<void(CellTrackP&, int)>;

struct TimedCase {
    const char* name;
    TimedOperation operation;
};

class OutsideTheTrack : public testing::TestWithParam<TimedCase> {};

TEST_P(OutsideTheTrack, ThrowsOutOfRangeAndChangesNothing) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2});
    // 9 and 12 are the nearest times outside 10 to 11. The two extremes guard the range check
    // itself: for the smallest int, t - start does not fit into an int and could wrap round to a
    // valid-looking index.
    for (int t : {9, 12, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        EXPECT_THROW(GetParam().operation(track, t), std::out_of_range) << "t = " << t;
    }
    EXPECT_EQ(describe(track), "10|s1#7 s2#7");
    EXPECT_EQ(phagocytosesPerEntry(track), "- -");
}

// Output argument for the getters in the table below; its contents are not looked at, since those
// calls are expected to throw.
std::vector<int> scratch;

// hasFungiId takes the fungus first and the time second, the reverse of the other operations that
// have both, so its lambda passes t last.
INSTANTIATE_TEST_SUITE_P(
    CellTrackP, OutsideTheTrack,
    testing::Values(
        TimedCase{"addFungiId", [](CellTrackP& c, int t) { c.addFungiId(t, 1); }},
        TimedCase{"removeFungiId", [](CellTrackP& c, int t) { c.removeFungiId(t, 1); }},
        TimedCase{"removeFungiIds", [](CellTrackP& c, int t) { c.removeFungiIds(t); }},
        TimedCase{"removeLastPhID", [](CellTrackP& c, int t) { c.removeLastPhID(t); }},
        TimedCase{"setIState", [](CellTrackP& c, int t) { c.setIState(t, 1); }},
        TimedCase{"setInteraction", [](CellTrackP& c, int t) { c.setInteraction(t, 1); }},
        TimedCase{"addPhagocytosis", [](CellTrackP& c, int t) { c.addPhagocytosis(t, 1); }},
        TimedCase{"getIState", [](CellTrackP& c, int t) { c.getIState(t); }},
        TimedCase{"isInteracting", [](CellTrackP& c, int t) { c.isInteracting(t); }},
        TimedCase{"getNumberOfFungi", [](CellTrackP& c, int t) { c.getNumberOfFungi(t); }},
        TimedCase{"getFIDs", [](CellTrackP& c, int t) { c.getFIDs(t, scratch); }},
        TimedCase{"hasFungiIdAtTime", [](CellTrackP& c, int t) { c.hasFungiId(1, t); }},
        TimedCase{"isTouchingMoreFungiThan",
                  [](CellTrackP& c, int t) { c.isTouchingMoreFungiThan(t, 1); }},
        TimedCase{"getNumberOfPhagocytoses",
                  [](CellTrackP& c, int t) { c.getNumberOfPhagocytoses(t); }},
        TimedCase{"getNumberOfPhagocytozedFungi",
                  [](CellTrackP& c, int t) { c.getNumberOfPhagocytozedFungi(t); }},
        TimedCase{"getPhagocytosisIds",
                  [](CellTrackP& c, int t) { c.getPhagocytosisIds(t, scratch); }}),
    testsupport::caseName);

// ---- phagocytoses and renaming ----------------------------------------------

TEST(CellTrackP, AddPhagocytosisSkipsMissingFramesAndKeepsThePosition) {
    CellTrackP track(7, 10);
    // Time 12 is left out, so the add at 13 creates a missing entry there.
    for (int t : {10, 11, 13, 14}) {
        RegionP spot = withPhagocytoses({5});
        track.add(spot, t);
    }
    // Gives the last entry the list 6, 5, so that inserting at index 1 can be told apart from
    // appending.
    track.track[4].removePhIDs();
    track.track[4].addPhagocytosisID(6);
    track.track[4].addPhagocytosisID(5);

    track.addPhagocytosis(11, 8);

    // At time 11 the list is 5, so 8 goes in at index 1, and that index is reused for the later
    // measured frames: 6, 5 becomes 6, 8, 5. Frame 10 lies before the time given and frame 12 has
    // no measurement, so both stay as they are.
    EXPECT_EQ(phagocytosesPerEntry(track), "5 5,8 - 5,8 6,8,5");
    EXPECT_TRUE(track.hasPhagocytozedFungus(8));
}

TEST(CellTrackP, AddPhagocytosisWithPositionAcceptsATimeBeforeTheStart) {
    CellTrackP track(7, 10);
    for (int t : {10, 12}) {
        RegionP spot = withPhagocytoses({5});
        track.add(spot, t);
    }
    // With an explicit position a time before the start means from the first entry on, whereas the
    // form without a position throws out_of_range there.
    track.addPhagocytosis(3, 9, 0);
    EXPECT_EQ(phagocytosesPerEntry(track), "9,5 - 9,5");
    // Position 7 is beyond the two ids present, so 4 is appended at the end.
    track.addPhagocytosis(12, 4, 7);
    EXPECT_EQ(phagocytosesPerEntry(track), "9,5 - 9,5,4");
}

TEST(CellTrackP, PhagocytosisIsNotReportedWhenTheTrackEndsWithAMissingFrame) {
    CellTrackP track(7, 10);
    RegionP spot = withPhagocytoses({});
    track.add(spot, 10);
    RegionP missing = atCentroid(kNaN, kNaN);
    track.add(missing, 11);
    track.addPhagocytosis(10, 3);
    // Entry 0 holds the id, yet the track as a whole answers false. The track's answer thus cannot
    // be read as "in some frame"; ask the entries for that.
    EXPECT_FALSE(track.hasPhagocytozedFungus(3));
    EXPECT_TRUE(track.track[0].hasPhagocytozedFungus(3));
}

TEST(CellTrackP, ChangeFIDRenamesFungiAndPhagocytosesInEveryEntry) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2, 3});
    track.addFungiId(10, 3);
    track.addFungiId(10, 4);
    track.addFungiId(11, 3);
    track.addPhagocytosis(11, 3);
    track.changeFID(3, 4);
    // The entry already touched 4, so renaming 3 to 4 must merge the two into one id instead of
    // leaving a duplicate.
    EXPECT_EQ(track.track[0].fungiIds, (Ids{4}));
    EXPECT_EQ(track.track[1].fungiIds, (Ids{4}));
    // addPhagocytosis at 11 also reached frame 12, so the renaming has to cover both frames.
    EXPECT_EQ(phagocytosesPerEntry(track), "- 4 4");
}

// ---- queries ----------------------------------------------------------------

TEST(CellTrackP, AverageAreaCountsMissingFramesAsZeroAndRoundsDown) {
    CellTrackP track(7, 10);
    RegionP first = withArea(10), last = withArea(11);
    track.add(first, 10);
    track.add(last, 12);
    // (10 + 0 + 11) / 3 = 7. Dividing by the two measured frames would give 10.5.
    EXPECT_EQ(track.getAverageArea(), 7);
}

TEST(CellTrackP, EmptyTrackQueries) {
    CellTrackP track(7, 10);
    EXPECT_EQ(track.getAverageArea(), 0);
    EXPECT_EQ(track.getMaxSpeed(), 0.0);
    EXPECT_FALSE(track.hasPhagocytozedFungus(0));
    EXPECT_FALSE(track.hasFungiId(0));
    // -1 means no phagocytosis was found. The average of an empty track is 0, so a division by its
    // length has to be avoided.
    EXPECT_EQ(track.getFirstPhagocytosisTimepoint(), -1);
    EXPECT_EQ(track.getNumberOfMissingMeasurements(), 0);
}

struct SpeedCase {
    const char* name;
    std::vector<RegionP> entries;
    double expected;
};

class MaxSpeed : public testing::TestWithParam<SpeedCase> {};

TEST_P(MaxSpeed, IsTheLargestStepBetweenMeasuredNeighbours) {
    CellTrackP track(7, 10);
    // The entries are copied by value because add writes the track id into its argument.
    for (RegionP spot : GetParam().entries) track.add(spot);
    EXPECT_EQ(track.getMaxSpeed(), GetParam().expected);
}

// A step counts only when both neighbouring frames are measured. (0, 0) to (3, 4) is 5, but gives
// 0 with a missing frame between. In GapBetweenSteps the steps are 5 and, after the gap, (0, 0) to
// (6, 8), which is 10.
INSTANTIATE_TEST_SUITE_P(
    CellTrackP, MaxSpeed,
    testing::Values(
        SpeedCase{"Steps", {atCentroid(0, 0), atCentroid(3, 4), atCentroid(3, 4)}, 5.0},
        SpeedCase{"AcrossAGap", {atCentroid(0, 0), atCentroid(kNaN, kNaN), atCentroid(3, 4)}, 0.0},
        SpeedCase{"OneEntry", {atCentroid(3, 4)}, 0.0},
        SpeedCase{"AllMissing", {atCentroid(kNaN, kNaN), atCentroid(kNaN, kNaN)}, 0.0},
        SpeedCase{"GapBetweenSteps",
                  {atCentroid(0, 0), atCentroid(3, 4), atCentroid(kNaN, kNaN), atCentroid(0, 0),
                   atCentroid(6, 8)},
                  10.0}),
    testsupport::caseName);

TEST(CellTrackP, MissingMeasurementsUseTheNaNTest) {
    CellTrackP track(7, 10);
    for (RegionP spot :
         {atCentroid(kNaN, kNaN), atCentroid(-3, 2), atCentroid(4, kNaN), atCentroid(1, 1)})
        track.add(spot);
    // Two notions of missing differ here. This count takes entries with a NaN in either
    // coordinate, the first and the third. The entry at (-3, 2) is not counted, although
    // hasValidMeasurement rejects it.
    EXPECT_EQ(track.getNumberOfMissingMeasurements(), 2);
    EXPECT_FALSE(track.hasValidMeasurement(11));
}

struct TimepointCase {
    const char* name;
    Ids counts;  // phagocytoses per entry, from time 5
    Ids expected;
    int first;
};

class PhagocytosisTimepoints : public testing::TestWithParam<TimepointCase> {};

TEST_P(PhagocytosisTimepoints, ReportEachNewPhagocytosisOnce) {
    const TimepointCase& c = GetParam();
    CellTrackP track(7, 5);
    for (int count : c.counts) {
        Ids ids;
        // Ids run from 100 upwards, so an entry with a higher count repeats the ids of one with a
        // lower count and adds new ones.
        for (int k = 0; k < count; ++k) ids.push_back(100 + k);
        RegionP spot = withPhagocytoses(ids);
        track.add(spot);
    }
    // Filled beforehand to show that the call replaces the contents, also when there is nothing to
    // report.
    Ids times = {42, 43};
    track.getTimepointsOfPhagocytoses(times);
    EXPECT_EQ(times, c.expected);
    EXPECT_EQ(track.getFirstPhagocytosisTimepoint(), c.first);
}

// The expected times fit a rule of at most one report per frame, made while the entry's count
// exceeds the reports so far. Two phagocytoses appearing together at 6 are reported as 6 and 7.
// One that vanishes at 7 and is back at 8 is reported once, at 6.
INSTANTIATE_TEST_SUITE_P(CellTrackP, PhagocytosisTimepoints,
                         testing::Values(TimepointCase{"TwoAtOnce", {0, 2, 2, 2}, {6, 7}, 6},
                                         TimepointCase{"ComingAndGoing", {0, 1, 0, 1}, {6}, 6},
                                         TimepointCase{"None", {0, 0}, {}, -1},
                                         TimepointCase{"Empty", {}, {}, -1},
                                         TimepointCase{"Rising", {1, 2, 3}, {5, 6, 7}, 5}),
                         testsupport::caseName);

TEST(CellTrackP, PhagocytosisQueriesAtATime) {
    CellTrackP track(7, 10);
    RegionP spot = withPhagocytoses({4, 2});
    track.add(spot);
    Ids ids;
    track.getPhagocytosisIds(10, ids);
    // The ids come in the order they were added, not sorted as the fungus ids are.
    EXPECT_EQ(ids, (Ids{4, 2}));
    EXPECT_EQ(track.getNumberOfPhagocytoses(10), 2);
    EXPECT_EQ(track.getNumberOfPhagocytozedFungi(10), 2);
    EXPECT_TRUE(track.hasPhagocytozedFungus(2));
    EXPECT_FALSE(track.hasPhagocytozedFungus(3));
}

TEST(CellTrackP, FungalContactQueries) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2, 3});
    track.addFungiId(10, 4);
    track.addFungiId(11, 6);
    track.addFungiId(11, 5);

    // 99 must disappear: getFIDs replaces what the vector held.
    Ids ids = {99};
    track.getFIDs(11, ids);
    EXPECT_EQ(ids, (Ids{5, 6}));
    EXPECT_EQ(track.getNumberOfFungi(11), 2);
    EXPECT_EQ(track.getNumberOfFungi(12), 0);
    EXPECT_TRUE(track.hasFungiId(6));
    EXPECT_FALSE(track.hasFungiId(7));
    EXPECT_TRUE(track.hasFungiId(4, 10));
    EXPECT_FALSE(track.hasFungiId(4, 11));
    // Time and fungus swapped: asks about fungus 10 at time 4, before the track.
    EXPECT_THROW(track.hasFungiId(10, 4), std::out_of_range);
    // The second argument is a fungus id, not a number to exceed: frame 11 touches 5 and 6, so
    // there is another besides 5. Frame 10 touches the single fungus 4 and gives false, even for
    // the id 0 it does not touch.
    EXPECT_TRUE(track.isTouchingMoreFungiThan(11, 5));
    EXPECT_FALSE(track.isTouchingMoreFungiThan(10, 0));
}

TEST(CellTrackP, InteractionStateQueries) {
    CellTrackP track = trackOfLabels(7, 10, {1, 2, 0, 2});
    track.setInteraction(11, 3);
    // Longer than the track on purpose: the result must have exactly one state per frame, so the
    // surplus values have to go. The missing frame 12 contributes 0, which the count for state 0
    // below includes.
    Ids states = {9, 9, 9, 9, 9, 9};
    track.getIStates(states);
    EXPECT_EQ(states, (Ids{1, 2, 0, 2}));
    EXPECT_EQ(track.getNumberOfIState(2), 2);
    EXPECT_EQ(track.getNumberOfIState(0), 1);
    EXPECT_EQ(track.getIState(11), 2);
    EXPECT_TRUE(track.isInteracting(11));
    EXPECT_FALSE(track.isInteracting(10));
}

// ---- export -----------------------------------------------------------------

const std::string kHeader =
    "t\tx\ty\tID\tFR\tA\tS\tnPh\tI\tI_ids\tF_ids\tDF_ids\tPh_ids\tState_probabilities\n";

RegionP measuredEntry() {
    Region region;
    // i / 8 and i % 8 lay the 40 pixels out as 5 rows of 8. The first 20 are also green, for a
    // ratio of exactly 0.5.
    for (int i = 0; i < 40; ++i) region.addRegionPixel({i / 8, i % 8});
    RegionP spot(region);
    for (int i = 0; i < 20; ++i) spot.addGreenPx({i / 8, i % 8});
    // Replaces whatever centroid the pixels gave. Unequal row and column values show which one the
    // export writes as x, and both print without rounding.
    spot.setCentroid(10.5, 20.25);
    spot.setIState(2);
    spot.addPhagocytosisID(1);
    // Interaction and fungus ids are added in descending order, so the export has to show them
    // sorted.
    spot.addInteractionId(9);
    spot.addInteractionId(4);
    spot.addFungiId(2);
    spot.addFungiId(1);
    return spot;
}

std::string exported(CellTrackP& track, const testsupport::TempDir& dir) {
    track.printToFile(dir.str() + "/track_");
    return testsupport::readFile(dir / ("track_" + std::to_string(track.getID()) + ".txt"));
}

TEST(CellTrackP, ExportWritesMeasuredAndMissingFrames) {
    testsupport::TempDir dir;
    CellTrackP track(3, 5);
    RegionP spot = measuredEntry();
    track.add(spot, 5);
    RegionP missing = atCentroid(kNaN, kNaN);
    track.add(missing, 6);
    // x is the centroid column and y its row, so (10.5, 20.25) is written as 20.25 and 10.5. An
    // empty id list is written as 0. A missing frame still gets a line, with nan for both
    // coordinates and zeros after the id.
    EXPECT_EQ(exported(track, dir), kHeader +
                                        "5\t20.25\t10.5\t3\t0.5\t40\t2\t1\t1\t4,9\t1,2\t0\t1\n"
                                        "6\tnan\tnan\t3\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
}

// What the stream writes for the fungal ratio 0 / 0 of an entry without
// pixels; the sign of that NaN depends on the processor.
std::string ratioWithoutPixels() {
    std::ostringstream text;
    text << RegionP().getFungalRatioGreen();
    return text.str();
}

TEST(CellTrackP, ExportFormatsNumbersAsAStreamDoes) {
    testsupport::TempDir dir;
    const std::string nan = ratioWithoutPixels();
    CellTrackP track(-4, 1);
    // 1e6 and 10.333333 bring out the default stream precision of six significant digits: 1e+06
    // and 10.3333. One NaN coordinate is enough for the second entry to be written as missing.
    std::vector<RegionP> entries = {atCentroid(1e6, 10.333333), atCentroid(kNaN, 2),
                                    atCentroid(0, 0), withArea(3)};
    // A fungus with id 0 is written the same way as an empty list, so the file alone cannot tell
    // the two apart.
    entries[2].addFungiId(0);
    entries[2].addDeadFungiId(7);
    entries[2].addDeadFungiId(3);
    entries[3].addGreenPx({1, 0});
    for (RegionP& entry : entries) track.add(entry);
    // An entry with a position but no pixels keeps the ratio 0 / 0 as the stream prints it, while
    // a missing frame gets a plain 0. The last entry has 1 green pixel of 3, hence 0.333333.
    EXPECT_EQ(exported(track, dir), kHeader + "1\t10.3333\t1e+06\t-4\t" + nan +
                                        "\t0\t0\t0\t0\t0\t0\t0\t0\n"
                                        "2\tnan\tnan\t-4\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
                                        "3\t0\t0\t-4\t" +
                                        nan +
                                        "\t0\t0\t0\t0\t0\t0\t3,7\t0\n"
                                        "4\t1\t1\t-4\t0.333333\t3\t0\t0\t0\t0\t0\t0\t0\n");
}

TEST(CellTrackP, ExportReplacesAnEarlierFile) {
    testsupport::TempDir dir;
    CellTrackP track(3, 5);
    RegionP missing = atCentroid(kNaN, kNaN);
    track.add(missing);
    // Writes the file once so that the second export meets an existing one. Appending would show a
    // second header and a second line.
    exported(track, dir);
    EXPECT_EQ(exported(track, dir), kHeader + "5\tnan\tnan\t3\t0\t0\t0\t0\t0\t0\t0\t0\t0\n");
}

TEST(CellTrackP, ExportOfAnEmptyTrackIsTheHeaderAlone) {
    testsupport::TempDir dir;
    CellTrackP track(3, 5);
    // Unlike getFirstRegion, the export does not report an empty track on standard output.
    EXPECT_WRITE(stdout, EXPECT_EQ(exported(track, dir), kHeader), "");
}

TEST(CellTrackP, ExportNamesTheFileByPrefixAndId) {
    testsupport::TempDir dir;
    CellTrackP track(12, 1);
    // Prefix, id and ".txt" are simply joined, so a directory has to end in a slash; otherwise its
    // name would become part of the file name.
    track.printToFile(dir.str() + "/");
    track.printToFile(dir.str() + "/cell_");
    EXPECT_EQ(testsupport::readFile(dir / "12.txt"), kHeader);
    EXPECT_EQ(testsupport::readFile(dir / "cell_12.txt"), kHeader);
}

TEST(CellTrackP, ExportToAnUnopenablePathWritesNothing) {
    testsupport::TempDir dir;
    CellTrackP track(12, 1);
    RegionP spot = measuredEntry();
    track.add(spot);
    // The directory is not created and the failure is silent: no exception and no message, so a
    // caller has to look for the file to notice.
    EXPECT_WRITE(stdout, track.printToFile(dir.str() + "/no_such_dir/"), "");
    EXPECT_FALSE(boost::filesystem::exists(dir / "no_such_dir"));
    EXPECT_TRUE(boost::filesystem::is_empty(dir.str()));
}

}  // namespace
