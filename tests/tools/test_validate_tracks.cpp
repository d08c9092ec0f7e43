// Runs the real validate_tracks on hand-made tables whose links and classes
// are known, and on input it must refuse.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ExperimentFiles.h"
#include "RunBinary.h"
#include "TempDir.h"

namespace {

using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeText;

// The unnamed namespace keeps this constant and the others here apart from equally named ones in
// other test sources.
const std::string kProgram = std::string(SC_BINARY_DIR) + "/tools/validate_tracks";

// Two scenes in three frames (a third one gives no region); in frame 3 the
// feature IDs of the two scenes are swapped.
const std::string kTruth =
    "t\tscene\trow\tcolumn\tclass\tkind\n"
    "1\t1\t10\t10\tPHAGOCYTOSED\tengulfed\n"
    "1\t2\t50\t50\tDEAD_CELLS\tdead\n"
    "1\t3\t90\t90\tNONE\tno_fungus\n"
    "2\t1\t11\t11\tPHAGOCYTOSED\tengulfed\n"
    "2\t2\t51\t51\tDEAD_CELLS\tdead\n"
    "3\t1\t12\t12\tPHAGOCYTOSED\tengulfed\n"
    "3\t2\t52\t52\tDEAD_CELLS\tdead\n";
// cx and cy repeat the row and column of the truth, which is how a region finds its scene; the ID
// cannot tell it. In frame 3 ID 1 lies at 52, 52 and so is scene 2. Scene 3 at 90, 90 has no row.
const std::string kFeatures =
    "t\tcx\tcy\tID\n"
    "1\t10\t10\t1\n1\t50\t50\t2\n"
    "2\t11\t11\t1\n2\t51\t51\t2\n"
    "3\t52\t52\t1\n3\t12\t12\t2\n";
// Track 1 switches from scene 1 to scene 2 in frame 3; track 2 stops after
// frame 2 and track 3 takes scene 1 up in frame 3.
const std::string kTracks =
    "track\tt\tID\tclass\tconsistent_class\tstate\n"
    "1\t1\t1\tPHAGOCYTOSED\tPHAGOCYTOSED\t3\n"
    "1\t2\t1\tIMMUNE_TOUCHING_PATHOGEN\tPHAGOCYTOSED\t3\n"
    "1\t3\t1\tDEAD_CELLS\tDEAD_CELLS\t6\n"
    "2\t1\t2\tDEAD_CELLS\tDEAD_CELLS\t6\n"
    "2\t2\t2\tDEAD_CELLS\tDEAD_CELLS\t6\n"
    "3\t3\t2\tPHAGOCYTOSED\tPHAGOCYTOSED\t3\n";

// dir comes first because the paths are built from it during initialisation. Each test gets its
// own copies of the three tables and may overwrite one or redirect its path before validate().
struct Tables {
    TempDir dir;
    std::string truth = dir / "ground_truth.csv";
    std::string features = dir / "features.csv";
    std::string tracks = dir / "tracks.csv";

    Tables() {
        writeText(truth, kTruth);
        writeText(features, kFeatures);
        writeText(tracks, kTracks);
    }

