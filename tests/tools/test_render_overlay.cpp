// Runs the real render_overlay on a one-frame experiment with known regions
// and compares the painted picture and the error reports.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "ExperimentFiles.h"
#include "RunBinary.h"
#include "SmallFungusScenes.h"
#include "StateClassifierRun.h"
#include "StubRscript.h"
#include "TempDir.h"

namespace {

using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeText;

// The executable from the build tree, not an installed copy. The tests start it as a separate
// process and judge it by its status, its two output streams and the files it leaves.
const std::string kProgram = std::string(SC_BINARY_DIR) + "/tools/render_overlay";

// OpenCV keeps pixels in blue, green, red order, so {0, 0, 255} is red. This first value equals
// the brightness 100 that Experiment writes into its brightfield image, which is how unpainted
// pixels are recognised.
const cv::Vec3b kGray{100, 100, 100};
const cv::Vec3b kFungalCells{0, 200, 0};
const cv::Vec3b kDeadCells{0, 0, 255};
const cv::Vec3b kUnclassified{255, 255, 0};
const cv::Vec3b kImmuneTouching{0, 215, 255};
const cv::Vec3b kPhagocytosed{255, 0, 255};

// 20 x 20 cell squares of a 120-row, 100-column frame. In row-major order of
// their first pixels: A (with fungus, ID 1), B (with fungus, ID 2), C (no
// fungus, not measured), D (with fungus, ID 3).
const cv::Rect kCellA(10, 20, 20, 20), kCellB(50, 20, 20, 20);
// C separates cells from measured regions: it gets no ID, so D, the fourth square in row-major
// order, is ID 3, and C has to stay gray in the picture.
const cv::Rect kCellC(10, 60, 20, 20), kCellD(50, 60, 20, 20);
// Each fungus lies inside its cell's square, so cell and fungus together cover exactly that square
// and the expected picture can be built from the plain squares.
const cv::Rect kFungusA(10, 20, 5, 5), kFungusB(60, 30, 5, 5), kFungusD(55, 70, 5, 5);

// Centroids as the features table gives them (cx row, cy column), truncated.
const std::string kFeatures =
    "t\tcx\tcy\tID\n"
    "1\t29\t19\t1\n"
    "1\t29\t59\t2\n"
    "1\t69\t59\t3\n";
// ID 3 is left unclassified.
const std::string kClassification =
    "t\tID\tclass\tstate\n"
    "1\t1\tFUNGAL_CELLS\t1\n"
    "1\t2\tDEAD_CELLS\t6\n";

// The folder is made first because cv::imwrite does not create directories. The fixed file name
// makes a second call for the same folder replace its image, which the FrameSizesDiffer case
// relies on.
void writeImage(const TempDir& dir, const std::string& folder, const cv::Mat& image) {
    boost::filesystem::create_directories(dir / folder);
    cv::imwrite(dir / (folder + "/img000.png"), image);
}

// One complete, valid input set in a scratch directory. Tests build it, then change a path or
// overwrite a file, and call render() last. `dir` has to stay the first member, since members are
// initialised in declaration order and the paths below are derived from it.
struct Experiment {
    TempDir dir;
    std::string config = dir / "config.json";
    std::string features = dir / "features.csv";
    std::string classification = dir / "classification.csv";
    std::string out = dir / "qc";
    std::string tracks;  // given with --tracks when set

    // Writes masks with 255 as foreground on 0, and a uniform brightfield of 100, so that a
    // painted pixel differs from its surroundings by colour alone. The image sizes are given as
    // rows, then columns.
    Experiment() {
        cv::Mat binary = cv::Mat::zeros(120, 100, CV_8UC1);
        cv::Mat fungal = cv::Mat::zeros(120, 100, CV_8UC1);
        for (const cv::Rect& cell : {kCellA, kCellB, kCellC, kCellD}) binary(cell).setTo(255);
        for (const cv::Rect& fungus : {kFungusA, kFungusB, kFungusD}) fungal(fungus).setTo(255);
        writeImage(dir, "gray", cv::Mat(120, 100, CV_8UC1, cv::Scalar(100)));
        writeImage(dir, "binary", binary);
        writeImage(dir, "fungal", fungal);
        testsupport::writeExperimentConfig(dir, config);
        writeText(features, kFeatures);
        writeText(classification, kClassification);
    }

