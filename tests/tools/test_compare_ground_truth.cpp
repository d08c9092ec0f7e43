// Runs src/compare_ground_truth.R on hand-made tables, and the whole sample
// workflow (generator, state_classifier, classifier, comparison) end to end.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <regex>
#include <string>

#include "Rscript.h"
#include "RunBinary.h"
#include "TempDir.h"

namespace {

using testsupport::runProgram;
using testsupport::TempDir;

// SC_SOURCE_DIR and SC_BINARY_DIR come from the build as string literals. They should be absolute
// paths, because the programs below are started from other working directories, such as /tmp or
// the test's own directory.
const std::string kCompare = std::string(SC_SOURCE_DIR) + "/src/compare_ground_truth.R";
const std::string kGenerator = std::string(SC_BINARY_DIR) + "/tools/make_sample_experiment";
const std::string kClassifier = std::string(SC_BINARY_DIR) + "/app/state_classifier";

// googletest builds a new fixture object for each test, so each test works with its own dir_ and
// its own tables.
class CompareGroundTruth : public ::testing::Test {
  protected:
    void SetUp() override {
        // An empty path means that no Rscript was found. GTEST_SKIP in SetUp also keeps the test
        // body from running, so the bodies can use rscript_ without checking it again.
        rscript_ = testsupport::findRscript();
        if (rscript_.empty()) GTEST_SKIP() << "Rscript is not installed";
    }

    // The order of the arguments is the order the script takes them in: truth, features,
    // classification. Bare file names are looked up in the test's directory, since that is where
    // the script is started; full paths work as well.
    testsupport::RunResult compare(const std::string& truth, const std::string& features,
                                   const std::string& classification) {
        return runProgram(rscript_, {kCompare, truth, features, classification}, dir_.str());
    }

    // Writes the three tables into the test's directory and compares them.
    testsupport::RunResult compareTables(const std::string& truth, const std::string& features,
                                         const std::string& classification) {
        // The text is written as given, so the tables must bring their own header, tabs and line
        // ends. They are tab-separated in spite of the .csv names.
        boost::filesystem::save_string_file(dir_ / "truth.csv", truth);
        boost::filesystem::save_string_file(dir_ / "features.csv", features);
        boost::filesystem::save_string_file(dir_ / "classification.csv", classification);
        return compare("truth.csv", "features.csv", "classification.csv");
    }

