// Runs the real track_cells: on a four-frame experiment made here, whose two
// measured cells and their classes are known, comparing every table whole; on
// input it must refuse; and end to end on a small generated experiment, whose
// ground truth names the scene of every region.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExperimentFiles.h"
#include "Rscript.h"
#include "RunBinary.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "TextSplit.h"
#include "TiffFiles.h"

namespace {

using testsupport::filesIn;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeText;

// SC_BINARY_DIR has to be a string literal defined by the build. The tests start the executable
// below it as a child process, so it must be built before they run.
const std::string kProgram = std::string(SC_BINARY_DIR) + "/tools/track_cells";
// Compared whole with stderr, so a change to the tool's usage text has to be made here too.
const std::string kUsage =
    "usage: track_cells [--frame-interval <minutes> | --frames] <config.json> <features.csv> "
    "<classification.csv> <out dir>\n";
// Compared as an ordered list with filesIn, so a new output needs its place in the sorting:
// "kinetics.svg" comes before "kinetics_death.csv" because '.' sorts before '_'. The directories
// ctc and tracks count as one name each.
const std::vector<std::string> kAllOutputs = {"ctc",
                                              "kinetics.csv",
                                              "kinetics.png",
                                              "kinetics.svg",
                                              "kinetics_death.csv",
                                              "kinetics_summary.csv",
                                              "kinetics_tracks.csv",
                                              "kinetics_uptake.csv",
                                              "tracks",
                                              "tracks.csv",
                                              "tracks_napari.csv"};
// The tables below and the stack description in grayAsStack write the four frames out, and the
// case FrameBeyondTheImages relies on frame 5 having no image. Changing this number alone breaks
// them.
const int kFrames = 4;

// 20 x 20 cells of a 120-row, 100-column frame: A moves 4 columns a frame
// along rows 20-39, B stays at rows 60-79, columns 50-69, C (rows 90-109) has
// no fungus and is never measured. Each fungus lies inside its cell.
cv::Rect cellA(int frame) { return {10 + 4 * (frame - 1), 20, 20, 20}; }
// cv::Rect takes the column before the row, while cx in the tables is the row. B covers columns 50
// to 69 and rows 60 to 79, so its centre is column 59.5, row 69.5, which the features table gives
// as cx 69, cy 59.
const cv::Rect kCellB(50, 60, 20, 20), kCellC(10, 90, 20, 20);

// Centroids (cx row, cy column) truncated as the features table gives them.
const std::string kFeatures =
    "t\tcx\tcy\tID\n"
    "1\t29\t19\t1\n1\t69\t59\t2\n"
    "2\t29\t23\t1\n2\t69\t59\t2\n"
    "3\t29\t27\t1\n3\t69\t59\t2\n"
    "4\t29\t31\t1\n4\t69\t59\t2\n";
// A is engulfed for one frame, which stays (the masks decide between living
// classes); B is dead from frame 1 and looks engulfed again in frame 3, which
// cannot be.
const std::string kClassification =
    "t\tID\tclass\tstate\n"
    "1\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n1\t2\tDEAD_CELLS\t6\n"
    "2\t1\tPHAGOCYTOSED\t3\n2\t2\tDEAD_CELLS\t6\n"
    "3\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n3\t2\tPHAGOCYTOSED\t3\n"
    "4\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n4\t2\tDEAD_CELLS\t6\n";

// Frame 1 of "gray" becomes gray/img001.png below the directory; the zero padding keeps the order
// of names equal to the order of frames. PNG is lossless, so mask values of 0 and 255 are stored
// exactly.
void writeFrame(const TempDir& dir, const std::string& folder, int frame, const cv::Mat& image) {
    boost::filesystem::create_directories(dir / folder);
    char name[32];
    std::snprintf(name, sizeof name, "/img%03d.png", frame);
    cv::imwrite(dir / (folder + name), image);
}

// dir has to stay the first member: members are initialised in the order of their declaration, and
// every path is built from it. The paths are plain mutable strings so that a test can point one
// elsewhere or rewrite its file before calling track().
struct Experiment {
    TempDir dir;
    std::string config = dir / "config.json";
    std::string features = dir / "features.csv";
    std::string classification = dir / "classification.csv";
    // The constructor does not create this directory. Tests of refused input check that it is
    // still absent, and tests of an earlier run create it themselves.
    std::string out = dir / "tracks";

