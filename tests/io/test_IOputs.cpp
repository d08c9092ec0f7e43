// Loading a directory of frames, directory creation and file search.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "ExpectWrite.h"
#include "PngFiles.h"
#include "SameMat.h"
#include "TempDir.h"
#include "io/IOputs.h"

namespace {

using testsupport::appendChunk;
using testsupport::assembled;
using testsupport::deflated;
using testsupport::gray;
using testsupport::plainRows;
using testsupport::PngParts;
using testsupport::TempDir;
using testsupport::writeBytes;
namespace fs = boost::filesystem;

// Checks how frames are loaded from a directory: the tests write images and misfits into a
// TempDir, load them and compare pixels and captured stderr text. read_images is pinned down
// first, through load; its frames and messages then serve as the yardstick for io::ImageSequence
// in the parameterised suites, whose parameters carry a function that writes a directory or builds
// one PNG file. PngParts built by hand reach the files that cv::imwrite does not produce. The last
// tests cover listing, bit depths, file search and directory creation. Captures of stderr follow
// one another and do not overlap.
cv::Mat matrix16(std::initializer_list<std::uint16_t> values) {
    return cv::Mat(std::vector<std::uint16_t>(values), true).reshape(1, 1);
}

// The vector is a temporary, so the flag true makes the matrix copy its values; without it the
// matrix would point at freed memory. A vector becomes a column, and reshape(1, 1) turns that into
// one row: three values give a frame printed as [3 x 1].
cv::Mat matrix8(std::initializer_list<std::uint8_t> values) {
    return cv::Mat(std::vector<std::uint8_t>(values), true).reshape(1, 1);
}

// Holds both results of one call, so that a test can compare the frames and the messages of the
// same run.
struct Loaded {
    std::vector<cv::Mat> images;
    std::string err;
};

Loaded load(const std::string& directory, std::optional<int> maxImages = std::nullopt,
            cv::ImreadModes mode = cv::IMREAD_GRAYSCALE) {
    Loaded result;
    // read_images fills result.images by reference while its stderr output is collected, so the
    // lambda must run before result is returned. A failed check on err therefore shows the
    // messages that belong to exactly these images.
    result.err = testsupport::writtenTo(
        stderr, [&] { io::read_images(directory, result.images, mode, maxImages); });
    return result;
}

// Expected at the start of stderr for each grayscale load, even when the directory is missing and
// no file is read.
const std::string kModeLine = " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n";

TEST(ReadImages, SixteenBitFilesAreScaledToEightBit) {
    TempDir dir;
    // The 16-bit range maps onto 8 bits by division by 257, since 65535 / 255 = 257. The three
    // pixels hit both ends and the first full step: 0 gives 0, 65535 gives 255 and 257 gives 1.
    cv::imwrite(dir / "a.png", matrix16({0, 65535, 257}));
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 1u);
    EXPECT_SAME_MAT(loaded.images[0], matrix8({0, 255, 1}));
    EXPECT_EQ(loaded.err, kModeLine + " [INFO] io::read_images - image size: [3 x 1]\n");
}

TEST(ReadImages, BitDepthComesFromTheFirstFileOnly) {
    TempDir dir;
    cv::imwrite(dir / "a.png", matrix8({0, 7, 255}));
    // With an 8-bit first file the later 16-bit values are not divided but cut off at 255: 7 stays
    // 7, where scaling would give 7 / 257, rounded to 0, and 65535 becomes 255.
    cv::imwrite(dir / "b.png", matrix16({0, 7, 65535}));
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 2u);
    EXPECT_SAME_MAT(loaded.images[0], matrix8({0, 7, 255}));
    EXPECT_SAME_MAT(loaded.images[1], matrix8({0, 7, 255}));
}

TEST(ReadImages, FramesFollowByteWiseNameOrder) {
    TempDir dir;
    // The files are written in neither numeric nor name order, so the order of creation cannot
    // pass for sorting. Byte-wise, \"1.png\" precedes \"10.png\" because '.' is less than '0', and
    // \"10.png\" precedes \"2.png\" because '1' is less than '2'.
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, int>>{{"2.png", 2}, {"10.png", 10}, {"1.png", 1}}) {
        cv::imwrite(dir / name, cv::Mat(1, 1, CV_8UC1, cv::Scalar(value)));
    }
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 3u);
    EXPECT_EQ(loaded.images[0].at<uchar>(0, 0), 1);
    EXPECT_EQ(loaded.images[1].at<uchar>(0, 0), 10);
    EXPECT_EQ(loaded.images[2].at<uchar>(0, 0), 2);
}

TEST(ReadImages, UnreadableFileBecomesABlackFrameOfTheRecordedSize) {
    TempDir dir;
    // cv::Mat takes rows first while the messages print width first, so this 2 by 3 matrix is
    // reported as [3 x 2]. Its size is the one the two unreadable entries take over.
    cv::imwrite(dir / "a.png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)));
    std::ofstream(dir / "b.txt") << "not an image";
    // A subdirectory counts as an entry too: it takes an index and a black frame instead of being
    // left out, which keeps the indices equal to the positions in the sorted listing.
    fs::create_directory(dir / "c_subdirectory");
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 3u);
    EXPECT_SAME_MAT(loaded.images[1], cv::Mat::zeros(2, 3, CV_8UC1));
    EXPECT_SAME_MAT(loaded.images[2], cv::Mat::zeros(2, 3, CV_8UC1));
    EXPECT_EQ(loaded.err,
              kModeLine +
                  " [INFO] io::read_images - image size: [3 x 2]\n"
                  " [WARNING] io::read_images - empty image with size: [0 x 0]\tindex: 1\n"
                  " [WARNING] io::read_images - empty image with size: [0 x 0]\tindex: 2\n");
}

