// Runs the real make_sample_experiment and checks the experiment it writes:
// the same seed gives the same bytes, the options shape the frames, the
// configuration runs it, and bad input ends with a message and a failure.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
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
    "[--seed K]\n";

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

TEST(MakeSampleExperiment, SmallImagesGetAsManyScenesAsFitByDefault) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--frames", "1", "--size", "64"}).status, 0);
    EXPECT_EQ(testsupport::splitLines(readFile(dir / "ground_truth.csv")).size(), 1u + 16);
    ASSERT_EQ(generate(dir.str(), {"--frames", "1", "--size", "128"}).status, 0);
    EXPECT_EQ(testsupport::splitLines(readFile(dir / "ground_truth.csv")).size(), 1u + 64);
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

TEST(MakeSampleExperiment, GroundTruthListsEveryScenePerFrameWithAKnownClass) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--frames", "2", "--size", "256", "--cells", "9"}).status, 0);
    const std::vector<std::string> table =
        testsupport::splitLines(readFile(dir / "ground_truth.csv"));
    ASSERT_EQ(table.size(), 1u + 2 * 9);
    EXPECT_EQ(table[0], "t\tscene\trow\tcolumn\tclass\tkind");
    const std::set<std::string> classes = {"FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN",
                                           "PHAGOCYTOSED", "DEAD_CELLS", "NONE"};
    const std::set<std::string> kinds = {
        "free_fungus",   "attached", "attached_gap", "engulfed",  "dead",  "touching_pair",
        "pair_engulfed", "uptake",   "dying",        "no_fungus", "border"};
    for (std::size_t i = 1; i < table.size(); ++i) {
        std::istringstream fields(table[i]);
        int t = 0, scene = 0;
        double row = -1, column = -1;
        std::string name, kind;
        fields >> t >> scene >> row >> column >> name >> kind;
        EXPECT_EQ(t, i <= 9 ? 1 : 2) << table[i];
        EXPECT_EQ(scene, static_cast<int>((i - 1) % 9) + 1) << table[i];
        EXPECT_TRUE(row >= 0 && row < 256 && column >= 0 && column < 256) << table[i];
        EXPECT_EQ(classes.count(name), 1u) << table[i];
        EXPECT_EQ(kinds.count(kind), 1u) << table[i];
    }
}

// How the fungal pixels lie around the region of the scene at (row, column):
// the 4-connected region of cell and fungal pixels holding that point.
struct Contact {
    bool inRegion;     // fungal pixels belong to the region
    bool outsideCell;  // some of them lie outside the cell mask
    bool adjacent;     // fungal pixels 8-touch the region (or lie in it)
    bool joined;       // after the 3 x 3 closing the region holds fungal pixels
    bool hasCell;      // the region holds cell pixels
};

cv::Mat regionAt(const cv::Mat& mask, int row, int column) {
    cv::Mat labels;
    cv::connectedComponents(mask, labels, 4, CV_32S);
    return labels == labels.at<int>(row, column);
}

Contact contactAt(const cv::Mat& cell, const cv::Mat& fungal, int row, int column) {
    const cv::Mat both = cell | fungal;
    const cv::Mat region = regionAt(both, row, column);
    cv::Mat near, closed;
    cv::dilate(region, near, cv::Mat());
    cv::morphologyEx(both, closed, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    const cv::Mat joined = regionAt(closed, row, column);
    return {cv::countNonZero(region & fungal) > 0, cv::countNonZero(region & fungal & ~cell) > 0,
            cv::countNonZero(near & fungal) > 0, cv::countNonZero(joined & fungal) > 0,
            cv::countNonZero(region & cell) > 0};
}

struct SceneShape {
    std::string kind;
    Contact contact;
};

void PrintTo(const SceneShape& shape, std::ostream* out) { *out << shape.kind; }

class SampleScene : public ::testing::TestWithParam<SceneShape> {};

TEST_P(SampleScene, HasTheContactItsKindPromises) {
    TempDir dir;
    ASSERT_EQ(generate(dir.str(), {"--frames", "2"}).status, 0);
    int checked = 0;
    for (const std::string& line : testsupport::splitLines(readFile(dir / "ground_truth.csv"))) {
        std::istringstream fields(line);
        int t = 0, scene = 0;
        double row = 0, column = 0;
        std::string name, kind;
        if (!(fields >> t >> scene >> row >> column >> name >> kind) || kind != GetParam().kind) {
            continue;
        }
        const std::string frame = "/frame_000" + std::to_string(t) + ".png";
        const cv::Mat cell = cv::imread(dir / ("binary" + frame), cv::IMREAD_UNCHANGED);
        const cv::Mat fungal = cv::imread(dir / ("fungal" + frame), cv::IMREAD_UNCHANGED);
        const Contact found = contactAt(cell, fungal, cvRound(row), cvRound(column));
        const Contact& promised = GetParam().contact;
        EXPECT_EQ(found.inRegion, promised.inRegion) << line;
        EXPECT_EQ(found.outsideCell, promised.outsideCell) << line;
        EXPECT_EQ(found.adjacent, promised.adjacent) << line;
        EXPECT_EQ(found.joined, promised.joined) << line;
        EXPECT_EQ(found.hasCell, promised.hasCell) << line;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SampleScene,
    ::testing::Values(SceneShape{"attached", {true, true, true, true, true}},
                      SceneShape{"attached_gap", {false, false, false, true, true}},
                      SceneShape{"engulfed", {true, false, true, true, true}},
                      SceneShape{"free_fungus", {true, true, true, true, false}},
                      SceneShape{"no_fungus", {false, false, false, false, true}}),
    [](const ::testing::TestParamInfo<SceneShape>& info) { return info.param.kind; });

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
        BadCall{{"x", "--frames"},
                "make_sample_experiment: unexpected argument '--frames'\n" + kUsage},
        BadCall{{"x", "y"}, "make_sample_experiment: unexpected argument 'y'\n" + kUsage},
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