    Experiment() {
        for (int frame = 1; frame <= kFrames; ++frame) {
            cv::Mat binary = cv::Mat::zeros(120, 100, CV_8UC1);
            cv::Mat fungal = cv::Mat::zeros(120, 100, CV_8UC1);
            // C is drawn like the measured cells, so each frame has a region that the tool must
            // leave out for want of fungus.
            for (const cv::Rect& cell : {cellA(frame), kCellB, kCellC}) binary(cell).setTo(255);
            // The 5 x 5 patch starts at A's own column and so moves with it: in frame 3 A covers
            // columns 18 to 37 and the patch columns 18 to 22.
            fungal(cv::Rect(cellA(frame).x, 20, 5, 5)).setTo(255);
            // Columns 55 to 59 and rows 70 to 74 lie inside B, which stands still, so this patch
            // does too.
            fungal(cv::Rect(55, 70, 5, 5)).setTo(255);
            // Every gray pixel is 100, so the expected tables can rest only on the masks and the
            // two input tables.
            writeFrame(dir, "gray", frame, cv::Mat(120, 100, CV_8UC1, cv::Scalar(100)));
            writeFrame(dir, "binary", frame, binary);
            writeFrame(dir, "fungal", frame, fungal);
        }
        testsupport::writeExperimentConfig(dir, config);
        writeText(features, kFeatures);
        writeText(classification, kClassification);
    }