// Opening a named pipe would wait for a writer: it is named and stands in as
// a black frame without being opened, as the tools load their sequences.
TEST(ReadImages, NamedPipeBecomesABlackFrameWithoutBeingOpened) {
    TempDir dir;
    cv::imwrite(dir / "a.png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)));
    // The test needs a real pipe, so it stops here if the file system refuses to make one; the
    // later checks would otherwise speak about an absent file.
    ASSERT_EQ(::mkfifo((dir / "b.png").c_str(), 0600), 0);
    cv::imwrite(dir / "c.png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(7)));
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 3u);
    EXPECT_SAME_MAT(loaded.images[1], cv::Mat::zeros(2, 3, CV_8UC1));
    EXPECT_SAME_MAT(loaded.images[2], cv::Mat(2, 3, CV_8UC1, cv::Scalar(7)));
    EXPECT_EQ(loaded.err,
              kModeLine +
                  " [INFO] io::read_images - image size: [3 x 2]\n [WARNING] "
                  "io::read_images - " +
                  (dir / "b.png") +
                  " is a named pipe (FIFO), not an image file; it is not opened\n"
                  " [WARNING] io::read_images - empty image with size: [0 x 0]\tindex: 1\n");
}

// The float-map and Radiance decoders keep colour although one channel is
// asked for; the frame must still come out as one 8-bit channel (gray =
// 0.299 R + 0.587 G + 0.114 B, as imread converts; the values are exact in
// both formats).
TEST(ReadImages, ColourFloatFilesBecomeOneChannel) {
    for (const char* name : {"b.pfm", "b.hdr"}) {
        TempDir dir;
        cv::imwrite(dir / "a.png", cv::Mat(1, 2, CV_8UC1, cv::Scalar(9)));
        // OpenCV orders channels blue, green, red, so this is B 100, G 50, R 200. The gray value
        // is 0.299 * 200 + 0.587 * 50 + 0.114 * 100 = 100.55, which rounds to the 101 expected
        // below.
        const cv::Mat colour(1, 2, CV_32FC3, cv::Scalar(100.0f, 50.0f, 200.0f));
        ASSERT_TRUE(cv::imwrite(dir / name, colour));
        const Loaded loaded = load(dir.str());
        ASSERT_EQ(loaded.images.size(), 2u) << name;
        EXPECT_SAME_MAT(loaded.images[1], matrix8({101, 101}));
    }
}

// A float-map header with a non-numeric height makes the decoder throw rather
// than return an empty image; the frame must still keep its place.
TEST(ReadImages, FileTheDecoderRefusesBecomesABlackFrame) {
    TempDir dir;
    cv::imwrite(dir / "a.png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)));
    std::ofstream(dir / "b.pfm") << "Pf\n2 J82\n-1\n";
    cv::imwrite(dir / "c.png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(7)));
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 3u);
    EXPECT_SAME_MAT(loaded.images[1], cv::Mat::zeros(2, 3, CV_8UC1));
    EXPECT_SAME_MAT(loaded.images[2], cv::Mat(2, 3, CV_8UC1, cv::Scalar(7)));
    const std::string sizeLine = " [INFO] io::read_images - image size: [3 x 2]\n";
    const std::string warning =
        " [WARNING] io::read_images - empty image with size: [0 x 0]\tindex: 1\n";
    // The decoder's own message stands between the size line and the warning, and its full wording
    // belongs to OpenCV. So the text is checked in three parts: an exact beginning, one telling
    // word in the middle and an exact end.
    ASSERT_EQ(loaded.err.substr(0, kModeLine.size() + sizeLine.size()), kModeLine + sizeLine);
    const std::string refusal = loaded.err.substr(kModeLine.size() + sizeLine.size());
    EXPECT_NE(refusal.find("validateInputImageSize"), std::string::npos) << refusal;
    // Without this check a shorter text would make the unsigned subtraction in the next line wrap
    // round, and substr would throw instead of showing a plain mismatch.
    ASSERT_GE(refusal.size(), warning.size());
    EXPECT_EQ(refusal.substr(refusal.size() - warning.size()), warning);
}

// A skipped first file would pair every later frame with the next frame of the
// other sequences; the bit depth still comes from the first file (8 bits).
TEST(ReadImages, UnreadableFirstFileBecomesABlackFrameOfTheFirstReadableSize) {
    TempDir dir;
    std::ofstream(dir / "a.txt") << "not an image";
    // The value 7 tells the two depths apart: it survives when the unreadable first file counts as
    // 8 bits, but would become 0 if this 16-bit file set the scale.
    cv::imwrite(dir / "b.png", matrix16({0, 7, 65535}));
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 2u);
    EXPECT_SAME_MAT(loaded.images[0], cv::Mat::zeros(1, 3, CV_8UC1));
    EXPECT_SAME_MAT(loaded.images[1], matrix8({0, 7, 255}));
    // The warning for index 0 comes before the size line, because the size is known only once
    // b.png has been read; the black frame for index 0 is made to that size.
    EXPECT_EQ(loaded.err, kModeLine +
                              " [WARNING] io::read_images - empty image with size: [0 x 0]\tindex: "
                              "0\n [INFO] io::read_images - image size: [3 x 1]\n");
}

TEST(ReadImages, DirectoryWithoutReadableImagesTakesTheGivenSize) {
    TempDir dir;
    std::ofstream(dir / "a.txt") << "not an image";
    std::ofstream(dir / "b.txt") << "nor this";
    std::vector<cv::Mat> images;
    const std::string err = testsupport::writtenTo(stderr, [&] {
        // cv::Size takes the width first, so Size(4, 2) yields frames of 2 rows and 4 columns. The
        // given size is used only after the first file has failed, which is why its line follows
        // the warning for index 0.
        io::read_images(dir.str(), images, cv::IMREAD_GRAYSCALE, std::nullopt, 1, cv::Size(4, 2));
    });
    ASSERT_EQ(images.size(), 2u);
    EXPECT_SAME_MAT(images[1], cv::Mat::zeros(2, 4, CV_8UC1));
    EXPECT_EQ(err, kModeLine +
                       " [WARNING] io::read_images - empty image with size: [0 x 0]\tindex: 0\n"
                       " [INFO] io::read_images - image size: [4 x 2]\n"
                       " [WARNING] io::read_images - empty image with size: [0 x 0]\tindex: 1\n");
    // Without a size there is nothing to stand in: the files are reported and skipped.
    const Loaded skipped = load(dir.str());
    EXPECT_TRUE(skipped.images.empty());
    EXPECT_NE(skipped.err.find("io::read_images: " + (dir / "b.txt") + "\n"), std::string::npos);
}

TEST(ReadImages, LimitOnTheNumberOfFiles) {
    TempDir dir;
    for (int i = 0; i < 10; ++i) {
        cv::imwrite(dir / ("f" + std::to_string(i) + ".png"), cv::Mat::zeros(1, 1, CV_8UC1));
    }
    const struct {
        // An absent limit and a negative one both mean no limit, whereas 0 is a real limit that
        // stores nothing. A limit above the ten files present, such as 25, simply loads all ten.
        std::optional<int> limit;
        std::size_t stored;
    } cases[] = {{3, 3}, {0, 0}, {-1, 10}, {std::nullopt, 10}, {25, 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(load(dir.str(), c.limit).images.size(), c.stored);
    }
}

TEST(ReadImages, AppendsToTheGivenSequence) {
    TempDir dir;
    cv::imwrite(dir / "a.png", cv::Mat(1, 1, CV_8UC1, cv::Scalar(5)));
    // One frame is there beforehand and each of the two calls adds one, so three are expected.
    // Finding 1 still at the front and 5 at index 2 shows that neither call cleared the vector.
    std::vector<cv::Mat> images{cv::Mat(1, 1, CV_8UC1, cv::Scalar(1))};
    testsupport::writtenTo(stderr, [&] {
        io::read_images(dir.str(), images, cv::IMREAD_GRAYSCALE);
        io::read_images(dir.str(), images, cv::IMREAD_GRAYSCALE);
    });
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[0].at<uchar>(0, 0), 1);
    EXPECT_EQ(images[2].at<uchar>(0, 0), 5);
}

TEST(ReadImages, MissingDirectoryGivesAnEmptySequence) {
    TempDir dir;
    // A missing directory is no exception: the call returns with no frames and only the mode line,
    // so callers have to look at the size of the sequence.
    const Loaded loaded = load(dir / "missing");
    EXPECT_TRUE(loaded.images.empty());
    EXPECT_EQ(loaded.err, kModeLine);
}

TEST(ReadImages, OtherModesKeepTheReadType) {
    TempDir dir;
    cv::imwrite(dir / "a.png", matrix16({0, 300}));
    std::ofstream(dir / "b.txt") << "x";
    const Loaded loaded = load(dir.str(), std::nullopt, cv::IMREAD_UNCHANGED);
    ASSERT_EQ(loaded.images.size(), 2u);
    EXPECT_SAME_MAT(loaded.images[0], matrix16({0, 300}));
    // The black frame copies the size of the first image but not its 16-bit type: in this mode it
    // is CV_32SC1. The value 300 above stays unscaled, as no conversion to 8 bits takes place.
    EXPECT_SAME_MAT(loaded.images[1], cv::Mat::zeros(1, 2, CV_32SC1));
    const std::string modeLine = " [INFO] OpenCV IMREAD-mode: UserC0\tint: -1\n";
    EXPECT_EQ(loaded.err.substr(0, modeLine.size()), modeLine);
}

TEST(ReadImages, ParallelDecodingStoresAndReportsAsOneByOne) {
    TempDir dir;
    std::ofstream(dir / "00.txt") << "unreadable first file";
    for (int i = 1; i < 12; ++i) {
        // The names run from 11.png to 21.png, all with two digits, so byte order equals numeric
        // order. With 00.txt in front, NN.png has index NN - 10, and the directory holds 12
        // entries.
        cv::imwrite(dir / (std::to_string(10 + i) + ".png"), cv::Mat(4, 5, CV_8UC1, cv::Scalar(i)));
    }
    // This overwrites the file at index 5 with a 16-bit image of another size, and the next line
    // spoils index 7. Both lie amid good files, where threads finishing out of order would show in
    // the frames or the messages.
    cv::imwrite(dir / "15.png", matrix16({0, 7, 65535}));
    std::ofstream(dir / "17.png") << "truncated";
    std::vector<cv::Mat> one, many;
    const std::string oneErr = testsupport::writtenTo(
        stderr, [&] { io::read_images(dir.str(), one, cv::IMREAD_GRAYSCALE, std::nullopt, 1); });
    // The text of the run with one thread is the expectation for the run with four, so the
    // messages must come out in file order, not in the order in which decoding ends.
    EXPECT_WRITE(stderr, io::read_images(dir.str(), many, cv::IMREAD_GRAYSCALE, std::nullopt, 4),
                 oneErr);
    ASSERT_EQ(many.size(), one.size());
    ASSERT_EQ(many.size(), 12u);
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_SAME_MAT(many[i], one[i]);
    EXPECT_SAME_MAT(many[0], cv::Mat::zeros(4, 5, CV_8UC1));
    EXPECT_SAME_MAT(many[5], matrix8({0, 7, 255}));
    EXPECT_SAME_MAT(many[7], cv::Mat::zeros(4, 5, CV_8UC1));
}

// The first `count` bytes of a PNG file of `image`.
std::string pngBytes(const cv::Mat& image, std::size_t count = std::string::npos) {
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    // The default count is npos, the largest size_t, so the minimum is then the whole file; a
    // count beyond the end is likewise harmless.
    return std::string(bytes.begin(), bytes.begin() + std::min(count, bytes.size()));
}

// Noise compresses badly, so its PNG has pixel data long enough to spoil.
cv::Mat noise(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC1);
    // The upper bound is exclusive, so 256 lets all byte values from 0 to 255 occur.
    cv::randu(image, 0, 256);
    return image;
}