    // Passes the four positional arguments in the order of the usage text and adds --tracks only
    // when a path was set. It reads the members at the time of the call, so the same experiment
    // can be rendered again after a change; a repeated run writes to the same `out`.
    testsupport::RunResult render(const testsupport::ChildLimits& limits = {}) const {
        std::vector<std::string> args = {config, features, classification, out};
        if (!tracks.empty()) args.insert(args.end(), {"--tracks", tracks});
        return runProgram(kProgram, args, dir.str(), limits);
    }
};

// A second frame with every square moved 10 pixels to the right, and its rows.
void addShiftedFrame(Experiment& experiment) {
    // Must run on an experiment that still has its original first frame, because the second one is
    // derived from the files on disk and both tables are rewritten as the original rows plus new
    // ones.
    for (const std::string folder : {"gray", "binary", "fungal"}) {
        const cv::Mat first =
            cv::imread(experiment.dir / (folder + "/img000.png"), cv::IMREAD_UNCHANGED);
        // The new frame is filled with the first frame's corner pixel, which is background: 100 in
        // the brightfield, 0 in the masks. Columns 0 to 89 then go to 10 to 99. The ten columns
        // dropped at the right hold no cell, as the squares end at column 69.
        cv::Mat second(first.size(), first.type(), first.at<uchar>(0, 0));
        first(cv::Rect(0, 0, 90, 120)).copyTo(second(cv::Rect(10, 0, 90, 120)));
        cv::imwrite(experiment.dir / (folder + "/img001.png"), second);
    }
    // The shift is horizontal, so only cy grows by 10: A goes from 19 to 29, B and D from 59 to
    // 69. The IDs keep their order.
    writeText(experiment.features, kFeatures + "2\t29\t29\t1\n2\t29\t69\t2\n2\t69\t69\t3\n");
    // In frame 2 only ID 1 is given a class; IDs 2 and 3 have feature rows but stay unclassified
    // there.
    writeText(experiment.classification, kClassification + "2\t1\tFUNGAL_CELLS\t1\n");
}

const std::string kTracksHeader = "track\tt\tID\tclass\tconsistent_class\tstate\n";

// A 120-row frame is drawn 1024 / 120 = 8 times enlarged.
const int kFactor = 8;

// Takes a position in the original frame and reads the middle of its enlarged 8 x 8 block, away
// from the block's edges. Row 21, column 11 is read at row 21 * 8 + 4 = 172, column 11 * 8 + 4 =
// 92.
cv::Vec3b pictureColourAt(const cv::Mat& picture, int row, int col) {
    return picture.at<cv::Vec3b>(row * kFactor + kFactor / 2, col * kFactor + kFactor / 2);
}

// What the image part of the picture must hold, label areas aside.
cv::Mat expectedImagePart() {
    // Painted at the original size and enlarged at the end. Nearest-neighbour scaling turns each
    // pixel into an 8 x 8 block of the same colour without blending at the borders, so the
    // comparison can be exact. The result has 960 rows and 800 columns; cell C is left gray.
    cv::Mat expected(120, 100, CV_8UC3, cv::Scalar(kGray[0], kGray[1], kGray[2]));
    expected(kCellA).setTo(cv::Scalar(kFungalCells[0], kFungalCells[1], kFungalCells[2]));
    expected(kCellB).setTo(cv::Scalar(kDeadCells[0], kDeadCells[1], kDeadCells[2]));
    expected(kCellD).setTo(cv::Scalar(kUnclassified[0], kUnclassified[1], kUnclassified[2]));
    cv::resize(expected, expected, cv::Size(), kFactor, kFactor, cv::INTER_NEAREST);
    return expected;
}

// Where the ID labels sit: around the enlarged centroids (x column, y row).
const cv::Rect kLabelAreas[] = {{144, 224, 25, 25}, {464, 224, 25, 25}, {464, 544, 25, 25}};

// Their exact glyphs are not compared.
bool nearLabel(int row, int col) {
    // Each area is 25 pixels wide and high around an enlarged centroid. For A, column 19 gives 19
    // * 8 + 4 = 156 and row 29 gives 236; minus 12 that is the corner (144, 224).
    for (const cv::Rect& area : kLabelAreas) {
        // cv::Rect::contains takes a point as x, y, hence the column first. The right and bottom
        // edges are outside, so the first area covers columns 144 to 168.
        if (area.contains({col, row})) return true;
    }
    return false;
}

// Returns the positions as "row,column" instead of a flag, so a failing expectation shows where
// the pictures differ. It walks over the size of `expected`; `picture` must be at least that
// large, and its additional rows, the legend, are not looked at.
std::vector<std::string> differingPixels(const cv::Mat& picture, const cv::Mat& expected) {
    std::vector<std::string> differing;
    for (int r = 0; r < expected.rows; ++r) {
        for (int c = 0; c < expected.cols; ++c) {
            if (!nearLabel(r, c) && picture.at<cv::Vec3b>(r, c) != expected.at<cv::Vec3b>(r, c)) {
                differing.push_back(std::to_string(r) + "," + std::to_string(c));
            }
        }
    }
    return differing;
}

// Asks for one pixel of exactly this colour, so the position and size of a legend entry may change
// without breaking the test, but a blended shade does not count.
bool holdsColour(const cv::Mat& area, const cv::Vec3b& colour) {
    for (int r = 0; r < area.rows; ++r) {
        for (int c = 0; c < area.cols; ++c) {
            if (area.at<cv::Vec3b>(r, c) == colour) return true;
        }
    }
    return false;
}

// Frames are numbered from 1 in the picture names, so img000.png becomes 001_overlay.png. The size
// is asserted before the pixels are compared, because differingPixels reads the picture at the
// expected positions.
TEST(RenderOverlay, PaintsEveryMeasuredRegionInTheColourOfItsClass) {
    const Experiment experiment;
    const testsupport::RunResult result = experiment.render();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Wrote 1 QC pictures to " + experiment.out + "\n");
    const cv::Mat picture = cv::imread(experiment.out + "/001_overlay.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(picture.empty());
    ASSERT_GT(picture.rows, 120 * kFactor);
    ASSERT_EQ(picture.cols, 100 * kFactor);
    EXPECT_EQ(differingPixels(picture, expectedImagePart()), std::vector<std::string>{});
    const cv::Mat legend = picture.rowRange(120 * kFactor, picture.rows);
    // The legend must show all five colours, although no region of this experiment is touching or
    // phagocytosed.
    for (const cv::Vec3b& colour :
         {kFungalCells, kImmuneTouching, kPhagocytosed, kDeadCells, kUnclassified}) {
        EXPECT_TRUE(holdsColour(legend, colour)) << colour;
    }
}

// The expected picture has no labels, so any difference inside a label area means that something
// was drawn there. This does not check which digits they are.
TEST(RenderOverlay, LabelsEachRegionWithItsIdAtItsCentroid) {
    const Experiment experiment;
    ASSERT_EQ(experiment.render().status, 0);
    const cv::Mat picture = cv::imread(experiment.out + "/001_overlay.png", cv::IMREAD_COLOR);
    const cv::Mat expected = expectedImagePart();
    for (const cv::Rect& label : kLabelAreas) {
        EXPECT_GT(cv::norm(picture(label), expected(label), cv::NORM_L1), 0.0) << label;
    }
}

// Only the classification is replaced; the features table stays tab-separated, so one run has to
// cope with both formats. The new table has no row for ID 2, which therefore changes from dead to
// unclassified. Both sampled pixels lie near a cell's corner, outside the label areas.
TEST(RenderOverlay, ReadsCommaSeparatedQuotedTables) {
    Experiment experiment;
    writeText(experiment.classification,
              "\"t\",\"ID\",\"class\",\"state\"\n1,1,\"PHAGOCYTOSED\",3\n");
    ASSERT_EQ(experiment.render().status, 0);
    const cv::Mat picture = cv::imread(experiment.out + "/001_overlay.png", cv::IMREAD_COLOR);
    EXPECT_EQ(pictureColourAt(picture, 21, 11), kPhagocytosed);
    EXPECT_EQ(pictureColourAt(picture, 21, 51), kUnclassified);
}

// Region A is track 5 in both frames: its label becomes "T5" and a trail joins
// its centroids (rows 29, columns 19 and 29); B keeps its ID and has no trail.
TEST(RenderOverlay, WithTracksLabelsTheTrackAndDrawsItsTrail) {
    // The experiment is rendered twice, first without tracks. Both runs write the same file name,
    // so the plain picture has to be loaded before the second run replaces it.
    Experiment experiment;
    addShiftedFrame(experiment);
    ASSERT_EQ(experiment.render().status, 0);
    const cv::Mat plain = cv::imread(experiment.out + "/002_overlay.png", cv::IMREAD_COLOR);
    experiment.tracks = experiment.dir / "tracks.csv";
    writeText(experiment.tracks, kTracksHeader + "5\t1\t1\tFUNGAL_CELLS\tFUNGAL_CELLS\t1\n" +
                                     "5\t2\t1\tFUNGAL_CELLS\tFUNGAL_CELLS\t1\n");
    const testsupport::RunResult result = experiment.render();
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Wrote 2 QC pictures to " + experiment.out + "\n");
    const cv::Mat tracked = cv::imread(experiment.out + "/002_overlay.png", cv::IMREAD_COLOR);
    // Column 24 is halfway between the centroid columns 19 and 29. In the picture that is x = 24 *
    // 8 + 4 = 196, y = 29 * 8 + 4 = 236: inside the shifted cell A, which is green without a
    // trail, and left of the label area that starts at x = 224.
    const cv::Point midTrail(24 * kFactor + kFactor / 2, 29 * kFactor + kFactor / 2);
    EXPECT_EQ(plain.at<cv::Vec3b>(midTrail), kFungalCells);
    EXPECT_EQ(tracked.at<cv::Vec3b>(midTrail), cv::Vec3b(255, 255, 255));
    // The label areas of the shifted frame: centroid columns 29 and 69 give 236 and 556, minus 12
    // the left edges 224 and 544. The row did not change.
    const cv::Rect labelA(224, 224, 25, 25), labelB(544, 224, 25, 25);
    EXPECT_GT(cv::norm(plain(labelA), tracked(labelA), cv::NORM_L1), 0.0);
    EXPECT_EQ(cv::norm(plain(labelB), tracked(labelB), cv::NORM_L1), 0.0);
}

// Three arguments are one short of the four required. A wrong command line ends with status 2,
// whereas unusable input and failed writes end with status 1.
TEST(RenderOverlay, WithoutUsageArgumentsPrintsTheUsage) {
    const testsupport::RunResult result = runProgram(kProgram, {"a", "b", "c"}, ".");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err,
              "usage: render_overlay <config.json> <features.csv> <classification.csv> "
              "<out dir> [--tracks <tracks.csv>]\n");
    EXPECT_EQ(result.out, "");
}

using testsupport::kLoaderModeLine;
using testsupport::loaderReport;

// What loading the frames writes to stderr, which precedes a message that comes later. The size is
// width x height, so a frame of 120 rows and 100 columns reads [100 x 120].
std::string loaderLines() { return testsupport::loaderLines("[100 x 120]"); }

// A file size limit of 4 KiB stands in for a full disk: the picture does not
// fit. Status 1, the message naming it, and neither a cut-off picture, nor its
// temporary file, nor the picture of an earlier run.
TEST(RenderOverlay, FullDiskLeavesNoPicture) {
    const Experiment experiment;
    // The output directory is made here so that an earlier picture can already lie in it; the test
    // then expects the directory to be empty, not just without a new picture.
    boost::filesystem::create_directories(experiment.out);
    writeText(experiment.out + "/001_overlay.png", "the picture of an earlier run");
    const testsupport::RunResult result = experiment.render({4096, std::nullopt});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, loaderLines() + "render_overlay: cannot write " + experiment.out +
                              "/001_overlay.png\n");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(testsupport::filesIn(experiment.out), std::vector<std::string>{});
}