    // Passes the paths in the order of the usage text and reads the members at the time of the
    // call, so files and paths must be changed before it. Without limits the child runs
    // unrestricted by the test.
    testsupport::RunResult track(const testsupport::ChildLimits& limits = {}) const {
        return runProgram(kProgram, {config, features, classification, out}, dir.str(), limits);
    }
};

// What the tool prints on stderr once the images are loaded, with the size as columns x rows. An
// expected message that starts with it belongs to a failure after loading; one without it, to a
// failure before.
std::string loaderLines() { return testsupport::loaderLines("[100 x 120]"); }

// Ten columns, shared by the tests that compare the summary whole; each appends its own single
// row.
const std::string kSummaryHeader =
    "tracks\tobserved_contacts\tuptakes\tcensored\tmedian_time\tmedian_lower95\t"
    "median_upper95\ttime_unit\tuptake_rate\trate_unit\n";

TEST(TrackCells, WritesTracksConsistentStatesAndKinetics) {
    // The uptake, death and summary tables and the plots come from the R script, so this
    // comparison cannot be made without it.
    if (testsupport::findRscript().empty()) GTEST_SKIP() << "Rscript is not installed";
    const Experiment e;
    const auto result = e.track();
    // Stops the test here and shows the tool's own message, since the checks below read files that
    // only a successful run leaves complete.
    ASSERT_EQ(result.status, 0) << result.err;
    // Two measured cells in four frames give 8 regions; C adds none. The one changed class is B's
    // PHAGOCYTOSED in frame 3.
    EXPECT_EQ(result.out,
              "Linked 8 measured regions into 2 tracks (2 phagocytes)\n"
              "Temporal consistency changed 1 of 8 classes\n"
              "Wrote the tracks and kinetics to " +
                  e.out + "\n");
    // The class column keeps the classifier's answer, while state follows consistent_class: B's
    // row for frame 3 still says PHAGOCYTOSED but ends in DEAD_CELLS and 6. A's PHAGOCYTOSED in
    // frame 2 stays, although it is attached again afterwards.
    EXPECT_EQ(readFile(e.out + "/tracks.csv"),
              "track\tt\tID\tclass\tconsistent_class\tstate\n"
              "1\t1\t1\tIMMUNE_TOUCHING_PATHOGEN\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
              "1\t2\t1\tPHAGOCYTOSED\tPHAGOCYTOSED\t3\n"
              "1\t3\t1\tIMMUNE_TOUCHING_PATHOGEN\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
              "1\t4\t1\tIMMUNE_TOUCHING_PATHOGEN\tIMMUNE_TOUCHING_PATHOGEN\t2\n"
              "2\t1\t2\tDEAD_CELLS\tDEAD_CELLS\t6\n"
              "2\t2\t2\tDEAD_CELLS\tDEAD_CELLS\t6\n"
              "2\t3\t2\tPHAGOCYTOSED\tDEAD_CELLS\t6\n"
              "2\t4\t2\tDEAD_CELLS\tDEAD_CELLS\t6\n");
    // x is the column and y the row, both untruncated here, unlike in the features table. 400 is
    // B's 20 x 20 pixels, and frame 3 carries the corrected state 6.
    EXPECT_EQ(readFile(e.out + "/tracks/track_2.txt"),
              "t\tx\ty\tID\tFR\tA\tS\tnPh\tI\tI_ids\tF_ids\tDF_ids\tPh_ids\tState_probabilities\n"
              "1\t59.5\t69.5\t2\t0\t400\t6\t0\t0\t0\t0\t0\t0\n"
              "2\t59.5\t69.5\t2\t0\t400\t6\t0\t0\t0\t0\t0\t0\n"
              "3\t59.5\t69.5\t2\t0\t400\t6\t0\t0\t0\t0\t0\t0\n"
              "4\t59.5\t69.5\t2\t0\t400\t6\t0\t0\t0\t0\t0\t0\n");
    // The fractions are shares of the phagocytes in that frame. In frame 2 one of the two is
    // engulfed and one dead, which gives 0.5 each and 0 attached.
    EXPECT_EQ(readFile(e.out + "/kinetics.csv"),
              "t\tphagocytes\tattached\tengulfed\tdead\tattached_fraction\tengulfed_fraction\t"
              "dead_fraction\n"
              "1\t2\t1\t0\t1\t0.5\t0\t0.5\n"
              "2\t2\t0\t1\t1\t0\t0.5\t0.5\n"
              "3\t2\t1\t0\t1\t0.5\t0\t0.5\n"
              "4\t2\t1\t0\t1\t0.5\t0\t0.5\n");
    // Cell A is attached in its first frame: its contact began before it was
    // seen, so no time to uptake is known and no estimate has a track.
    EXPECT_EQ(readFile(e.out + "/kinetics_tracks.csv"),
              "track\tfirst_frame\tlast_frame\tfirst_contact\tfirst_attached\tfirst_uptake\t"
              "first_dead\tcontact_observed\ttime_to_uptake\tuptake_observed\ttime_to_death\t"
              "death_observed\n"
              "1\t1\t4\t1\t1\t2\tNA\t0\tNA\tNA\tNA\tNA\n"
              "2\t1\t4\tNA\tNA\tNA\t1\t0\tNA\tNA\tNA\tNA\n");
    // No contact was seen to begin, so the table is its header alone; it must still be written.
    EXPECT_EQ(readFile(e.out + "/kinetics_uptake.csv"),
              "time\tat_risk\tuptakes\tcensored\ttaken_up\tlower95\tupper95\n");
    // Both tracks are counted but none has an observed contact, so the median, its limits and the
    // rate are NA. Without a frame interval the units stay frames and per_cell_frame.
    EXPECT_EQ(readFile(e.out + "/kinetics_summary.csv"),
              kSummaryHeader + "2\t0\t0\t0\tNA\tNA\tNA\tframes\tNA\tper_cell_frame\n");
    // The whole listing is compared, so a temporary file left behind would fail as well as an
    // output not written.
    EXPECT_EQ(filesIn(e.out), kAllOutputs);
    // imread returns an empty image when it cannot decode a file, so this asks for a readable
    // picture and not just for a file of that name.
    EXPECT_FALSE(cv::imread(e.out + "/kinetics.png", cv::IMREAD_COLOR).empty());
}

// The frame interval turns the times into minutes; the cell whose contact
// is seen (A, from frame 2 on, moved later here) gets a time to uptake.
// Read back as other tools read them: each frame's 16-bit mask holds A's
// region (label 1) and B's (label 2) and nothing else, C's unmeasured track is
// left out; the lineage and napari's table name the same tracks and frames.
TEST(TrackCells, ExportsTheTracksForOtherTools) {
    const Experiment e;
    // The files checked here are written by track_cells itself, so the test does without a real R
    // and needs no skip. The stub has to be set up before the run.
    const testsupport::StubRscript stub;
    const auto result = e.track();
    // The table's presence, not the exit status, decides whether the checks below make sense.
    ASSERT_TRUE(boost::filesystem::exists(e.out + "/tracks.csv")) << result.err;
    // Each line is label, first frame, last frame and parent. Frames count from 0 here, so frames
    // 1 to 4 become 0 to 3, and parent 0 means that the track has none.
    EXPECT_EQ(readFile(e.out + "/ctc/res_track.txt"), "1 0 3 0\n2 0 3 0\n");
    // The row comes before the column, and t counts from 0. A starts at columns 10 to 29, centre
    // 19.5, and moves 4 a frame: 23.5, 27.5, 31.5.
    EXPECT_EQ(readFile(e.out + "/tracks_napari.csv"),
              "track_id\tt\ty\tx\n"
              "1\t0\t29.50\t19.50\n1\t1\t29.50\t23.50\n1\t2\t29.50\t27.50\n"
              "1\t3\t29.50\t31.50\n"
              "2\t0\t69.50\t59.50\n2\t1\t69.50\t59.50\n2\t2\t69.50\t59.50\n"
              "2\t3\t69.50\t59.50\n");
    for (int frame = 0; frame < kFrames; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "/ctc/mask%03d.tif", frame);
        // IMREAD_UNCHANGED keeps the 16-bit depth; the default flag would convert the mask to
        // 8-bit colour and lose the labels' type.
        const cv::Mat mask = cv::imread(e.out + name, cv::IMREAD_UNCHANGED);
        // Has to come before the comparison, because OpenCV throws when matrices of different type
        // are compared. An unreadable file gives an empty matrix of type CV_8UC1 and so stops here
        // too.
        ASSERT_EQ(mask.type(), CV_16UC1) << name;
        cv::Mat expected = cv::Mat::zeros(120, 100, CV_16UC1);
        // Mask files count from 0 and cellA from 1: mask002.tif is frame 3, with A starting at
        // column 18.
        expected(cellA(frame + 1)).setTo(1);
        expected(kCellB).setTo(2);
        // The comparison marks every pixel that differs, so a count of 0 means equality
        // everywhere, including background where C lies.
        EXPECT_EQ(cv::countNonZero(mask != expected), 0) << name;
    }
}