// An indexed sequence hands out the frames of read_images and reports its
// files the same way, whether a file is known by its PNG header alone or
// decoded while indexing.
struct IndexedDirectory {
    // The name identifies the case in test output, and write fills an empty directory when the
    // test runs, not when the suite is registered.
    const char* name;
    std::function<void(const TempDir&)> write;
};

// GoogleTest finds this overload by the argument's type and prints the name; without it a failing
// parameter would appear as a dump of the object's bytes.
void PrintTo(const IndexedDirectory& c, std::ostream* os) { *os << c.name; }

class SequenceOfFiles : public testing::TestWithParam<IndexedDirectory> {};

TEST_P(SequenceOfFiles, GivesTheFramesAndReportsOfReadImages) {
    TempDir dir;
    GetParam().write(dir);
    // The reference run is finished before the capture below begins, so each text holds the
    // messages of one way of loading only.
    const Loaded loaded = load(dir.str());
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 2);
    std::vector<cv::Mat> frames;
    // Frames are asked for in index order inside the same capture as the indexing. Messages given
    // while indexing and while decoding thus add up to one text, which must equal that of
    // read_images line for line.
    for (std::size_t i = 0; i < sequence.size(); ++i) frames.push_back(sequence.frame(i));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), loaded.err);
    ASSERT_EQ(frames.size(), loaded.images.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // The size is asked of the index, not of the decoded matrix, so a wrong size is caught
        // even where the frame itself comes out right; black frames have to match as well.
        EXPECT_EQ(sequence.frameSize(i), loaded.images[i].size()) << "frame " << i;
        EXPECT_SAME_MAT(frames[i], loaded.images[i]) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Indexing, SequenceOfFiles,
    testing::Values(IndexedDirectory{"SixteenBitFirstFileScalesTheOthers",
                                     [](const TempDir& dir) {
                                         // An 8-bit file stands between two 16-bit ones, so a
                                         // scale chosen file by file instead of from the first
                                         // would differ from read_images. The values 257 and 514
                                         // are one and two full steps of the division by 257.
                                         cv::imwrite(dir / "a.png", matrix16({0, 65535, 257}));
                                         cv::imwrite(dir / "b.png", matrix8({0, 7, 255}));
                                         cv::imwrite(dir / "c.png", matrix16({0, 514, 65535}));
                                     }},
                    IndexedDirectory{"EightBitFirstFileLeavesSixteenBitOnesUnscaled",
                                     [](const TempDir& dir) {
                                         cv::imwrite(dir / "a.png", matrix8({0, 7, 255}));
                                         cv::imwrite(dir / "b.png", matrix16({0, 7, 65535}));
                                     }},
                    IndexedDirectory{"TruncatedPngAmongTheFrames",
                                     [](const TempDir& dir) {
                                         cv::imwrite(dir / "a.png", noise(40, 50));
                                         // Sixty bytes keep the 8-byte signature and the 25-byte
                                         // header chunk, so the size can still be read, but cut
                                         // off nearly all the data of 2000 noise pixels.
                                         writeBytes(dir / "b.png", pngBytes(noise(40, 50), 60));
                                         cv::imwrite(dir / "c.png", noise(30, 20));
                                     }},
                    IndexedDirectory{"TruncatedFirstPng",
                                     [](const TempDir& dir) {
                                         writeBytes(dir / "a.png", pngBytes(noise(40, 50), 60));
                                         cv::imwrite(dir / "b.png", matrix16({0, 7, 65535}));
                                     }},
                    IndexedDirectory{"PngWithoutItsEnd",
                                     [](const TempDir& dir) {
                                         const std::string whole = pngBytes(noise(40, 50));
                                         // The last 12 bytes are the closing IEND chunk: length,
                                         // type and checksum of 4 bytes each, with no data. The
                                         // pixel data stays complete, which sets this case apart
                                         // from the truncated ones.
                                         writeBytes(dir / "a.png",
                                                    whole.substr(0, whole.size() - 12));
                                         cv::imwrite(dir / "b.png", noise(40, 50));
                                     }},
                    IndexedDirectory{"OtherFilesAmongThePngs",
                                     [](const TempDir& dir) {
                                         cv::imwrite(dir / "a.png", noise(6, 7));
                                         std::ofstream(dir / "b.txt") << "not an image";
                                         fs::create_directory(dir / "c_subdirectory");
                                         // A BMP file has no PNG header to be indexed by, so this
                                         // entry goes the other way, through decoding while
                                         // indexing. The last file has another size, which its
                                         // frame must keep.
                                         cv::imwrite(dir / "d.bmp", noise(6, 7));
                                         cv::imwrite(dir / "e.png", noise(9, 4));
                                     }},
                    IndexedDirectory{"NamedPipeAmongTheFrames",
                                     [](const TempDir& dir) {
                                         cv::imwrite(dir / "a.png", matrix16({0, 7, 65535}));
                                         // A fatal assertion only leaves the function it stands
                                         // in, here the lambda, which must return void for it to
                                         // compile; the test body would carry on after a failure.
                                         ASSERT_EQ(::mkfifo((dir / "b.png").c_str(), 0600), 0);
                                         cv::imwrite(dir / "c.png", matrix16({0, 514, 65535}));
                                     }},
                    IndexedDirectory{"UnreadableFirstFile", [](const TempDir& dir) {
                                         std::ofstream(dir / "a.txt") << "not an image";
                                         cv::imwrite(dir / "b.png", matrix16({0, 7, 65535}));
                                     }}));

