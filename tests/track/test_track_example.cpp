// Runs the example tracking program and compares its console report and its
// track file whole.

#include <gtest/gtest.h>

#include <string>

#include "RunBinary.h"
#include "TempDir.h"

namespace {

using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;

TEST(TrackExample, BuildsJoinsQueriesAndExportsATrack) {
    TempDir dir;
    const auto result = runProgram(TRACK_EXAMPLE_BINARY, {dir / "cell_"}, dir.str());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Frame 5 is missing but still counts in the average with area 0: five frames of 81 make 405,
    // and 405 / 6 = 67.5 is reported as 67. The top speed of 6 is the step in x from 16 to 22; the
    // 12 across the gap from frame 4 to 6 does not raise it.
    EXPECT_EQ(result.out,
              "track 1: frames 1 to 6, 1 missing\n"
              "average area: 67\n"
              "max speed: 6\n"
              "touches fungus 11: yes\n"
              "states: 0 0 1 2 0 0\n"
              "phagocytoses at: 4\n"
              "written: " +
                  (dir / "cell_1.txt") + "\n");
    // The missing frame keeps its own row, with nan as position and 0 as area. Id 11 is in Ph_ids
    // at frames 4 and 6, while the console report names only frame 4.
    EXPECT_EQ(readFile(dir / "cell_1.txt"),
              "t\tx\ty\tID\tFR\tA\tS\tnPh\tI\tI_ids\tF_ids\tDF_ids\tPh_ids\tState_probabilities\n"
              "1\t16\t20\t1\t0\t81\t0\t0\t0\t0\t0\t0\t0\n"
              "2\t22\t20\t1\t0\t81\t0\t0\t0\t0\t0\t0\t0\n"
              "3\t28\t20\t1\t0\t81\t1\t0\t0\t0\t11\t0\t0\n"
              "4\t34\t20\t1\t0\t81\t2\t1\t0\t0\t0\t0\t11\n"
              "5\tnan\tnan\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\n"
              "6\t46\t20\t1\t0\t81\t0\t1\t0\t0\t0\t0\t11\n");
}

TEST(TrackExample, WithoutAPrefixPrintsItsUsage) {
    TempDir dir;
    const auto result = runProgram(TRACK_EXAMPLE_BINARY, {}, dir.str());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "usage: track_example <output-prefix>\n");
    EXPECT_TRUE(boost::filesystem::is_empty(dir.str()));
}

}  // namespace
