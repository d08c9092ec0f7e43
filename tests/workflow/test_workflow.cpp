// Runs the Snakemake workflow on three small sample experiments and on the test
// data set of .test/, and checks the merged tables, that finished experiments
// are not redone, the sheets and settings it takes and refuses, failed
// classifier runs, and what each experiment's batch jobs ask a cluster for.
// Skipped where snakemake is not installed.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "RunBinary.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "TiffFiles.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::findOnPath;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;

// The tests start Snakemake and the sample maker with the test's own temporary directory as
// working directory, so a relative path in these constants would be looked up there and not in the
// source or build tree.
const std::string kSnakefile = std::string(SC_SOURCE_DIR) + "/workflow/Snakefile";
const std::string kStateClassifier = std::string(SC_BINARY_DIR) + "/app/state_classifier";
const std::string kRenderOverlay = std::string(SC_BINARY_DIR) + "/tools/render_overlay";
const std::string kTrackCells = std::string(SC_BINARY_DIR) + "/tools/track_cells";
const std::string kSampleMaker = std::string(SC_BINARY_DIR) + "/tools/make_sample_experiment";
// The order counts: makeExperiments writes the sheet in it and expectedMerge builds the merged
// table in it. The names hold a hyphen, an underscore and a dot, which the sheet's name rule
// allows, and some tests spell out beta-2 and gamma_3.1, so a renamed entry has to be changed
// there too.
const std::vector<std::string> kNames = {"alpha", "beta-2", "gamma_3.1"};
// The threads column stands last, which the tests that add columns rely on: they append fields to
// the rows of sheetRow and replace the "\tthreads\n" at the end of this header.
const char* const kSheetHeader = "name\tgray\tbinary\tfungal\tdead\tthreads\n";

// The stream is a temporary, so it is flushed and closed when the statement ends and a program
// started next sees the whole text. An existing file is replaced; a missing parent directory is
// not created.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Gives the six fields of kSheetHeader with one thread. For x and d the row is x, d/gray,
// d/binary, d/fungal, d/dead and 1, tab-separated and closed by a newline. Nothing is checked
// here, so the tests of refused sheets can pass names such as '..' or an empty one.
std::string sheetRow(const std::string& name, const std::string& directory) {
    return name + "\t" + directory + "/gray\t" + directory + "/binary\t" + directory + "/fungal\t" +
           directory + "/dead\t1\n";
}

// Lines of a table without its header.
std::vector<std::string> rowsOf(const std::string& path) {
    std::istringstream text(readFile(path));
    std::vector<std::string> rows;
    std::string line;
    // Takes the header off. A table of only a header, such as "t\n", then gives no rows, and the
    // newline at the end of the last row adds no empty one.
    std::getline(text, line);
    while (std::getline(text, line)) rows.push_back(line);
    return rows;
}

// Without its newline, so it can be compared with a plain string; an empty text gives an empty
// header.
std::string headerOf(const std::string& path) {
    std::istringstream text(readFile(path));
    std::string line;
    std::getline(text, line);
    return line;
}

// Compares whole lines, blanks included. A search for "    wildcards: name=x" therefore needs the
// four leading blanks and does not match a line for an experiment named x2, as a substring search
// would.
bool hasLine(const std::string& text, const std::string& line) {
    std::istringstream lines(text);
    std::string candidate;
    while (std::getline(lines, candidate)) {
        if (candidate == line) return true;
    }
    return false;
}

// Snakemake reports on either stream, depending on the kind of message.
bool reports(const RunResult& run, const std::string& line) {
    return hasLine(run.out + run.err, line);
}

// GoogleTest builds a new fixture object for each test, so each one has its own directory, with
// its own sheet, results and Snakemake bookkeeping. A test writes the sheet into dir_, runs the
// workflow there and reads the outcome through result and experimentTable.
class Workflow : public ::testing::Test {
  protected:
    void SetUp() override {
        snakemake_ = findOnPath("snakemake");
        // A skip in SetUp keeps the test's body from running, so the tests need no check of
        // snakemake_ of their own.
        if (snakemake_.empty()) GTEST_SKIP() << "snakemake is not installed";
    }

    // Three sample experiments of two 256 x 256 frames and a sheet naming them.
    void makeExperiments() {
        std::string sheet = kSheetHeader;
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            // The path is relative to dir_, where both the sample maker and the workflow run, so
            // the same string serves as the maker's argument and as the directory in the sheet.
            const std::string directory = "data/" + kNames[i];
            // The seeds are 1, 2 and 3, so each experiment is made from a seed of its own, and
            // with tables that differ a merge that mixed up the experiments would show.
            const RunResult made = runProgram(
                kSampleMaker,
                {directory, "--frames", "2", "--size", "256", "--seed", std::to_string(i + 1)},
                dir_.str());
            ASSERT_EQ(made.status, 0) << made.out << made.err;
            sheet += sheetRow(kNames[i], directory);
        }
        writeText(dir_ / "experiments.tsv", sheet);
    }

    // Runs the sheet experiments.tsv of dir_ with results_ as the output folder. A projectRoot
    // other than the source tree makes the workflow look for the R scripts there.
    RunResult runWorkflow(const std::vector<std::string>& extra = {},
                          const std::string& projectRoot = SC_SOURCE_DIR) const {
        return runSnakemake(extra, {"experiments=experiments.tsv", "results=" + results_},
                            projectRoot);
    }

    // `extra` (targets and options) goes before --config, which takes every
    // argument after it: the `settings` and the paths of the programs.
    RunResult runSnakemake(const std::vector<std::string>& extra,
                           const std::vector<std::string>& settings,
                           const std::string& projectRoot = SC_SOURCE_DIR) const {
        // Targets and options come first. Behind --config a target such as "qc" would be read as a
        // setting. The "-s" that follows `extra` also ends an option that takes several values,
        // such as --configfile.
        std::vector<std::string> args = extra;
        const std::vector<std::string> common = {"-s", kSnakefile, "-j", "2", "--config"};
        const std::vector<std::string> programs = {
            "state_classifier=" + kStateClassifier, "render_overlay=" + kRenderOverlay,
            "track_cells=" + kTrackCells, "project_root=" + projectRoot};
        // The order matters: `common` ends with --config, so `settings` and `programs` must follow
        // it directly. With empty settings the program paths are still passed, so --config is
        // never left without a value.
        for (const auto* part : {&common, &settings, &programs}) {
            args.insert(args.end(), part->begin(), part->end());
        }
        return runProgram(snakemake_, args, dir_.str());
    }

    // Uses results_ at the time of the call, so a test that changes the folder must do so before
    // its first run and before it asks for a path.
    std::string result(const std::string& name) const { return dir_ / (results_ + "/" + name); }

    std::string experimentTable(const std::string& name, const std::string& table) const {
        return result("experiments/" + name + "/" + table);
    }

    // What the merged table must hold: every experiment's rows in sheet order,
    // each behind its experiment's name.
    std::string expectedMerge(const std::string& table,
                              const std::vector<std::string>& names = kNames) const {
        // The header is taken from the first experiment only, so `names` must not be empty. With
        // the experiment alpha, a table header "t\tID" becomes "experiment\tt\tID" and its row
        // "1\t5" becomes "alpha\t1\t5".
        std::string merged = "experiment\t" + headerOf(experimentTable(names[0], table)) + "\n";
        for (const std::string& name : names) {
            for (const std::string& row : rowsOf(experimentTable(name, table))) {
                merged += name + "\t" + row + "\n";
            }
        }
        return merged;
    }

    // Nanosecond file times: a table rewritten within the same second still differs.
    std::map<std::string, std::filesystem::file_time_type> experimentTableTimes(
        const std::vector<std::string>& names = kNames) const {
        std::map<std::string, std::filesystem::file_time_type> times;
        for (const std::string& name : names) {
            // Throws when the table is missing, which fails the test. After removing an
            // experiment's tables, call this with the names of the others only.
            times[name] = std::filesystem::last_write_time(experimentTable(name, "features.csv"));
        }
        return times;
    }

    std::string snakemake_;
    // Relative to dir_. The workflow's messages and logs name paths as this setting gives them, so
    // the expected lines start with "results/" and not with the temporary directory.
    std::string results_ = "results";
    TempDir dir_;
};