// A PNG file whose chunks are whole is indexed by its header; when its pixels
// then cannot be decoded, a black frame of the indexed size keeps its place.
TEST(ImageSequence, WholePngWithSpoiledPixelsBecomesABlackFrameWhenDecoded) {
    TempDir dir;
    cv::imwrite(dir / "a.png", noise(40, 50));
    std::string spoiled = pngBytes(noise(40, 50));
    // The middle of the file lies within the pixel data, since noise hardly shrinks and the chunks
    // around it are short. XOR with a nonzero value is certain to change the byte, while the
    // file's length and its chunk lengths stay as they were.
    spoiled[spoiled.size() / 2] = static_cast<char>(spoiled[spoiled.size() / 2] ^ 0x5a);
    writeBytes(dir / "b.png", spoiled);
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1);
    // Indexing has nothing to say about b.png: its header and chunks look whole. The damage shows
    // only in the second capture, when frame(1) decodes the pixels.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              kModeLine + " [INFO] io::read_images - image size: [50 x 40]\n");
    testing::internal::CaptureStderr();
    const cv::Mat frame = sequence.frame(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_SAME_MAT(frame, cv::Mat(cv::Mat::zeros(40, 50, CV_8UC1)));
    const std::string warning = " [WARNING] io::ImageSequence - " + (dir / "b.png") +
                                " cannot be decoded as indexed; a black frame stands in\n";
    ASSERT_GE(err.size(), warning.size()) << err;
    // Only the end is compared, because the decoder may write lines of its own before the warning.
    EXPECT_EQ(err.substr(err.size() - warning.size()), warning);
}

