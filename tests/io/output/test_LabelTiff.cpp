// Label images as PackBits TIFF files: rows packed byte for byte as written
// out by hand, and whole images read back by libtiff through OpenCV equal to
// what was written, for the shapes that exercise the packets (long zero runs,
// labels whose two bytes are equal, rows of one pixel, one row).

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <random>
#include <string>
#include <vector>

#include "CaseName.h"
#include "SameMat.h"
#include "io/output/LabelTiff.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct PackCase {
    std::string name;
    Bytes row;
    Bytes packed;
};

void PrintTo(const PackCase& c, std::ostream* out) { *out << c.name; }

Bytes repeated(unsigned char value, std::size_t count) { return Bytes(count, value); }

class PackBits : public testing::TestWithParam<PackCase> {};

TEST_P(PackBits, PacksTheRowAsByHand) {
    Bytes out;
    io::packBits(GetParam().row.data(), GetParam().row.size(), out);
    EXPECT_EQ(out, GetParam().packed);
}

INSTANTIATE_TEST_SUITE_P(
    LabelTiff, PackBits,
    testing::Values(
        // Pixels 0, 5, 5 little-endian: two zero bytes, then four that differ
        // from their neighbours.
        PackCase{"ZeroThenLabels", {0, 0, 5, 0, 5, 0}, {0xFF, 0, 3, 5, 0, 5, 0}},
        PackCase{"OneByte", {7}, {0, 7}}, PackCase{"LabelOfEqualBytes", {1, 1, 1, 1}, {0xFD, 1}},
        PackCase{"ZerosBeyondOnePacket", repeated(0, 300), {0x81, 0, 0x81, 0, 0xD5, 0}},
        PackCase{"ZerosOfOnePacketAndOneMore", repeated(0, 129), {0x81, 0, 0, 0}},
        PackCase{"LiteralBeyondOnePacket",
                 [] {
                     Bytes b;
                     for (int k = 0; k < 130; ++k) b.push_back(k % 2 ? 9 : 4);
                     return b;
                 }(),
                 [] {
                     Bytes b{127};
                     for (int k = 0; k < 128; ++k) b.push_back(k % 2 ? 9 : 4);
                     b.push_back(1);
                     b.push_back(4);
                     b.push_back(9);
                     return b;
                 }()}),
    testsupport::caseName);

cv::Mat randomLabels(int rows, int cols, unsigned seed) {
    std::mt19937 draw(seed);
    cv::Mat labels = cv::Mat::zeros(rows, cols, CV_16UC1);
    for (int k = 0; k < rows * cols / 20 + 1; ++k) {
        const int r = static_cast<int>(draw() % rows), c = static_cast<int>(draw() % cols);
        const int length = static_cast<int>(draw() % 40);
        const auto label =
            static_cast<std::uint16_t>(draw() % 3 == 0 ? 0x0101 * (draw() % 256) : draw() % 65536);
        labels.row(r).colRange(c, std::min(cols, c + length + 1)).setTo(label);
    }
    return labels;
}

TEST(LabelTiff, ReadsBackAsWritten) {
    const std::vector<cv::Mat> images = {
        cv::Mat::zeros(5, 300, CV_16UC1), randomLabels(64, 200, 1), randomLabels(1, 700, 2),
        randomLabels(300, 1, 3),          randomLabels(33, 97, 4),  cv::Mat(3, 4, CV_16UC1, 65535)};
    for (std::size_t k = 0; k < images.size(); ++k) {
        SCOPED_TRACE(k);
        const cv::Mat read = cv::imdecode(io::labelTiff(images[k]), cv::IMREAD_UNCHANGED);
        EXPECT_SAME_MAT(read, images[k]);
    }
}

TEST(LabelTiff, RefusesWhatIsNoLabelImage) {
    EXPECT_THROW(io::labelTiff(cv::Mat::zeros(2, 2, CV_8UC1)), std::invalid_argument);
    EXPECT_THROW(io::labelTiff(cv::Mat(0, 0, CV_16UC1)), std::invalid_argument);
}

}  // namespace
