// Runs the real state_classifier on the inputs it takes besides directories
// of files named in frame order: multi-page TIFF stacks in place of any of
// the four directories, and frames numbered without leading zeros. Each form
// must measure the rows the same experiment gives as plain directories.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "CaseName.h"
#include "RunBinary.h"
#include "SpoiledExperiment.h"
#include "StateClassifierRun.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "TiffFiles.h"
#include "io/frames/TiffStack.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::maskDate;
using testsupport::maskTiming;
using testsupport::runProgram;
using testsupport::StubRscript;
using testsupport::TempDir;
using namespace testsupport::spoiled;

const std::string& kBinary = testsupport::kStateClassifier;
const std::string kModeLine = " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n";

std::vector<cv::Mat> framesOf(const std::string& root, const std::string& sequence) {
    std::vector<cv::Mat> frames;
    for (int frame = 1; frame <= kFrames; ++frame)
        frames.push_back(cv::imread(framePath(root, sequence, frame), cv::IMREAD_UNCHANGED));
    return frames;
}

// The directory's frames as one stack under the directory's own name, so the
// configuration stays as it is; 16-bit pages hold each value times 257, which
// the loader scales back.
void asStack(const std::string& root, const std::string& sequence, int bits,
             const testsupport::StackLayout& layout = {}) {
    std::vector<cv::Mat> pages = framesOf(root, sequence);
    if (bits == 16)
        for (cv::Mat& page : pages) page.convertTo(page, CV_16U, 257);
    fs::remove_all(root + "/" + sequence);
    testsupport::writeStack(root + "/" + sequence, pages, layout);
}

void allAsStacks(const std::string& root, int bits) {
    for (const char* sequence : kSequences) asStack(root, sequence, bits);
}

// Page 2 of the binary stack cannot be decoded: its compressed data is spoiled.
void binaryStackWithUnreadablePage(const std::string& root) {
    asStack(root, "b", 8, testsupport::compressed(COMPRESSION_LZW));
    testsupport::spoilPage(root + "/b", 1);
}

// Stands in the expected standard error for the warning of that page, whose
// reason is libtiff's own text.
const std::string kUnreadablePageToken = "<unreadable page>\n";

// libtiff's reason for that page, the one part of the warning not ours.
std::string unreadablePageReason() {
    TempDir dir;
    writeCleanExperiment(dir.str());
    binaryStackWithUnreadablePage(dir.str());
    std::string reason;
    EXPECT_TRUE(io::TiffStack(dir / "b").page(1, &reason).empty());
    return reason;
}

std::string withPageWarning(std::string err) {
    const std::size_t at = err.find(kUnreadablePageToken);
    if (at != std::string::npos)
        err.replace(at, kUnreadablePageToken.size(),
                    " [WARNING] io::TiffStack - b page 2 of 4 cannot be decoded (" +
                        unreadablePageReason() + "); a black frame stands in\n");
    return err;
}

class InputFormTest : public testing::TestWithParam<BadExperiment> {};

TEST_P(InputFormTest, MeasuresTheRowsOfTheSameFramesAsDirectories) {
    expectCompletesLikeEquivalent(GetParam(), withPageWarning(GetParam().err));
}

INSTANTIATE_TEST_SUITE_P(
    Stacks, InputFormTest,
    testing::Values(BadExperiment{"Directories", noChange, noChange, {}, {}, allLoaderLines()},
                    BadExperiment{"EightBitStacks",
                                  [](const std::string& root) { allAsStacks(root, 8); },
                                  noChange,
                                  {},
                                  {},
                                  allLoaderLines()},
                    BadExperiment{"SixteenBitStacks",
                                  [](const std::string& root) { allAsStacks(root, 16); },
                                  noChange,
                                  {},
                                  {},
                                  allLoaderLines()},
                    // As a directory whose second binary file is unreadable: a black
                    // frame keeps every later frame in its place.
                    BadExperiment{
                        "StackWithAnUnreadablePage",
                        binaryStackWithUnreadablePage,
                        [](const std::string& root) { writeFrame(root, "b", 2, blackFrame()); },
                        {2},
                        {},
                        allLoaderLines() + kUnreadablePageToken},
                    BadExperiment{"StacksAndDirectoriesMixed",
                                  [](const std::string& root) {
                                      asStack(root, "b", 8);
                                      asStack(root, "d", 16);
                                  },
                                  noChange,
                                  {},
                                  {},
                                  allLoaderLines()}),
    testsupport::caseName);

// A stack that is no time series of gray frames: how it is written in place
// of one input, and the refusal that ends the run.
struct RefusedStack {
    const char* name;
    const char* sequence;
    std::vector<cv::Mat> pages;
    std::string errBeforeRefusal;  // the loader's lines of the inputs read before it
    std::string refusal;
};

void PrintTo(const RefusedStack& c, std::ostream* os) { *os << c.name; }

class RefusedStackTest : public testing::TestWithParam<RefusedStack> {};

