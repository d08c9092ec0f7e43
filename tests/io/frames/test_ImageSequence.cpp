// Loading a directory of frames: all at once with read_images, and frame by
// frame with ImageSequence.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "ExpectWrite.h"
#include "FrameDirectories.h"
#include "PngFiles.h"
#include "SameMat.h"
#include "TempDir.h"
#include "io/frames/ImageSequence.h"

namespace {

using testsupport::TempDir;
using testsupport::writeBytes;
namespace fs = boost::filesystem;

cv::Mat matrix16(std::initializer_list<std::uint16_t> values) {
    return cv::Mat(std::vector<std::uint16_t>(values), true).reshape(1, 1);
}

cv::Mat matrix8(std::initializer_list<std::uint8_t> values) {
    return cv::Mat(std::vector<std::uint8_t>(values), true).reshape(1, 1);
}

// The first `count` bytes of a PNG file of `image`.
std::string pngBytes(const cv::Mat& image, std::size_t count = std::string::npos) {
    std::vector<uchar> bytes;
    cv::imencode(".png", image, bytes);
    return std::string(bytes.begin(), bytes.begin() + std::min(count, bytes.size()));
}

TEST(ReadImages, SixteenBitFilesAreScaledToEightBit) {
    TempDir dir;
    cv::imwrite(dir / "a.png", matrix16({0, 65535, 257}));
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 1u);
    EXPECT_SAME_MAT(loaded.images[0], matrix8({0, 255, 1}));
    EXPECT_EQ(loaded.err, kModeLine + " [INFO] io::read_images - image size: [3 x 1]\n");
}

TEST(ReadImages, BitDepthComesFromTheFirstFileOnly) {
    TempDir dir;
    cv::imwrite(dir / "a.png", matrix8({0, 7, 255}));
    cv::imwrite(dir / "b.png", matrix16({0, 7, 65535}));
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 2u);
    EXPECT_SAME_MAT(loaded.images[0], matrix8({0, 7, 255}));
    EXPECT_SAME_MAT(loaded.images[1], matrix8({0, 7, 255}));
}