// Masks are checked on the frames handed out: the first frame that holds a
// value other than 0 and 255 is named, wherever in the frame that value lies,
// whichever frame was handed out first.
TEST(ImageSequence, NamesTheFirstMaskWithOtherValues) {
    TempDir dir;
    cv::Mat plain = cv::Mat::zeros(5, 70, CV_8UC1);
    plain(cv::Rect(10, 1, 40, 3)).setTo(255);
    cv::Mat lastPixel = plain.clone();
    // This is the very last pixel, bottom right in a frame of 5 rows and 70 columns, so a check
    // that stops short of the end of the frame would miss it.
    lastPixel.at<uchar>(4, 69) = 128;
    cv::imwrite(dir / "a.png", plain);
    cv::imwrite(dir / "b.png", lastPixel);
    // Dividing by 255 turns the mask into one of 0 and 1, which looks black but is not a 0 and 255
    // mask.
    cv::imwrite(dir / "c.png", plain / 255);
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1, std::nullopt, true);
    sequence.frame(0);
    EXPECT_FALSE(sequence.maskProblem());
    // Frame 2 is handed out before frame 1, so c.png is named at first. Once frame 1 shows a
    // problem too, the lower index replaces it, and the answer no longer depends on the order of
    // the calls.
    sequence.frame(2);
    EXPECT_EQ(sequence.maskProblem(),
              (dir / "c.png") + " holds the values 0, 1 after the conversion to 8 bits");
    sequence.frame(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sequence.maskProblem(),
              (dir / "b.png") + " holds the values 0, 128, 255 after the conversion to 8 bits");
}