    // The order is truth, features, tracks, as in the usage text; the files are read when this is
    // called.
    testsupport::RunResult validate() const {
        return runProgram(kProgram, {truth, features, tracks}, dir.str());
    }
};

TEST(ValidateTracks, CountsKeptAndFalseLinksAndClassAgreement) {
    const Tables tables;
    const auto result = tables.validate();
    EXPECT_EQ(result.status, 0) << result.err;
    // Scenes 1 and 2 have two true links each, 4 in all. Both links from frame 1 to 2 are kept;
    // track 1 from frame 2 to 3 joins scene 1 to scene 2 and is the false one of 3. Track 3 has a
    // single row and so no link. The one class that disagrees is track 1's in frame 2, which its
    // consistent class puts right.
    EXPECT_EQ(result.out,
              "True links kept: 2 of 4 (50.0%)\n"
              "False links: 1 of 3 (33.3%)\n"
              "Class agreement, per frame: 5 of 6 (83.3%)\n"
              "Class agreement, after temporal consistency: 6 of 6 (100.0%)\n");
    EXPECT_EQ(result.err, "");
}

// Scenes 1 and 2 are one region in frame 2 (lines with one centroid). Links
// into and out of that region are not false, and no true link passes through
// it; the tracks swap the scenes between frames 3 and 4.
TEST(ValidateTracks, AMergedRegionHoldsEachOfItsScenes) {
    Tables tables;
    writeText(tables.truth,
              "t\tscene\trow\tcolumn\tclass\tkind\n"
              "1\t1\t10\t10\tPHAGOCYTOSED\tengulfed\n1\t2\t30\t30\tPHAGOCYTOSED\tmixed\n"
              "2\t1\t20\t20\tPHAGOCYTOSED\tengulfed\n2\t2\t20\t20\tPHAGOCYTOSED\tmixed\n"
              "3\t1\t12\t12\tPHAGOCYTOSED\tengulfed\n3\t2\t32\t32\tPHAGOCYTOSED\tmixed\n"
              "4\t1\t13\t13\tPHAGOCYTOSED\tengulfed\n4\t2\t33\t33\tPHAGOCYTOSED\tmixed\n");
    // Frame 2 has one region for two scenes; the other frames have one for each.
    writeText(tables.features,
              "t\tcx\tcy\tID\n1\t10\t10\t1\n1\t30\t30\t2\n2\t20\t20\t1\n"
              "3\t12\t12\t1\n3\t32\t32\t2\n4\t13\t13\t1\n4\t33\t33\t2\n");
    // All seven rows share this ending, which agrees with the truth everywhere, so only the links
    // can lower a count.
    const std::string phagocytosed = "\tPHAGOCYTOSED\tPHAGOCYTOSED\t3\n";
    // Track 2 has no row in frame 2, since track 1 takes the only region there; its link goes from
    // frame 1 straight to frame 3. In frame 4 the two IDs are exchanged.
    writeText(tables.tracks,
              "track\tt\tID\tclass\tconsistent_class\tstate\n"
              "1\t1\t1" +
                  phagocytosed + "1\t2\t1" + phagocytosed + "1\t3\t1" + phagocytosed + "1\t4\t2" +
                  phagocytosed + "2\t1\t2" + phagocytosed + "2\t3\t2" + phagocytosed + "2\t4\t1" +
                  phagocytosed);
    const auto result = tables.validate();
    EXPECT_EQ(result.status, 0) << result.err;
    // Only the steps from frame 3 to 4 are true links, one for each scene, and the swap loses
    // both. Track 1 has three links and track 2 two, which makes 5; the two swapped ones are
    // false.
    EXPECT_EQ(result.out,
              "True links kept: 0 of 2 (0.0%)\n"
              "False links: 2 of 5 (40.0%)\n"
              "Class agreement, per frame: 7 of 7 (100.0%)\n"
              "Class agreement, after temporal consistency: 7 of 7 (100.0%)\n");
}

// One path too few; the usage is expected before a word about files that cannot be opened.
TEST(ValidateTracks, WithoutUsageArgumentsPrintsTheUsage) {
    const auto result = runProgram(kProgram, {"a", "b"}, ".");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "usage: validate_tracks <ground_truth.csv> <features.csv> <tracks.csv>\n");
}

using BadInput = testsupport::BadInput<Tables>;

class ValidateTracksRefuses : public ::testing::TestWithParam<BadInput> {};

// The message is built after spoil, which may have changed the path it names. Nothing may reach
// stdout, so no part of a report is printed before the fault is found.
TEST_P(ValidateTracksRefuses, WithAMessage) {
    Tables tables;
    GetParam().spoil(tables);
    const auto result = tables.validate();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, GetParam().expectedErr(tables));
    EXPECT_EQ(result.out, "");
}

// Each case damages one table and leaves the other two valid, so the message can come only from
// that damage.
const BadInput kBadInputs[] = {
    {"TruthWithoutScene", [](Tables& t) { writeText(t.truth, "t\trow\tcolumn\tclass\n"); },
     [](const Tables& t) {
         return "validate_tracks: " + t.truth + ": no column \"scene\" in the header\n";
     }},
    {"RowNotANumber",
     [](Tables& t) {
         writeText(t.truth, "t\tscene\trow\tcolumn\tclass\n1\t1\tten\t10\tDEAD_CELLS\n");
     },
     [](const Tables& t) {
         return "validate_tracks: " + t.truth +
                " line 2: \"ten\" in column \"row\" is not a number\n";
     }},
    {"FrameWithoutTruth", [](Tables& t) { writeText(t.features, kFeatures + "4\t12\t12\t1\n"); },
     [](const Tables& t) {
         return "validate_tracks: " + t.features +
                " line 8: the ground truth has no scene in frame 4\n";
     }},
    {"TrackRowWithoutFeatureRow",
     [](Tables& t) { writeText(t.tracks, kTracks + "3\t2\t7\tDEAD_CELLS\tDEAD_CELLS\t6\n"); },
     [](const Tables& t) {
         return "validate_tracks: " + t.tracks + " line 8: frame 2 ID 7 has no row in " +
                t.features + "\n";
     }},
    {"MissingTracks", [](Tables& t) { t.tracks = t.dir / "absent.csv"; },
     [](const Tables& t) { return "validate_tracks: cannot open " + t.tracks + "\n"; }},
};

// The labels become the test names, so each has to be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(BadInput, ValidateTracksRefuses, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return info.param.label; });

}  // namespace
