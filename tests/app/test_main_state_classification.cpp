// Whole runs of the real state_classifier on small experiments written to a
// temporary directory: the console report, the feature table, the arguments
// the classifier received and the exit status. A stand-in Rscript on PATH
// records its arguments; the runs with fungal specks and with a model of the
// configuration also run the real R classifier from the project root.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExperimentFiles.h"
#include "MemoryCap.h"
#include "Rscript.h"
#include "RunBinary.h"
#include "SmallFungusScenes.h"
#include "StateClassifierRun.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "TextSplit.h"

namespace {

using testsupport::maskDate;
using testsupport::maskTiming;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::StubRscript;
using testsupport::TempDir;

const std::string& kBinary = testsupport::kStateClassifier;
constexpr int kCols = 32;

struct Images {
    std::vector<cv::Mat> gray, binary, fungal, dead;
};

// Frame i holds one 5 x 5 cell, all of it fungal, at row 100 (i + 1), column 4 + i.
cv::Mat blockMask(int rows, int frame) {
    cv::Mat mask = cv::Mat::zeros(rows, kCols, CV_8UC1);
    mask(cv::Rect(4 + frame, 100 * (frame + 1), 5, 5)).setTo(255);
    return mask;
}

Images blockFrames(int rows, int count) {
    Images images;
    for (int i = 0; i < count; ++i) {
        images.gray.push_back(cv::Mat::zeros(rows, kCols, CV_8UC1));
        images.binary.push_back(blockMask(rows, i));
        images.fungal.push_back(blockMask(rows, i));
        images.dead.push_back(cv::Mat::zeros(rows, kCols, CV_8UC1));
    }
    return images;
}

void writeSequence(const TempDir& dir, const std::string& name, const std::vector<cv::Mat>& seq) {
    boost::filesystem::create_directories(dir / name);
    for (std::size_t i = 0; i < seq.size(); ++i)
        cv::imwrite(dir / (name + "/" + std::to_string(100 + i) + ".png"), seq[i]);
}

void writeImages(const TempDir& dir, const Images& images) {
    writeSequence(dir, "g", images.gray);
    writeSequence(dir, "b", images.binary);
    writeSequence(dir, "f", images.fungal);
    writeSequence(dir, "d", images.dead);
}

// The feature row of frame t's block at s = 1; height and width are OpenCV's
// ellipse fit of the 16-pixel ring of a 5 x 5 square.
std::string blockRow(int t) {
    const std::string cx = std::to_string(100 * t + 2), cy = std::to_string(3 + t + 2);
    return std::to_string(t) + "\t" + cx + "\t" + cy + "\t" + cx + "\t" + cy + "\t0\t" + cx + "\t" +
           cy + "\t0\t1.87436\t25\t0\t25\t1\t0\t4.86172\t4.86172\t1\t0.0976562\t1\n";
}

const std::string kHeader =
    "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\td_green2\tA\tA_gray\t"
    "A_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID\n";

std::string startup(const std::string& cwd) {
    return "Path to config.json: config.json\n"
           " [0.0] Start State-Classification at Date:\t\t<DATE>\n\n [0.1] Working directory:\t\t" +
           cwd + "\n";
}

std::string echoLines(const std::string& output, const std::string& threads) {
    return "\t\tinput-binary directory:\t\tb\n\t\tinput-fungiCells directory:\tf\n"
           "\t\tinput-deadCells directory:\td\n\t\toutput directory:\t\t" +
           output + "\n\t\tnumber of threads:\t\t" + threads + "\n";
}

std::string created(const std::string& output) {
    return " [INFO] Create directory: " + output + "\tworked: 1\n";
}

std::string existing(const std::string& output) {
    return " [INFO] IOputs::createDirectory: " + output + " already exist\n";
}

std::string counts(int gray, int binary, int fungal, int dead) {
    return " [0.2] Number of loaded -brightfield- images:\t\t" + std::to_string(gray) +
           "\n [0.3] Number of loaded -brightfield_binary- images:\t" + std::to_string(binary) +
           "\n [0.4] Number of loaded -fungi_binary- images:\t\t" + std::to_string(fungal) +
           "\n [0.5] Number of loaded -dead_binary- images:\t\t" + std::to_string(dead) +
           "\n [2.0] Perform State-Classification\n";
}

// [2.2] to [2.4] and the timing line, for an output without quotes in it.
std::string handOver(const std::string& output, int status) {
    return " [2.2] Write features.csv to:\t" + output +
           "\n [2.3] R-Command:\tRscript ./src/classification.R '" + output + "features.csv' '" +
           output + "classification.csv'\n [2.4] std::system(cmd.c_str()):\t" +
           std::to_string(status) + "\n\n [10] End StateClassification, took\t<T> seconds\n";
}

std::string loaderLines(int rows) {
    const std::string perSequence =
        " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n"
        " [INFO] io::read_images - image size: [" +
        std::to_string(kCols) + " x " + std::to_string(rows) + "]\n";
    return perSequence + perSequence + perSequence + perSequence;
}

std::string stubArguments(const std::string& output) {
    return "<./src/classification.R>\n<" + output + "features.csv>\n<" + output +
           "classification.csv>\n";
}

struct RunCase {
    const char* name;
    void (*prepare)(const TempDir& dir);
    std::string output;
    int threads;
    std::optional<int> rscriptStatus;  // none: no Rscript on PATH
    int exitStatus;
    std::string outAfterStartup;
    std::string err;
    std::string tablePath;
    std::string table;
    std::string rscriptArguments;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class Run : public testing::TestWithParam<RunCase> {};

TEST_P(Run, ReportsWritesAndHandsOver) {
    const RunCase& c = GetParam();
    TempDir dir;
    c.prepare(dir);
    std::ofstream(dir / "config.json") << testsupport::runConfig(c.output, c.threads).dump();
    StubRscript rscript(c.rscriptStatus);
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    EXPECT_EQ(maskTiming(maskDate(result.out)), startup(dir.str()) + c.outAfterStartup);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.exitStatus);
    EXPECT_EQ(readFile(dir / c.tablePath), c.table);
    EXPECT_EQ(rscript.arguments(), c.rscriptArguments);
}

void threeFrames(const TempDir& dir) { writeImages(dir, blockFrames(2048, 3)); }

void shortFungalSequence(const TempDir& dir) {
    Images images = blockFrames(2048, 3);
    images.fungal.pop_back();
    writeImages(dir, images);
}

void narrowFungalFrame(const TempDir& dir) {
    Images images = blockFrames(2048, 3);
    images.fungal[1] = images.fungal[1].colRange(0, kCols - 2).clone();
    writeImages(dir, images);
}

void tallFrame(const TempDir& dir) { writeImages(dir, blockFrames(4096, 1)); }

void oneFrameWithOldTable(const TempDir& dir) {
    writeImages(dir, blockFrames(2048, 1));
    boost::filesystem::create_directories(dir / "out");
    std::ofstream(dir / "out/features.csv") << "old\trows\n1\t2\n";
}

void linkToAFullDevice(const TempDir& dir) {
    writeImages(dir, blockFrames(2048, 1));
    boost::filesystem::create_directories(dir / "out");
    boost::filesystem::create_symlink("/dev/full", dir / "out/features.csv");
}

void tableIsADirectory(const TempDir& dir) {
    writeImages(dir, blockFrames(2048, 1));
    boost::filesystem::create_directories(dir / "out/features.csv");
}

const std::string kOut = "out/";

INSTANTIATE_TEST_SUITE_P(
    StateClassifier, Run,
    testing::Values(
        RunCase{"SmallExperiment", threeFrames, kOut, 1, 0, 0,
                echoLines(kOut, "1") + created(kOut) + counts(3, 3, 3, 3) + handOver(kOut, 0),
                loaderLines(2048), "out/features.csv",
                kHeader + blockRow(1) + blockRow(2) + blockRow(3), stubArguments(kOut)},
        RunCase{"ShortFungalSequence", shortFungalSequence, kOut, 1, 0, 0,
                echoLines(kOut, "1") + created(kOut) + counts(3, 3, 2, 3) + handOver(kOut, 0),
                loaderLines(2048) +
                    " [WARNING] The image directories do not all hold 102.png: it is missing "
                    "from f\n"
                    " [WARNING] The sequences hold 3 binary, 2 fungal and 3 dead images; only the "
                    "first 2 frames are processed\n",
                "out/features.csv", kHeader + blockRow(1) + blockRow(2), stubArguments(kOut)},
        RunCase{"MixedSizes", narrowFungalFrame, kOut, 1, 0, 0,
                echoLines(kOut, "1") + created(kOut) + counts(3, 3, 3, 3) + handOver(kOut, 0),
                loaderLines(2048) +
                    " [WARNING] Frame 2 is skipped: its binary, fungal and dead images differ in "
                    "size ([32 x 2048], [30 x 2048], [32 x 2048])\n",
                "out/features.csv", kHeader + blockRow(1) + blockRow(3), stubArguments(kOut)},
        // 4096 rows: s = 2048 / 4096 = 0.5 instead of the integer quotient 0.
        RunCase{"TallFramesScaleByHalf", tallFrame, kOut, 1, 0, 0,
                echoLines(kOut, "1") + created(kOut) + counts(1, 1, 1, 1) + handOver(kOut, 0),
                loaderLines(4096), "out/features.csv",
                kHeader +
                    "1\t102\t6\t102\t6\t0\t102\t6\t0\t0.937182\t6.25\t0\t6.25\t1\t0\t2.43086\t"
                    "2.43086\t1\t0.0976562\t1\n",
                stubArguments(kOut)},
        RunCase{"ReplacesAnExistingTable", oneFrameWithOldTable, kOut, 1, 0, 0,
                echoLines(kOut, "1") + existing(kOut) + counts(1, 1, 1, 1) + handOver(kOut, 0),
                loaderLines(2048), "out/features.csv", kHeader + blockRow(1), stubArguments(kOut)},
        RunCase{"OutputWithoutSlash", threeFrames, "res", 1, 0, 0,
                echoLines("res", "1") + created("res") + counts(3, 3, 3, 3) + handOver("res", 0),
                loaderLines(2048), "resfeatures.csv",
                kHeader + blockRow(1) + blockRow(2) + blockRow(3), stubArguments("res")},
        RunCase{"ThreadsBelowOne", threeFrames, kOut, 0, 0, 0,
                echoLines(kOut, "0") + created(kOut) + counts(3, 3, 3, 3) + handOver(kOut, 0),
                loaderLines(2048) + " [WARNING] n_threads 0 is below 1; running with 1 thread\n",
                "out/features.csv", kHeader + blockRow(1) + blockRow(2) + blockRow(3),
                stubArguments(kOut)},
        RunCase{"ClassifierFails", threeFrames, kOut, 1, 3, 0,
                echoLines(kOut, "1") + created(kOut) + counts(3, 3, 3, 3) + handOver(kOut, 768),
                loaderLines(2048), "out/features.csv",
                kHeader + blockRow(1) + blockRow(2) + blockRow(3), stubArguments(kOut)},
        RunCase{"NoInterpreter", threeFrames, kOut, 1, std::nullopt, 0,
                echoLines(kOut, "1") + created(kOut) + counts(3, 3, 3, 3) + handOver(kOut, 32512),
                loaderLines(2048) + "sh: 1: Rscript: not found\n", "out/features.csv",
                kHeader + blockRow(1) + blockRow(2) + blockRow(3), ""},
        // The table is written beside and renamed: the link goes, the device
        // is never written (a full disk is in test_interrupted_runs).
        RunCase{"LinkToAFullDeviceIsReplaced", linkToAFullDevice, kOut, 1, 0, 0,
                echoLines(kOut, "1") + existing(kOut) + counts(1, 1, 1, 1) + handOver(kOut, 0),
                loaderLines(2048), "out/features.csv", kHeader + blockRow(1), stubArguments(kOut)},
        RunCase{"TableIsADirectory", tableIsADirectory, kOut, 1, 0, 1,
                echoLines(kOut, "1") + existing(kOut) + counts(1, 1, 1, 1),
                loaderLines(2048) + " [ERROR] Cannot write the feature table out/features.csv\n",
                "out/classification.csv", "", ""}),
    testsupport::caseName);

struct StatusFileCase {
    const char* name;
    void (*prepare)(const TempDir& dir);
    std::optional<int> rscriptStatus;       // none: no Rscript on PATH
    std::optional<std::string> statusFile;  // what out/classifier_status holds; none: no file
};

void PrintTo(const StatusFileCase& c, std::ostream* os) { *os << c.name; }

class ClassifierStatusFile : public testing::TestWithParam<StatusFileCase> {};

// The wait status of the [2.4] line for programs, in "<output>classifier_status";
// an earlier run's file there never outlives a new run.
TEST_P(ClassifierStatusFile, HoldsTheStatusOfThisRunOnly) {
    const StatusFileCase& c = GetParam();
    TempDir dir;
    c.prepare(dir);
    boost::filesystem::create_directories(dir / "out");
    std::ofstream(dir / "out/classifier_status") << "0\n";
    std::ofstream(dir / "config.json") << testsupport::runConfig(kOut, 1).dump();
    StubRscript rscript(c.rscriptStatus);
    runProgram(kBinary, {"-c", "config.json"}, dir.str());
    const std::string path = dir / "out/classifier_status";
    ASSERT_EQ(boost::filesystem::exists(path), c.statusFile.has_value());
    if (c.statusFile) {
        EXPECT_EQ(readFile(path), *c.statusFile);
    }
}

INSTANTIATE_TEST_SUITE_P(
    StateClassifier, ClassifierStatusFile,
    testing::Values(StatusFileCase{"ClassifierSucceeds", threeFrames, 0, "0\n"},
                    StatusFileCase{"ClassifierFails", threeFrames, 3, "768\n"},
                    StatusFileCase{"NoInterpreter", threeFrames, std::nullopt, "32512\n"},
                    StatusFileCase{"StopsBeforeTheClassifier", tableIsADirectory, 0, std::nullopt}),
    testsupport::caseName);

// Every shell metacharacter in the output prefix reaches the classifier as
// part of its two arguments; nothing in it is run.
TEST(StateClassifier, OutputPrefixIsPassedUnchangedToTheClassifier) {
    TempDir dir;
    writeImages(dir, blockFrames(2048, 1));
    const std::string output = "we ird'$(touch m1);touch m2;`touch m3`\"$HOME|touch m4&&x\\/";
    std::ofstream(dir / "config.json") << testsupport::runConfig(output, 1).dump();
    StubRscript rscript;
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    const std::string quoted = "'we ird'\\''$(touch m1);touch m2;`touch m3`\"$HOME|touch m4&&x\\/";
    EXPECT_EQ(maskTiming(maskDate(result.out)),
              startup(dir.str()) + echoLines(output, "1") + created(output) + counts(1, 1, 1, 1) +
                  " [2.2] Write features.csv to:\t" + output +
                  "\n [2.3] R-Command:\tRscript ./src/classification.R " + quoted +
                  "features.csv' " + quoted +
                  "classification.csv'\n [2.4] std::system(cmd.c_str()):\t0\n\n [10] End "
                  "StateClassification, took\t<T> seconds\n");
    EXPECT_EQ(result.err, loaderLines(2048));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(rscript.arguments(), stubArguments(output));
    EXPECT_EQ(readFile(dir / (output + "features.csv")), kHeader + blockRow(1));
    for (const char* marker : {"m1", "m2", "m3", "m4"}) {
        EXPECT_FALSE(boost::filesystem::exists(dir / marker)) << marker;
        EXPECT_FALSE(boost::filesystem::exists(dir / ("we ird'/" + std::string(marker))));
    }
}

// A long run of large frames under an address-space cap: 64 frames of
// 1024 x 1024 in four sequences are 256 MiB of decoded pixels, more than the
// cap leaves beside the program itself, so the run completes only when it
// holds a few frames at a time.
TEST(StateClassifier, LongRunFitsInAnAddressSpaceThatCannotHoldItsFrames) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "a sanitizer runtime owns the address space";
    constexpr int kSide = 1024, kFrames = 64;
    TempDir dir;
    for (const char* name : {"g", "b", "f", "d"}) boost::filesystem::create_directories(dir / name);
    for (int i = 0; i < kFrames; ++i) {
        cv::Mat mask = cv::Mat::zeros(kSide, kSide, CV_8UC1);
        mask(cv::Rect(4 + i, 100 + 10 * i, 5, 5)).setTo(255);
        const std::string name = "/" + std::to_string(100 + i) + ".png";
        cv::imwrite(dir / ("g" + name), mask / 2);
        cv::imwrite(dir / ("b" + name), mask);
        cv::imwrite(dir / ("f" + name), mask);
        cv::imwrite(dir / ("d" + name), cv::Mat::zeros(kSide, kSide, CV_8UC1));
    }
    std::ofstream(dir / "config.json") << testsupport::runConfig(kOut, 2).dump();
    StubRscript rscript;
    const rlim_t cap = rlim_t{384} << 20;
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str(), {std::nullopt, cap});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> rows =
        testsupport::splitLines(readFile(dir / "out/features.csv"));
    ASSERT_EQ(rows.size(), 1u + kFrames);
    for (int t = 1; t <= kFrames; ++t) {
        EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                                [&](const std::string& row) {
                                    return row.rfind(std::to_string(t) + "\t", 0) == 0;
                                }),
                  1)
            << "frame " << t;
    }
}