// Label images lose their cells when the first file, a 16-bit mask, sets the
// scale (values up to 128 become 0): the first such frame by index is named,
// whichever was handed out first, and a sequence whose frames handed out are
// all 0 says so until one holds foreground.
TEST(ImageSequence, NamesTheFirstMaskWhoseValuesVanish) {
    TempDir dir;
    cv::imwrite(dir / "a.png", matrix16({0, 65535, 0}));
    // With the scale set by a.png, 128 / 257 is just under one half and rounds to 0, while 129
    // would already give 1. So 128 is the largest value that vanishes.
    cv::imwrite(dir / "b.png", matrix16({0, 1, 128}));
    cv::imwrite(dir / "c.png", matrix16({7, 0, 3}));
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1, std::nullopt, true);
    // Before a frame has been handed out the answer is false: the statement is about frames seen,
    // not about an empty set of them.
    EXPECT_FALSE(sequence.onlyBlankFrames());
    EXPECT_SAME_MAT(sequence.frame(2), matrix8({0, 0, 0}));
    EXPECT_EQ(sequence.foregroundLost(),
              (dir / "c.png") + " holds the 16-bit values 0 to 7, which all become 0");
    sequence.frame(1);
    EXPECT_EQ(sequence.foregroundLost(),
              (dir / "b.png") + " holds the 16-bit values 0 to 128, which all become 0");
    EXPECT_TRUE(sequence.onlyBlankFrames());
    // Frame 0 holds 65535, which becomes 255, and a single frame with foreground ends the blank
    // state. The frames handed out contain only 0 and 255, so maskProblem stays empty although
    // foreground was lost.
    sequence.frame(0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(sequence.onlyBlankFrames());
    EXPECT_FALSE(sequence.maskProblem());
}

// Replaces the rows before compression, each with its filter byte in front. withStream below
// instead sets the compressed bytes themselves, for damage that compressing intact rows could not
// produce.
PngParts withRowData(std::string rowData) {
    PngParts p = gray();
    p.rowData = std::move(rowData);
    return p;
}

PngParts withStream(std::string idat) {
    PngParts p = gray();
    p.idat = std::move(idat);
    return p;
}

// Rows whose second half repeats the first, so that the stream refers back
// further than a small window reaches.
PngParts repeatingRows() {
    PngParts p;
    p.rows = 40;
    p.cols = 100;
    const cv::Mat half = noise(20, 100);
    for (int r = 0; r < p.rows; ++r) {
        // Each row starts with its filter byte, 0 for no filter, so a row takes 101 bytes. Row 20
        // repeats row 0 and lies 20 * 101 = 2020 bytes behind it, further back than a window of
        // 256 or 512 bytes reaches.
        p.rowData += '\0';
        p.rowData.append(half.ptr<char>(r % 20), 100);
    }
    return p;
}

PngParts declaringWindow(int windowBits) {
    PngParts p = repeatingRows();
    // The rows are deflated without regard to windowBits and the window is declared afterwards, so
    // back references of 2020 bytes can stand in a stream that declares 512.
    p.idat = testsupport::declaringWindow(deflated(p.rowData), windowBits);
    return p;
}

// The parts are built by a function, so the compression work is done when the test runs and not
// while the suite is registered.
struct CheckedFile {
    const char* name;
    std::function<PngParts()> parts;
};

void PrintTo(const CheckedFile& c, std::ostream* os) { *os << c.name; }

class CheckedGrayFile : public testing::TestWithParam<CheckedFile> {};

// A gray frame that is only counted is checked, not decoded; the check must
// report exactly what decoding reports, for every file the decoder balks at.
TEST_P(CheckedGrayFile, ReportsWhatDecodingReports) {
    TempDir dir;
    // A sound 8-bit file comes first and settles depth and size, so differences in the messages
    // can come only from the second file.
    cv::imwrite(dir / "a.png", cv::Mat(6, 9, CV_8UC1, cv::Scalar(3)));
    writeBytes(dir / "b.png", assembled(GetParam().parts()));
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1);
    // What indexing itself reports is dropped here; the comparison is between frame(1) and
    // check(1) on the same sequence, each in its own capture.
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(sequence.size(), 2u);
    testing::internal::CaptureStderr();
    sequence.frame(1);
    const std::string decoding = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    sequence.check(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), decoding);
}

std::string spoiledStream() {
    std::string stream = deflated(plainRows(6, 9, 8));
    // Here the compressed data itself is altered before the file is assembled, in contrast to the
    // WrongCrc case, which changes the chunk's checksum instead.
    stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x21);
    return stream;
}

std::string textChunk() {
    std::string chunk;
    // The length is given because the text contains a zero byte between keyword and text, where a
    // plain C string would end: 7 + 1 + 12 = 20 bytes.
    appendChunk(chunk, "tEXt", std::string("Comment\0made by hand", 20));
    return chunk;
}

INSTANTIATE_TEST_SUITE_P(
    Files, CheckedGrayFile,
    testing::Values(CheckedFile{"EightBit", [] { return gray(8); }},
                    CheckedFile{"SixteenBit", [] { return gray(16); }},
                    CheckedFile{"UnknownRowFilter",
                                [] {
                                    std::string rows = plainRows(6, 9, 8);
                                    // A row takes 1 filter byte and 9 pixels, so offset 2 * 10 is
                                    // the filter byte of the third row. PNG defines the filters 0
                                    // to 4, which leaves 7 unknown.
                                    rows[2 * 10] = 7;
                                    return withRowData(rows);
                                }},
                    CheckedFile{"RowMissing", [] { return withRowData(plainRows(5, 9, 8)); }},
                    CheckedFile{"RowTooMany", [] { return withRowData(plainRows(7, 9, 8)); }},
                    CheckedFile{"DataAfterTheStream",
                                [] { return withStream(deflated(plainRows(6, 9, 8)) + "tail"); }},
                    CheckedFile{"SpoiledStream", [] { return withStream(spoiledStream()); }},
                    CheckedFile{"WrongCrc",
                                [] {
                                    PngParts p = gray();
                                    p.idatCrcChange = 1;
                                    return p;
                                }},
                    CheckedFile{"WindowOf512Bytes", [] { return declaringWindow(9); }},
                    CheckedFile{"TextChunk", [] {
                                    PngParts p = gray();
                                    p.before = textChunk();
                                    return p;
                                }}));