// The regions are found again as state_classifier found them: with the
// configuration's min_fungal_area the specks are gone, and only the cell
// with its attached fungus was measured. The same tables with a configuration
// that keeps the specks belong to other regions.
TEST(RenderOverlay, FindsTheRegionsWithoutTheSpecksStateClassifierRemoved) {
    TempDir dir;
    const std::string withKey = dir / "config.json", withoutKey = dir / "plain.json";
    // With a minimum one above the area of a speck, the specks fall below it. The second
    // configuration, written without that setting, is the one expected to find them again.
    testsupport::writeSpeckExperiment(dir, withKey, testsupport::kSpeckArea + 1);
    testsupport::writeExperimentConfig(dir, withoutKey);
    const testsupport::StubRscript rscript;
    ASSERT_EQ(runProgram(testsupport::kStateClassifier, {"-c", withKey}, dir.str()).status, 0);
    const std::string features = dir / "result/features.csv";
    const std::string classes = dir / "classes.csv";
    writeText(classes, "t\tID\tclass\n1\t1\tIMMUNE_TOUCHING_PATHOGEN\n");
    const std::string loaded = testsupport::loaderLines("[200 x 60]");
    const auto kept = runProgram(kProgram, {withKey, features, classes, dir / "qc"}, dir.str());
    EXPECT_EQ(kept.status, 0);
    EXPECT_EQ(kept.err, loaded);
    EXPECT_TRUE(boost::filesystem::exists(dir / "qc/001_overlay.png"));
    const auto other =
        runProgram(kProgram, {withoutKey, features, classes, dir / "qc2"}, dir.str());
    // ID 1 matches in both configurations, otherwise its position would be reported first, as in
    // the CentroidElsewhere case. What gives the mismatch away is a further region without a row.
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.err,
              loaded + "render_overlay: the features table has no row for frame 1 ID 2\n");
}

