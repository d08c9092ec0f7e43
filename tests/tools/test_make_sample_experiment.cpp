// Runs the real make_sample_experiment and checks the experiment it writes:
// the same seed gives the same bytes, the options shape the frames, the
// configuration runs it, and bad input ends with a message and a failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cctype>
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "RunBinary.h"
#include "TempDir.h"
#include "TextSplit.h"

namespace {

namespace bfs = boost::filesystem;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;

const std::string kGenerator = std::string(SC_BINARY_DIR) + "/tools/make_sample_experiment";
const std::vector<std::string> kLayers = {"gray", "binary", "fungal", "dead"};
const std::string kUsage =
    "usage: make_sample_experiment <target directory> [--frames N] [--size S] [--cells C] "
    "[--seed K] [--mix balanced|contact|inside] [--migrating] [--uptake-median F] [--speed D] "
    "[--stacks] [--cell-labels] [--specks-cells N] [--specks-fungi N] [--pinholes N] [--ragged "
    "PERCENT] "
    "[--grow-cells K] [--grow-fungi K]\n";

testsupport::RunResult generate(const std::string& target, std::vector<std::string> options,
                                const std::string& cwd = "/tmp") {
    options.insert(options.begin(), target);
    return runProgram(kGenerator, options, cwd);
}

// Every file below root with its content, keyed by its relative path.
std::map<std::string, std::string> filesBelow(const std::string& root) {
    std::map<std::string, std::string> files;
    for (bfs::recursive_directory_iterator it(root), end; it != end; ++it) {
        if (!bfs::is_regular_file(it->path())) continue;
        files[bfs::relative(it->path(), root).string()] = readFile(it->path().string());
    }
    return files;
}

std::vector<std::string> namesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (bfs::directory_iterator it(directory), end; it != end; ++it) {
        names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MakeSampleExperiment, SameSeedGivesIdenticalFilesAndAnotherSeedDiffers) {
    TempDir dir;
    const std::vector<std::string> options = {"--frames", "2", "--size", "128", "--seed", "7"};
    ASSERT_EQ(generate(dir / "a", options).status, 0);
    ASSERT_EQ(generate(dir / "b", options).status, 0);
    ASSERT_EQ(generate(dir / "c", {"--frames", "2", "--size", "128", "--seed", "8"}).status, 0);
    auto first = filesBelow(dir / "a"), second = filesBelow(dir / "b"),
         other = filesBelow(dir / "c");
    // The configuration names its own directory; everything else must match byte for byte.
    first.erase("config.json");
    second.erase("config.json");
    EXPECT_EQ(first.size(), 9u);  // 4 directories of 2 frames and the ground truth
    EXPECT_TRUE(first == second);
    EXPECT_NE(first.at("gray/frame_0001.png"), other.at("gray/frame_0001.png"));
    EXPECT_NE(first.at("binary/frame_0002.png"), other.at("binary/frame_0002.png"));
    EXPECT_NE(first.at("ground_truth.csv"), other.at("ground_truth.csv"));
}

// Mask noise: each option changes the masks it names and nothing else (the
// gray images, the dead cells and the ground truth are those of the clean
// experiment), the same way for the same seed.
struct NoiseCase {
    std::vector<std::string> option;
    std::set<std::string> changed;  // layers whose frames differ from the clean ones
    int direction;                  // +1: pixels only added, -1: only removed, 0: both
};

void PrintTo(const NoiseCase& c, std::ostream* out) { *out << c.option[0]; }

class MaskNoise : public ::testing::TestWithParam<NoiseCase> {};

// -1 when `noisy` only lacks pixels of `clean`, +1 when it only adds some, 0
// when both.
int direction(const std::string& clean, const std::string& noisy) {
    const cv::Mat a = cv::imread(clean, cv::IMREAD_GRAYSCALE);
    const cv::Mat b = cv::imread(noisy, cv::IMREAD_GRAYSCALE);
    const bool added = cv::countNonZero(b > a) > 0, removed = cv::countNonZero(b < a) > 0;
    return added && !removed ? 1 : removed && !added ? -1 : 0;
}

TEST_P(MaskNoise, ChangesOnlyTheMasksItNames) {
    TempDir dir;
    const std::vector<std::string> clean = {"--frames", "2", "--size", "256", "--seed", "3"};
    std::vector<std::string> noisy = clean;
    noisy.insert(noisy.end(), GetParam().option.begin(), GetParam().option.end());
    ASSERT_EQ(generate(dir / "clean", clean).status, 0);
    ASSERT_EQ(generate(dir / "noisy", noisy).status, 0);
    ASSERT_EQ(generate(dir / "again", noisy).status, 0);
    auto a = filesBelow(dir / "clean"), b = filesBelow(dir / "noisy"),
         c = filesBelow(dir / "again");
    for (auto* files : {&a, &b, &c}) files->erase("config.json");
    EXPECT_TRUE(b == c);
    EXPECT_EQ(a.at("ground_truth.csv"), b.at("ground_truth.csv"));
    for (const std::string& layer : kLayers) {
        for (const char* frame : {"/frame_0001.png", "/frame_0002.png"}) {
            const bool changed = GetParam().changed.count(layer) > 0;
            EXPECT_EQ(a.at(layer + frame) != b.at(layer + frame), changed) << layer << frame;
            if (changed) {
                EXPECT_EQ(
                    direction(dir / ("clean/" + layer + frame), dir / ("noisy/" + layer + frame)),
                    GetParam().direction)
                    << layer << frame;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Options, MaskNoise,
                         ::testing::Values(NoiseCase{{"--specks-fungi", "30"}, {"fungal"}, 1},
                                           NoiseCase{{"--specks-cells", "30"}, {"binary"}, 1},
                                           NoiseCase{
                                               {"--pinholes", "20"}, {"binary", "fungal"}, -1},
                                           NoiseCase{{"--grow-cells", "-1"}, {"binary"}, -1},
                                           NoiseCase{{"--grow-fungi", "1"}, {"fungal"}, 1},
                                           NoiseCase{{"--ragged", "20"}, {"binary", "fungal"}, 0}),
                         [](const ::testing::TestParamInfo<NoiseCase>& info) {
                             std::string name;
                             for (const char ch : info.param.option[0]) {
                                 if (std::isalpha(static_cast<unsigned char>(ch))) name += ch;
                             }
                             return name;
                         });

TEST(MakeSampleExperiment, FramesAndSizeShapeEveryImageDirectory) {
    TempDir dir;
    const auto run = generate(dir / "x", {"--frames", "3", "--size", "256"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const std::vector<std::string> expected = {"frame_0001.png", "frame_0002.png",
                                               "frame_0003.png"};
    for (const std::string& layer : kLayers) {
        ASSERT_EQ(namesIn(dir / ("x/" + layer)), expected) << layer;
        for (const std::string& name : expected) {
            const cv::Mat image =
                cv::imread(dir / ("x/" + layer + "/" + name), cv::IMREAD_UNCHANGED);
            EXPECT_EQ(image.type(), CV_8UC1) << layer << name;
            EXPECT_EQ(image.size(), cv::Size(256, 256)) << layer << name;
        }
    }
}

TEST(MakeSampleExperiment, MasksAreBinaryAndTheGrayImageIsNot) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--frames", "1", "--size", "256"}).status, 0);
    for (const std::string layer : {"binary", "fungal", "dead"}) {
        const cv::Mat mask = cv::imread(dir / (layer + "/frame_0001.png"), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(cv::countNonZero((mask > 0) & (mask < 255)), 0) << layer;
        EXPECT_GT(cv::countNonZero(mask), 0) << layer;
    }
    const cv::Mat gray = cv::imread(dir / "gray/frame_0001.png", cv::IMREAD_UNCHANGED);
    double low = 0, high = 0;
    cv::minMaxLoc(gray, &low, &high);
    EXPECT_GT(high - low, 60);
    EXPECT_GT(low, 0);
}

TEST(MakeSampleExperiment, DefaultsGiveTwentyFramesOf1024Pixels) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {}).status, 0);
    EXPECT_EQ(namesIn(dir / "fungal").size(), 20u);
    EXPECT_EQ(namesIn(dir / "fungal").back(), "frame_0020.png");
    EXPECT_EQ(cv::imread(dir / "gray/frame_0020.png", cv::IMREAD_UNCHANGED).size(),
              cv::Size(1024, 1024));
}

// The scene numbers of a ground-truth table (column 2), each once.
std::set<int> scenesOf(const std::string& table) {
    std::set<int> scenes;
    for (const std::string& line : testsupport::splitLines(table)) {
        std::istringstream fields(line);
        int t = 0, scene = 0;
        if (fields >> t >> scene) scenes.insert(scene);
    }
    return scenes;
}

TEST(MakeSampleExperiment, SmallImagesGetAsManyScenesAsFitByDefault) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--frames", "1", "--size", "64"}).status, 0);
    EXPECT_EQ(scenesOf(readFile(dir / "ground_truth.csv")).size(), 16u);
    ASSERT_EQ(generate(dir.str(), {"--frames", "1", "--size", "128"}).status, 0);
    EXPECT_EQ(scenesOf(readFile(dir / "ground_truth.csv")).size(), 64u);
}

TEST(MakeSampleExperiment, ConfigurationNamesTheAbsoluteDirectoriesOfARelativeTarget) {
    TempDir dir;
    ASSERT_EQ(generate("exp", {"--frames", "1", "--size", "128"}, dir.str()).status, 0);
    const std::string root = bfs::canonical(dir / "exp").string();
    const nlohmann::json expected = {{"input_gray", root + "/gray"},
                                     {"input_binary", root + "/binary"},
                                     {"input_fungal", root + "/fungal"},
                                     {"input_dead", root + "/dead"},
                                     {"output", root + "/result/"},
                                     {"debug", false},
                                     {"n_threads", 2}};
    EXPECT_EQ(nlohmann::json::parse(readFile(dir / "exp/config.json")), expected);
}

struct TruthLine {
    int t = 0, scene = 0;
    double row = -1, column = -1;
    std::string className, kind, intended;
};

std::vector<TruthLine> truthLines(const std::string& table) {
    std::vector<TruthLine> lines;
    const std::vector<std::string> text = testsupport::splitLines(table);
    for (std::size_t i = 1; i < text.size(); ++i) {
        std::istringstream fields(text[i]);
        TruthLine line;
        fields >> line.t >> line.scene >> line.row >> line.column >> line.className >> line.kind >>
            line.intended;
        lines.push_back(line);
    }
    return lines;
}

// Every scene has a line per frame, more when it gives several regions.
TEST(MakeSampleExperiment, GroundTruthListsEveryScenePerFrameWithAKnownClass) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--frames", "2", "--size", "256", "--cells", "9"}).status, 0);
    const std::string table = readFile(dir / "ground_truth.csv");
    EXPECT_EQ(testsupport::splitLines(table)[0], "t\tscene\trow\tcolumn\tclass\tkind\tintended");
    const std::set<std::string> classes = {"FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN",
                                           "PHAGOCYTOSED", "DEAD_CELLS", "NONE"};
    const std::set<std::string> kinds = {
        "free_fungus", "fungal_cluster", "attached",      "attached_gap", "engulfed",
        "mixed",       "elongated",      "touching_pair", "dead",         "uptake",
        "dying",       "no_fungus",      "border"};
    std::set<std::pair<int, int>> seen;
    std::pair<int, int> previous(0, 0);
    for (const TruthLine& line : truthLines(table)) {
        const std::pair<int, int> at(line.t, line.scene);
        EXPECT_LE(previous, at) << line.t << " " << line.scene;
        previous = at;
        seen.insert(at);
        EXPECT_TRUE(line.row >= 0 && line.row < 256 && line.column >= 0 && line.column < 256);
        EXPECT_EQ(classes.count(line.className), 1u) << line.className;
        EXPECT_EQ(kinds.count(line.kind), 1u) << line.kind;
        EXPECT_EQ(classes.count(line.intended), 1u) << line.intended;
    }
    EXPECT_EQ(seen.size(), 2u * 9);
}

// Grown or shrunk masks get a second truth, ground_truth_displaced.csv: the
// classes of the masks once displaced, before any debris. Each case names a
// pair (class of the masks, intended class) that displacing brings about and
// the clean truth never holds: shrunk, an attached fungus loses its cell (a
// free fungus, drawn attached) and an engulfed one against the membrane
// reaches the outside; grown, a cell reaches a free fungus. Debris alone
// moves no outline and gives no second truth.
struct Displacement {
    std::vector<std::string> options;
    std::set<std::pair<std::string, std::string>> brought;  // empty: no second truth
};

void PrintTo(const Displacement& d, std::ostream* out) {
    for (const std::string& option : d.options) *out << option << ' ';
}

class DisplacedTruth : public ::testing::TestWithParam<Displacement> {};

std::set<std::pair<std::string, std::string>> classPairs(const std::string& table) {
    std::set<std::pair<std::string, std::string>> pairs;
    for (const TruthLine& line : truthLines(table)) pairs.insert({line.className, line.intended});
    return pairs;
}

TEST_P(DisplacedTruth, HoldsTheClassesOfTheMovedOutlines) {
    TempDir dir;
    std::vector<std::string> options = {"--frames", "2", "--size", "512", "--mix", "contact"};
    options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
    ASSERT_EQ(generate(dir.str(), options).status, 0);
    const auto clean = classPairs(readFile(dir / "ground_truth.csv"));
    const bfs::path displaced = bfs::path(dir.str()) / "ground_truth_displaced.csv";
    ASSERT_EQ(bfs::exists(displaced), !GetParam().brought.empty());
    if (GetParam().brought.empty()) return;
    EXPECT_EQ(testsupport::splitLines(readFile(displaced.string()))[0],
              "t\tscene\trow\tcolumn\tclass\tkind\tintended");
    const auto moved = classPairs(readFile(displaced.string()));
    for (const auto& pair : GetParam().brought) {
        EXPECT_EQ(clean.count(pair), 0u) << pair.first << " " << pair.second;
        EXPECT_EQ(moved.count(pair), 1u) << pair.first << " " << pair.second;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Options, DisplacedTruth,
    ::testing::Values(Displacement{{"--grow-cells", "-2", "--grow-fungi", "-1"},
                                   {{"FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN"},
                                    {"IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED"}}},
                      Displacement{{"--grow-cells", "2", "--grow-fungi", "1"},
                                   {{"IMMUNE_TOUCHING_PATHOGEN", "FUNGAL_CELLS"}}},
                      Displacement{{"--specks-cells", "40", "--specks-fungi", "40", "--pinholes",
                                    "30", "--ragged", "10"},
                                   {}}));

// The ground truth follows from the drawn masks; for these families the
// geometry always gives one class, the one they are drawn to have.
struct FamilyClass {
    std::string kind;
    std::string className;
};

void PrintTo(const FamilyClass& family, std::ostream* out) { *out << family.kind; }

class SceneFamily : public ::testing::TestWithParam<FamilyClass> {};

TEST_P(SceneFamily, GetsTheClassOfItsGeometry) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--frames", "2", "--size", "512", "--cells", "100"}).status, 0);
    int checked = 0;
    for (const TruthLine& line : truthLines(readFile(dir / "ground_truth.csv"))) {
        if (line.kind != GetParam().kind) continue;
        EXPECT_EQ(line.className, GetParam().className) << line.t << " scene " << line.scene;
        EXPECT_EQ(line.intended, GetParam().className) << line.t << " scene " << line.scene;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SceneFamily,
    ::testing::Values(FamilyClass{"free_fungus", "FUNGAL_CELLS"},
                      FamilyClass{"fungal_cluster", "FUNGAL_CELLS"},
                      FamilyClass{"attached", "IMMUNE_TOUCHING_PATHOGEN"},
                      FamilyClass{"attached_gap", "IMMUNE_TOUCHING_PATHOGEN"},
                      FamilyClass{"engulfed", "PHAGOCYTOSED"}, FamilyClass{"mixed", "PHAGOCYTOSED"},
                      FamilyClass{"dead", "DEAD_CELLS"}, FamilyClass{"no_fungus", "NONE"},
                      FamilyClass{"border", "NONE"}),
    [](const ::testing::TestParamInfo<FamilyClass>& info) { return info.param.kind; });

// One experiment of contact scenes, generated once and shared by the tests
// that look at its ground truth.
struct ContactExperiment {
    int status = -1;
    std::vector<TruthLine> truth;
};

const ContactExperiment& contactExperiment() {
    static const ContactExperiment experiment = [] {
        TempDir dir;
        const auto run = generate(
            dir.str(), {"--frames", "6", "--size", "512", "--cells", "100", "--mix", "contact"});
        return ContactExperiment{run.status, truthLines(readFile(dir / "ground_truth.csv"))};
    }();
    return experiment;
}

// Families whose class depends on how the drawing fell: each class they can
// take shows up, and nothing else.
struct FamilyClasses {
    std::string kind;
    std::set<std::string> classNames;
};

void PrintTo(const FamilyClasses& family, std::ostream* out) { *out << family.kind; }

class MixedSceneFamily : public ::testing::TestWithParam<FamilyClasses> {};

TEST_P(MixedSceneFamily, TakesEveryClassItsGeometryCanGive) {
    const ContactExperiment& run = contactExperiment();
    ASSERT_EQ(run.status, 0);
    std::set<std::string> found;
    for (const TruthLine& line : run.truth) {
        if (line.kind == GetParam().kind) found.insert(line.className);
    }
    EXPECT_EQ(found, GetParam().classNames);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MixedSceneFamily,
    ::testing::Values(FamilyClasses{"elongated", {"IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED"}},
                      FamilyClasses{"touching_pair", {"IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED"}},
                      FamilyClasses{"uptake", {"IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED"}},
                      FamilyClasses{"dying", {"PHAGOCYTOSED", "DEAD_CELLS"}}),
    [](const ::testing::TestParamInfo<FamilyClasses>& info) { return info.param.kind; });

// A fungus between a touching pair seats in their cleft and still reaches the
// outside; an engulfed fungus keeps a membrane between itself and the fungi
// outside the cell. So the masks of pairs and mixed scenes show the class each
// region was built to have.
TEST(SceneFamilies, MasksOfPairsAndMixedScenesShowTheIntendedClass) {
    const ContactExperiment& run = contactExperiment();
    ASSERT_EQ(run.status, 0);
    int checked = 0;
    for (const TruthLine& line : run.truth) {
        if (line.kind != "touching_pair" && line.kind != "mixed") continue;
        EXPECT_EQ(line.className, line.intended) << line.t << " scene " << line.scene;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// The intended class of a scene follows from how it was built, frame by frame,
// whatever the masks gave: the class it starts with, then from one frame on
// the class it changes to (the same class when it never changes).
struct IntendedCourse {
    std::string kind, before, after;
};

void PrintTo(const IntendedCourse& course, std::ostream* out) { *out << course.kind; }

class IntendedClass : public ::testing::TestWithParam<IntendedCourse> {};

TEST_P(IntendedClass, FollowsTheConstructionOfEveryScene) {
    const ContactExperiment& run = contactExperiment();
    ASSERT_EQ(run.status, 0);
    std::map<int, std::string> courses;  // per scene its intended classes in frame order
    for (const TruthLine& line : run.truth) {
        if (line.kind != GetParam().kind) continue;
        const bool before = line.intended == GetParam().before;
        ASSERT_TRUE(before || line.intended == GetParam().after) << line.intended;
        courses[line.scene] += before ? 'b' : 'a';
    }
    ASSERT_FALSE(courses.empty());
    const bool changes = GetParam().before != GetParam().after;
    for (const auto& [scene, course] : courses) {
        const std::string expected = changes ? "b+a+" : "b+";
        EXPECT_TRUE(std::regex_match(course, std::regex(expected))) << scene << " " << course;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, IntendedClass,
    ::testing::Values(IntendedCourse{"mixed", "PHAGOCYTOSED", "PHAGOCYTOSED"},
                      IntendedCourse{"uptake", "IMMUNE_TOUCHING_PATHOGEN", "PHAGOCYTOSED"},
                      IntendedCourse{"dying", "PHAGOCYTOSED", "DEAD_CELLS"}),
    [](const ::testing::TestParamInfo<IntendedCourse>& info) { return info.param.kind; });

// The regions state_classifier would measure in a frame: 4-connected parts of
// the closed cell-or-fungal mask with fungal pixels, 11 pixels or more, off
// the image border; by centroid (row, column).
std::vector<cv::Point2d> measuredCentroids(const std::string& root, const std::string& frame) {
    const cv::Mat cell = cv::imread(root + "/binary/" + frame, cv::IMREAD_UNCHANGED);
    const cv::Mat fungal = cv::imread(root + "/fungal/" + frame, cv::IMREAD_UNCHANGED);
    cv::Mat closed, labels, stats, centroids;
    cv::morphologyEx(cell | fungal, closed, cv::MORPH_CLOSE, cv::Mat());
    const int count = cv::connectedComponentsWithStats(closed, labels, stats, centroids, 4);
    std::vector<cv::Point2d> measured;
    for (int label = 1; label < count; ++label) {
        const cv::Rect box(
            stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
            stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
        const bool border =
            box.x == 0 || box.y == 0 || box.br().x == cell.cols || box.br().y == cell.rows;
        if (border || stats.at<int>(label, cv::CC_STAT_AREA) < 11 ||
            cv::countNonZero((labels == label) & fungal) == 0) {
            continue;
        }
        measured.push_back({centroids.at<double>(label, 1), centroids.at<double>(label, 0)});
    }
    return measured;
}

// One migrating cell of seed 7 walks down and out of the image: measured for
// nine frames at its drawn region, then on the border (NONE), then away, and
// back at the top in frame 30 under a new identity.
TEST(MakeSampleExperiment, MigratingCellIsItsDrawnRegionUntilItLeavesAndComesBackAnew) {
    TempDir dir;
    const std::vector<std::string> options = {"--migrating", "--cells", "1",      "--size", "256",
                                              "--frames",    "30",      "--seed", "7"};
    ASSERT_EQ(generate(dir.str(), options).status, 0);
    const std::vector<TruthLine> lines = truthLines(readFile(dir / "ground_truth.csv"));
    std::vector<std::string> seen;
    seen.reserve(lines.size());
    for (const TruthLine& line : lines) {
        seen.push_back(std::to_string(line.t) + ":" + std::to_string(line.scene) +
                       (line.className == "NONE" ? " none" : ""));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1:1", "2:1", "3:1", "4:1", "5:1", "6:1", "7:1",
                                              "8:1", "9:1", "10:1 none", "11:1 none", "12:1 none",
                                              "30:2 none"}));
    cv::Point2d previous(-1, -1);
    for (const TruthLine& line : lines) {
        char frame[32];
        std::snprintf(frame, sizeof frame, "frame_%04d.png", line.t);
        const std::vector<cv::Point2d> measured = measuredCentroids(dir.str(), frame);
        if (line.className == "NONE") {
            EXPECT_TRUE(measured.empty()) << "frame " << line.t;
            continue;
        }
        EXPECT_EQ(line.kind, "attached");
        EXPECT_EQ(line.className, "IMMUNE_TOUCHING_PATHOGEN");
        ASSERT_EQ(measured.size(), 1u) << "frame " << line.t;
        EXPECT_NEAR(measured[0].x, line.row, 0.006) << "frame " << line.t;
        EXPECT_NEAR(measured[0].y, line.column, 0.006) << "frame " << line.t;
        // At most half a cell diameter per frame (cells of a 256-pixel image
        // are at most 22 pixels across), fungi and breathing aside.
        if (previous.x >= 0) {
            EXPECT_LT(cv::norm(measured[0] - previous), 12.0) << "frame " << line.t;
        }
        previous = measured[0];
    }
}

// --speed 1 walks the cell of seed 7 (the one above) a steady diameter of its
// cell mask per frame, on the path it takes at its wandering speed: its
// heading, turning as before, takes it down and out of the image within four
// frames. A frame's diameter is that of a disc of the mask's area; the
// ellipse's mean axis is up to 5 % longer, and its fungus and its outline's
// slow change move the centroid a little.
TEST(MakeSampleExperiment, SpeedWalksTheCellSteadilyItsDiameterPerFrame) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--migrating", "--cells", "1", "--size", "256", "--frames", "5",
                                   "--seed", "7", "--speed", "1"})
                  .status,
              0);
    std::vector<cv::Point2d> path;
    std::vector<double> diameters;
    for (int t = 1; t <= 4; ++t) {
        const std::string frame = "frame_000" + std::to_string(t) + ".png";
        const std::vector<cv::Point2d> measured = measuredCentroids(dir.str(), frame);
        ASSERT_EQ(measured.size(), 1u) << "frame " << t;
        path.push_back(measured[0]);
        const cv::Mat cell = cv::imread(dir / ("binary/" + frame), cv::IMREAD_UNCHANGED);
        diameters.push_back(2 * std::sqrt(cv::countNonZero(cell) / CV_PI));
    }
    for (std::size_t t = 1; t < path.size(); ++t) {
        const double step = cv::norm(path[t] - path[t - 1]) / diameters[t];
        EXPECT_GT(step, 0.85) << "frame " << t + 1;
        EXPECT_LT(step, 1.15) << "frame " << t + 1;
        EXPECT_GT(path[t].x, path[t - 1].x) << "frame " << t + 1;  // down, as without --speed
    }
    EXPECT_EQ(truthLines(readFile(dir / "ground_truth.csv")).back().className, "NONE");
}

