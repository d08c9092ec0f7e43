// Runs the summaries of scripts/validate.py (src/validation_summary.R,
// src/validation_tracks.R) on hand-made experiment tables and reports; the
// expected lines are those the earlier shell scripts printed for the same
// tables.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Rscript.h"
#include "RunBinary.h"
#include "TempDir.h"

namespace {

using testsupport::runProgram;
using testsupport::TempDir;

// The scripts run with the temporary directory as working directory, so their own paths are built
// from the source directory macro and do not depend on where the test starts.
const std::string kSummary = std::string(SC_SOURCE_DIR) + "/src/validation_summary.R";
const std::string kTracks = std::string(SC_SOURCE_DIR) + "/src/validation_tracks.R";

// One temporary directory per test holds the input tables. A test calls write first and then run,
// which hands the script names relative to that directory.
class ValidationR : public ::testing::Test {
  protected:
    void SetUp() override {
        rscript_ = testsupport::findRscript();
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves out the test body, so run is
        // not reached with an empty program path.
        if (rscript_.empty()) GTEST_SKIP() << "Rscript is not installed";
    }

    void write(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& [name, text] : files) {
            // save_string_file opens the file but makes no directories, so "a/result/fungi.csv"
            // needs "a/result" first. For a plain name the parent is the temporary directory
            // itself, and the call does nothing.
            boost::filesystem::create_directories(
                boost::filesystem::path(dir_ / name).parent_path());
            boost::filesystem::save_string_file(dir_ / name, text);
        }
    }

    testsupport::RunResult run(const std::vector<std::string>& args) {
        return runProgram(rscript_, args, dir_.str());
    }

    std::string rscript_;
    TempDir dir_;
};

// Two experiments pooled: a region no label matched whose fungal pieces are
// all of at most 3 pixels counts as a speck cell, one with a larger piece
// does not.
TEST_F(ValidationR, PoolsAgreementRowsWithoutTruthAndRecall) {
    // Regions 3 and 4 of experiment a have no label. Region 3 has pieces of 2 and 3 pixels and is
    // the speck cell; region 4 has one of 9 pixels. Experiment b comes without a fungi.csv, which
    // must not stop the run.
    write({{"a/labels.tsv", "t\tID\tclass\n1\t1\tFUNGAL_CELLS\n1\t2\tPHAGOCYTOSED\n"},
           {"a/result/classification.csv",
            "t\tID\tclass\tstate\n1\t1\tFUNGAL_CELLS\t1\n1\t2\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
            "1\t3\tPHAGOCYTOSED\t3\n1\t4\tPHAGOCYTOSED\t3\n"},
           {"a/result/fungi.csv",
            "t\tID\tarea\tcell_area\n1\t3\t2\t40\n1\t3\t3\t40\n1\t4\t9\t40\n1\t2\t30\t40\n"},
           {"b/labels.tsv", "t\tID\tclass\n2\t1\tPHAGOCYTOSED\n"},
           {"b/result/classification.csv", "t\tID\tclass\tstate\n2\t1\tPHAGOCYTOSED\t3\n"}});
    const auto out = run({kSummary, "pooled", "result", "labels.tsv", "a", "b"});
    EXPECT_EQ(out.status, 0) << out.err;
    // Of three labelled regions 1/1 in a and 2/1 in b agree, 1/2 does not: 2 of 3. PHAGOCYTOSED is
    // found for one of its two labels, hence 50%.
    EXPECT_EQ(out.out,
              "  agreement 2 of 3 (66.67%), 2 rows without truth (1 of them cells touching only "
              "pieces of at most 3 pixels); FUNGAL_CELLS 100.0% PHAGOCYTOSED 50.0%\n");
}

// Exactly 99 % of true links kept and 0.5 % false links still meet the
// targets; one experiment misses all three.
TEST_F(ValidationR, SumsTrackReportsAndNamesTheExperimentsThatMissATarget) {
    auto report = [](const std::string& kept, const std::string& wrong, const std::string& frame,
                     const std::string& after) {
        // The "(x)" stands where a report has its percentage, so the expected figures can come
        // only from the two counts.
        return "True links kept: " + kept + " (x)\nFalse links: " + wrong +
               " (x)\nClass agreement, per frame: " + frame +
               " (x)\nClass agreement, after temporal consistency: " + after + " (x)\n";
    };
    // Experiment c sits exactly on the limits, 99 of 100 and 1 of 200, and its agreement stays at
    // 5, so it must not be named.
    write({{"a_x.report", report("90 of 100", "3 of 95", "80 of 100", "79 of 100")},
           {"b.report", report("451 of 451", "0 of 487", "518 of 519", "519 of 519")},
           {"c.report", report("99 of 100", "1 of 200", "5 of 10", "5 of 10")}});
    const auto out = run({kTracks, "links", "set", "a_x.report", "b.report", "c.report"});
    EXPECT_EQ(out.status, 0) << out.err;
    // The counts are summed before dividing: 90 + 451 + 99 = 640 of 651, and 3 + 0 + 1 = 4 of 782.
    // Both agreement sums are 603, because b gains the one that a_x loses; the fall therefore
    // shows only when experiments are compared one by one.
    EXPECT_EQ(out.out,
              "set: true links kept 640 of 651 (98.31%), false links 4 of 782 (0.51%)\n"
              "set: class agreement per frame 603 of 629 (95.87%), after temporal consistency "
              "603 (95.87%)\n"
              "set: under 99% of true links kept: a_x\n"
              "set: over 0.5% false links: a_x\n"
              "set: lower agreement after temporal consistency: a_x\n");
}

