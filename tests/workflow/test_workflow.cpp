// Runs the Snakemake workflow on three small sample experiments and checks the
// merged tables, that finished experiments are not redone, and the refusal of
// unusable sheets and failed classifier runs. Skipped where snakemake is not
// installed.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "RunBinary.h"
#include "StubRscript.h"
#include "TempDir.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::TempDir;

const std::string kSnakefile = std::string(SC_SOURCE_DIR) + "/workflow/Snakefile";
const std::string kStateClassifier = std::string(SC_BINARY_DIR) + "/app/state_classifier";
const std::string kRenderOverlay = std::string(SC_BINARY_DIR) + "/tools/render_overlay";
const std::string kTrackCells = std::string(SC_BINARY_DIR) + "/tools/track_cells";
const std::string kSampleMaker = std::string(SC_BINARY_DIR) + "/tools/make_sample_experiment";
const std::vector<std::string> kNames = {"alpha", "beta-2", "gamma_3.1"};
const char* const kSheetHeader = "name\tgray\tbinary\tfungal\tdead\tthreads\n";

std::string findOnPath(const std::string& program) {
    std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
    std::string directory;
    while (std::getline(path, directory, ':')) {
        const fs::path candidate = fs::path(directory) / program;
        if (!directory.empty() && fs::exists(candidate)) return candidate.string();
    }
    return "";
}

void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

std::string sheetRow(const std::string& name, const std::string& directory) {
    return name + "\t" + directory + "/gray\t" + directory + "/binary\t" + directory + "/fungal\t" +
           directory + "/dead\t1\n";
}

// Lines of a table without its header.
std::vector<std::string> rowsOf(const std::string& path) {
    std::istringstream text(readFile(path));
    std::vector<std::string> rows;
    std::string line;
    std::getline(text, line);
    while (std::getline(text, line)) rows.push_back(line);
    return rows;
}

std::string headerOf(const std::string& path) {
    std::istringstream text(readFile(path));
    std::string line;
    std::getline(text, line);
    return line;
}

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

class Workflow : public ::testing::Test {
  protected:
    void SetUp() override {
        snakemake_ = findOnPath("snakemake");
        if (snakemake_.empty()) GTEST_SKIP() << "snakemake is not installed";
    }

    // Three sample experiments of two 256 x 256 frames and a sheet naming them.
    void makeExperiments() {
        std::string sheet = kSheetHeader;
        for (std::size_t i = 0; i < kNames.size(); ++i) {
            const std::string directory = "data/" + kNames[i];
            const RunResult made = runProgram(
                kSampleMaker,
                {directory, "--frames", "2", "--size", "256", "--seed", std::to_string(i + 1)},
                dir_.str());
            ASSERT_EQ(made.status, 0) << made.out << made.err;
            sheet += sheetRow(kNames[i], directory);
        }
        writeText(dir_ / "experiments.tsv", sheet);
    }

    // `extra` (targets and options) goes before --config, which takes every
    // argument after it.
    RunResult runWorkflow(const std::vector<std::string>& extra = {},
                          const std::string& projectRoot = SC_SOURCE_DIR) const {
        std::vector<std::string> args = extra;
        const std::vector<std::string> common = {"-s",
                                                 kSnakefile,
                                                 "-j",
                                                 "2",
                                                 "--config",
                                                 "experiments=experiments.tsv",
                                                 "results=" + results_,
                                                 "state_classifier=" + kStateClassifier,
                                                 "render_overlay=" + kRenderOverlay,
                                                 "track_cells=" + kTrackCells,
                                                 "project_root=" + projectRoot};
        args.insert(args.end(), common.begin(), common.end());
        return runProgram(snakemake_, args, dir_.str());
    }

    std::string result(const std::string& name) const { return dir_ / (results_ + "/" + name); }

    std::string experimentTable(const std::string& name, const std::string& table) const {
        return result("experiments/" + name + "/" + table);
    }

    // What the merged table must hold: every experiment's rows in sheet order,
    // each behind its experiment's name.
    std::string expectedMerge(const std::string& table) const {
        std::string merged = "experiment\t" + headerOf(experimentTable(kNames[0], table)) + "\n";
        for (const std::string& name : kNames) {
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
            times[name] = std::filesystem::last_write_time(experimentTable(name, "features.csv"));
        }
        return times;
    }

    std::string snakemake_;
    std::string results_ = "results";
    TempDir dir_;
};

TEST_F(Workflow, MergesTheTablesOfEveryExperiment) {
    makeExperiments();
    const RunResult run = runWorkflow();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& name : kNames) {
        EXPECT_FALSE(rowsOf(experimentTable(name, "features.csv")).empty()) << name;
        EXPECT_EQ(rowsOf(experimentTable(name, "classification.csv")).size(),
                  rowsOf(experimentTable(name, "features.csv")).size())
            << name;
    }
    EXPECT_EQ(headerOf(result("features.csv")),
              "experiment\tt\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\t"
              "d_green2\tA\tA_gray\tA_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID");
    EXPECT_EQ(headerOf(result("classification.csv")), "experiment\tt\tID\tclass\tstate");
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
        EXPECT_TRUE(
            hasLine(readFile(result("logs/" + name + ".tracks.log")),
                    "Wrote the tracks and kinetics to results/experiments/" + name + "/tracks"))
            << name;
    }
    EXPECT_EQ(headerOf(result("tracks.csv")),
              "experiment\ttrack\tt\tID\tclass\tconsistent_class\tstate");
    for (const std::string table : {"tracks", "kinetics", "kinetics_tracks", "kinetics_uptake"}) {
        EXPECT_EQ(readFile(result(table + ".csv")), expectedMerge("tracks/" + table + ".csv"))
            << table;
    }
}