// With --uptake-median every cell is free, then attached from its contact
// frame (2 to half the movie), then engulfed after a delay of at least one
// frame, and never goes back: the intended classes of each identity that
// enters with the movie follow that order. Over 60 cells and 40 frames (a
// delay beyond 20 frames has a chance below 1 %) most cells get both events.
// A cell away from the image is listed without a class, so "none" counts
// only before the first contact.
TEST(MakeSampleExperiment, UptakeMedianGivesContactThenUptake) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--migrating", "--cells", "60", "--size", "512", "--frames",
                                   "40", "--seed", "11", "--uptake-median", "4"})
                  .status,
              0);
    std::map<int, std::string> order;  // per identity: N none, A attached, E engulfed
    std::map<int, int> firstFrame;
    for (const TruthLine& line : truthLines(readFile(dir / "ground_truth.csv"))) {
        if (!firstFrame.count(line.scene)) firstFrame[line.scene] = line.t;
        const char code = line.intended == "NONE"                       ? 'N'
                          : line.intended == "IMMUNE_TOUCHING_PATHOGEN" ? 'A'
                          : line.intended == "PHAGOCYTOSED"             ? 'E'
                                                                        : '?';
        std::string& seen = order[line.scene];
        const bool away = code == 'N' && !seen.empty() && seen.back() != 'N';
        if (!away && (seen.empty() || seen.back() != code)) seen += code;
    }
    int both = 0, fromTheStart = 0;
    for (const auto& [identity, seen] : order) {
        if (firstFrame[identity] != 1) continue;
        ++fromTheStart;
        EXPECT_TRUE(seen == "N" || seen == "NA" || seen == "NAE") << identity << ": " << seen;
        both += seen == "NAE";
    }
    EXPECT_GT(fromTheStart, 40);  // some start in the margin around the image
    EXPECT_GT(both, fromTheStart / 2);
}

