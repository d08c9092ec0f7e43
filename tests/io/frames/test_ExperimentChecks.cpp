// Checks that keep frames paired and results apart from inputs: an output
// inside an input directory, file names missing from some directories, masks
// that are not 8-bit 0/255 images or lose all their values in the conversion,
// and files among the frames that must not be opened.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "ExpectWrite.h"
#include "TempDir.h"
#include "io/IOputs.h"
#include "io/frames/ExperimentChecks.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::TempDir;

TEST(InputHoldingOutput, FindsTheInputThatWouldHoldTheTables) {
    TempDir dir;
    for (const char* d : {"b", "f", "b2", "out"}) fs::create_directories(dir / d);
    fs::create_directory_symlink(dir / "f", dir / "link");
    const std::vector<std::string> inputs = {dir / "b", dir / "f"};
    const struct {
        std::string output;
        std::optional<std::string> input;
    } cases[] = {
        {dir / "b/results/", dir / "b"},  // below an input
        {dir / "b/", dir / "b"},          // the input itself
        {dir / "b/run1_", dir / "b"},     // a prefix: the tables lie in b
        {dir / "link/out/", dir / "f"},   // through a link
        {dir / "b2/../f/x/", dir / "f"},  // through ".."
        {dir / "b2/", std::nullopt},      // a name that only starts like an input
        {dir / "b", std::nullopt},        // the prefix b writes beside b
        {dir / "out/new/deeper/", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(io::inputHoldingOutput(c.output, inputs), c.input) << c.output;
    }
}

TEST(InputHoldingOutput, RelativeOutputsAreTakenFromTheWorkingDirectory) {
    TempDir dir;
    fs::create_directories(dir / "b");
    const fs::path before = fs::current_path();
    fs::current_path(dir.str());
    EXPECT_EQ(io::inputHoldingOutput("./b/out/", {"g", "b"}), std::optional<std::string>("b"));
    EXPECT_EQ(io::inputHoldingOutput("res", {"b"}), std::nullopt);
    EXPECT_EQ(io::inputHoldingOutput("res", {"."}), std::optional<std::string>("."));
    fs::current_path(before);
}

using Names = std::vector<std::vector<std::string>>;

std::string describe(const std::vector<io::MissingName>& gaps) {
    std::string text;
    for (const io::MissingName& gap : gaps) {
        text += gap.name + ":";
        for (std::size_t k : gap.missingFrom) text += " " + std::to_string(k);
        text += "\n";
    }
    return text;
}

TEST(NamesMissingFromSome, NamesEveryGapWhenTheDirectoriesShareNames) {
    const struct {
        const char* label;
        Names names;
        std::string gaps;
    } cases[] = {
        {"same names", {{"1.png", "2.png"}, {"1.png", "2.png"}}, ""},
        {"stray copy",
         {{"1.png", "2 copy.png", "2.png"}, {"1.png", "2.png"}, {"1.png", "2.png"}},
         "2 copy.png: 1 2\n"},
        {"one missing", {{"1.png", "2.png", "3.png"}, {"1.png", "3.png"}}, "2.png: 1\n"},
        {"own naming per directory", {{"g1.png", "g2.png"}, {"b1.png", "b2.png"}}, ""},
        {"an empty directory", {{"1.png"}, {}}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(io::namesMissingFromSome(c.names)), c.gaps) << c.label;
    }
}

// Each file alone in a directory of its own, loaded as the program loads it.
class MaskProblem : public testing::Test {
  protected:
    std::optional<std::string> of(const std::string& name, const cv::Mat& written) {
        fs::create_directories(dir_ / (name + ".d"));
        const std::string file = path(name);
        cv::imwrite(file, written);
        std::vector<cv::Mat> frames;
        testsupport::writtenTo(
            stderr, [&] { io::read_images(dir_ / (name + ".d"), frames, cv::IMREAD_GRAYSCALE); });
        return frames.size() == 1 ? io::maskProblem(file, frames[0]) : "not loaded";
    }
    std::string path(const std::string& name) const { return dir_ / (name + ".d/" + name); }

    TempDir dir_;
};

cv::Mat disc(int type, const cv::Scalar& value) {
    cv::Mat mask = cv::Mat::zeros(16, 16, type);
    mask(cv::Rect(4, 4, 8, 8)).setTo(value);
    return mask;
}

TEST_F(MaskProblem, SaysWhatTheFirstBadFileHolds) {
    EXPECT_EQ(of("plain.png", disc(CV_8UC1, cv::Scalar(255))), std::nullopt);
    EXPECT_EQ(of("full16.png", disc(CV_16UC1, cv::Scalar(65535))), std::nullopt);
    EXPECT_EQ(of("low16.png", disc(CV_16UC1, cv::Scalar(255))),
              path("low16.png") + " holds the values 0, 1 after the conversion to 8 bits");
    EXPECT_EQ(of("white.png", disc(CV_8UC3, cv::Scalar(255, 255, 255))),
              path("white.png") + " is a colour image");
    EXPECT_EQ(of("black.jpg", cv::Mat::zeros(16, 16, CV_8UC1)),
              path("black.jpg") + " is a lossy JPEG file");
    cv::Mat ramp(1, 256, CV_8UC1);
    for (int v = 0; v < 256; ++v) ramp.at<uchar>(0, v) = static_cast<uchar>(v);
    EXPECT_EQ(of("ramp.png", ramp), path("ramp.png") +
                                        " holds the values 0, 1, 2, 3, 4, ... (256 values) after "
                                        "the conversion to 8 bits");
}

// The values of the file as decoded, whatever its depth, as a person reads
// them.
TEST(ForegroundLost, GivesTheValueRangeBeforeTheConversion) {
    const struct {
        const char* label;
        cv::Mat raw;
        std::optional<std::string> lost;
    } cases[] = {
        {"16-bit labels", (cv::Mat_<ushort>(1, 3) << 0, 3, 1), "f holds the 16-bit values 0 to 3"},
        {"negative values", (cv::Mat_<short>(1, 2) << -2, 0), "f holds the 16-bit values -2 to 0"},
        {"large whole numbers", (cv::Mat_<int>(1, 2) << 0, 4000000),
         "f holds the 32-bit values 0 to 4000000"},
        {"fractions", (cv::Mat_<float>(1, 2) << 0, 0.25f), "f holds the 32-bit values 0 to 0.25"},
        {"all 0", cv::Mat::zeros(2, 2, CV_16UC1), std::nullopt},
        {"no image", cv::Mat(), std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<std::string> expected =
            c.lost ? std::optional<std::string>(*c.lost + ", which all become 0") : std::nullopt;
        EXPECT_EQ(io::foregroundLost("f", c.raw), expected) << c.label;
    }
}

// Regular files, directories and links to them are read; named pipes,
// sockets and devices, and links to them, are named by kind.
TEST(SpecialFileKind, NamesWhatIsNeitherAFileNorADirectory) {
    TempDir dir;
    std::ofstream(dir / "file.png") << "x";
    fs::create_directory(dir / "directory");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "pipe", dir / "link_to_pipe");
    fs::create_symlink(dir / "file.png", dir / "link_to_file");
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(io::specialFileKind(dir / "file.png"), std::nullopt);
    EXPECT_EQ(io::specialFileKind(dir / "directory"), std::nullopt);
    EXPECT_EQ(io::specialFileKind(dir / "link_to_file"), std::nullopt);
    EXPECT_EQ(io::specialFileKind(dir / "dangling"), std::nullopt);
    EXPECT_EQ(io::specialFileKind(dir / "pipe"), "a named pipe (FIFO)");
    EXPECT_EQ(io::specialFileKind(dir / "link_to_pipe"), "a named pipe (FIFO)");
    EXPECT_EQ(io::specialFileKind("/dev/null"), "a character device");
}

}  // namespace