TEST(TrackCells, FrameIntervalGivesTimesInMinutes) {
    if (testsupport::findRscript().empty()) GTEST_SKIP() << "Rscript is not installed";
    const Experiment e;
    // A now starts as FUNGAL_CELLS, without contact, so the beginning of its contact in frame 2 is
    // observed and a time to uptake can be given.
    writeText(e.classification,
              "t\tID\tclass\tstate\n"
              "1\t1\tFUNGAL_CELLS\t1\n1\t2\tDEAD_CELLS\t6\n"
              "2\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n2\t2\tDEAD_CELLS\t6\n"
              "3\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n3\t2\tDEAD_CELLS\t6\n"
              "4\t1\tPHAGOCYTOSED\t3\n4\t2\tDEAD_CELLS\t6\n");
    // The option stands after the paths here; the other tests put it before them. Both places must
    // work.
    const auto result = runProgram(
        kProgram, {e.config, e.features, e.classification, e.out, "--frame-interval", "2.5"},
        e.dir.str());
    ASSERT_EQ(result.status, 0) << result.err;
    // contact in frame 2, uptake in frame 4: 5 minutes; the death after it
    // is censored at once, at the end of the movie
    EXPECT_EQ(testsupport::splitLines(readFile(e.out + "/kinetics_tracks.csv"))[1],
              "1\t1\t4\t2\t2\t4\tNA\t1\t5\t1\t0\t0");
    // One track is at risk at 5 minutes and is taken up then, so the share taken up jumps to 1;
    // with nobody left the limits are NA.
    EXPECT_EQ(readFile(e.out + "/kinetics_uptake.csv"),
              "time\tat_risk\tuptakes\tcensored\ttaken_up\tlower95\tupper95\n"
              "5\t1\t1\t0\t1\tNA\tNA\n");
    // One uptake in 5 minutes of contact is 0.2 per minute, or 12 per cell hour. B is among the 2
    // tracks but has no observed contact.
    EXPECT_EQ(readFile(e.out + "/kinetics_summary.csv"),
              kSummaryHeader + "2\t1\t1\t0\t5\tNA\tNA\tmin\t12\tper_cell_hour\n");
}

// The classes of FrameIntervalGivesTimesInMinutes: A's contact is seen in
// frame 2, its uptake in frame 4.
const std::string kContactSeen =
    "t\tID\tclass\tstate\n"
    "1\t1\tFUNGAL_CELLS\t1\n1\t2\tDEAD_CELLS\t6\n"
    "2\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n2\t2\tDEAD_CELLS\t6\n"
    "3\t1\tIMMUNE_TOUCHING_PATHOGEN\t2\n3\t2\tDEAD_CELLS\t6\n"
    "4\t1\tPHAGOCYTOSED\t3\n4\t2\tDEAD_CELLS\t6\n";

// The gray frames as one ImageJ stack telling frames 150 seconds apart.
std::string grayAsStack(const Experiment& e) {
    std::string stack = e.dir / "gray.tif";
    // The description repeats the page count as images=4 and frames=4, which has to agree with
    // kFrames. 150 seconds are the 2.5 minutes that the expected lines name.
    testsupport::writeStack(
        stack, std::vector<cv::Mat>(kFrames, cv::Mat(120, 100, CV_8UC1, cv::Scalar(100))),
        testsupport::described("ImageJ=1.54f\nimages=4\nframes=4\nfinterval=150\n"));
    // Only the gray input is redirected to the stack. The binary and fungal masks stay
    // directories, so the run mixes both kinds of input. This has to happen before the tool reads
    // the config.
    nlohmann::json config = nlohmann::json::parse(readFile(e.config));
    config["input_gray"] = stack;
    writeText(e.config, config.dump());
    return stack;
}