// Cells that touch become one region: its cells share its centroid and class,
// and every cell is listed once per frame.
TEST(MakeSampleExperiment, MigratingCellsThatTouchShareTheirRegion) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--migrating", "--size", "512", "--frames", "10"}).status, 0);
    std::map<std::string, std::set<std::string>> classesAt;  // by frame and centroid
    std::map<std::string, int> cellsAt;
    std::set<std::pair<int, int>> listed;
    for (const TruthLine& line : truthLines(readFile(dir / "ground_truth.csv"))) {
        EXPECT_TRUE(listed.insert({line.t, line.scene}).second) << line.t << " " << line.scene;
        if (line.className == "NONE") continue;
        std::ostringstream key;
        key << line.t << " " << line.row << " " << line.column;
        classesAt[key.str()].insert(line.className);
        ++cellsAt[key.str()];
    }
    int merged = 0;
    for (const auto& [key, cells] : cellsAt) {
        merged += cells > 1;
        EXPECT_EQ(classesAt[key].size(), 1u) << key;
    }
    EXPECT_GT(merged, 0);
}

// The pages of a stack as OpenCV reads them, 8 or 16 bits as stored.
std::vector<cv::Mat> stackPages(const std::string& path) {
    std::vector<cv::Mat> pages;
    cv::imreadmulti(path, pages, cv::IMREAD_UNCHANGED);
    return pages;
}