// ---------------------------------------------------------------- specks

// Frame i of a 120-row frame: five cells, each a 10 x 10 square wholly
// fungal, one below the other; with specks, three fungal pairs of pixels
// outside them besides.
Images squareFrames(int count, bool specks) {
    Images images;
    for (int i = 0; i < count; ++i) {
        cv::Mat cells = cv::Mat::zeros(120, kCols, CV_8UC1);
        for (int k = 0; k < 5; ++k) cells(cv::Rect(2 + i, 2 + 22 * k, 10, 10)).setTo(255);
        cv::Mat fungi = cells.clone();
        if (specks) {
            for (int k = 0; k < 3; ++k) fungi(cv::Rect(20, 5 + 30 * k, 2, 1)).setTo(255);
        }
        images.gray.push_back(cells / 2);
        images.binary.push_back(cells);
        images.fungal.push_back(fungi);
        images.dead.push_back(cv::Mat::zeros(120, kCols, CV_8UC1));
    }
    return images;
}

void writeConfig(const TempDir& dir, nlohmann::json settings) {
    std::ofstream(dir / "config.json") << settings.dump();
}

// Two frames on two threads share one count: 6 specks of 16 components,
// one warning after the loader's lines.
TEST(StateClassifier, WarnsOnceWhenTheFungalMasksHoldManySpecks) {
    TempDir dir;
    writeImages(dir, squareFrames(2, true));
    writeConfig(dir, testsupport::runConfig(kOut, 2));
    StubRscript rscript;
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, loaderLines(120) +
                              " [WARNING] 6 of 16 fungal components (37.5 %) are smaller than a "
                              "tenth of the median area of the others, 100 pixels: specks in "
                              "the fungal masks may be taken for fungi. min_fungal_area 10 would "
                              "remove them.\n");
}

