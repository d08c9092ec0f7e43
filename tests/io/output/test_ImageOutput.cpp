/*
 * Checks the numbered image writer and the debug pictures by the text they print, the files they
 * create and the pixels read back from those files. Each test runs in a temporary directory that
 * the fixture makes the current one, so relative names such as res/012.tif end up there. The
 * current directory belongs to the whole process, so these tests must not run in parallel threads
 * of one process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExpectWrite.h"
#include "SameMat.h"
#include "io/output/ImageOutput.h"

namespace fs = std::filesystem;

namespace {

// Runs each test inside a fresh directory of its own, so that files with
// fixed names cannot collide with other tests running at the same time.
class InScratchDirectory : public testing::Test {
  protected:
    // mkdtemp overwrites the six X in place, so it needs the writable buffer of the string, and
    // the pattern holds the real name afterwards. A failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "image_output_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        previous_ = fs::current_path();
        fs::current_path(scratch_);
    }

    // Steps back out before deleting, so that the process is not left in a directory that no
    // longer exists.
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(scratch_);
    }

    fs::path scratch_;
    fs::path previous_;
};

const cv::Mat smallImage = (cv::Mat_<uchar>(2, 3) << 0, 10, 20, 30, 40, 255);

}  // namespace

struct WriteCase {
    std::string name;
    std::string directory;
    int index;
    // An absent value must print nothing, just like false.
    std::optional<bool> verbose;
    std::optional<std::string> suffix;
    std::optional<std::string> extension;
    std::string expectedFile;
    std::string expectedOutput;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteImage : public InScratchDirectory, public testing::WithParamInterface<WriteCase> {};

TEST_P(WriteImage, WritesNumberedFile) {
    const WriteCase& c = GetParam();
    // Made for every case, because the tests expect files only in directories that exist already.
    fs::create_directory("res");
    EXPECT_WRITE(
        stdout, io::write_image(c.directory, smallImage, c.index, c.verbose, c.suffix, c.extension),
        c.expectedOutput);
    ASSERT_TRUE(fs::is_regular_file(c.expectedFile));
    EXPECT_SAME_MAT(cv::imread(c.expectedFile, cv::IMREAD_UNCHANGED), smallImage);
}

// The index is filled up to three digits and the sign does not count: 5 gives 005, -5 gives -005
// and 1234 stays whole. Without an extension the file is a png, and a trailing slash on the
// directory is not doubled.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteImage,
    testing::Values(WriteCase{"VerboseWithSuffix", "res", 5, true, "mask", std::nullopt,
                              "res/005_mask.png", "save image to:\tres/005_mask.png\n"},
                    WriteCase{"TrailingSlashAndExtension", "res/", 12, std::nullopt, std::nullopt,
                              "tif", "res/012.tif", ""},
                    WriteCase{"LongIndexNotCut", "res", 1234, false, std::nullopt, std::nullopt,
                              "res/1234.png", ""},
                    WriteCase{"NegativeIndexSignBeforeZeros", "res", -5, true, std::nullopt,
                              std::nullopt, "res/-005.png", "save image to:\tres/-005.png\n"},
                    WriteCase{"EmptyDirectoryIsCurrentOne", "", 7, true, "a", "bmp", "007_a.bmp",
                              "save image to:\t007_a.bmp\n"}),
    testsupport::caseName);

TEST_F(InScratchDirectory, WriteImageWithUnknownExtensionReachesCaller) {
    EXPECT_THROW(io::write_image("", smallImage, 1, true, std::nullopt, "nosuchformat"),
                 cv::Exception);
}

// Constant images give one full bin each: the first histogram climbs from
// (0, 0) to (20, 4000) in blue, the second falls from (5080, 4000) to
// (5100, 0) in green, and everything away from the lines stays black.
TEST_F(InScratchDirectory, DrawImagesWritesImagesAndHistogramPlot) {
    const cv::Mat tempvar(30, 40, CV_8UC1, cv::Scalar(0));
    const cv::Mat spatvar(30, 40, CV_8UC1, cv::Scalar(255));
    EXPECT_WRITE(stdout, io::draw_images(tempvar, spatvar), "\t\tsampling\n");

    EXPECT_SAME_MAT(cv::imread("_gmm_1_tempvar.png", cv::IMREAD_UNCHANGED), tempvar);
    EXPECT_SAME_MAT(cv::imread("_gmm_2_spatvar.png", cv::IMREAD_UNCHANGED), spatvar);
    const cv::Mat plot = cv::imread("_hist.png", cv::IMREAD_UNCHANGED);
    ASSERT_EQ(plot.type(), CV_8UC3);
    // Size takes width before height: 5120 columns for 256 grey values are 20 columns a bin.
    EXPECT_EQ(plot.size(), cv::Size(5120, 4000));
    // at takes row before column, and the colours are in BGR order. Halfway up, at row 2000, the
    // line from (0, 0) to (20, 4000) passes column 10, and the falling one passes column 5090.
    EXPECT_EQ(plot.at<cv::Vec3b>(2000, 10), cv::Vec3b(255, 0, 0));
    EXPECT_EQ(plot.at<cv::Vec3b>(2000, 5090), cv::Vec3b(0, 255, 0));
    EXPECT_EQ(plot.at<cv::Vec3b>(2000, 2560), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(plot.at<cv::Vec3b>(10, 10), cv::Vec3b(0, 0, 0));
}