std::string framePath(const std::string& root, const std::string& layer, int t) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%04d.png", t);
    return root + "/" + layer + name;
}

TEST(MakeSampleExperiment, StacksHoldTheFramesOfTheDirectories) {
    TempDir dir;
    const std::vector<std::string> options = {"--frames", "3", "--size", "128", "--seed", "7"};
    ASSERT_EQ(generate(dir / "files", options).status, 0);
    std::vector<std::string> asStacks = options;
    asStacks.push_back("--stacks");
    ASSERT_EQ(generate(dir / "stacks", asStacks).status, 0);
    EXPECT_EQ(namesIn(dir / "stacks"),
              (std::vector<std::string>{"binary.tif", "config.json", "dead.tif", "fungal.tif",
                                        "gray.tif", "ground_truth.csv"}));
    for (const std::string& layer : kLayers) {
        const std::vector<cv::Mat> pages = stackPages(dir / ("stacks/" + layer + ".tif"));
        ASSERT_EQ(pages.size(), 3u) << layer;
        for (int t = 1; t <= 3; ++t) {
            const cv::Mat frame =
                cv::imread(framePath(dir / "files", layer, t), cv::IMREAD_UNCHANGED);
            ASSERT_EQ(pages[t - 1].type(), CV_8UC1) << layer << " " << t;
            EXPECT_EQ(cv::norm(pages[t - 1], frame, cv::NORM_INF), 0) << layer << " " << t;
        }
    }
    EXPECT_EQ(readFile(dir / "stacks/ground_truth.csv"), readFile(dir / "files/ground_truth.csv"));
    const nlohmann::json config = nlohmann::json::parse(readFile(dir / "stacks/config.json"));
    EXPECT_EQ(config.at("input_gray"), dir / "stacks/gray.tif");
    EXPECT_EQ(config.at("input_dead"), dir / "stacks/dead.tif");
    EXPECT_FALSE(config.contains("cell_labels"));
}