// The value the warning suggests silences it, and the run measures what it
// would measure in masks without the specks (on one thread, so that the
// frames' rows come in frame order).
TEST(StateClassifier, MinFungalAreaRemovesTheSpecksBeforeTheMasksAreCombined) {
    TempDir clean, specked;
    writeImages(clean, squareFrames(2, false));
    writeImages(specked, squareFrames(2, true));
    writeConfig(clean, testsupport::runConfig(kOut, 1));
    nlohmann::json settings = testsupport::runConfig(kOut, 1);
    settings["min_fungal_area"] = 10;
    writeConfig(specked, settings);
    StubRscript rscript;
    const auto expected = runProgram(kBinary, {"-c", "config.json"}, clean.str());
    const auto result = runProgram(kBinary, {"-c", "config.json"}, specked.str());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, loaderLines(120));
    const std::string features = readFile(specked / "out/features.csv");
    EXPECT_EQ(testsupport::splitLines(features).size(), 11u);
    EXPECT_EQ(features, readFile(clean / "out/features.csv"));
    EXPECT_EQ(readFile(specked / "out/fungi.csv"), readFile(clean / "out/fungi.csv"));
}

// A model the configuration names is checked before anything is written.
struct ModelCase {
    const char* name;
    void (*prepare)(const TempDir& dir);
    std::string model;
    std::string problem;
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

void noModel(const TempDir&) {}
void modelIsADirectory(const TempDir& dir) {
    boost::filesystem::create_directories(dir / "models/my model.rds");
}

class UnusableModelPath : public testing::TestWithParam<ModelCase> {};

TEST_P(UnusableModelPath, IsRefusedBeforeAnythingIsWritten) {
    const ModelCase& c = GetParam();
    TempDir dir;
    writeImages(dir, blockFrames(2048, 1));
    c.prepare(dir);
    nlohmann::json settings = testsupport::runConfig(kOut, 1);
    settings["classifier_model"] = c.model;
    writeConfig(dir, settings);
    StubRscript rscript;
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(maskDate(result.out), startup(dir.str()) + echoLines(kOut, "1"));
    EXPECT_EQ(result.err, " [ERROR] The classifier model " + c.model + " (classifier_model) " +
                              c.problem + "\n");
    EXPECT_FALSE(boost::filesystem::exists(dir / kOut));
    EXPECT_EQ(rscript.arguments(), "");
}

INSTANTIATE_TEST_SUITE_P(StateClassifier, UnusableModelPath,
                         testing::Values(ModelCase{"Missing", noModel, "models/none.rds",
                                                   "does not exist"},
                                         ModelCase{"Directory", modelIsADirectory,
                                                   "models/my model.rds", "is not a regular file"}),
                         testsupport::caseName);

// ------------------------------------------------ with the real classifier

// Runs from the project root, where ./src/classification.R is found.
class WithRClassifier : public testing::Test {
  protected:
    void SetUp() override {
        if (testsupport::findRscript().empty()) GTEST_SKIP() << "Rscript is not installed";
    }