    std::string rscript_;
    TempDir dir_;
};

// In frame 2 the regions are listed in the opposite order to the scenes, so pairing by row would
// fail here. Region 1 at (50, 50) belongs to scene 2 at (51, 51), PHAGOCYTOSED, and region 2 at
// (12, 12) to scene 1 at (11, 11), FUNGAL_CELLS. Pairing by position gives 3 of 4 agreements;
// pairing by order would give 2 of 4.
TEST_F(CompareGroundTruth, MatchesRegionsToTheNearestSceneOfTheirFrame) {
    const auto run = compareTables(
        "t\tscene\trow\tcolumn\tclass\n"
        "1\t1\t10\t10\tFUNGAL_CELLS\n"
        "1\t2\t50\t50\tPHAGOCYTOSED\n"
        "1\t3\t90\t90\tNONE\n"
        "2\t1\t11\t11\tFUNGAL_CELLS\n"
        "2\t2\t51\t51\tPHAGOCYTOSED\n"
        "2\t3\t91\t91\tNONE\n",
        "t\tcx\tcy\n1\t12\t9\n1\t48\t52\n2\t50\t50\n2\t12\t12\n",
        "t\tID\tclass\tstate\n"
        "1\t1\tFUNGAL_CELLS\t1\n"
        "1\t2\tPHAGOCYTOSED\t3\n"
        "2\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
        "2\t2\tFUNGAL_CELLS\t1\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // The report is compared byte for byte, column widths included. The one disagreement is frame
    // 2, region 1, in the PHAGOCYTOSED row. Of the six scenes the two of class NONE are not
    // expected to give a region, hence 0 of 4. IMMUNE_TOUCHING_PATHOGEN keeps its all-zero row
    // because the classifier used it, but has no recall line because no scene has that class.
    EXPECT_EQ(run.out,
              "Regions per class (classifier):\n"
              "  FUNGAL_CELLS               2\n"
              "  IMMUNE_TOUCHING_PATHOGEN   1\n"
              "  PHAGOCYTOSED               1\n"
              "Agreement with the ground truth: 3 of 4 regions (75.0%)\n"
              "Scenes expected to give a region but unmatched: 0 of 4\n"
              "Confusion table (rows: ground truth, columns: classifier):\n"
              "                          classifier\n"
              "truth                      FUNGAL_CELLS IMMUNE_TOUCHING_PATHOGEN PHAGOCYTOSED\n"
              "  FUNGAL_CELLS                        2                        0            0\n"
              "  IMMUNE_TOUCHING_PATHOGEN            0                        0            0\n"
              "  PHAGOCYTOSED                        0                        1            1\n"
              "Recall per class (share of each ground-truth class found):\n"
              "  FUNGAL_CELLS               2 of 2 (100.0%)\n"
              "  PHAGOCYTOSED               1 of 2 (50.0%)\n");
}

// With the column intended the report adds the agreement with the classes the
// scenes were drawn to have, and where the two truths part, by scene kind.
TEST_F(CompareGroundTruth, ReportsTheIntendedClassesBesideTheClassesOfTheMasks) {
    // The classifier agrees with the class column for all three regions, but scene 2 was intended
    // as PHAGOCYTOSED while its class is IMMUNE_TOUCHING_PATHOGEN. That one scene gives both the 2
    // of 3 (66.7%) and the single line under the differing regions.
    const auto run = compareTables(
        "t\tscene\trow\tcolumn\tclass\tkind\tintended\n"
        "1\t1\t10\t10\tFUNGAL_CELLS\tfree_fungus\tFUNGAL_CELLS\n"
        "1\t2\t50\t50\tIMMUNE_TOUCHING_PATHOGEN\tengulfed\tPHAGOCYTOSED\n"
        "1\t3\t90\t90\tIMMUNE_TOUCHING_PATHOGEN\tattached\tIMMUNE_TOUCHING_PATHOGEN\n",
        "t\tcx\tcy\n1\t10\t10\n1\t50\t50\n1\t90\t90\n",
        "t\tID\tclass\tstate\n"
        "1\t1\tFUNGAL_CELLS\t1\n"
        "1\t2\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
        "1\t3\tIMMUNE_TOUCHING_PATHOGEN\t2\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // Only the part from this heading to the end is compared. If the heading is absent, find
    // returns npos and substr throws std::out_of_range, which fails the test.
    const std::string intendedPart = run.out.substr(run.out.find("Agreement with the intended"));
    EXPECT_EQ(intendedPart,
              "Agreement with the intended classes: 2 of 3 regions (66.7%)\n"
              "Regions whose mask truth differs from the intended class: 1\n"
              "  engulfed: intended PHAGOCYTOSED, masks IMMUNE_TOUCHING_PATHOGEN: 1\n"
              "Recall per intended class:\n"
              "  FUNGAL_CELLS               1 of 1 (100.0%)\n"
              "  IMMUNE_TOUCHING_PATHOGEN   1 of 1 (100.0%)\n"
              "  PHAGOCYTOSED               0 of 1 (0.0%)\n");
}

TEST_F(CompareGroundTruth, MissingTableIsReportedByName) {
    // Nothing has been written to dir_, so all three files are missing; the expected message names
    // only the first.
    const auto run = compare("truth.csv", "features.csv", "classification.csv");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "compare_ground_truth.R: no such file 'truth.csv'\n");
}

// Reads the percentage as printed, so "3 of 4 regions (75.0%)" gives 75.0. A report without that
// line gives -1.0, which is below any real percentage and so fails a lower-bound check.
double agreementPercent(const std::string& report) {
    // The pattern spells out "ground truth" so that the similar line about the intended classes
    // cannot match. Being static, it is compiled only once.
    static const std::regex line(
        R"(Agreement with the ground truth: \d+ of \d+ regions \(([0-9.]+)%\))");
    std::smatch match;
    return std::regex_search(report, match, line) ? std::stod(match[1]) : -1.0;
}

// The sample workflow: the classifier is found at ./src/classification.R from
// the project root, as scripts/run_sample.sh runs it.
TEST_F(CompareGroundTruth, SampleExperimentIsClassifiedAsItsGroundTruthSays) {
    // The later steps read config.json and ground_truth.csv from dir_, so the test stops here if
    // the generator fails.
    ASSERT_EQ(runProgram(kGenerator, {dir_.str(), "--frames", "4"}, "/tmp").status, 0);
    const auto run = runProgram(kClassifier, {"-c", dir_ / "config.json"}, SC_SOURCE_DIR);
    ASSERT_EQ(run.status, 0) << run.err;
    // Besides the exit status, the classifier's output must show that its std::system call
    // returned 0.
    EXPECT_NE(run.out.find(" [2.4] std::system(cmd.c_str()):\t0\n"), std::string::npos) << run.out;
    const auto report = compare(dir_ / "ground_truth.csv", dir_ / "result/features.csv",
                                dir_ / "result/classification.csv");
    ASSERT_EQ(report.status, 0) << report.err;
    // A lower bound leaves room for a few disagreements: 38 of 40 regions is 95.0 and still
    // passes.
    EXPECT_GE(agreementPercent(report.out), 95.0) << report.out;
    // The total is left open, as it depends on the generated scenes. The colon before the 0 keeps
    // counts such as 10 from matching.
    EXPECT_NE(report.out.find("unmatched: 0 of "), std::string::npos) << report.out;
}

// A small experiment of seeds and settings the shipped model was not fitted on
// gives the table shown in docs/classifier.md, classified by state_classifier's own run.
TEST_F(CompareGroundTruth, ShippedModelReproducesTheReadmeTableOnAHeldOutExperiment) {
    // The expected table below holds for exactly these options; changing one of them means
    // renewing the table here and in docs/classifier.md.
    ASSERT_EQ(runProgram(kGenerator,
                         {dir_.str(), "--seed", "4242", "--size", "256", "--cells", "36",
                          "--frames", "3", "--mix", "contact"},
                         "/tmp")
                  .status,
              0);
    const auto run = runProgram(kClassifier, {"-c", dir_ / "config.json"}, SC_SOURCE_DIR);
    ASSERT_EQ(run.status, 0) << run.err;
    const auto report = compare(dir_ / "ground_truth.csv", dir_ / "result/features.csv",
                                dir_ / "result/classification.csv");
    ASSERT_EQ(report.status, 0) << report.err;
    // The four classes add up to 9 + 37 + 37 + 10 = 93 regions. The whole report has to match, so
    // a single region classified differently fails the test. DEAD_CELLS has a row and a column
    // here, unlike in the hand-made tables, because it occurs in the data.
    EXPECT_EQ(
        report.out,
        "Regions per class (classifier):\n"
        "  FUNGAL_CELLS               9\n"
        "  IMMUNE_TOUCHING_PATHOGEN   37\n"
        "  PHAGOCYTOSED               37\n"
        "  DEAD_CELLS                 10\n"
        "Agreement with the ground truth: 93 of 93 regions (100.0%)\n"
        "Scenes expected to give a region but unmatched: 0 of 93\n"
        "Confusion table (rows: ground truth, columns: classifier):\n"
        "                          classifier\n"
        "truth                      FUNGAL_CELLS IMMUNE_TOUCHING_PATHOGEN PHAGOCYTOSED DEAD_CELLS\n"
        "  FUNGAL_CELLS                        9                        0            0          0\n"
        "  IMMUNE_TOUCHING_PATHOGEN            0                       37            0          0\n"
        "  PHAGOCYTOSED                        0                        0           37          0\n"
        "  DEAD_CELLS                          0                        0            0         10\n"
        "Recall per class (share of each ground-truth class found):\n"
        "  FUNGAL_CELLS               9 of 9 (100.0%)\n"
        "  IMMUNE_TOUCHING_PATHOGEN   37 of 37 (100.0%)\n"
        "  PHAGOCYTOSED               37 of 37 (100.0%)\n"
        "  DEAD_CELLS                 10 of 10 (100.0%)\n"
        "Agreement with the intended classes: 93 of 93 regions (100.0%)\n"
        "Regions whose mask truth differs from the intended class: 0\n"
        "Recall per intended class:\n"
        "  FUNGAL_CELLS               9 of 9 (100.0%)\n"
        "  IMMUNE_TOUCHING_PATHOGEN   37 of 37 (100.0%)\n"
        "  PHAGOCYTOSED               37 of 37 (100.0%)\n"
        "  DEAD_CELLS                 10 of 10 (100.0%)\n");
}

}  // namespace