// Lines per (t, scene) of a ground-truth table.
std::map<std::pair<int, int>, int> linesPerScene(const std::vector<TruthLine>& lines) {
    std::map<std::pair<int, int>, int> count;
    for (const TruthLine& line : lines) ++count[{line.t, line.scene}];
    return count;
}

// With label masks a region of several cells gives a line per cell (resting
// scenes only); the migrating scenes' truth stays that of the 0/255 masks.
void expectTruthPerCell(const std::string& masks, const std::string& labels, bool migrating) {
    if (migrating) {
        EXPECT_EQ(labels, masks);
        return;
    }
    const std::vector<TruthLine> maskLines = truthLines(masks), labelLines = truthLines(labels);
    const auto maskCount = linesPerScene(maskLines), labelCount = linesPerScene(labelLines);
    ASSERT_EQ(maskCount.size(), labelCount.size());
    int pairsCut = 0;
    for (const auto& [key, count] : maskCount) {
        ASSERT_EQ(labelCount.count(key), 1u);
        EXPECT_GE(labelCount.at(key), count);
        pairsCut += labelCount.at(key) > count;
    }
    EXPECT_GT(pairsCut, 0);
    for (const TruthLine& line : labelLines) {
        if (labelCount.at({line.t, line.scene}) > maskCount.at({line.t, line.scene})) {
            EXPECT_EQ(line.kind, "touching_pair") << line.t << " " << line.scene;
        }
    }
}