// Two touching cells of a 16-bit label image, each with a fungus attached on
// its outer side, in a 60 x 80 frame; `config` with "cell_labels" when asked.
void writeTouchingLabelExperiment(const TempDir& dir, const std::string& config, bool cellLabels) {
    // The cells meet between columns 39 and 40, with nothing but their label values to tell them
    // apart. 700 does not fit into 8 bits, so the labels need a 16-bit image.
    cv::Mat gray(60, 80, CV_8UC1, cv::Scalar(120)), labels = cv::Mat::zeros(60, 80, CV_16UC1);
    // `dead` is cloned while `fungi` is still empty and so stays empty. A plain assignment would
    // share the pixels, and the fungi drawn below would appear in both.
    cv::Mat fungi = cv::Mat::zeros(60, 80, CV_8UC1), dead = fungi.clone();
    labels(cv::Rect(20, 20, 20, 20)).setTo(700);
    labels(cv::Rect(40, 20, 20, 20)).setTo(9);
    // Covers columns 16 to 21 and so overlaps the left cell by two columns and sticks out by four.
    // The one on the right mirrors it with columns 58 to 63.
    cv::rectangle(fungi, cv::Rect(16, 28, 6, 4), cv::Scalar(255), cv::FILLED);
    cv::rectangle(fungi, cv::Rect(58, 28, 6, 4), cv::Scalar(255), cv::FILLED);
    const std::pair<const char*, cv::Mat*> images[] = {
        {"gray", &gray}, {"binary", &labels}, {"fungal", &fungi}, {"dead", &dead}};
    for (const auto& [folder, image] : images) {
        boost::filesystem::create_directories(dir / folder);
        cv::imwrite(dir / (std::string(folder) + "/frame_0001.png"), *image);
    }
    testsupport::writeExperimentConfig(dir, config);
    if (!cellLabels) return;
    // The configuration is read back so that the key is added to the other settings. The stream is
    // a temporary, closed at the end of this statement, before the file is overwritten.
    nlohmann::json settings = nlohmann::json::parse(std::ifstream(config));
    settings["cell_labels"] = true;
    writeText(config, settings.dump());
}

