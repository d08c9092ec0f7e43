// The kinetics tables of hand-made tracks: every expected table below is
// worked out by hand from the states (0 none, F fungal cells, A attached,
// E engulfed, D dead), following the rules of TrackKinetics.h.

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "TempDir.h"
#include "experiment/ExperimentTables.h"
#include "experiment/TrackKinetics.h"
#include "region/Region.h"

namespace {

using testsupport::TempDir;
using tools::TrackStates;

const int F = cell_class::FUNGAL_CELLS;
const int A = cell_class::IMMUNE_TOUCHING_PATHOGEN;
const int E = cell_class::PHAGOCYTOSED;
const int D = cell_class::DEAD_CELLS;

const std::string kPerFrameHeader =
    "t\tphagocytes\tattached\tengulfed\tdead\tattached_fraction\tengulfed_fraction\t"
    "dead_fraction\n";
const std::string kPerTrackHeader =
    "track\tfirst_frame\tlast_frame\tfirst_contact\tfirst_attached\tfirst_uptake\tfirst_dead\n";
const std::string kUptakeHeader = "frames_since_contact\tphagocytes\ttaken_up\ttaken_up_fraction\n";

struct KineticsCase {
    const char* name;
    std::vector<TrackStates> tracks;
    int frameCount;
    std::string perFrame, perTrack, uptake;  // the rows under the headers
};

const std::vector<KineticsCase> kCases = {
    {"AttachedThenEngulfed",
     {{1, {1, 2, 3}, {0, A, E}}},
     3,
     "1\t1\t0\t0\t0\t0\t0\t0\n"
     "2\t1\t1\t0\t0\t1\t0\t0\n"
     "3\t1\t0\t1\t0\t0\t1\t0\n",
     "1\t1\t3\t2\t2\t3\tNA\n",
     // contact in frame 2, uptake one frame later
     "0\t1\t0\t0\n"
     "1\t1\t1\t1\n"},
    {"SkippedFrameKeepsTheLastStateAndOtherTracksAreLeftOut",
     {{1, {1, 2, 3}, {F, F, 0}}, {2, {2, 4}, {A, D}}},
     5,
     // frames 1 and 5 have no phagocyte; frame 3 is skipped by track 2
     "1\t0\t0\t0\t0\tNA\tNA\tNA\n"
     "2\t1\t1\t0\t0\t1\t0\t0\n"
     "3\t1\t1\t0\t0\t1\t0\t0\n"
     "4\t1\t0\t0\t1\t0\t0\t1\n"
     "5\t0\t0\t0\t0\tNA\tNA\tNA\n",
     "2\t2\t4\t2\t2\tNA\t4\n",
     // followed from the contact in frame 2 to its last frame 4, never taken up
     "0\t1\t0\t0\n"
     "1\t1\t0\t0\n"
     "2\t1\t0\t0\n"},
    {"UptakeCurveCountsOnlyTracksStillFollowed",
     {{1, {1, 2, 3, 4}, {A, E, E, E}}, {2, {2, 3}, {A, A}}, {3, {1, 2, 3}, {E, 0, D}}},
     4,
     "1\t2\t1\t1\t0\t0.5\t0.5\t0\n"
     "2\t3\t1\t1\t0\t0.333333\t0.333333\t0\n"
     "3\t3\t1\t1\t1\t0.333333\t0.333333\t0.333333\n"
     "4\t1\t0\t1\t0\t0\t1\t0\n",
     // track 3's contact is its engulfment in frame 1
     "1\t1\t4\t1\t1\t2\tNA\n"
     "2\t2\t3\t2\t2\tNA\tNA\n"
     "3\t1\t3\t1\tNA\t1\t3\n",
     // contacts in frames 1, 2, 1; last frames 4, 3, 3; uptakes in 2, -, 1
     "0\t3\t1\t0.333333\n"
     "1\t3\t2\t0.666667\n"
     "2\t2\t2\t1\n"
     "3\t1\t1\t1\n"},
    {"DeadWithoutContact",
     {{4, {2, 3}, {F, D}}},
     3,
     "1\t0\t0\t0\t0\tNA\tNA\tNA\n"
     "2\t1\t0\t0\t0\t0\t0\t0\n"
     "3\t1\t0\t0\t1\t0\t0\t1\n",
     "4\t2\t3\tNA\tNA\tNA\t3\n",
     ""},
    {"NoPhagocytes",
     {{1, {1, 2}, {F, 0}}},
     2,
     "1\t0\t0\t0\t0\tNA\tNA\tNA\n"
     "2\t0\t0\t0\t0\tNA\tNA\tNA\n",
     "",
     ""},
};

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class Kinetics : public testing::TestWithParam<KineticsCase> {};

TEST_P(Kinetics, TablesMatchTheHandWorkedOnes) {
    const KineticsCase& c = GetParam();
    TempDir dir;
    tools::writeKinetics(c.tracks, c.frameCount, dir.str());
    EXPECT_EQ(readFile(dir / "kinetics.csv"), kPerFrameHeader + c.perFrame);
    EXPECT_EQ(readFile(dir / "kinetics_tracks.csv"), kPerTrackHeader + c.perTrack);
    EXPECT_EQ(readFile(dir / "kinetics_uptake.csv"), kUptakeHeader + c.uptake);
    const cv::Mat plot = cv::imread(dir / "kinetics.png");
    EXPECT_EQ(plot.size(), cv::Size(960, 320));
}

INSTANTIATE_TEST_SUITE_P(Cases, Kinetics, testing::ValuesIn(kCases), testsupport::caseName);

TEST(Kinetics, PhagocyteIsATrackEverAttachedEngulfedOrDead) {
    EXPECT_FALSE(tools::isPhagocyte({1, {1, 2}, {F, 0}}));
    EXPECT_TRUE(tools::isPhagocyte({1, {1, 2}, {F, A}}));
    EXPECT_TRUE(tools::isPhagocyte({1, {1}, {E}}));
    EXPECT_TRUE(tools::isPhagocyte({1, {1, 2}, {0, D}}));
}

TEST(Kinetics, UnwritableDirectoryNamesTheFirstFile) {
    TempDir dir;
    const std::string missing = dir / "missing";
    try {
        tools::writeKinetics({{1, {1}, {A}}}, 1, missing);
        FAIL() << "no error";
    } catch (const tools::InputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + missing + "/kinetics.csv");
    }
}

}  // namespace