// Replaces the first occurrence only, and returns the text unchanged when there is none. It works
// on its own copy, so the caller's string stays as it was.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// One way of settling the interval when the stack tells one: the options given, the line the tool
// must print first, and the resulting time to uptake as text.
struct StackInterval {
    const char* name;
    std::vector<std::string> options;
    std::string intervalLine;  // "<stack>" for the stack's path
    std::string timeToUptake;  // from frame 2 to frame 4
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StackInterval. Failures then show the case's name instead of the bytes of the struct.
void PrintTo(const StackInterval& c, std::ostream* os) { *os << c.name; }

class TrackCellsStackInterval : public ::testing::TestWithParam<StackInterval> {};

// Runs the same cells twice, once with gray frames from a directory and once from a stack. The
// directory tells no interval, so its output serves as the reference for everything but the
// interval line.
TEST_P(TrackCellsStackInterval, IsTakenUnlessTheCommandLineSaysOtherwise) {
    if (testsupport::findRscript().empty()) GTEST_SKIP() << "Rscript is not installed";
    const StackInterval& c = GetParam();
    // Two experiments, so that neither run writes into the other's output directory; the paths are
    // made equal below before comparing.
    const Experiment fromDirectory, fromStack;
    writeText(fromDirectory.classification, kContactSeen);
    writeText(fromStack.classification, kContactSeen);
    const std::string stack = grayAsStack(fromStack);
    // The options come first, then the four paths in the order of the usage text.
    std::vector<std::string> args = c.options;
    for (const std::string& path :
         {fromStack.config, fromStack.features, fromStack.classification, fromStack.out})
        args.push_back(path);
    const auto result = runProgram(kProgram, args, fromStack.dir.str());
    ASSERT_EQ(result.status, 0) << result.err;
    const auto directoryRun = fromDirectory.track();
    // The stack's run must print exactly one more line, in front, and otherwise the same text once
    // the output path is exchanged.
    EXPECT_EQ(result.out, replaced(c.intervalLine, "<stack>", stack) +
                              replaced(directoryRun.out, fromDirectory.out, fromStack.out));
    // Element 0 is the header and element 1 track 1. Contact in frame 2 and uptake in frame 4 are
    // 2 frames apart: 5 at 2.5 minutes each, 2 at 1 minute each, and 2 when kept in frames. The
    // last two cases differ only in the printed line.
    EXPECT_EQ(testsupport::splitLines(readFile(fromStack.out + "/kinetics_tracks.csv"))[1],
              "1\t1\t4\t2\t2\t4\tNA\t1\t" + c.timeToUptake + "\t1\t0\t0");
}

INSTANTIATE_TEST_SUITE_P(
    Stack, TrackCellsStackInterval,
    ::testing::Values(
        StackInterval{
            "TakenFromTheStack", {}, "Frame interval: 2.5 min, from the stack <stack>\n", "5"},
        StackInterval{"OptionFirst",
                      {"--frame-interval", "1"},
                      "Frame interval: 1 min, from --frame-interval (the stack <stack> tells 2.5 "
                      "min)\n",
                      "2"},
        StackInterval{"KeptInFrames",
                      {"--frames"},
                      "Frame interval: none, times in frames (--frames; the stack <stack> tells "
                      "2.5 min)\n",
                      "2"}),
    testsupport::caseName);

// The two options contradict each other, so neither wins. The four names stand for no real files:
// the usage is expected, not a message about a file that cannot be opened.
TEST(TrackCells, FramesWithAFrameIntervalPrintsTheUsage) {
    const auto result =
        runProgram(kProgram, {"--frames", "--frame-interval", "2", "a", "b", "c", "d"}, ".");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, kUsage);
    EXPECT_EQ(result.out, "");
}

// Without R the tables of track_cells itself are written, the statistics of
// an earlier run removed, and the run ends with status 1 saying why.
TEST(TrackCells, WithoutRscriptWritesItsOwnTablesAndFails) {
    const Experiment e;
    boost::filesystem::create_directories(e.out);
    // A summary left from before would look like this run's result, so the listing below must not
    // contain it.
    writeText(e.out + "/kinetics_summary.csv", "an earlier run's summary");
    const testsupport::StubRscript noR(std::nullopt);
    const auto result = e.track();
    EXPECT_EQ(result.status, 1);
    // The loader's lines come first: R is found wanting only after the images were loaded and the
    // tool's own tables computed.
    EXPECT_EQ(result.err, loaderLines() +
                              "track_cells: cannot start Rscript, so the Kaplan-Meier tables and "
                              "plots are not written (R with the packages survival and ggplot2 is "
                              "needed)\n");
    // Compared with kAllOutputs, the two plots and the death, summary and uptake tables are
    // absent; these are the R script's share. kinetics_tracks.csv is written by the tool itself.
    EXPECT_EQ(filesIn(e.out),
              (std::vector<std::string>{"ctc", "kinetics.csv", "kinetics_tracks.csv", "tracks",
                                        "tracks.csv", "tracks_napari.csv"}));
}