TEST_F(Workflow, MergesTheTablesOfEveryExperiment) {
    makeExperiments();
    const RunResult run = runWorkflow();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& name : kNames) {
        EXPECT_FALSE(rowsOf(experimentTable(name, "features.csv")).empty()) << name;
        // Each region with features must have been given a class, so neither table may have more
        // rows than the other.
        EXPECT_EQ(rowsOf(experimentTable(name, "classification.csv")).size(),
                  rowsOf(experimentTable(name, "features.csv")).size())
            << name;
    }
    // The headers are spelled out because expectedMerge takes its header from an experiment's own
    // table: a column renamed in both places would pass the comparison below.
    EXPECT_EQ(headerOf(result("features.csv")),
              "experiment\tt\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\t"
              "d_green2\tA\tA_gray\tA_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID");
    EXPECT_EQ(headerOf(result("classification.csv")), "experiment\tt\tID\tclass\tstate");
    // A comparison of the whole text, so the order of the experiments, the order of their rows and
    // the final newline count as well.
    EXPECT_EQ(readFile(result("features.csv")), expectedMerge("features.csv"));
    EXPECT_EQ(readFile(result("classification.csv")), expectedMerge("classification.csv"));
}

TEST_F(Workflow, MergesTheTracksAndKineticsOfEveryExperiment) {
    makeExperiments();
    const RunResult run = runWorkflow();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& name : kNames) {
        EXPECT_FALSE(rowsOf(experimentTable(name, "tracks/tracks.csv")).empty()) << name;
        EXPECT_TRUE(fs::exists(experimentTable(name, "tracks/kinetics.png"))) << name;
        EXPECT_TRUE(fs::exists(experimentTable(name, "tracks/kinetics.svg"))) << name;
        // The log names the folder relative to the working directory, so the expected line holds
        // "results/experiments/" and not the result of experimentTable.
        EXPECT_TRUE(
            hasLine(readFile(result("logs/" + name + ".tracks.log")),
                    "Wrote the tracks and kinetics to results/experiments/" + name + "/tracks"))
            << name;
    }
    EXPECT_EQ(headerOf(result("tracks.csv")),
              "experiment\ttrack\tt\tID\tclass\tconsistent_class\tstate");
    // Each of these is written to an experiment's tracks folder and merged under the same file
    // name directly in the results folder: tracks/kinetics.csv of all three gives kinetics.csv.
    for (const std::string table : {"tracks", "kinetics", "kinetics_tracks", "kinetics_uptake",
                                    "kinetics_death", "kinetics_summary"}) {
        EXPECT_EQ(readFile(result(table + ".csv")), expectedMerge("tracks/" + table + ".csv"))
            << table;
    }
}

// Conditions from the sheet and a frame interval: the merged per-track table
// carries both names, the times are in minutes, and every condition has its
// summary row; the log-rank test is there (its values are src/kinetics.R's,
// tested with it).
TEST_F(Workflow, ComparesTheKineticsOfTheConditions) {
    makeExperiments();
    std::string sheet = "name\tgray\tbinary\tfungal\tdead\tthreads\tcondition\tframe_interval\n";
    // Matched to kNames by position: alpha and gamma_3.1 are controls, beta-2 got the drug. Three
    // experiments in two groups show that rows are grouped by condition and not by experiment.
    const std::vector<std::string> conditions = {"control", "drug", "control"};
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        std::string row = sheetRow(kNames[i], "data/" + kNames[i]);
        // Removes the newline that sheetRow ends with, so the condition and the interval become
        // fields seven and eight of the same row.
        row.pop_back();
        sheet += row + "\t" + conditions[i] + "\t2.5\n";
    }
    writeText(dir_ / "experiments.tsv", sheet);
    const RunResult run = runWorkflow();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The unit column of the summary. A sheet with a frame_interval gives "min"; one without gives
    // "frames", which the test of the stacks checks.
    EXPECT_NE(rowsOf(experimentTable("alpha", "tracks/kinetics_summary.csv"))[0].find("\tmin\t"),
              std::string::npos);
    const std::vector<std::string> merged = rowsOf(result("conditions/kinetics_tracks.csv"));
    ASSERT_FALSE(merged.empty());
    // rfind with position 0 can match only at the start, so this asks whether the row begins with
    // the experiment's name followed by its condition.
    EXPECT_EQ(merged[0].rfind("alpha\tcontrol\t", 0), 0u) << merged[0];
    const std::vector<std::string> summary = rowsOf(result("kinetics_conditions.csv"));
    // One row for control, though two experiments share it, and one for drug, in that order.
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0].rfind("control\t", 0), 0u);
    EXPECT_EQ(summary[1].rfind("drug\t", 0), 0u);
    EXPECT_EQ(headerOf(result("kinetics_logrank.csv")), "chisq\tdf\tp");
    EXPECT_EQ(rowsOf(result("kinetics_logrank.csv")).size(), 1u);
    EXPECT_TRUE(fs::exists(result("kinetics_conditions.png")));
    EXPECT_TRUE(fs::exists(result("kinetics_conditions.svg")));
}