// The regions are found again as state_classifier found them: with
// "cell_labels" the touching cells are two regions, one row each. The same
// tables with a configuration that reads the labels as 0/255 masks belong to
// other regions.
TEST(RenderOverlay, FindsTheCellsOfALabelImageApart) {
    TempDir dir;
    const std::string withKey = dir / "config.json", withoutKey = dir / "plain.json";
    // Both calls write the same images into the same directory; the second one only adds a
    // configuration without the key.
    writeTouchingLabelExperiment(dir, withKey, true);
    writeTouchingLabelExperiment(dir, withoutKey, false);
    const testsupport::StubRscript rscript;
    ASSERT_EQ(runProgram(testsupport::kStateClassifier, {"-c", withKey}, dir.str()).status, 0);
    const std::string features = dir / "result/features.csv";
    const std::string classes = dir / "classes.csv";
    writeText(classes,
              "t\tID\tclass\n1\t1\tIMMUNE_TOUCHING_PATHOGEN\n1\t2\tIMMUNE_TOUCHING_PATHOGEN\n");
    const std::string size = "[80 x 60]";
    const auto kept = runProgram(kProgram, {withKey, features, classes, dir / "qc"}, dir.str());
    EXPECT_EQ(kept.status, 0);
    // The reports follow the loading order: brightfield, cells, fungi. Only the cells are read in
    // the 16-bit mode.
    EXPECT_EQ(kept.err, loaderReport(size) +
                            " [INFO] OpenCV IMREAD-mode: 16UC1\tint: 2\n [INFO] io::read_images - "
                            "image size: " +
                            size + "\n" + loaderReport(size));
    EXPECT_TRUE(boost::filesystem::exists(dir / "qc/001_overlay.png"));
    const auto other =
        runProgram(kProgram, {withoutKey, features, classes, dir / "qc2"}, dir.str());
    // The position in the message is the left fungus: rows 28 to 31 average 29.5 and columns 16 to
    // 21 average 18.5, truncated to 29 and 18.
    EXPECT_EQ(other.status, 1);
    // Read as 0/255 masks the cells are gone (label 700 becomes 3, label 9
    // becomes 0): the first region left is the left fungus.
    EXPECT_EQ(other.err, testsupport::loaderLines(size) + "render_overlay: " + features +
                             " line 2: frame 1 ID 1 lies at cx 29, cy 18 in the images\n");
}