struct BadInterval {
    const char* name;
    std::string text;
};

class TrackCellsRefusesTheFrameInterval : public ::testing::TestWithParam<BadInterval> {};

// The value is refused before any image is loaded, hence no loader lines in the message. Status 2
// marks a wrong command line, as with the usage, while unusable input files give 1.
TEST_P(TrackCellsRefusesTheFrameInterval, WithStatus2AndNothingWritten) {
    const Experiment e;
    const auto result = runProgram(
        kProgram,
        {"--frame-interval", GetParam().text, e.config, e.features, e.classification, e.out},
        e.dir.str());
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "track_cells: the frame interval must be a number of minutes above 0 and at most "
              "1000000, not '" +
                  GetParam().text + "'\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(boost::filesystem::exists(e.out));
}

// "inf" and "nan" are texts that common number parsers accept, so a parse that succeeds is not
// enough. 1e999 is too large and 1e-400 too small for a double. "5min" and " 5" require the whole
// text to be the number, and 1000001 is one above the limit.
const BadInterval kBadIntervals[] = {
    {"Zero", "0"},
    {"Negative", "-2.5"},
    {"NotANumber", "five"},
    {"Empty", ""},
    {"Infinite", "inf"},
    {"NaN", "nan"},
    {"Overflowing", "1e999"},
    {"Underflowing", "1e-400"},
    {"TrailingText", "5min"},
    {"LeadingSpace", " 5"},
    {"TooLong", "1000001"},
};

// GoogleTest allows only letters, digits and underscores in these names, which is why the cases
// are named in words and not by their text.
INSTANTIATE_TEST_SUITE_P(BadInterval, TrackCellsRefusesTheFrameInterval,
                         ::testing::ValuesIn(kBadIntervals),
                         [](const auto& info) { return std::string(info.param.name); });

// A value that is not there at all gives the usage; an empty value, the case Empty above, gives
// the message about the number instead.
TEST(TrackCells, FrameIntervalWithoutValuePrintsTheUsage) {
    const auto result = runProgram(kProgram, {"a", "b", "c", "d", "--frame-interval"}, ".");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, kUsage);
}

TEST(TrackCells, ATemporaryDirectoryThatCannotTakeThePixelRunsEndsTheRun) {
    const Experiment e;
    // This directory is not created, so a temporary file cannot be made in it. The space in its
    // name also checks that the path reaches the message whole.
    const std::string missing = e.dir / "no tmp";
    const auto result =
        runProgram("/usr/bin/env",
                   {"TMPDIR=" + missing, kProgram, e.config, e.features, e.classification, e.out},
                   e.dir.str());
    EXPECT_EQ(result.status, 1);
    // The images are already loaded when the temporary file is needed, but the output directory is
    // not yet made, as the last check shows.
    EXPECT_EQ(result.err, loaderLines() + "track_cells: cannot make a temporary file in " +
                              missing + ": No such file or directory\n");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(boost::filesystem::exists(e.out));
}

TEST(TrackCells, ReplacesTheTrackFilesOfAnEarlierRun) {
    const Experiment e;
    boost::filesystem::create_directories(e.out + "/tracks");
    // A run with two tracks does not write track_9.txt, so it can vanish only by being removed. If
    // it stayed, it would pass for a third track of this run.
    writeText(e.out + "/tracks/track_9.txt", "old");
    // Not named like a track file, so the clean-up must leave it alone.
    writeText(e.out + "/tracks/notes.txt", "kept");
    ASSERT_EQ(e.track().status, 0);
    // A directory iterator gives its entries in no particular order; the set makes the comparison
    // independent of it.
    std::set<std::string> files;
    for (boost::filesystem::directory_iterator it(e.out + "/tracks"), end; it != end; ++it)
        files.insert(it->path().filename().string());
    EXPECT_EQ(files, (std::set<std::string>{"notes.txt", "track_1.txt", "track_2.txt"}));
}