TEST_F(Workflow, ASecondRunHasNothingToDo) {
    makeExperiments();
    ASSERT_EQ(runWorkflow().status, 0);
    // Taken between the two runs. The message alone would not show whether a finished table was
    // written again, nor would equal contents, since a repeated job can write the same text; the
    // file times do.
    const auto times = experimentTableTimes();
    const std::string merged = readFile(result("features.csv"));
    const RunResult again = runWorkflow();
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_TRUE(
        reports(again, "Nothing to be done (all requested files are present and up to date)."))
        << again.out << again.err;
    EXPECT_EQ(experimentTableTimes(), times);
    EXPECT_EQ(readFile(result("features.csv")), merged);
}

// An experiment may be given as four stacks: it gives the rows of the same
// frames given as directories, its tracks count time in frames like those of
// every experiment of a sheet without frame_interval, although its stacks
// tell an interval; the sheet's frame_order reaches its experiment's
// configuration.
TEST_F(Workflow, TakesStacksAndTheFrameOrder) {
    for (const std::string form : {"files", "stacks"}) {
        // Neither call gives a seed, so both forms are made with the sample maker's default and
        // show the same frames. Without that the comparison of the rows would mean nothing.
        std::vector<std::string> args = {"data/" + form, "--frames", "2", "--size", "256"};
        if (form == "stacks") args.push_back("--stacks");
        const RunResult made = runProgram(kSampleMaker, args, dir_.str());
        ASSERT_EQ(made.status, 0) << made.out << made.err;
    }
    // This sheet has no threads column, which is optional. The row of the stacks ends with a tab,
    // so its frame_order is present but empty; leaving the tab out would make the row one field
    // short.
    writeText(dir_ / "experiments.tsv",
              "name\tgray\tbinary\tfungal\tdead\tframe_order\n"
              "files\tdata/files/gray\tdata/files/binary\tdata/files/fungal\tdata/files/dead\t"
              "natural\n"
              "stacks\tdata/stacks/gray.tif\tdata/stacks/binary.tif\tdata/stacks/fungal.tif\t"
              "data/stacks/dead.tif\t\n");
    const RunResult run = runWorkflow();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::vector<std::string> rows = rowsOf(experimentTable("stacks", "features.csv"));
    std::vector<std::string> sameFrames = rowsOf(experimentTable("files", "features.csv"));
    // Sorting both sides leaves the order of the rows out of the comparison, while a missing,
    // extra or repeated row still makes them differ.
    std::sort(rows.begin(), rows.end());
    std::sort(sameFrames.begin(), sameFrames.end());
    EXPECT_FALSE(rows.empty());
    EXPECT_EQ(rows, sameFrames);
    EXPECT_NE(
        readFile(experimentTable("files", "config.json")).find("\"frame_order\": \"natural\""),
        std::string::npos);
    // An empty field is left out of the configuration altogether and not written as an empty
    // string.
    EXPECT_EQ(readFile(experimentTable("stacks", "config.json")).find("frame_order"),
              std::string::npos);
    // The stack's own interval is reported but not used: without a frame_interval in the sheet,
    // times stay in frames for the whole sheet, so experiments of either form can be compared.
    EXPECT_TRUE(hasLine(readFile(result("logs/stacks.tracks.log")),
                        "Frame interval: none, times in frames (--frames; the stack " +
                            (dir_ / "data/stacks/gray.tif") + " tells 1 min)"));
    for (const std::string name : {"files", "stacks"})
        EXPECT_NE(readFile(experimentTable(name, "tracks/kinetics_summary.csv")).find("\tframes\t"),
                  std::string::npos)
            << name;
}

// The sheet's min_fungal_area and cell_labels and the setting
// classifier_model reach every experiment's configuration (0/255 masks read
// as labels of the value 255 give the same regions); a changed model file classifies them all
// again.
TEST_F(Workflow, AppliesOneModelToEveryExperimentAndRerunsWhenItChanges) {
    makeExperiments();
    std::string sheet = readFile(dir_ / "experiments.tsv");
    // Adds the two column names first. The rows then have to get two more fields each, or they
    // would be shorter than the header.
    sheet = std::regex_replace(sheet, std::regex("\tthreads\n"),
                               "\tthreads\tmin_fungal_area\tcell_labels\n");
    // Only alpha gets values. Its row now ends in "true", so the next replacement, which looks for
    // a row ending in the thread count 1, passes it over and gives the other two rows empty
    // fields. Swapping the two steps would leave this one nothing to match.
    sheet = std::regex_replace(sheet, std::regex("(alpha\t[^\n]*\t1)\n"), "$1\t7\ttrue\n");
    sheet = std::regex_replace(sheet, std::regex("\t1\n"), "\t1\t\t\n");
    writeText(dir_ / "experiments.tsv", sheet);
    // The file name has a blank, so the setting also shows that the path reaches the configuration
    // in one piece.
    fs::copy_file(std::string(SC_SOURCE_DIR) + "/src/classifier_model.rds", dir_ / "my model.rds");
    const std::vector<std::string> settings = {"experiments=experiments.tsv", "results=" + results_,
                                               "classifier_model=my model.rds"};
    const RunResult run = runSnakemake({}, settings);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    // The setting names the model relative to the working directory, while the configuration is
    // expected to hold its full path.
    const std::string model = dir_ / "my model.rds";
    for (const std::string& name : kNames) {
        const std::string config = readFile(experimentTable(name, "config.json"));
        EXPECT_NE(config.find("\"classifier_model\": \"" + model + "\""), std::string::npos)
            << config;
        // Compares two truth values: the key must be there for alpha and must be absent for the
        // others, whose field is empty.
        EXPECT_EQ(config.find("min_fungal_area") != std::string::npos, name == "alpha") << config;
        EXPECT_EQ(config.find("\"cell_labels\": true") != std::string::npos, name == "alpha")
            << config;
    }
    EXPECT_NE(readFile(experimentTable("alpha", "config.json")).find("\"min_fungal_area\": 7"),
              std::string::npos);
    // Snakemake compares the checksum of a small input it has seen before, so
    // a model that was only touched is not a changed one; these bytes are.
    writeText(model, "another model\n");
    // Puts the file's time a second ahead of now, so the model is newer than the tables just
    // written even where file times are coarse.
    std::filesystem::last_write_time(
        model, std::filesystem::file_time_type::clock::now() + std::chrono::seconds(1));
    // Only a dry run: the new bytes are no model that R could load, so the jobs are planned but
    // must not be started.
    const RunResult planned = runSnakemake({"-n"}, settings);
    ASSERT_EQ(planned.status, 0) << planned.out << planned.err;
    for (const std::string& name : kNames) {
        EXPECT_TRUE(reports(planned, "    wildcards: name=" + name)) << planned.out;
    }
}