TEST_F(Workflow, ASecondRunHasNothingToDo) {
    makeExperiments();
    ASSERT_EQ(runWorkflow().status, 0);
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

TEST_F(Workflow, ResumesWithTheExperimentsNotYetFinished) {
    makeExperiments();
    ASSERT_EQ(runWorkflow().status, 0);
    const std::string merged = readFile(result("features.csv"));
    // As if the run had been stopped while beta-2 was being classified.
    for (const char* table : {"features.csv", "classification.csv"}) {
        fs::remove(experimentTable("beta-2", table));
        fs::remove(result(table));
    }
    const auto times = experimentTableTimes({"alpha", "gamma_3.1"});
    const RunResult resumed = runWorkflow();
    ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    EXPECT_TRUE(reports(resumed, "    wildcards: name=beta-2")) << resumed.out << resumed.err;
    EXPECT_FALSE(reports(resumed, "    wildcards: name=alpha")) << resumed.out << resumed.err;
    EXPECT_FALSE(reports(resumed, "    wildcards: name=gamma_3.1")) << resumed.out << resumed.err;
    EXPECT_EQ(experimentTableTimes({"alpha", "gamma_3.1"}), times);
    EXPECT_EQ(readFile(result("features.csv")), merged);
}

TEST_F(Workflow, DrawsTheQcPicturesOfEveryExperiment) {
    results_ = "qc results";  // a blank in every path handed to the shell
    makeExperiments();
    const RunResult run = runWorkflow({"qc"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& name : kNames) {
        const std::string pictures = result("qc/" + name);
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
        reported = reported || reports(run,
                                       "the R classifier failed (status 512); see "
                                       "results/logs/" +
                                           name + ".log");
        EXPECT_FALSE(fs::exists(experimentTable(name, "features.csv"))) << name;
    }
    EXPECT_TRUE(reported) << run.out << run.err;
    EXPECT_FALSE(fs::exists(result("features.csv")));
}

// A classifier that ends with status 0 but writes no table.
TEST_F(Workflow, AMissingClassificationTableFailsTheExperiment) {
    makeExperiments();
    const testsupport::StubRscript silent(0);
    const RunResult run = runWorkflow();
    EXPECT_EQ(run.status, 1);
    bool reported = false;
    for (const std::string& name : kNames) {
        reported = reported || reports(run, "the table results/experiments/" + name +
                                                "/classification.csv was not written; see "
                                                "results/logs/" +
                                                name + ".log");
        EXPECT_FALSE(fs::exists(experimentTable(name, "features.csv"))) << name;
    }
    EXPECT_TRUE(reported) << run.out << run.err;
    EXPECT_FALSE(fs::exists(result("classification.csv")));
}

struct BadSheet {
    std::string label;
    std::string rows;
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const BadSheet& c) { return out << c.label; }

class WorkflowRefusesSheet : public Workflow, public ::testing::WithParamInterface<BadSheet> {};

TEST_P(WorkflowRefusesSheet, BeforeRunningAnything) {
    writeText(dir_ / "experiments.tsv", kSheetHeader + GetParam().rows);
    const RunResult run = runWorkflow({"-n"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(reports(run, GetParam().message)) << run.out << run.err;
    EXPECT_FALSE(fs::exists(dir_ / "results"));
}

const std::string kNameRule =
    " is not allowed; use 1 to 100 letters, digits, '.', '_' or '-', starting with a letter or "
    "digit";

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
};

INSTANTIATE_TEST_SUITE_P(BadSheet, WorkflowRefusesSheet, ::testing::ValuesIn(kBadSheets),
                         [](const auto& info) { return info.param.label; });

TEST_F(Workflow, RefusesASheetWithoutTheImageColumns) {
    writeText(dir_ / "experiments.tsv", "name\tgray\tbinary\na\tg\tb\n");
    const RunResult run = runWorkflow({"-n"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(
        reports(run, "the experiment sheet experiments.tsv lacks the column(s) fungal, dead"))
        << run.out << run.err;
}

TEST_F(Workflow, RefusesAThreadsSettingBelowOne) {
    writeText(dir_ / "experiments.tsv", kSheetHeader + sheetRow("a", "d"));
    writeText(dir_ / "settings.yaml", "threads: 0\n");
    const RunResult run = runWorkflow({"-n", "--configfile", "settings.yaml"});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(reports(run, "the setting threads '0' is not a whole number of at least 1"))
        << run.out << run.err;
}

}  // namespace