TEST(ReadImages, FramesFollowByteWiseNameOrder) {
    TempDir dir;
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

// Name order tells that natural order differs, once, before the size line;
// natural order takes the numbers by value and has nothing to tell.
TEST(ReadImages, FrameOrderOfNumberedFiles) {
    TempDir dir;
    for (const int value : {1, 2, 10})
        cv::imwrite(dir / (std::to_string(value) + ".png"),
                    cv::Mat(1, 1, CV_8UC1, cv::Scalar(value)));
    const std::string sizeLine = " [INFO] io::read_images - image size: [1 x 1]\n";
    for (const io::FrameOrder order : {io::FrameOrder::Name, io::FrameOrder::Natural}) {
        std::vector<cv::Mat> images;
        const bool byName = order == io::FrameOrder::Name;
        EXPECT_WRITE(stderr,
                     io::read_images(dir.str(), images, cv::IMREAD_GRAYSCALE, std::nullopt,
                                     std::nullopt, std::nullopt, order),
                     kModeLine +
                         (byName ? " [WARNING] The frames in " + dir.str() +
                                       " are taken in byte-wise name order, which puts 10.png "
                                       "before 2.png; if the numbers in the names count the "
                                       "frames, set \"frame_order\": \"natural\" in the "
                                       "configuration\n"
                                 : std::string()) +
                         sizeLine);
        ASSERT_EQ(images.size(), 3u);
        EXPECT_EQ(images[1].at<uchar>(0, 0), byName ? 10 : 2);
        EXPECT_EQ(images[2].at<uchar>(0, 0), byName ? 2 : 10);
    }
}

TEST(ReadImages, UnreadableFileBecomesABlackFrameOfTheRecordedSize) {
    TempDir dir;
    cv::imwrite(dir / "a.png", cv::Mat(2, 3, CV_8UC1, cv::Scalar(9)));
    std::ofstream(dir / "b.txt") << "not an image";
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
    ASSERT_EQ(loaded.err.substr(0, kModeLine.size() + sizeLine.size()), kModeLine + sizeLine);
    const std::string refusal = loaded.err.substr(kModeLine.size() + sizeLine.size());
    EXPECT_NE(refusal.find("validateInputImageSize"), std::string::npos) << refusal;
    ASSERT_GE(refusal.size(), warning.size());
    EXPECT_EQ(refusal.substr(refusal.size() - warning.size()), warning);
}

// A skipped first file would pair every later frame with the next frame of the
// other sequences; the bit depth still comes from the first file (8 bits).
TEST(ReadImages, UnreadableFirstFileBecomesABlackFrameOfTheFirstReadableSize) {
    TempDir dir;
    std::ofstream(dir / "a.txt") << "not an image";
    cv::imwrite(dir / "b.png", matrix16({0, 7, 65535}));
    const Loaded loaded = load(dir.str());
    ASSERT_EQ(loaded.images.size(), 2u);
    EXPECT_SAME_MAT(loaded.images[0], cv::Mat::zeros(1, 3, CV_8UC1));
    EXPECT_SAME_MAT(loaded.images[1], matrix8({0, 7, 255}));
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
    EXPECT_SAME_MAT(loaded.images[1], cv::Mat::zeros(1, 2, CV_32SC1));
    const std::string modeLine = " [INFO] OpenCV IMREAD-mode: UserC0\tint: -1\n";
    EXPECT_EQ(loaded.err.substr(0, modeLine.size()), modeLine);
}

TEST(ReadImages, ParallelDecodingStoresAndReportsAsOneByOne) {
    TempDir dir;
    std::ofstream(dir / "00.txt") << "unreadable first file";
    for (int i = 1; i < 12; ++i) {
        cv::imwrite(dir / (std::to_string(10 + i) + ".png"), cv::Mat(4, 5, CV_8UC1, cv::Scalar(i)));
    }
    cv::imwrite(dir / "15.png", matrix16({0, 7, 65535}));
    std::ofstream(dir / "17.png") << "truncated";
    std::vector<cv::Mat> one, many;
    const std::string oneErr = testsupport::writtenTo(
        stderr, [&] { io::read_images(dir.str(), one, cv::IMREAD_GRAYSCALE, std::nullopt, 1); });
    EXPECT_WRITE(stderr, io::read_images(dir.str(), many, cv::IMREAD_GRAYSCALE, std::nullopt, 4),
                 oneErr);
    ASSERT_EQ(many.size(), one.size());
    ASSERT_EQ(many.size(), 12u);
    for (std::size_t i = 0; i < one.size(); ++i) EXPECT_SAME_MAT(many[i], one[i]);
    EXPECT_SAME_MAT(many[0], cv::Mat::zeros(4, 5, CV_8UC1));
    EXPECT_SAME_MAT(many[5], matrix8({0, 7, 255}));
    EXPECT_SAME_MAT(many[7], cv::Mat::zeros(4, 5, CV_8UC1));
}

INSTANTIATE_TEST_SUITE_P(
    Indexing, SequenceOfFiles,
    testing::Values(IndexedDirectory{"SixteenBitFirstFileScalesTheOthers",
                                     [](const TempDir& dir) {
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
                                         writeBytes(dir / "a.png",
                                                    whole.substr(0, whole.size() - 12));
                                         cv::imwrite(dir / "b.png", noise(40, 50));
                                     }},
                    IndexedDirectory{"OtherFilesAmongThePngs",
                                     [](const TempDir& dir) {
                                         cv::imwrite(dir / "a.png", noise(6, 7));
                                         std::ofstream(dir / "b.txt") << "not an image";
                                         fs::create_directory(dir / "c_subdirectory");
                                         cv::imwrite(dir / "d.bmp", noise(6, 7));
                                         cv::imwrite(dir / "e.png", noise(9, 4));
                                     }},
                    IndexedDirectory{"NamedPipeAmongTheFrames",
                                     [](const TempDir& dir) {
                                         cv::imwrite(dir / "a.png", matrix16({0, 7, 65535}));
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
    spoiled[spoiled.size() / 2] = static_cast<char>(spoiled[spoiled.size() / 2] ^ 0x5a);
    writeBytes(dir / "b.png", spoiled);
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              kModeLine + " [INFO] io::read_images - image size: [50 x 40]\n");
    testing::internal::CaptureStderr();
    const cv::Mat frame = sequence.frame(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_SAME_MAT(frame, cv::Mat(cv::Mat::zeros(40, 50, CV_8UC1)));
    const std::string warning = " [WARNING] io::ImageSequence - " + (dir / "b.png") +
                                " cannot be decoded as indexed; a black frame stands in\n";
    ASSERT_GE(err.size(), warning.size()) << err;
    EXPECT_EQ(err.substr(err.size() - warning.size()), warning);
}

// A caller looping over frames keeps one matrix: each frame is decoded into
// its buffer, and every frame is the one a fresh matrix gets, whichever way
// it was decoded (own reader, imread for a file the own reader leaves to it,
// a black frame for pixels that cannot be decoded) and whatever the previous
// frame left in the buffer.
TEST(ImageSequence, FramesDecodedIntoOneBufferAreTheFreshFrames) {
    TempDir dir;
    // imwrite declares a small zlib window for so small an image, which the
    // own reader leaves to imread; these are written with the usual one.
    writeBytes(dir / "a.png", testsupport::assembled(testsupport::ofImage(noise(40, 50))));
    writeBytes(dir / "b.png", testsupport::assembled(testsupport::ofImage(noise(40, 50))));
    testsupport::PngParts withText = testsupport::gray();
    withText.rows = 40;
    withText.cols = 50;
    withText.rowData = testsupport::plainRows(40, 50, 8);
    testsupport::appendChunk(withText.before, "tEXt", std::string("Comment\0by hand", 15));
    writeBytes(dir / "c.png", testsupport::assembled(withText));
    std::string spoiled = pngBytes(noise(40, 50));
    spoiled[spoiled.size() / 2] = static_cast<char>(spoiled[spoiled.size() / 2] ^ 0x5a);
    writeBytes(dir / "d.png", spoiled);
    writeBytes(dir / "e.png", testsupport::assembled(testsupport::ofImage(noise(40, 50))));
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1);
    cv::Mat reused;
    sequence.frame(0, reused);
    const uchar* const buffer = reused.data;
    sequence.frame(1, reused);
    EXPECT_EQ(reused.data, buffer);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        sequence.frame(i, reused);
        EXPECT_SAME_MAT(reused, sequence.frame(i)) << "frame " << i;
    }
    testing::internal::GetCapturedStderr();
}

// Masks are checked on the frames handed out: the first frame that holds a
// value other than 0 and 255 is named, wherever in the frame that value lies,
// whichever frame was handed out first.
TEST(ImageSequence, NamesTheFirstMaskWithOtherValues) {
    TempDir dir;
    cv::Mat plain = cv::Mat::zeros(5, 70, CV_8UC1);
    plain(cv::Rect(10, 1, 40, 3)).setTo(255);
    cv::Mat lastPixel = plain.clone();
    lastPixel.at<uchar>(4, 69) = 128;
    cv::imwrite(dir / "a.png", plain);
    cv::imwrite(dir / "b.png", lastPixel);
    cv::imwrite(dir / "c.png", plain / 255);
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1, std::nullopt, true);
    sequence.frame(0);
    EXPECT_FALSE(sequence.maskProblem());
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
    cv::imwrite(dir / "b.png", matrix16({0, 1, 128}));
    cv::imwrite(dir / "c.png", matrix16({7, 0, 3}));
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1, std::nullopt, true);
    EXPECT_FALSE(sequence.onlyBlankFrames());
    EXPECT_SAME_MAT(sequence.frame(2), matrix8({0, 0, 0}));
    EXPECT_EQ(sequence.foregroundLost(),
              (dir / "c.png") + " holds the 16-bit values 0 to 7, which all become 0");
    sequence.frame(1);
    EXPECT_EQ(sequence.foregroundLost(),
              (dir / "b.png") + " holds the 16-bit values 0 to 128, which all become 0");
    EXPECT_TRUE(sequence.onlyBlankFrames());
    sequence.frame(0);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(sequence.onlyBlankFrames());
    EXPECT_FALSE(sequence.maskProblem());
}

TEST(GetImageBitDepth, MapsEveryDepthCode) {
    const int expected[] = {8, 8, 16, 16, 32, 32, 64, 8, 8};
    for (int depth = 0; depth < 9; ++depth) {
        EXPECT_EQ(io::get_image_bit_depth(depth), expected[depth]) << "depth " << depth;
    }
    EXPECT_EQ(io::get_image_bit_depth(-3), 8);
}

}  // namespace