TEST_F(Workflow, ResumesWithTheExperimentsNotYetFinished) {
    makeExperiments();
    ASSERT_EQ(runWorkflow().status, 0);
    const std::string merged = readFile(result("features.csv"));
    // As if the run had been stopped while beta-2 was being classified.
    for (const char* table : {"features.csv", "classification.csv"}) {
        // The merged tables go as well, since they are made from the tables of all experiments.
        // The configurations and the tables of the other two stay, as finished work.
        fs::remove(experimentTable("beta-2", table));
        fs::remove(result(table));
    }
    // Taken after the removal and without beta-2, whose table no longer exists and would make
    // last_write_time throw.
    const auto times = experimentTableTimes({"alpha", "gamma_3.1"});
    const RunResult resumed = runWorkflow();
    ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_TRUE(reports(resumed, "    wildcards: name=beta-2")) << resumed.out << resumed.err;
    // A job of an experiment is reported with a wildcards line naming it, so the absence of this
    // line means that no job of alpha was started, neither classification nor tracking.
    EXPECT_FALSE(reports(resumed, "    wildcards: name=alpha")) << resumed.out << resumed.err;
    EXPECT_FALSE(reports(resumed, "    wildcards: name=gamma_3.1")) << resumed.out << resumed.err;
    EXPECT_EQ(experimentTableTimes({"alpha", "gamma_3.1"}), times);
    // The redone experiment has to give the same rows as before and take its old place between the
    // other two.
    EXPECT_EQ(readFile(result("features.csv")), merged);
}