// A file size limit of 4 KiB stands in for a full disk under the plot: every
// table fits, kinetics.png does not. Status 1, the messages naming it, and
// neither a cut-off plot, nor its temporary file, nor the plot of an earlier
// run.
TEST(TrackCells, FullDiskUnderThePlotLeavesNoPlot) {
    if (testsupport::findRscript().empty()) GTEST_SKIP() << "Rscript is not installed";
    const Experiment e;
    boost::filesystem::create_directories(e.out);
    writeText(e.out + "/kinetics.png", "the plot of an earlier run");
    // The limit of 4096 bytes holds for each file, not for their sum. A table that grew beyond it
    // would make the run fail earlier and with another message.
    const auto result = e.track({4096, std::nullopt});
    EXPECT_EQ(result.status, 1);
    // Two messages are expected in this order: the script names the file it could not write, then
    // the tool names the script that failed.
    EXPECT_EQ(result.err, loaderLines() + "kinetics.R: cannot write '" + e.out +
                              "/kinetics.png'\ntrack_cells: the kinetics statistics (" +
                              SC_SOURCE_DIR + "/src/kinetics.R) failed\n");
    EXPECT_EQ(result.out, "");
    // Neither plot may be listed, the SVG included, while the tables that the same script wrote
    // are kept.
    EXPECT_EQ(filesIn(e.out),
              (std::vector<std::string>{"ctc", "kinetics.csv", "kinetics_death.csv",
                                        "kinetics_summary.csv", "kinetics_tracks.csv",
                                        "kinetics_uptake.csv", "tracks", "tracks.csv",
                                        "tracks_napari.csv"}));
}

TEST(TrackCells, WithoutUsageArgumentsPrintsTheUsage) {
    const auto result = runProgram(kProgram, {"a", "b", "c"}, ".");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, kUsage);
    EXPECT_EQ(result.out, "");
}

using BadInput = testsupport::BadInput<Experiment>;

// Empty, as it only binds the parameter type. A case has a label, a spoil function that damages
// the experiment, and one that builds the expected message.
class TrackCellsRefuses : public ::testing::TestWithParam<BadInput> {};

// The expected message is built after spoil has run, because spoil may change a path that the
// message names. kinetics.csv is checked rather than the output directory, since one case creates
// that directory itself.
TEST_P(TrackCellsRefuses, WithAMessageAndNoTracks) {
    Experiment experiment;
    GetParam().spoil(experiment);
    const auto result = experiment.track();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, GetParam().expectedErr(experiment));
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(boost::filesystem::exists(experiment.out + "/kinetics.csv"));
}

// Whether a case expects loaderLines() tells when the fault is found: an unknown class or an
// unopenable table before the images are loaded, a disagreement between table and images after.
const BadInput kBadInputs[] = {
    {"UnknownClass",
     [](Experiment& e) { writeText(e.classification, "t\tID\tclass\n1\t1\tMACROPHAGE\n"); },
     [](const Experiment& e) {
         return "track_cells: " + e.classification + " line 2: unknown class \"MACROPHAGE\"\n";
     }},
    {"MissingTable", [](Experiment& e) { e.features = e.dir / "absent.csv"; },
     [](const Experiment& e) { return "track_cells: cannot open " + e.features + "\n"; }},
    {"FrameBeyondTheImages",
     [](Experiment& e) { writeText(e.features, kFeatures + "5\t29\t19\t1\n"); },
     [](const Experiment& e) {
         return loaderLines() + "track_cells: " + e.features +
                " line 10: frame 5 ID 1 is not a measured region\n";
     }},
    {"CentroidElsewhere",
     [](Experiment& e) {
         std::string moved = kFeatures;
         // Puts A's column of frame 1 into frame 2; 9 is the length of the replaced text, tabs
         // included. In the images A covers columns 14 to 33 there, whose centre 23.5 is truncated
         // to the 23 of the message.
         moved.replace(moved.find("2\t29\t23\t1"), 9, "2\t29\t19\t1");
         writeText(e.features, moved);
     },
     [](const Experiment& e) {
         return loaderLines() + "track_cells: " + e.features +
                " line 4: frame 2 ID 1 lies at cx 29, cy 23 in the images\n";
     }},
    {"MeasuredRegionWithoutRow",
     [](Experiment& e) {
         writeText(e.features, "t\tcx\tcy\tID\n1\t29\t19\t1\n1\t69\t59\t2\n");
         // Shortened along with the features, so that no classification row is left without a
         // features row and the run gets as far as comparing with the images.
         writeText(e.classification, "t\tID\tclass\n1\t1\tPHAGOCYTOSED\n");
     },
     [](const Experiment&) {
         // Frame 1 is complete, so the first region without a row is A in frame 2.
         return loaderLines() + "track_cells: the features table has no row for frame 2 ID 1\n";
     }},
    {"OutputBelowAFile",
     [](Experiment& e) {
         // A regular file cannot have a directory below it, so creating the output directory
         // fails.
         writeText(e.dir / "plain", "");
         e.out = e.dir / "plain/tracks";
     },
     [](const Experiment& e) {
         return loaderLines() + "track_cells: cannot create the directory " + e.out + "\n";
     }},
    {"StackOfColourPages",
     [](Experiment& e) {
         // The folder has to go first, because the stack is written as a file under the same path;
         // the config can then stay as it is.
         boost::filesystem::remove_all(e.dir / "binary");
         testsupport::writeStack(e.dir / "binary",
                                 std::vector<cv::Mat>(kFrames, cv::Mat::zeros(120, 100, CV_8UC3)));
     },
     [](const Experiment& e) {
         return testsupport::loaderReport("[100 x 120]") + testsupport::kLoaderModeLine +
                "track_cells: The stack " + (e.dir / "binary") +
                " holds 3 channels per pixel (page 1); give each channel as a stack of "
                "single-channel pages\n";
     }},
    {"TrackTableNotWritable",
     [](Experiment& e) { boost::filesystem::create_directories(e.out + "/tracks.csv"); },
     [](const Experiment& e) {
         // A directory stands where the table belongs, so opening it for writing fails for every
         // user, even one whom file permissions would not stop.
         return loaderLines() + "track_cells: cannot write " + e.out + "/tracks.csv\n";
     }},
};