    testsupport::RunResult classify() const {
        return runProgram(kBinary, {"-c", dir_ / "config.json"}, SC_SOURCE_DIR);
    }

    std::string classes() const { return readFile(dir_ / "result/classification.csv"); }

    TempDir dir_;
};

struct SpeckCase {
    const char* name;
    int minFungalArea;
    std::string classes;  // the classification table
};

void PrintTo(const SpeckCase& c, std::ostream* os) { *os << c.name; }

class SpeckTable : public WithRClassifier, public testing::WithParamInterface<SpeckCase> {};

// Without the key each speck is a fungus and gives its cell a row, but a
// speck of 2 pixels in a cell of some 700 is under the share of its cell
// that an enclosed fungus needs to count as engulfed: the cell with an
// attached fungus stays touching, and the cell with only a speck reads as
// touching too. The free speck is too small to be measured either way. With
// the key only the attached fungus is left.
TEST_P(SpeckTable, GivesTheRowsAndClassesExpected) {
    testsupport::writeSpeckExperiment(dir_, dir_ / "config.json", GetParam().minFungalArea);
    const auto result = classify();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(classes(), "t\tID\tclass\tstate\n" + GetParam().classes);
}

INSTANTIATE_TEST_SUITE_P(StateClassifier, SpeckTable,
                         testing::Values(SpeckCase{"WithoutMinFungalArea", 0,
                                                   "1\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
                                                   "1\t2\tIMMUNE_TOUCHING_PATHOGEN\t2\n"},
                                         SpeckCase{"WithMinFungalArea", testsupport::kSpeckArea + 1,
                                                   "1\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n"}),
                         testsupport::caseName);

// A model file that is there but no model is refused by the classifier,
// which leaves no table.
TEST_F(WithRClassifier, CorruptModelGivesNoTable) {
    testsupport::writeSpeckExperiment(dir_, dir_ / "config.json", 0);
    std::ofstream(dir_ / "model.rds") << "X\n\x1f\x8b garbage";
    nlohmann::json settings = nlohmann::json::parse(std::ifstream(dir_ / "config.json"));
    settings["classifier_model"] = dir_ / "model.rds";
    std::ofstream(dir_ / "config.json") << settings.dump();
    const auto result = classify();
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(" [2.4] std::system(cmd.c_str()):\t256\n"), std::string::npos)
        << result.out;
    const std::string loaded = testsupport::loaderReport("[200 x 60]");
    EXPECT_EQ(result.err, loaded + loaded + loaded + loaded +
                              "classification.R: cannot use the model: '" + dir_ / "model.rds" +
                              "' is not a model file of this classifier\n");
    EXPECT_FALSE(boost::filesystem::exists(dir_ / "result/classification.csv"));
    EXPECT_TRUE(boost::filesystem::exists(dir_ / "result/features.csv"));
}

}  // namespace