TEST_F(Workflow, DrawsTheQcPicturesOfEveryExperiment) {
    // Set before the first use of result and runWorkflow, which both read it.
    results_ = "qc results";  // a blank in every path handed to the shell
    makeExperiments();
    const RunResult run = runWorkflow({"qc"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& name : kNames) {
        const std::string pictures = result("qc/" + name);
        // Two frames give two pictures, numbered from 001 in three digits.
        EXPECT_TRUE(fs::exists(pictures + "/001_overlay.png")) << name;
        EXPECT_TRUE(fs::exists(pictures + "/002_overlay.png")) << name;
        EXPECT_TRUE(hasLine(readFile(result("logs/" + name + ".qc.log")),
                            "Wrote 2 QC pictures to qc results/qc/" + name))
            << name;
    }
}

TEST_F(Workflow, AFailedClassifierFailsTheExperiment) {
    makeExperiments();
    // A project root without src/classification.R: Rscript cannot open it.
    const RunResult run = runWorkflow({}, dir_.str());
    EXPECT_EQ(run.status, 1);
    bool reported = false;
    for (const std::string& name : kNames) {
        // One report is enough: Snakemake starts no new jobs after a failure, and with two jobs at
        // a time it is not fixed which experiments get that far. The 512 is a wait status, which
        // holds the exit code in its higher byte: Rscript ends with 2, and 2 * 256 = 512.
        reported = reported || reports(run,
                                       "the R classifier failed (status 512); see "
                                       "results/logs/" +
                                           name + ".log");
        // Holds for every experiment, whether its job failed or was never started. A features
        // table left behind would look like finished work to the next run.
        EXPECT_FALSE(fs::exists(experimentTable(name, "features.csv"))) << name;
    }
    EXPECT_TRUE(reported) << run.out << run.err;
    EXPECT_FALSE(fs::exists(result("features.csv")));
}

// A classifier that ends with status 0 but writes no table.
TEST_F(Workflow, AMissingClassificationTableFailsTheExperiment) {
    makeExperiments();
    // A named object, so it stays alive until the end of the test; a temporary would be gone
    // before the workflow starts.
    const testsupport::StubRscript silent(0);
    const RunResult run = runWorkflow();
    EXPECT_EQ(run.status, 1);
    bool reported = false;
    for (const std::string& name : kNames) {
        // The status tells of success here, so the failure can only be noticed by looking for the
        // table. As above, not every experiment has to get as far as reporting it.
        reported = reported || reports(run, "the table results/experiments/" + name +
                                                "/classification.csv was not written; see "
                                                "results/logs/" +
                                                name + ".log");
        EXPECT_FALSE(fs::exists(experimentTable(name, "features.csv"))) << name;
    }
    EXPECT_TRUE(reported) << run.out << run.err;
    EXPECT_FALSE(fs::exists(result("classification.csv")));
}

struct StatusCase {
    const char* label;
    const char* printed;     // the wait status of the [2.4] line
    const char* statusFile;  // what <output>classifier_status holds; nullptr for no file
    const char* failure;     // what the workflow reports; empty when the run succeeds
};

// GoogleTest prints a parameter with this operator when a test fails or is listed; without it the
// struct would be shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const StatusCase& c) { return out << c.label; }

class WorkflowClassifierStatus : public Workflow, public ::testing::WithParamInterface<StatusCase> {
  protected:
    // A state_classifier that writes both tables and prints a [2.4] line,
    // and writes the status file only when the case has one.
    std::string fakeStateClassifier() const {
        const StatusCase& c = GetParam();
        const std::string path = dir_ / "fake_state_classifier";
        // The script takes the path of config.json as its second argument and cuts the output
        // prefix out of it. The sed pattern wants the line exactly as the workflow writes it: two
        // blanks, "output", the value and a comma. The prefix is joined to the file names without
        // a slash, so it has to end with one. Each table holds only a header with the column t.
        std::string script =
            "#!/bin/sh\n"
            "prefix=$(sed -n 's/^  \"output\": \"\\(.*\\)\",$/\\1/p' \"$2\")\n"
            "printf 't\\n' >\"${prefix}features.csv\"\n"
            "printf 't\\n' >\"${prefix}classification.csv\"\n"
            "printf ' [2.4] std::system(cmd.c_str()):\\t" +
            std::string(c.printed) + "\\n'\n";
        // The text goes into the script as it is, between single quotes, so the newline of "0\n"
        // becomes a real line break inside the quotes and reaches the file. A percent sign or a
        // quote in a case would be read by printf or the shell.
        if (c.statusFile) {
            script +=
                "printf '" + std::string(c.statusFile) + "' >\"${prefix}classifier_status\"\n";
        }
        writeText(path, script);
        // The workflow starts the file as a program, so it needs the execute right, which a file
        // written by a stream does not have.
        fs::permissions(path, fs::owner_all);
        return path;
    }
};

// The workflow takes the classifier's status from the status file beside the
// tables, not from the console.
TEST_P(WorkflowClassifierStatus, IsReadFromTheStatusFile) {
    // The directories are there but empty: the fake program reads no image, only the
    // configuration.
    for (const char* kind : {"gray", "binary", "fungal", "dead"}) {
        fs::create_directories(dir_ / (std::string("data/") + kind));
    }
    writeText(dir_ / "experiments.tsv", kSheetHeader + sheetRow("x", "data"));
    // Asks for one table of one experiment and not for the default target. Tracking and merging
    // are thus not needed, which could do nothing with the fake tables, and their programs are not
    // passed.
    const RunResult run = runProgram(
        snakemake_,
        {"results/experiments/x/classification.csv", "-s", kSnakefile, "-j", "1", "--config",
         "experiments=experiments.tsv", "results=results",
         "state_classifier=" + fakeStateClassifier(), "project_root=" + std::string(SC_SOURCE_DIR)},
        dir_.str());
    const std::string failure = GetParam().failure;
    EXPECT_EQ(run.status, failure.empty() ? 0 : 1) << run.out << run.err;
    if (!failure.empty()) {
        EXPECT_TRUE(reports(run, failure)) << run.out << run.err;
    }
}

// The console and the file disagree on purpose in the first two cases: 512 printed with 0 in the
// file succeeds, and 0 printed with 512 in the file fails. A missing file, or text that is not one
// number such as "0 0", counts as a failure of unknown status, even though 0 was printed.
const StatusCase kStatusCases[] = {
    {"ZeroInTheFile", "512", "0\n", ""},
    {"FailureInTheFile", "0", "512\n",
     "the R classifier failed (status 512); see results/logs/x.log"},
    {"NoFile", "0", nullptr,
     "the R classifier failed (status not reported); see results/logs/x.log"},
    {"NoNumberInTheFile", "0", "0 0\n",
     "the R classifier failed (status not reported); see results/logs/x.log"},
};

INSTANTIATE_TEST_SUITE_P(Status, WorkflowClassifierStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The test data set of .test/: its settings and sheet in a copy of the
// folder, read from config/ of the working directory without --configfile.
TEST_F(Workflow, RunsOnTheTestDataSet) {
    fs::create_directories(dir_ / "config");
    for (const std::string file : {"config.yaml", "experiments.tsv"}) {
        fs::copy_file(std::string(SC_SOURCE_DIR) + "/.test/config/" + file,
                      dir_ / ("config/" + file));
    }
    // The sample has to be made under data/tiny, since the copied sheet and its settings are used
    // unchanged and the experiment is called tiny there.
    const RunResult made = runProgram(
        kSampleMaker, {"data/tiny", "--frames", "2", "--size", "256", "--seed", "1"}, dir_.str());
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // No settings are given, so the sheet and the results folder come from config/config.yaml. The
    // program paths still go through --config, which is why Snakemake says below that the file is
    // extended from the command line.
    const RunResult run = runSnakemake({"all", "qc"}, {});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_TRUE(reports(run,
                        "Config file config/config.yaml is extended by additional config "
                        "specified via the command line."))
        << run.out << run.err;
    for (const std::string table : {"features.csv", "classification.csv"}) {
        EXPECT_EQ(readFile(result(table)), expectedMerge(table, {"tiny"})) << table;
    }
    EXPECT_EQ(readFile(result("kinetics.csv")), expectedMerge("tracks/kinetics.csv", {"tiny"}));
    EXPECT_TRUE(fs::exists(result("qc/tiny/002_overlay.png")));
}

struct GoodSheet {
    std::string label;
    std::string text;
};

std::ostream& operator<<(std::ostream& out, const GoodSheet& c) { return out << c.label; }

class WorkflowAcceptsSheet : public Workflow, public ::testing::WithParamInterface<GoodSheet> {};

// Every experiment is named x, its directories are d/gray, d/binary, ...
TEST_P(WorkflowAcceptsSheet, AndPlansTheExperiment) {
    // The directories must exist for the plan to be made, but may be empty, as a dry run reads no
    // image for a table.
    for (const char* kind : {"gray", "binary", "fungal", "dead"}) {
        fs::create_directories(dir_ / (std::string("d/") + kind));
    }
    writeText(dir_ / "experiments.tsv", GetParam().text);
    const RunResult run = runWorkflow({"-n"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The exit status alone could also come from a plan without the experiment. This line shows
    // that the row was read under the name x.
    EXPECT_TRUE(reports(run, "    wildcards: name=x")) << run.out << run.err;
}

// Lines starting with # and blank lines are passed over, even in front of the header. Columns are
// found by their names, so their order is free and an unknown one such as note is ignored. An
// empty optional field counts as not given.
const GoodSheet kGoodSheets[] = {
    {"CommentsAndBlankLines", std::string("# experiments of day 1\n") + kSheetHeader + "\n" +
                                  sheetRow("x", "d") + "# x again, later\n\n"},
    {"OptionalColumnsEmpty",
     "name\tgray\tbinary\tfungal\tdead\tthreads\tmem_mb\truntime\n"
     "x\td/gray\td/binary\td/fungal\td/dead\t\t\t\n"},
    {"OptionalColumnsGiven",
     "name\tgray\tbinary\tfungal\tdead\tthreads\tmem_mb\truntime\n"
     "x\td/gray\td/binary\td/fungal\td/dead\t2\t3000\t45\n"},
    {"MinFungalAreaGiven",
     "name\tgray\tbinary\tfungal\tdead\tmin_fungal_area\nx\td/gray\td/binary\td/fungal\td/"
     "dead\t10\n"},
    {"FrameOrderNatural",
     "name\tgray\tbinary\tfungal\tdead\tframe_order\nx\td/gray\td/binary\td/fungal\td/"
     "dead\tnatural\n"},
    {"CellLabelsGiven",
     "name\tgray\tbinary\tfungal\tdead\tcell_labels\nx\td/gray\td/binary\td/fungal\td/"
     "dead\ttrue\n"},
    {"OtherColumnsInAnyOrder",
     "dead\tnote\tname\tfungal\tbinary\tgray\nd/dead\tfirst try\tx\td/fungal\td/binary\td/gray\n"},
};

INSTANTIATE_TEST_SUITE_P(GoodSheet, WorkflowAcceptsSheet, ::testing::ValuesIn(kGoodSheets),
                         [](const auto& info) { return info.param.label; });

struct BadSheet {
    std::string label;
    std::string rows;
    std::string message;
    // Stands last so that a case with the usual columns can leave it out; the others name their
    // own header as the fourth value.
    std::string header = kSheetHeader;
};

std::ostream& operator<<(std::ostream& out, const BadSheet& c) { return out << c.label; }

class WorkflowRefusesSheet : public Workflow, public ::testing::WithParamInterface<BadSheet> {};

TEST_P(WorkflowRefusesSheet, BeforeRunningAnything) {
    // No image directory is created, so the expected message has to come from the sheet's text
    // alone and not from a look at the files.
    writeText(dir_ / "experiments.tsv", GetParam().header + GetParam().rows);
    const RunResult run = runWorkflow({"-n"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(reports(run, GetParam().message)) << run.out << run.err;
    // The sheet is refused before a job is planned, so not even the results folder may have been
    // made.
    EXPECT_FALSE(fs::exists(dir_ / "results"));
}

// Has to be defined above kBadSheets: both are built at program start in the order they stand in,
// and the cases add this text to their messages.
const std::string kNameRule =
    " is not allowed; use 1 to 100 letters, digits, '.', '_' or '-', starting with a letter or "
    "digit";

// The header counts as row 1, so the first experiment is row 2 and the second use of a name is
// reported for row 3, even with other directories. TooLong has 101 characters, one above the
// limit. Numbers are refused with a unit, a sign or as a clock time, and words must match exactly,
// so Natural with a capital is not natural.
const BadSheet kBadSheets[] = {
    {"ParentDirectory", sheetRow("..", "d"),
     "experiments.tsv, row 2: the experiment name '..'" + kNameRule},
    {"PathSeparator", sheetRow("a/b", "d"),
     "experiments.tsv, row 2: the experiment name 'a/b'" + kNameRule},
    {"Hidden", sheetRow(".snakemake", "d"),
     "experiments.tsv, row 2: the experiment name '.snakemake'" + kNameRule},
    {"Blank", sheetRow("two words", "d"),
     "experiments.tsv, row 2: the experiment name 'two words'" + kNameRule},
    {"Wildcard", sheetRow("a*", "d"),
     "experiments.tsv, row 2: the experiment name 'a*'" + kNameRule},
    {"Empty", sheetRow("", "d"), "experiments.tsv, row 2: the experiment name ''" + kNameRule},
    {"TooLong", sheetRow(std::string(101, 'x'), "d"),
     "experiments.tsv, row 2: the experiment name '" + std::string(101, 'x') + "'" + kNameRule},
    {"UsedTwice", sheetRow("a", "d") + sheetRow("a", "e"),
     "experiments.tsv, row 3: the experiment name 'a' is used twice"},
    {"NoExperiment", "", "the experiment sheet experiments.tsv lists no experiment"},
    {"ShortRow", "a\td/gray\td/binary\n",
     "experiments.tsv, row 2: 3 fields where the header has 6"},
    {"BadThreads", "a\tg\tb\tf\td\t0\n",
     "experiments.tsv, row 2: the thread count '0' is not a whole number of at least 1"},
    {"EmptyDirectory", "a\tg\t\tf\td\t\n", "experiments.tsv, row 2: the binary directory is empty"},
    {"MemoryZero", "a\tg\tb\tf\td\t0\t\n",
     "experiments.tsv, row 2: the mem_mb '0' is not a whole number of at least 1",
     "name\tgray\tbinary\tfungal\tdead\tmem_mb\truntime\n"},
    {"MemoryWithUnit", "a\tg\tb\tf\td\t4G\t\n",
     "experiments.tsv, row 2: the mem_mb '4G' is not a whole number of at least 1",
     "name\tgray\tbinary\tfungal\tdead\tmem_mb\truntime\n"},
    {"ZeroFrameInterval", "a\tg\tb\tf\td\t0\n",
     "experiments.tsv, row 2: the frame_interval '0' is not a number of minutes above 0 and at "
     "most 1000000",
     "name\tgray\tbinary\tfungal\tdead\tframe_interval\n"},
    {"FrameIntervalWithUnit", "a\tg\tb\tf\td\t5min\n",
     "experiments.tsv, row 2: the frame_interval '5min' is not a number of minutes above 0 and at "
     "most 1000000",
     "name\tgray\tbinary\tfungal\tdead\tframe_interval\n"},
    {"FrameIntervalForSomeOnly", "a\tg\tb\tf\td\t2\nb\tg\tb\tf\td\t\n",
     "the experiment sheet experiments.tsv gives a frame_interval for some experiments only; "
     "give it for every experiment or for none, so that all times have one unit",
     "name\tgray\tbinary\tfungal\tdead\tframe_interval\n"},
    {"RuntimeAsClockTime", "a\tg\tb\tf\td\t\t1:30:00\n",
     "experiments.tsv, row 2: the runtime '1:30:00' is not a whole number of at least 1",
     "name\tgray\tbinary\tfungal\tdead\tmem_mb\truntime\n"},
    {"MinFungalAreaNegative", "a\tg\tb\tf\td\t-5\n",
     "experiments.tsv, row 2: the min_fungal_area '-5' is not a whole number of pixels",
     "name\tgray\tbinary\tfungal\tdead\tmin_fungal_area\n"},
    {"FrameOrderUnknown", "a\tg\tb\tf\td\tNatural\n",
     "experiments.tsv, row 2: the frame_order 'Natural' is neither 'name' nor 'natural'",
     "name\tgray\tbinary\tfungal\tdead\tframe_order\n"},
    {"MinFungalAreaFractional", "a\tg\tb\tf\td\t2.5\n",
     "experiments.tsv, row 2: the min_fungal_area '2.5' is not a whole number of pixels",
     "name\tgray\tbinary\tfungal\tdead\tmin_fungal_area\n"},
    {"CellLabelsAsYes", "a\tg\tb\tf\td\tyes\n",
     "experiments.tsv, row 2: the cell_labels 'yes' is neither true nor false",
     "name\tgray\tbinary\tfungal\tdead\tcell_labels\n"},
};

INSTANTIATE_TEST_SUITE_P(BadSheet, WorkflowRefusesSheet, ::testing::ValuesIn(kBadSheets),
                         [](const auto& info) { return info.param.label; });

// The start of an image file, as far as its size is written there.
std::string bigEndian(std::uint32_t value, int bytes) {
    std::string out;
    // Takes the highest byte first: 256 in two bytes starts with shift 8 and gives 01, then 00. A
    // value too large for `bytes` loses its upper part without notice.
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) out += char((value >> shift) & 0xff);
    return out;
}

std::string littleEndian(std::uint32_t value, int bytes) {
    // The same bytes in reverse, so 256 in two bytes gives 00 01.
    std::string out = bigEndian(value, bytes);
    return std::string(out.rbegin(), out.rend());
}

std::string pngStart(std::uint32_t width, std::uint32_t height) {
    // The lengths are given for the literals because the last one holds zero bytes, at which a
    // plain string would end. The 13 is the length of the IHDR data: 4 bytes of width, 4 of height
    // and the 5 that follow. Checksum and pixels are left out, so this is enough to read the size
    // but not to decode a picture.
    return std::string("\x89PNG\r\n\x1a\n", 8) + bigEndian(13, 4) + "IHDR" + bigEndian(width, 4) +
           bigEndian(height, 4) + std::string("\x08\x00\x00\x00\x00", 5);
}

// A classic TIFF header and a first directory of three entries (a compression
// tag, the width, the height) in either byte order, the sizes as SHORT (3)
// or LONG (4) values.
std::string tiffStart(bool bigEndianOrder, int type, std::uint32_t width, std::uint32_t height) {
    const auto number = [&](std::uint32_t value, int bytes) {
        return bigEndianOrder ? bigEndian(value, bytes) : littleEndian(value, bytes);
    };
    // One directory entry of 12 bytes: the tag (2), the type (2), the count, which is 1 (4), and
    // the value (4).
    const auto entry = [&](int tag, int entryType, std::uint32_t value) {
        const std::string field =
            entryType == 3 ? number(value, 2) + std::string(2, '\0') : number(value, 4);
        return number(tag, 2) + number(entryType, 2) + number(1, 4) + field;
    };
    // The 8 is the offset of the first directory, directly behind the 8-byte header; the 3 counts
    // its entries, and the 0 at the end says that no further directory follows. The string lengths
    // are needed for the zero byte in the marks.
    return (bigEndianOrder ? std::string("MM\0*", 4) : std::string("II*\0", 4)) + number(8, 4) +
           number(3, 2) + entry(259, 3, 1) + entry(256, type, width) + entry(257, type, height) +
           number(0, 4);
}

struct SizingCase {
    std::string label;
    std::string firstFrame;  // the binary directory's first file; the others are empty
    int frames;
    std::string threads, memMb, runtime;  // the sheet's fields
    std::string asked;                    // "mem_mb=<MB> runtime=<minutes>"
};

std::ostream& operator<<(std::ostream& out, const SizingCase& c) { return out << c.label; }

// mem_mb and runtime of the job info block of `rule` for the experiment `name`.
std::string askedResources(const std::string& report, const std::string& rule,
                           const std::string& name) {
    std::istringstream lines(report);
    std::string line;
    bool inRule = false, forName = false;
    while (std::getline(lines, line)) {
        // Each "rule" line starts a new block and switches the flag on or off, so a resources line
        // is only taken from the block of the wanted rule. The wildcards line has to come before
        // the resources line in the block, as it decides whether the block belongs to `name`.
        if (line.rfind("rule ", 0) == 0) inRule = line == "rule " + rule + ":";
        if (line.rfind("    wildcards: ", 0) == 0) forName = line == "    wildcards: name=" + name;
        if (!inRule || !forName || line.rfind("    resources: ", 0) != 0) continue;
        std::smatch mem, runtime;
        std::regex_search(line, mem, std::regex(R"(\bmem_mb=(\d+))"));
        std::regex_search(line, runtime, std::regex(R"(\bruntime=(\d+))"));
        // A value not found leaves its place empty, as in "mem_mb= runtime=11", which matches no
        // expected text and so fails the comparison with a readable difference.
        return "mem_mb=" + mem.str(1) + " runtime=" + runtime.str(1);
    }
    // No block for this rule and experiment was found.
    return "";
}

class WorkflowSizesJobs : public Workflow, public ::testing::WithParamInterface<SizingCase> {};

// What every batch job of an experiment asks the cluster for, as a dry run
// shows it: 1024 MB + 64 MB per megapixel and thread + 0.125 MB per megapixel
// and frame; 10 minutes + 2 s per megapixel and frame; a frame of unknown
// size counts as 4 megapixels.
TEST_P(WorkflowSizesJobs, FromTheFramesOrTheSheet) {
    const SizingCase& c = GetParam();
    for (const char* kind : {"gray", "binary", "fungal", "dead"}) {
        fs::create_directories(dir_ / (std::string("data/") + kind));
    }
    for (int frame = 1; frame <= c.frames; ++frame) {
        // Only the first file holds a size, so the expected numbers come out only if the first
        // frame stands for all of them. Counting from 1001 keeps the names equally long, so
        // frame_1001 also sorts first among 600 files. All end in .img, so the format has to be
        // found from the bytes.
        writeText(dir_ / ("data/binary/frame_" + std::to_string(1000 + frame) + ".img"),
                  frame == 1 ? c.firstFrame : "");
    }
    writeText(dir_ / "experiments.tsv",
              "name\tgray\tbinary\tfungal\tdead\tthreads\tmem_mb\truntime\n"
              "x\tdata/gray\tdata/binary\tdata/fungal\tdata/dead\t" +
                  c.threads + "\t" + c.memMb + "\t" + c.runtime + "\n");
    // A dry run prints the resources of each job without starting it, which the incomplete images
    // would not survive.
    const RunResult run = runWorkflow({"-n", "-j", "8", "--forceall"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string rule : {"classify", "track"}) {
        EXPECT_EQ(askedResources(run.out, rule, "x"), c.asked) << rule << "\n" << run.out;
    }
}

// A megapixel is 1024 * 1024 pixels and both results are rounded up. PngTwoThreads has 0.25: 1024
// + 64 * 0.25 * 2 + 0.125 * 0.25 * 3 = 1056.09 gives 1057. The 600 frames of 2 megapixels take
// 1024 + 128 + 150 = 1302 MB and 10 minutes + 2400 s = 50 minutes. TruncatedPng ends after the
// width, so it counts as 4 megapixels: 1024 + 256 + 1.5 gives 1282. A value in the sheet replaces
// only its own result.
const SizingCase kSizingCases[] = {
    {"SmallPngOneThread", pngStart(256, 256), 2, "1", "", "", "mem_mb=1029 runtime=11"},
    {"PngTwoThreads", pngStart(512, 512), 3, "2", "", "", "mem_mb=1057 runtime=11"},
    {"LittleEndianTiffManyFrames", tiffStart(false, 4, 2048, 1024), 600, "1", "", "",
     "mem_mb=1302 runtime=50"},
    {"BigEndianTiffFourThreads", tiffStart(true, 3, 1024, 1024), 60, "4", "", "",
     "mem_mb=1288 runtime=12"},
    {"FrameOfUnknownSize", "not an image", 3, "1", "", "", "mem_mb=1282 runtime=11"},
    {"TruncatedPng", pngStart(256, 256).substr(0, 20), 3, "1", "", "", "mem_mb=1282 runtime=11"},
    {"MemoryFromTheSheet", pngStart(256, 256), 2, "1", "3000", "", "mem_mb=3000 runtime=11"},
    {"RuntimeFromTheSheet", pngStart(256, 256), 2, "1", "", "45", "mem_mb=1029 runtime=45"},
    {"BothFromTheSheet", tiffStart(false, 4, 2048, 1024), 600, "1", "900", "5",
     "mem_mb=900 runtime=5"},
};

INSTANTIATE_TEST_SUITE_P(Sizing, WorkflowSizesJobs, ::testing::ValuesIn(kSizingCases),
                         [](const auto& info) { return info.param.label; });

// A stack sizes the jobs by its pages and the size of its first page, as a
// directory of as many files of that size does (BigEndianTiffFourThreads).
TEST_F(Workflow, SizesTheJobsOfAStackByItsPages) {
    for (const char* kind : {"gray", "fungal", "dead"})
        fs::create_directories(dir_ / (std::string("data/") + kind));
    // The 60 matrices of the vector share the pixels of one, since copying a cv::Mat copies no
    // image data. The zeros compress well, so the file stays small although it stands for 60
    // megapixels.
    testsupport::writeStack(dir_ / "data/binary.tif",
                            std::vector<cv::Mat>(60, cv::Mat::zeros(1024, 1024, CV_8UC1)),
                            testsupport::compressed(COMPRESSION_ADOBE_DEFLATE));
    writeText(dir_ / "experiments.tsv",
              "name\tgray\tbinary\tfungal\tdead\tthreads\n"
              "x\tdata/gray\tdata/binary.tif\tdata/fungal\tdata/dead\t4\n");
    const RunResult run = runWorkflow({"-n", "-j", "8", "--forceall"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string rule : {"classify", "track"}) {
        // 60 pages of 1 megapixel with 4 threads: 1024 + 256 + 7.5 = 1287.5 MB gives 1288, and 10
        // minutes + 120 s gives 12. Counting the stack as one file would give 1281 MB and 11
        // minutes.
        EXPECT_EQ(askedResources(run.out, rule, "x"), "mem_mb=1288 runtime=12") << rule << "\n"
                                                                                << run.out;
    }
}

TEST_F(Workflow, RefusesASheetWithoutTheImageColumns) {
    writeText(dir_ / "experiments.tsv", "name\tgray\tbinary\na\tg\tb\n");
    const RunResult run = runWorkflow({"-n"});
    EXPECT_EQ(run.status, 1);
    // All missing columns are named in one message. The absent threads column is not among them,
    // because it is optional.
    EXPECT_TRUE(
        reports(run, "the experiment sheet experiments.tsv lacks the column(s) fungal, dead"))
        << run.out << run.err;
}

TEST_F(Workflow, RefusesAThreadsSettingBelowOne) {
    // The row itself gives one thread, so the setting is checked even where no experiment falls
    // back on it.
    writeText(dir_ / "experiments.tsv", kSheetHeader + sheetRow("a", "d"));
    writeText(dir_ / "settings.yaml", "threads: 0\n");
    // The value comes from a file here, while the sheet and the results folder still come from
    // --config; Snakemake merges the two.
    const RunResult run = runWorkflow({"-n", "--configfile", "settings.yaml"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(reports(run, "the setting threads '0' is not a whole number of at least 1"))
        << run.out << run.err;
}

// A setting of the wrong type is refused by the settings' schema.
TEST_F(Workflow, RefusesAResultsSettingThatIsNoPath) {
    writeText(dir_ / "experiments.tsv", kSheetHeader + sheetRow("a", "d"));
    // Snakemake reads the values behind --config as typed values, so 5 arrives as a number and not
    // as the text "5".
    const RunResult run = runSnakemake({"-n"}, {"experiments=experiments.tsv", "results=5"});
    EXPECT_EQ(run.status, 1);
    // The general line and the exact reason are separate lines of the output, so each is looked
    // for on its own.
    EXPECT_TRUE(reports(run, "Error validating config file.")) << run.out << run.err;
    EXPECT_TRUE(reports(run, "ValidationError: 5 is not of type 'string'")) << run.out << run.err;
}

}  // namespace