// Rows of random bytes, each under a random one of the five row filters, so
// that every filter meets every kind of neighbour.
PngParts randomlyFiltered(int rows, int cols, int bits, unsigned seed, std::size_t idatPiece) {
    // The C++ standard fixes the numbers this generator yields for a seed, so the same seed gives
    // the same file on each platform and a failure can be repeated.
    std::mt19937 random(seed);
    PngParts p;
    p.rows = rows;
    p.cols = cols;
    p.bits = bits;
    for (int r = 0; r < rows; ++r) {
        p.rowData += static_cast<char>(random() % 5);
        // The count is in bytes, not pixels: 50 columns of 16 bits make 100 bytes after the filter
        // byte. The division is exact for the 8 and 16 bits used here.
        for (int c = 0; c < cols * bits / 8; ++c) p.rowData += static_cast<char>(random() & 0xff);
    }
    p.idatPiece = idatPiece;
    return p;
}

IndexedDirectory filteredFrames(const char* name, int rows, int cols, int bits,
                                std::size_t idatPiece = 37) {
    return {
        name, [=](const TempDir& dir) {
            // The seeds 1 and 2 give two different frames of equal size and depth, so mixing up
            // the files would be noticed. The lambda captures by value, as it runs long after
            // filteredFrames has returned.
            writeBytes(dir / "a.png", assembled(randomlyFiltered(rows, cols, bits, 1, idatPiece)));
            writeBytes(dir / "b.png", assembled(randomlyFiltered(rows, cols, bits, 2, idatPiece)));
        }};
}

// Plain gray PNG files are decoded without imread; their frames must be those
// that imread gives.
INSTANTIATE_TEST_SUITE_P(
    RowFilters, SequenceOfFiles,
    testing::Values(filteredFrames("OnePixel", 1, 1, 8), filteredFrames("EightBit", 40, 41, 8),
                    filteredFrames("SixteenBit", 33, 50, 16),
                    filteredFrames("SixteenBitOneColumn", 64, 1, 16),
                    filteredFrames("OneByteIdatChunks", 40, 41, 8, 1),
                    filteredFrames("SixteenBitOneByteIdatChunks", 33, 50, 16, 1)));

// A header beyond the size libpng takes is refused by the decoder; indexing
// must not take such a file by its header, or the refusal would not be
// reported as read_images reports it.
INSTANTIATE_TEST_SUITE_P(Limits, SequenceOfFiles,
                         testing::Values(IndexedDirectory{
                             "WiderThanLibpngTakes", [](const TempDir& dir) {
                                 cv::imwrite(dir / "a.png", noise(6, 7));
                                 PngParts wide = gray();
                                 wide.rows = 1;
                                 // One column more than the 1000000 that libpng accepts by
                                 // default. The row data is supplied in full, so the width alone
                                 // is the reason for the refusal.
                                 wide.cols = 1000001;
                                 wide.rowData = plainRows(1, 1000001, 8);
                                 writeBytes(dir / "b.png", assembled(wide));
                             }}));

// A header that claims far more pixels than its data can inflate to is
// refused before any image of the claimed size is made, by read_images and
// by indexing alike; a black frame of the directory's size stands in.
IndexedDirectory headerBeyondItsData(const char* name, std::size_t cutFromTheEnd) {
    return {name, [=](const TempDir& dir) {
                cv::imwrite(dir / "a.png", noise(6, 7));
                const std::string bomb = assembled(testsupport::headerBomb(32768, 32768));
                // A cut of 0 leaves the file whole; a cut of 12 takes off the IEND chunk, so the
                // header must be judged against its data in a file without an end too.
                writeBytes(dir / "b.png", bomb.substr(0, bomb.size() - cutFromTheEnd));
                cv::imwrite(dir / "c.png", noise(6, 7));
            }};
}

// Several instantiations share the suite SequenceOfFiles; each needs its own prefix, or the
// generated test names would clash.
INSTANTIATE_TEST_SUITE_P(HostileHeaders, SequenceOfFiles,
                         testing::Values(headerBeyondItsData("HeaderBeyondItsData", 0),
                                         headerBeyondItsData("HeaderBeyondItsDataWithoutItsEnd",
                                                             12)));

TEST(ReadImages, NamesAHeaderBeyondItsData) {
    TempDir dir;
    cv::imwrite(dir / "a.png", noise(6, 7));
    writeBytes(dir / "b.png", assembled(testsupport::headerBomb(32768, 32768)));
    const Loaded loaded = load(dir.str());
    // Deflate expands at most about 1032 to 1, so 17 bytes can yield some 17,500 bytes at best,
    // against 32768 * 32768 = 1,073,741,824 claimed pixels. The explanation precedes the usual
    // warning about the empty image.
    EXPECT_EQ(loaded.err, kModeLine + " [INFO] io::read_images - image size: [7 x 6]\n" +
                              " [WARNING] io::read_images - " + (dir / "b.png") +
                              ": its header claims [32768 x 32768] pixels, more than its 17 "
                              "bytes of compressed pixel data can hold\n" +
                              " [WARNING] io::read_images - empty image with size: [0 x 0]\t"
                              "index: 1\n");
    ASSERT_EQ(loaded.images.size(), 2u);
    EXPECT_SAME_MAT(loaded.images[1], cv::Mat(cv::Mat::zeros(6, 7, CV_8UC1)));
}

