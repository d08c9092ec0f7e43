// The PNG reader behind ImageSequence: files known by their header, plain
// gray files decoded without imread, and every file it balks at reported as
// imread reports it.

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>

#include "FrameDirectories.h"
#include "PngFiles.h"
#include "SameMat.h"
#include "TempDir.h"
#include "io/frames/ImageSequence.h"

namespace {

using testsupport::appendChunk;
using testsupport::assembled;
using testsupport::deflated;
using testsupport::gray;
using testsupport::plainRows;
using testsupport::PngParts;
using testsupport::TempDir;
using testsupport::writeBytes;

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
        p.rowData += '\0';
        p.rowData.append(half.ptr<char>(r % 20), 100);
    }
    return p;
}

PngParts declaringWindow(int windowBits) {
    PngParts p = repeatingRows();
    p.idat = testsupport::declaringWindow(deflated(p.rowData), windowBits);
    return p;
}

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
    cv::imwrite(dir / "a.png", cv::Mat(6, 9, CV_8UC1, cv::Scalar(3)));
    writeBytes(dir / "b.png", assembled(GetParam().parts()));
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1);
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
    stream[stream.size() / 2] = static_cast<char>(stream[stream.size() / 2] ^ 0x21);
    return stream;
}

std::string textChunk() {
    std::string chunk;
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
                                    rows[std::size_t{2} * 10] = 7;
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
    std::mt19937 random(seed);
    PngParts p;
    p.rows = rows;
    p.cols = cols;
    p.bits = bits;
    for (int r = 0; r < rows; ++r) {
        p.rowData += static_cast<char>(random() % 5);
        for (int c = 0; c < cols * bits / 8; ++c) p.rowData += static_cast<char>(random() & 0xff);
    }
    p.idatPiece = idatPiece;
    return p;
}

IndexedDirectory filteredFrames(const char* name, int rows, int cols, int bits,
                                std::size_t idatPiece = 37) {
    return {
        name, [=](const TempDir& dir) {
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
                writeBytes(dir / "b.png", bomb.substr(0, bomb.size() - cutFromTheEnd));
                cv::imwrite(dir / "c.png", noise(6, 7));
            }};
}

INSTANTIATE_TEST_SUITE_P(HostileHeaders, SequenceOfFiles,
                         testing::Values(headerBeyondItsData("HeaderBeyondItsData", 0),
                                         headerBeyondItsData("HeaderBeyondItsDataWithoutItsEnd",
                                                             12)));

TEST(ReadImages, NamesAHeaderBeyondItsData) {
    TempDir dir;
    cv::imwrite(dir / "a.png", noise(6, 7));
    writeBytes(dir / "b.png", assembled(testsupport::headerBomb(32768, 32768)));
    const Loaded loaded = load(dir.str());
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
    writeBytes(dir / "a.png", assembled(repeatingRows()));
    writeBytes(dir / "b.png", assembled(declaringWindow(GetParam())));
    cv::Mat expected = cv::imread(dir / "b.png", cv::IMREAD_ANYDEPTH);
    if (expected.empty()) expected = cv::Mat::zeros(40, 100, CV_8UC1);
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 1);
    const cv::Mat frame = sequence.frame(1);
    testing::internal::GetCapturedStderr();
    EXPECT_SAME_MAT(frame, expected);
}

INSTANTIATE_TEST_SUITE_P(WindowBits, SmallZlibWindow, testing::Values(8, 9, 14, 15));

}  // namespace