// Label masks: one value per cell, on exactly the pixels of the 0/255 mask;
// every other file but the ground truth as without them.
class CellLabels : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CellLabels, SplitTouchingCellsOnTheSameMask) {
    TempDir dir;
    std::vector<std::string> options = GetParam();
    ASSERT_EQ(generate(dir / "masks", options).status, 0);
    options.push_back("--cell-labels");
    ASSERT_EQ(generate(dir / "labels", options).status, 0);
    int regionsOfSeveralCells = 0;
    for (int t = 1; t <= 4; ++t) {
        const cv::Mat mask =
            cv::imread(framePath(dir / "masks", "binary", t), cv::IMREAD_UNCHANGED);
        const cv::Mat labels =
            cv::imread(framePath(dir / "labels", "binary", t), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(labels.type(), CV_16UC1);
        EXPECT_EQ(cv::countNonZero((labels > 0) != (mask > 0)), 0) << t;
        cv::Mat regions;
        const int count = cv::connectedComponents(mask, regions, 8, CV_32S);
        std::vector<std::set<int>> cellsOf(count);
        for (int r = 0; r < mask.rows; ++r)
            for (int c = 0; c < mask.cols; ++c)
                if (mask.at<uchar>(r, c))
                    cellsOf[regions.at<int>(r, c)].insert(labels.at<uint16_t>(r, c));
        for (int k = 1; k < count; ++k) regionsOfSeveralCells += cellsOf[k].size() > 1;
        for (const char* layer : {"gray", "fungal", "dead"})
            EXPECT_EQ(readFile(framePath(dir / "labels", layer, t)),
                      readFile(framePath(dir / "masks", layer, t)))
                << layer << " " << t;
    }
    EXPECT_GT(regionsOfSeveralCells, 0);
    expectTruthPerCell(readFile(dir / "masks/ground_truth.csv"),
                       readFile(dir / "labels/ground_truth.csv"),
                       std::find(options.begin(), options.end(), "--migrating") != options.end());
    const nlohmann::json config = nlohmann::json::parse(readFile(dir / "labels/config.json"));
    EXPECT_EQ(config.at("cell_labels"), true);
    EXPECT_EQ(config.at("input_binary"), dir / "labels/binary");
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, CellLabels,
    testing::Values(std::vector<std::string>{"--frames", "4", "--size", "256", "--mix", "contact"},
                    std::vector<std::string>{"--frames", "4", "--size", "512", "--migrating"}),
    [](const testing::TestParamInfo<std::vector<std::string>>& info) {
        return std::string(info.index == 0 ? "slots" : "migrating");
    });

TEST(MakeSampleExperiment, FramesOfALongerEarlierRunAreRemoved) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--frames", "3", "--size", "128"}).status, 0);
    boost::filesystem::save_string_file(dir / "gray/notes.txt", "kept");
    ASSERT_EQ(generate(dir.str(), {"--frames", "2", "--size", "128"}).status, 0);
    EXPECT_EQ(namesIn(dir / "gray"),
              (std::vector<std::string>{"frame_0001.png", "frame_0002.png", "notes.txt"}));
    EXPECT_EQ(namesIn(dir / "dead"),
              (std::vector<std::string>{"frame_0001.png", "frame_0002.png"}));
}

