// Installs the programs into a scratch prefix, moves the installation to
// another directory and runs it from a third one, so that neither the build
// tree nor the place it was installed to can stand in for what it ships: the
// installed state_classifier and track_cells have to find the R code
// installed beside them (classification/RHome.h).

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <string>
#include <vector>

#include "Rscript.h"
#include "RunBinary.h"
#include "StubRscript.h"
#include "TempDir.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::StubRscript;
using testsupport::StubScript;
using testsupport::TempDir;

// The installation, moved from where it was installed to, and a sample
// experiment made by its generator; shared by the cases.
class ProgramsInstall : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        prefix = new TempDir;
        sampleExperiment = new TempDir;
        const TempDir installedTo;
        const RunResult install = runProgram(
            SC_CMAKE_COMMAND,
            {"--install", SC_BINARY_DIR, "--prefix", installedTo.str(), "--component", "programs"},
            "/");
        ASSERT_EQ(install.status, 0) << install.out << install.err;
        const RunResult moved =
            runProgram("/bin/cp", {"-a", installedTo / ".", prefix->str()}, "/");
        ASSERT_EQ(moved.status, 0) << moved.err;
        const RunResult made = runProgram(
            program("make_sample_experiment"),
            {sampleExperiment->str(), "--frames", "2", "--size", "256"}, sampleExperiment->str());
        ASSERT_EQ(made.status, 0) << made.err;
    }

    static void TearDownTestSuite() {
        delete sampleExperiment;
        delete prefix;
    }

    static std::string program(const std::string& name) { return *prefix / ("bin/" + name); }
    static std::string rHome() {
        return fs::canonical(*prefix / "share/state_classifier").string();
    }
    static std::string result(const std::string& table) {
        return *sampleExperiment / ("result/" + table);
    }

    static TempDir* prefix;
    static TempDir* sampleExperiment;
    TempDir work_;  // the working directory of the runs: no R code in it
};

TempDir* ProgramsInstall::prefix = nullptr;
TempDir* ProgramsInstall::sampleExperiment = nullptr;

// Every program, and the R code with what it reads, the shipped model among it.
TEST_F(ProgramsInstall, ShipsTheProgramsAndTheRCode) {
    EXPECT_EQ(testsupport::filesIn(*prefix / "bin"),
              (std::vector<std::string>{"make_sample_experiment", "render_overlay",
                                        "state_classifier", "track_cells", "validate_tracks"}));
    EXPECT_EQ(
        testsupport::filesIn(rHome() + "/src"),
        (std::vector<std::string>{"class_colours.tsv", "classification.R", "classifier_model.R",
                                  "classifier_model.rds", "compare_ground_truth.R",
                                  "fit_classifier.R", "helpers.R", "kinetics.R"}));
}

// The real R interpreter behind a stand-in that records every call's arguments.
StubScript recordingRscript() {
    return StubScript{"for a in \"$@\"; do printf '<%s>\\n' \"$a\"; done >> \"$(dirname \"$0\")/" +
                      std::string("arguments\"\nexec '") + testsupport::findRscript() +
                      "' \"$@\"\n"};
}

TEST_F(ProgramsInstall, ClassifyAndTrackWithTheInstalledRCode) {
    if (testsupport::findRscript().empty()) GTEST_SKIP() << "Rscript is not installed";
    const StubRscript rscript(recordingRscript());
    const std::string config = *sampleExperiment / "config.json";
    const RunResult classified =
        runProgram(program("state_classifier"), {"-c", config}, work_.str());
    ASSERT_EQ(classified.status, 0) << classified.out << classified.err;
    EXPECT_NE(classified.out.find(" [2.3] R-Command:\tcd '" + rHome() +
                                  "' && Rscript ./src/classification.R '" + result("features.csv") +
                                  "' '" + result("classification.csv") +
                                  "'\n [2.4] std::system(cmd.c_str()):\t0\n"),
              std::string::npos)
        << classified.out << classified.err;
    // Frames finish in any order on two threads: frame 1's first region may
    // follow frame 2's rows.
    const std::string classes = readFile(result("classification.csv"));
    EXPECT_EQ(classes.rfind("t\tID\tclass\tstate\n", 0), 0u) << classes;
    EXPECT_NE(classes.find("\n1\t1\t"), std::string::npos) << classes;

    const std::string tracks = work_ / "tracks";
    const RunResult tracked = runProgram(
        program("track_cells"),
        {config, result("features.csv"), result("classification.csv"), tracks}, work_.str());
    ASSERT_EQ(tracked.status, 0) << tracked.out << tracked.err;
    for (const char* table : {"kinetics.csv", "kinetics_tracks.csv", "kinetics_uptake.csv",
                              "kinetics_death.csv", "kinetics_summary.csv"}) {
        EXPECT_TRUE(fs::is_regular_file(tracks + "/" + table)) << table;
    }
    EXPECT_EQ(rscript.arguments(), "<./src/classification.R>\n<" + result("features.csv") + ">\n<" +
                                       result("classification.csv") + ">\n<" + rHome() +
                                       "/src/kinetics.R>\n<" + tracks + ">\n");
}

// A working directory that holds src/classification.R brings its own R code,
// also to an installed program: the classifier's command line is the one of
// the contract, run there.
TEST_F(ProgramsInstall, TheRCodeOfTheWorkingDirectoryComesFirst) {
    fs::create_directories(work_ / "src");
    std::ofstream(work_ / "src/classification.R") << "# the working directory's classifier\n";
    const std::string config = work_ / "config.json";
    std::ofstream(config) << "{\"input_gray\": \"" << *sampleExperiment / "gray"
                          << "\", \"input_binary\": \"" << *sampleExperiment / "binary"
                          << "\", \"input_fungal\": \"" << *sampleExperiment / "fungal"
                          << "\", \"input_dead\": \"" << *sampleExperiment / "dead"
                          << "\", \"output\": \"out/\", \"debug\": false, \"n_threads\": 1}";
    const StubRscript rscript(0);
    const RunResult run = runProgram(program("state_classifier"), {"-c", config}, work_.str());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find(" [2.3] R-Command:\tRscript ./src/classification.R 'out/features.csv' "
                           "'out/classification.csv'\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(rscript.arguments(),
              "<./src/classification.R>\n<out/features.csv>\n<out/classification.csv>\n");
}

}  // namespace