class SmallZlibWindow : public testing::TestWithParam<int> {};

// libpng inflates with the window the zlib header declares; the frame must be
// what imread gives, pixels or refusal, whatever the program's reader could do.
TEST_P(SmallZlibWindow, GivesWhatImreadGives) {
    TempDir dir;
    // The first file holds the same kind of rows without an altered window; it sets the 8-bit
    // depth and the size of 40 rows by 100 columns for a black frame.
    writeBytes(dir / "a.png", assembled(repeatingRows()));
    writeBytes(dir / "b.png", assembled(declaringWindow(GetParam())));
    cv::Mat expected = cv::imread(dir / "b.png", cv::IMREAD_ANYDEPTH);
    // Whether imread accepts such a stream is left open: if it refuses, the expectation becomes
    // the black frame that the sequence puts in its place.
    if (expected.empty()) expected = cv::Mat::zeros(40, 100, CV_8UC1);
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1);
    const cv::Mat frame = sequence.frame(1);
    testing::internal::GetCapturedStderr();
    EXPECT_SAME_MAT(frame, expected);
}

// The bits stand for windows of 256, 512, 16384 and 32768 bytes. The first two are smaller than
// the 2020 bytes between repeated rows, the last two larger, so both sides of the limit are
// covered.
INSTANTIATE_TEST_SUITE_P(WindowBits, SmallZlibWindow, testing::Values(8, 9, 14, 15));

TEST(ReadFilenames, ListsEveryEntrySortedAndAppends) {
    TempDir dir;
    std::ofstream(dir / "b.png") << "";
    std::ofstream(dir / ".hidden") << "";
    fs::create_directory(dir / "a_sub");
    std::vector<std::string> names{"zzz"};
    io::read_filenames(dir.str(), names);
    // The name given beforehand is kept but ends up behind the new paths, so callers cannot rely
    // on earlier entries keeping their index.
    const std::vector<std::string> expected{dir / ".hidden", dir / "a_sub", dir / "b.png", "zzz"};
    EXPECT_EQ(names, expected);
}

TEST(GetImageBitDepth, MapsEveryDepthCode) {
    // The codes 0 to 6 are OpenCV's depths from CV_8U to CV_64F, where signed and unsigned types
    // share a width. Codes outside the known range, such as 8 or -3, give 8 instead of an error.
    const int expected[] = {8, 8, 16, 16, 32, 32, 64, 8, 8};
    for (int depth = 0; depth < 9; ++depth) {
        EXPECT_EQ(io::get_image_bit_depth(depth), expected[depth]) << "depth " << depth;
    }
    EXPECT_EQ(io::get_image_bit_depth(-3), 8);
}

TEST(FindFile, FindsTheFirstMatchBelowTheDirectory) {
    TempDir dir;
    fs::create_directories(dir / "x/y");
    std::ofstream(dir / "x/y/target.txt") << "";
    const auto found = io::find_file(dir.str(), "target.txt");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->string(), dir / "x/y/target.txt");
    EXPECT_FALSE(io::find_file(dir.str(), "absent.txt"));
    // A missing start directory gives an empty result just as an absent file does, not an
    // exception, so the caller cannot tell the two apart.
    EXPECT_FALSE(io::find_file(dir / "missing", "target.txt"));
}

TEST(CreateDirectory, CreatesOnceAndReportsExistingPaths) {
    TempDir dir;
    // The rows depend on their order: the second finds the directory made by the first, and the
    // fourth the one made by the third. The third also has to create the parent a, and a trailing
    // slash on the parent makes no difference to the joined path.
    const struct {
        std::string directory;
        std::optional<std::string> sub;
        std::string path;
        std::string line;
    } cases[] = {
        {dir / "out/", std::nullopt, dir / "out/",
         " [INFO] Create directory: " + (dir / "out/") + "\tworked: 1\n"},
        {dir / "out/", std::nullopt, dir / "out/",
         " [INFO] IOputs::createDirectory: " + (dir / "out/") + " already exist\n"},
        {dir / "a", "b", dir / "a/b",
         " [INFO] Create directory: " + (dir / "a/b") + "\tworked: 1\n"},
        {dir / "a/", "b", dir / "a/b",
         " [INFO] IOputs::createDirectory: " + (dir / "a/b") + " already exist\n"},
    };
    for (const auto& c : cases) {
        // The returned path and the printed line are checked in a single call, because a second
        // call would find the directory already there and print the other message.
        EXPECT_WRITE(stdout, EXPECT_EQ(io::create_directory(c.directory, c.sub), c.path), c.line);
        EXPECT_TRUE(fs::is_directory(c.path));
    }
}

TEST(CreateDirectory, RegularFileCountsAsExisting) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    EXPECT_WRITE(stdout, io::create_directory(dir / "file"),
                 " [INFO] IOputs::createDirectory: " + (dir / "file") + " already exist\n");
    // The file may stand in for the directory itself, but nothing can be created below it, so
    // asking for a subdirectory ends in an exception.
    EXPECT_THROW(io::create_directory(dir / "file", "sub"), fs::filesystem_error);
}

}  // namespace