// Without an estimate, with an open upper end, and with an interval below the
// truth; the earlier counting's median follows the tracks still in view.
TEST_F(ValidationR, TablesTheKineticsEstimatesAgainstTheTrueMedian) {
    const std::string summary =
        "tracks\tobserved_contacts\tuptakes\tcensored\tmedian_time\tmedian_lower95\t"
        "median_upper95\ttime_unit\tuptake_rate\trate_unit\n";
    const std::string tracks =
        "track\tfirst_frame\tlast_frame\tfirst_contact\tfirst_attached\tfirst_uptake\t"
        "first_dead\tcontact_observed\ttime_to_uptake\tuptake_observed\ttime_to_death\t"
        "death_observed\n";
    // In k2 tracks 1 and 3 are in view for 8 and 16 frames after contact, track 2 for 3 and track
    // 4 for none. Four frames after contact two tracks are left and one of them has its uptake,
    // which is half. The only track of k3 has no first_uptake frame.
    write({{"k1/kinetics_summary.csv", summary + "5\t3\t0\t3\tNA\tNA\tNA\tframes\t0\tx\n"},
           {"k1/kinetics_tracks.csv", tracks + "1\t1\t10\tNA\tNA\tNA\tNA\t0\tNA\tNA\tNA\tNA\n"},
           {"k2/kinetics_summary.csv", summary + "9\t8\t6\t2\t7\t5\tNA\tframes\t0.1\tx\n"},
           {"k2/kinetics_tracks.csv", tracks + "1\t1\t10\t2\t2\t5\tNA\t1\t3\t1\tNA\tNA\n"
                                               "2\t1\t6\t3\t3\tNA\tNA\t1\t3\t0\tNA\tNA\n"
                                               "3\t2\t20\t4\t4\t12\tNA\t1\t8\t1\tNA\tNA\n"
                                               "4\t1\t4\t4\tNA\tNA\tNA\t1\t0\t0\tNA\tNA\n"},
           {"k3/kinetics_summary.csv", summary + "9\t8\t6\t2\t4\t2\t6\tframes\t0.1\tx\n"},
           {"k3/kinetics_tracks.csv", tracks + "1\t1\t10\t2\t2\tNA\tNA\t1\t3\t1\tNA\tNA\n"}});
    // After the set name and the true median come pairs of seed and directory.
    const auto out = run({kTracks, "kinetics", "set", "6.5", "1", "k1", "2", "k2", "3", "k3"});
    EXPECT_EQ(out.status, 0) << out.err;
    // The truth is 6.5 rounded up to 7. An interval from 5 with no upper end covers it, 2 to 6
    // does not. An experiment without an estimate still counts in the 1 of 3, but not in the mean,
    // (7 + 4) / 2 = 5.50.
    EXPECT_EQ(out.out,
              "set: true median 7 frames (gamma of shape 2, median 6.5, rounded up)\n"
              "seed\tobserved_contacts\tuptakes\tmedian\tlower95\tupper95\tcovers_truth\t"
              "old_median\n"
              "1\t3\t0\tNA\tNA\tNA\tno estimate\tNA\n"
              "2\t8\t6\t7\t5\tNA\tyes\t4\n"
              "3\t8\t6\t4\t2\t6\tno\tNA\n"
              "set: the 95% interval covers the true median in 1 of 3 experiments (33%)\n"
              "set: mean estimated median 5.50 frames (2 experiments with an estimate), mean "
              "old median 4.00 (1), truth 7\n");
}

TEST_F(ValidationR, MissingTableIsReportedByName) {
    const auto out = run({kSummary, "curve", "shipped.csv", "nowhere"});
    // shipped.csv does not exist either, yet the message is about the labels table. The whole
    // error output is compared, so an additional warning from R would fail the test.
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "validation_summary.R: no such file 'nowhere/labels.tsv'\n");
}

}  // namespace