INSTANTIATE_TEST_SUITE_P(BadInput, TrackCellsRefuses, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------- end to end

const std::string kGenerator = std::string(SC_BINARY_DIR) + "/tools/make_sample_experiment";
const std::string kClassifier = std::string(SC_BINARY_DIR) + "/app/state_classifier";
const std::string kValidate = std::string(SC_BINARY_DIR) + "/tools/validate_tracks";

// The two counts of a "<label>: <part> of <whole> (...)" line of the report.
std::pair<int, int> counts(const std::string& report, const std::string& label) {
    // The label goes into the pattern unescaped, so it must hold no characters special to regular
    // expressions. "True links kept: 2 of 4 (50.0%)" gives 2 and 4. The match refers into the
    // report, which outlives it here.
    const std::smatch found = [&] {
        std::smatch match;
        std::regex_search(report, match, std::regex(label + ": (\\d+) of (\\d+) "));
        return match;
    }();
    // A line that is not found gives -1 for both counts, which no real report can contain, so the
    // checks on the counts fail instead of passing by chance.
    return found.empty() ? std::make_pair(-1, -1)
                         : std::make_pair(std::stoi(found[1]), std::stoi(found[2]));
}

// Every region in one row of a track; every true link kept and none false
// (validate_tracks against the ground truth's scenes); the consistent classes
// agree with the ground truth at least as often as the classifier's.
TEST(TrackCells, FollowsEverySceneOfAGeneratedExperimentWithoutSwitch) {
    if (testsupport::findRscript().empty()) GTEST_SKIP() << "Rscript is not installed";
    TempDir dir;
    const std::string sample = dir / "sample";
    ASSERT_EQ(runProgram(kGenerator, {sample, "--frames", "6", "--size", "512"}, dir.str()).status,
              0);
    // The programs form a chain: the generator writes images, config and ground truth, the
    // classifier writes both tables into the sample's result folder, track_cells links them, and
    // validate_tracks compares the tracks with the truth. Each step is asserted because the next
    // one reads its files.
    const auto run = runProgram(kClassifier, {"-c", sample + "/config.json"}, SC_SOURCE_DIR);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string result = sample + "/result/";
    const auto tracked = runProgram(kProgram,
                                    {sample + "/config.json", result + "features.csv",
                                     result + "classification.csv", dir / "tracks"},
                                    dir.str());
    ASSERT_EQ(tracked.status, 0) << tracked.err;
    const auto validated = runProgram(
        kValidate,
        {sample + "/ground_truth.csv", result + "features.csv", dir / "tracks/tracks.csv"},
        dir.str());
    ASSERT_EQ(validated.status, 0) << validated.err;

    // One line is the header; the rest are the measured regions.
    const std::size_t featureRows =
        testsupport::splitLines(readFile(result + "features.csv")).size() - 1;
    const auto kept = counts(validated.out, "True links kept");
    const auto falseLinks = counts(validated.out, "False links");
    const auto perFrame = counts(validated.out, "Class agreement, per frame");
    const auto consistent = counts(validated.out, "Class agreement, after temporal consistency");
    // The validator counts one class per row of the tracks table, so a region left out or written
    // twice would change this total.
    EXPECT_EQ(perFrame.second, static_cast<int>(featureRows)) << validated.out;
    // Keeps the next check from passing on nothing: 0 of 0, or -1 and -1 for a line not found,
    // would count as equal.
    EXPECT_GT(kept.second, 0) << validated.out;
    EXPECT_EQ(kept.first, kept.second) << validated.out;
    EXPECT_EQ(falseLinks.first, 0) << validated.out;
    // Compares numbers of agreeing rows, not percentages, which is fair because both counts are
    // taken over the same tracks table.
    EXPECT_GE(consistent.first, perFrame.first) << validated.out;
}

}  // namespace