TEST_P(RefusedStackTest, EndsTheRunWithTheStacksRefusal) {
    const RefusedStack& c = GetParam();
    TempDir dir;
    writeCleanExperiment(dir.str());
    fs::remove_all(dir / c.sequence);
    testsupport::writeStack(dir / c.sequence, c.pages);
    StubRscript stub;
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.errBeforeRefusal + kModeLine + " [ERROR] " + c.refusal + "\n");
    EXPECT_EQ(maskDate(result.out),
              startupLines(dir.str(), "out/") + " [INFO] Create directory: out/\tworked: 1\n");
    EXPECT_FALSE(fs::exists(dir / "out/features.csv"));
    EXPECT_EQ(stub.arguments(), "");
}

const cv::Mat kGrayPage = cv::Mat::zeros(kSide, kSide, CV_8UC1);

INSTANTIATE_TEST_SUITE_P(
    Stacks, RefusedStackTest,
    testing::Values(
        RefusedStack{"ColourPages",
                     "f",
                     {cv::Mat::zeros(kSide, kSide, CV_8UC3), cv::Mat::zeros(kSide, kSide, CV_8UC3)},
                     allLoaderLines({"", ""}),
                     "The stack f holds 3 channels per pixel (page 1); give each channel as a "
                     "stack of single-channel pages"},
        RefusedStack{"PagesOfDifferentSizes",
                     "b",
                     {kGrayPage, kGrayPage, cv::Mat::zeros(48, 40, CV_8UC1), kGrayPage},
                     allLoaderLines({""}),
                     "The stack b holds pages of different sizes: page 1 is [64 x 64], page 3 is "
                     "[40 x 48]; every page must have the size of the first"}),
    testsupport::caseName);

// ---------------------------------------------------------------- frame order

const int kNumberedFrames = 12;

// The frames of the clean experiment's scenes (1 to 12) under `name(frame)`.
template <typename Name>
void writeNumberedExperiment(const std::string& root, Name name, const nlohmann::json& order) {
    for (const char* sequence : kSequences) fs::create_directories(root + "/" + sequence);
    for (int frame = 1; frame <= kNumberedFrames; ++frame) {
        const auto write = [&](const char* sequence, const cv::Mat& image) {
            ASSERT_TRUE(cv::imwrite(root + "/" + sequence + "/" + name(frame), image));
        };
        write("g", cellMask(frame) / 2);
        write("b", cellMask(frame));
        write("f", fungalMask(frame));
        write("d", deadMask(frame));
    }
    nlohmann::json config = testsupport::runConfig("out/", 2);
    if (!order.is_null()) config["frame_order"] = order;
    std::ofstream(root + "/config.json") << config.dump();
}

std::string unpadded(int frame) { return "img_" + std::to_string(frame) + ".png"; }

std::string padded(int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "img_%03d.png", frame);
    return name;
}

std::vector<std::string> rowsOfRun(const TempDir& dir, const std::string& expectedErr) {
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, expectedErr);
    const Counts twelve{kNumberedFrames, kNumberedFrames, kNumberedFrames, kNumberedFrames};
    EXPECT_EQ(maskTiming(maskDate(result.out)), completedRunOutput(dir.str(), "out/", twelve));
    return rowsOf(dir / "out/features.csv");
}

std::string orderWarning(const std::string& directory) {
    return " [WARNING] The frames in " + directory +
           " are taken in byte-wise name order, which puts img_10.png before img_2.png; if the "
           "numbers in the names count the frames, set \"frame_order\": \"natural\" in the "
           "configuration\n";
}

struct NumberedFrames {
    const char* name;
    nlohmann::json order;  // the frame_order key; null for none
    bool warned;           // name order, told that natural order differs
    bool inFrameOrder;     // the rows are those of the same frames named with zeros
};

void PrintTo(const NumberedFrames& c, std::ostream* os) { *os << c.name; }

class NumberedFramesTest : public testing::TestWithParam<NumberedFrames> {};

TEST_P(NumberedFramesTest, AreTakenInTheConfiguredOrder) {
    const NumberedFrames& c = GetParam();
    TempDir numbered, zeroPadded;
    writeNumberedExperiment(numbered.str(), unpadded, c.order);
    writeNumberedExperiment(zeroPadded.str(), padded, nullptr);
    StubRscript stub;
    std::string expectedErr;
    for (const char* sequence : kSequences)
        expectedErr += kModeLine + (c.warned ? orderWarning(sequence) : "") +
                       " [INFO] io::read_images - image size: [64 x 64]\n";
    const std::vector<std::string> rows = rowsOfRun(numbered, expectedErr);
    const std::vector<std::string> inFrameOrder = rowsOfRun(zeroPadded, allLoaderLines());
    EXPECT_EQ(rows == inFrameOrder, c.inFrameOrder);
}

INSTANTIATE_TEST_SUITE_P(FrameOrder, NumberedFramesTest,
                         testing::Values(NumberedFrames{"WithoutTheKey", nullptr, true, false},
                                         NumberedFrames{"Name", "name", true, false},
                                         NumberedFrames{"Natural", "natural", false, true}),
                         testsupport::caseName);

}  // namespace