struct BadCall {
    std::vector<std::string> args;
    std::string err;
};

void PrintTo(const BadCall& call, std::ostream* out) {
    for (const std::string& arg : call.args) *out << "'" << arg << "' ";
}

class MakeSampleExperimentRefuses : public ::testing::TestWithParam<BadCall> {};

TEST_P(MakeSampleExperimentRefuses, WithAMessageAndAFailureStatus) {
    TempDir dir;
    const auto run = runProgram(kGenerator, GetParam().args, dir.str());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, GetParam().err);
    EXPECT_TRUE(namesIn(dir.str()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, MakeSampleExperimentRefuses,
    ::testing::Values(
        BadCall{{}, "make_sample_experiment: no target directory given\n" + kUsage},
        BadCall{{"x", "--frames", "0"},
                "make_sample_experiment: --frames needs a whole number from 1 to 100000, not "
                "'0'\n"},
        BadCall{{"x", "--size", "12x"},
                "make_sample_experiment: --size needs a whole number from 64 to 16384, not "
                "'12x'\n"},
        BadCall{{"x", "--cells", ""},
                "make_sample_experiment: --cells needs a whole number from 1 to 10000, not ''\n"},
        BadCall{{"x", "--seed", "-1"},
                "make_sample_experiment: --seed needs a whole number from 0 to 2147483647, not "
                "'-1'\n"},
        BadCall{{"x", "--size", "64", "--cells", "17"},
                "make_sample_experiment: --cells 17 does not fit into 64 x 64 pixels: at most 16 "
                "scenes fit\n"},
        BadCall{{"x", "--mix", "crowded"},
                "make_sample_experiment: --mix needs balanced, contact or inside, not "
                "'crowded'\n"},
        BadCall{{"x", "--migrating", "--uptake-median", "0"},
                "make_sample_experiment: --uptake-median needs a number of frames above 0 and at "
                "most 10000, not '0'\n"},
        BadCall{{"x", "--migrating", "--uptake-median", "nan"},
                "make_sample_experiment: --uptake-median needs a number of frames above 0 and at "
                "most 10000, not 'nan'\n"},
        BadCall{{"x", "--uptake-median", "5"},
                "make_sample_experiment: --uptake-median needs --migrating\n"},
        BadCall{{"x", "--migrating", "--speed", "0"},
                "make_sample_experiment: --speed needs a number of cell diameters per frame above "
                "0 and at most 10, not '0'\n"},
        BadCall{{"x", "--migrating", "--speed", "1.5x"},
                "make_sample_experiment: --speed needs a number of cell diameters per frame above "
                "0 and at most 10, not '1.5x'\n"},
        BadCall{{"x", "--speed", "1"}, "make_sample_experiment: --speed needs --migrating\n"},
        BadCall{{"x", "--frames"},
                "make_sample_experiment: unexpected argument '--frames'\n" + kUsage},
        BadCall{{"x", "y"}, "make_sample_experiment: unexpected argument 'y'\n" + kUsage},
        BadCall{{"x", "--ragged", "101"},
                "make_sample_experiment: --ragged needs a whole number from 0 to 100, not "
                "'101'\n"},
        BadCall{{"x", "--grow-cells", "6"},
                "make_sample_experiment: --grow-cells needs a whole number from -5 to 5, not "
                "'6'\n"},
        BadCall{{"x", "--specks-fungi", "-1"},
                "make_sample_experiment: --specks-fungi needs a whole number from 0 to 100000, "
                "not '-1'\n"},
        BadCall{{"x", "--colour", "red"},
                "make_sample_experiment: unexpected argument '--colour'\n" + kUsage}));

TEST(MakeSampleExperiment, TargetBelowAFileIsReportedAndFails) {
    TempDir dir;
    boost::filesystem::save_string_file(dir / "file", "");
    const auto run = generate(dir / "file/exp", {"--frames", "1", "--size", "64"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "make_sample_experiment: cannot create directory " + dir / "file/exp/gray" +
                           ": Not a directory\n");
}

TEST(MakeSampleExperiment, UnwritableImageIsReportedAndFails) {
    TempDir dir;
    // A directory in place of the first frame file makes its write fail.
    bfs::create_directories(dir / "gray/frame_0001.png/inside");
    const auto run = generate(dir.str(), {"--frames", "1", "--size", "64"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        run.err.rfind("make_sample_experiment: cannot write " + dir / "gray/frame_0001.png", 0), 0u)
        << run.err;
}

TEST(MakeSampleExperiment, HelpPrintsTheUsage) {
    const auto run = runProgram(kGenerator, {"--help"}, "/tmp");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kUsage);
    EXPECT_EQ(run.err, "");
}

}  // namespace