using BadInput = testsupport::BadInput<Experiment>;

// Runs once for each entry of kBadInputs; an entry supplies the damage and the exact stderr.
class RenderOverlayRefuses : public ::testing::TestWithParam<BadInput> {};

// expectedErr is called after spoil because some entries change a path of the experiment, and the
// message has to name the changed one. Stderr is compared as a whole, so an additional line fails
// the test too.
TEST_P(RenderOverlayRefuses, WithAMessageAndNoPicture) {
    Experiment experiment;
    GetParam().spoil(experiment);
    const testsupport::RunResult result = experiment.render();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, GetParam().expectedErr(experiment));
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(boost::filesystem::exists(experiment.out + "/001_overlay.png"));
}

// Each entry spoils one thing in an otherwise valid experiment. The expected text also fixes when
// the fault is found: without loader lines it is reported before the images are read, as for the
// configuration and the features and classification tables.
const BadInput kBadInputs[] = {
    {"UnknownClass",
     [](Experiment& e) { writeText(e.classification, "t\tID\tclass\n1\t1\tMACROPHAGE\n"); },
     [](const Experiment& e) {
         return "render_overlay: " + e.classification + " line 2: unknown class \"MACROPHAGE\"\n";
     }},
    {"ClassifiedIdWithoutFeatureRow",
     [](Experiment& e) { writeText(e.classification, "t\tID\tclass\n1\t4\tDEAD_CELLS\n"); },
     [](const Experiment& e) {
         // The features table still lists IDs 1 to 3, so the two tables already contradict each
         // other without a look at the images.
         return "render_overlay: " + e.classification + " line 2: frame 1 ID 4 has no row in " +
                e.features + "\n";
     }},
    {"ClassifiedRowListedTwice",
     [](Experiment& e) {
         writeText(e.classification, kClassification + "1\t2\tFUNGAL_CELLS\t1\n");
     },
     [](const Experiment& e) {
         return "render_overlay: " + e.classification + " line 4: frame 1 ID 2 is listed twice\n";
     }},
    {"MissingColumn", [](Experiment& e) { writeText(e.features, "t\tcx\tID\n1\t29\t1\n"); },
     [](const Experiment& e) {
         return "render_overlay: " + e.features + ": no column \"cy\" in the header\n";
     }},
    {"NotANumber", [](Experiment& e) { writeText(e.features, "t\tcx\tcy\tID\n1\t2x\t19\t1\n"); },
     [](const Experiment& e) {
         return "render_overlay: " + e.features +
                " line 2: \"2x\" in column \"cx\" is not a whole number\n";
     }},
    {"ShortRow", [](Experiment& e) { writeText(e.features, "t\tcx\tcy\tID\n1\t29\t19\n"); },
     [](const Experiment& e) {
         return "render_overlay: " + e.features + " line 2: 3 fields where the header has 4\n";
     }},
    {"EmptyTable", [](Experiment& e) { writeText(e.features, ""); },
     [](const Experiment& e) { return "render_overlay: " + e.features + ": no header line\n"; }},
    {"MissingTable", [](Experiment& e) { e.classification = e.dir / "absent.csv"; },
     [](const Experiment& e) { return "render_overlay: cannot open " + e.classification + "\n"; }},
    {"MissingConfig", [](Experiment& e) { e.config = e.dir / "absent.json"; },
     [](const Experiment& e) { return "render_overlay: cannot open " + e.config + "\n"; }},
    {"ConfigWithoutGray", [](Experiment& e) { writeText(e.config, "{}"); },
     [](const Experiment& e) {
         return "render_overlay: " + e.config +
                ": the key \"input_gray\" is missing or not a string\n";
     }},
    {"NoFungalImages", [](Experiment& e) { boost::filesystem::remove_all(e.dir / "fungal"); },
     [](const Experiment& e) {
         // Two full reports stand for the brightfield and cell images; the third folder gets no
         // further than its mode line.
         return loaderReport("[100 x 120]") + loaderReport("[100 x 120]") + kLoaderModeLine +
                "render_overlay: no images in " + (e.dir / "fungal") + " (input_fungal)\n";
     }},
    {"FewerBrightfieldImages",
     [](Experiment& e) {
         // Two of the three folders get a second image, so the counts disagree only with the
         // brightfield.
         for (const char* folder : {"binary", "fungal"}) {
             boost::filesystem::copy_file(e.dir / (std::string(folder) + "/img000.png"),
                                          e.dir / (std::string(folder) + "/img001.png"));
         }
     },
     [](const Experiment&) {
         return loaderLines() + "render_overlay: input_gray holds 1 images, input_binary 2\n";
     }},
    {"FrameSizesDiffer",
     [](Experiment& e) { writeImage(e.dir, "gray", cv::Mat(60, 100, CV_8UC1, cv::Scalar(100))); },
     [](const Experiment&) {
         return loaderReport("[100 x 60]") + loaderReport("[100 x 120]") +
                loaderReport("[100 x 120]") +
                "render_overlay: the images of frame 1 differ in size between input_gray, "
                "input_binary and input_fungal\n";
     }},
    {"FrameBeyondTheImages",
     [](Experiment& e) { writeText(e.features, kFeatures + "2\t29\t19\t1\n"); },
     [](const Experiment& e) {
         return loaderLines() + "render_overlay: " + e.features +
                " line 5: frame 2 ID 1 is not a measured region\n";
     }},
    {"IdBeyondTheRegions",
     [](Experiment& e) { writeText(e.features, kFeatures + "1\t40\t40\t4\n"); },
     [](const Experiment& e) {
         // The frame has four cells but three measured regions, so 4 is not a valid ID even though
         // a fourth square exists.
         return loaderLines() + "render_overlay: " + e.features +
                " line 5: frame 1 ID 4 is not a measured region\n";
     }},
    {"CentroidElsewhere",
     [](Experiment& e) { writeText(e.features, "t\tcx\tcy\tID\n1\t29\t19\t1\n1\t69\t59\t2\n"); },
     [](const Experiment& e) {
         // The row of D is filed under ID 2, whose region is B at 29, 59. ID 3 now has no row
         // either, but the wrong position is reported first.
         return loaderLines() + "render_overlay: " + e.features +
                " line 3: frame 1 ID 2 lies at cx 29, cy 59 in the images\n";
     }},
    {"MeasuredRegionWithoutRow",
     [](Experiment& e) { writeText(e.features, "t\tcx\tcy\tID\n1\t29\t19\t1\n1\t29\t59\t2\n"); },
     [](const Experiment&) {
         return loaderLines() + "render_overlay: the features table has no row for frame 1 ID 3\n";
     }},
    {"TrackOfAnUnmeasuredRegion",
     [](Experiment& e) {
         e.tracks = e.dir / "tracks.csv";
         writeText(e.tracks, kTracksHeader + "1\t1\t4\tDEAD_CELLS\tDEAD_CELLS\t6\n");
     },
     [](const Experiment& e) {
         return loaderLines() + "render_overlay: " + e.tracks +
                " line 2: frame 1 ID 4 is not a measured region\n";
     }},
    {"TrackRowListedTwice",
     [](Experiment& e) {
         e.tracks = e.dir / "tracks.csv";
         // The two rows have different track numbers, 1 and 2, but name the same region. Frame and
         // ID must be unique in this table.
         writeText(e.tracks, kTracksHeader + "1\t1\t1\tDEAD_CELLS\tDEAD_CELLS\t6\n" +
                                 "2\t1\t1\tDEAD_CELLS\tDEAD_CELLS\t6\n");
     },
     [](const Experiment& e) {
         return loaderLines() + "render_overlay: " + e.tracks +
                " line 3: frame 1 ID 1 is listed twice\n";
     }},
    {"TracksWithoutTrackColumn",
     [](Experiment& e) {
         e.tracks = e.dir / "tracks.csv";
         writeText(e.tracks, "t\tID\n1\t1\n");
     },
     [](const Experiment& e) {
         // The loader lines come first here, unlike for a missing column in the features table:
         // the tracks are checked after the images have been read.
         return loaderLines() + "render_overlay: " + e.tracks +
                ": no column \"track\" in the header\n";
     }},
    {"OutputBelowAFile",
     [](Experiment& e) {
         // A regular file stands where a parent directory is needed, so the output directory
         // cannot be created.
         writeText(e.dir / "plain", "");
         e.out = e.dir / "plain/qc";
     },
     [](const Experiment& e) {
         return loaderLines() + "render_overlay: cannot create the directory " + e.out + "\n";
     }},
};

// The label becomes part of the test's name, so it must be unique and consist of letters, digits
// or underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(BadInput, RenderOverlayRefuses, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return info.param.label; });

}  // namespace
