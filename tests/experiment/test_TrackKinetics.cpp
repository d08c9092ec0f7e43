// The kinetics tables of hand-made tracks: every expected table below is
// worked out by hand from the states (0 none, F fungal cells, A attached,
// E engulfed, D dead), following the rules of TrackKinetics.h. The
// statistics drawn from them are src/kinetics.R's (test_kinetics_R).

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "RunBinary.h"
#include "TempDir.h"
#include "experiment/ExperimentTables.h"
#include "experiment/TrackKinetics.h"
#include "region/Region.h"

namespace {

using experiment::TrackStates;
using testsupport::TempDir;

constexpr int F = cell_class::FUNGAL_CELLS;
constexpr int A = cell_class::IMMUNE_TOUCHING_PATHOGEN;
constexpr int E = cell_class::PHAGOCYTOSED;
constexpr int D = cell_class::DEAD_CELLS;

const std::string kPerFrameHeader =
    "t\tphagocytes\tattached\tengulfed\tdead\tattached_fraction\tengulfed_fraction\t"
    "dead_fraction\n";
const std::string kPerTrackHeader =
    "track\tfirst_frame\tlast_frame\tfirst_contact\tfirst_attached\tfirst_uptake\tfirst_dead\t"
    "contact_observed\ttime_to_uptake\tuptake_observed\ttime_to_death\tdeath_observed\n";

struct KineticsCase {
    const char* name;
    std::vector<TrackStates> tracks;
    int frameCount;
    std::string perFrame, perTrack;  // the rows under the headers
    std::optional<double> minutesPerFrame = std::nullopt;
};

const std::vector<KineticsCase> kCases = {
    {"AttachedThenEngulfed",
     {{1, {1, 2, 3}, {0, A, E}}},
     3,
     "1\t1\t0\t0\t0\t0\t0\t0\n"
     "2\t1\t1\t0\t0\t1\t0\t0\n"
     "3\t1\t0\t1\t0\t0\t1\t0\n",
     // contact observed in frame 2, uptake one frame later; the death is
     // censored at once, in the uptake's frame, which is the track's last
     "1\t1\t3\t2\t2\t3\tNA\t1\t1\t1\t0\t0\n"},
    {"SkippedFrameKeepsTheLastStateAndOtherTracksAreLeftOut",
     {{1, {1, 2, 3}, {F, F, 0}}, {2, {2, 4}, {A, D}}},
     5,
     // frames 1 and 5 have no phagocyte; frame 3 is skipped by track 2
     "1\t0\t0\t0\t0\tNA\tNA\tNA\n"
     "2\t1\t1\t0\t0\t1\t0\t0\n"
     "3\t1\t1\t0\t0\t1\t0\t0\n"
     "4\t1\t0\t0\t1\t0\t0\t1\n"
     "5\t0\t0\t0\t0\tNA\tNA\tNA\n",
     // attached in its first frame: the contact began before it was seen
     "2\t2\t4\t2\t2\tNA\t4\t0\tNA\tNA\tNA\tNA\n"},
    {"ContactsInTheFirstFrameAreNotObserved",
     {{1, {1, 2, 3, 4}, {A, E, E, E}}, {2, {2, 3}, {A, A}}, {3, {1, 2, 3}, {E, 0, D}}},
     4,
     "1\t2\t1\t1\t0\t0.5\t0.5\t0\n"
     "2\t3\t1\t1\t0\t0.333333\t0.333333\t0\n"
     "3\t3\t1\t1\t1\t0.333333\t0.333333\t0.333333\n"
     "4\t1\t0\t1\t0\t0\t1\t0\n",
     // track 3's contact is its engulfment in frame 1
     "1\t1\t4\t1\t1\t2\tNA\t0\tNA\tNA\tNA\tNA\n"
     "2\t2\t3\t2\t2\tNA\tNA\t0\tNA\tNA\tNA\tNA\n"
     "3\t1\t3\t1\tNA\t1\t3\t0\tNA\tNA\tNA\tNA\n"},
    {"DeathBeforeUptakeCensorsAtDeath",
     {{5, {1, 2, 3, 4, 5}, {F, A, A, D, D}}},
     5,
     "1\t1\t0\t0\t0\t0\t0\t0\n"
     "2\t1\t1\t0\t0\t1\t0\t0\n"
     "3\t1\t1\t0\t0\t1\t0\t0\n"
     "4\t1\t0\t0\t1\t0\t0\t1\n"
     "5\t1\t0\t0\t1\t0\t0\t1\n",
     // contact in frame 2, dead in frame 4 before any uptake: censored 2 frames on
     "5\t1\t5\t2\t2\tNA\t4\t1\t2\t0\tNA\tNA\n"},
    {"TimesInMinutesWithUptakeAtContactAndCensoringAtTheEnd",
     {{6, {1, 2, 4, 5}, {0, E, E, D}}, {7, {3, 4, 5}, {F, A, A}}},
     5,
     "1\t1\t0\t0\t0\t0\t0\t0\n"
     "2\t1\t0\t1\t0\t0\t1\t0\n"
     "3\t2\t0\t1\t0\t0\t0.5\t0\n"
     "4\t2\t1\t1\t0\t0.5\t0.5\t0\n"
     "5\t2\t1\t0\t1\t0.5\t0\t0.5\n",
     // 2.5 minutes a frame. Track 6: contact and uptake in frame 2 (time 0),
     // dead 3 frames later (7.5 min). Track 7: contact in frame 4, followed
     // to frame 5 without uptake: censored after 1 frame (2.5 min).
     "6\t1\t5\t2\tNA\t2\t5\t1\t0\t1\t7.5\t1\n"
     "7\t3\t5\t4\t4\tNA\tNA\t1\t2.5\t0\tNA\tNA\n",
     2.5},
    // A cell seen dead before its first contact was never a living phagocyte
    // meeting a fungus: its contact enters no estimate (no negative time).
    {"DeadBeforeItsFirstContact",
     {{8, {1, 2, 3, 4}, {F, D, A, E}}},
     4,
     "1\t1\t0\t0\t0\t0\t0\t0\n"
     "2\t1\t0\t0\t1\t0\t0\t1\n"
     "3\t1\t1\t0\t0\t1\t0\t0\n"
     "4\t1\t0\t1\t0\t0\t1\t0\n",
     "8\t1\t4\t3\t3\t4\t2\t0\tNA\tNA\tNA\tNA\n"},
    {"DeadWithoutContact",
     {{4, {2, 3}, {F, D}}},
     3,
     "1\t0\t0\t0\t0\tNA\tNA\tNA\n"
     "2\t1\t0\t0\t0\t0\t0\t0\n"
     "3\t1\t0\t0\t1\t0\t0\t1\n",
     "4\t2\t3\tNA\tNA\tNA\t3\t0\tNA\tNA\tNA\tNA\n"},
    {"NoPhagocytes",
     {{1, {1, 2}, {F, 0}}},
     2,
     "1\t0\t0\t0\t0\tNA\tNA\tNA\n"
     "2\t0\t0\t0\t0\tNA\tNA\tNA\n",
     ""},
};

using testsupport::readFile;

class Kinetics : public testing::TestWithParam<KineticsCase> {};

TEST_P(Kinetics, TablesMatchTheHandWorkedOnes) {
    const KineticsCase& c = GetParam();
    TempDir dir;
    experiment::writeKinetics(c.tracks, c.frameCount, dir.str(), c.minutesPerFrame);
    EXPECT_EQ(readFile(dir / "kinetics.csv"), kPerFrameHeader + c.perFrame);
    EXPECT_EQ(readFile(dir / "kinetics_tracks.csv"), kPerTrackHeader + c.perTrack);
    EXPECT_EQ(testsupport::filesIn(dir.str()),
              (std::vector<std::string>{"kinetics.csv", "kinetics_tracks.csv"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, Kinetics, testing::ValuesIn(kCases), testsupport::caseName);

TEST(Kinetics, PhagocyteIsATrackEverAttachedEngulfedOrDead) {
    EXPECT_FALSE(experiment::isPhagocyte({1, {1, 2}, {F, 0}}));
    EXPECT_TRUE(experiment::isPhagocyte({1, {1, 2}, {F, A}}));
    EXPECT_TRUE(experiment::isPhagocyte({1, {1}, {E}}));
    EXPECT_TRUE(experiment::isPhagocyte({1, {1, 2}, {0, D}}));
}

TEST(Kinetics, UnwritableDirectoryNamesTheFirstFile) {
    TempDir dir;
    const std::string missing = dir / "missing";
    try {
        experiment::writeKinetics({{1, {1}, {A}}}, 1, missing, std::nullopt);
        FAIL() << "no error";
    } catch (const experiment::InputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + missing + "/kinetics.csv");
    }
}

}  // namespace
