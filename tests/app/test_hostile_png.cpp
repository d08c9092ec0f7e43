// Runs the real state_classifier on experiments with hostile PNG files among
// their frames: a header that claims far more pixels than its data holds, a
// zlib stream that declares a small window but refers further back, a stream
// cut into 1-byte IDAT chunks. Each run must print exactly what is expected,
// end with its status, and measure every row of the untouched frames as the
// clean experiment does.

#include <gtest/gtest.h>

#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <set>
#include <string>
#include <vector>

#include "MemoryCap.h"
#include "PngFiles.h"
#include "SpoiledExperiment.h"

namespace {

using namespace testsupport::spoiled;  // NOLINT(google-build-using-namespace)
using testsupport::assembled;
using testsupport::maskDate;
using testsupport::maskTiming;
using testsupport::PngParts;
using testsupport::runProgram;
using testsupport::StubRscript;
using testsupport::TempDir;

// Well above what a clean run of these 64 x 64 frames takes, far below the
// gigabyte that a header of 32768 x 32768 pixels claims.
constexpr rlim_t kAddressSpaceCap = rlim_t{600} << 20;

// One hostile file: where it goes, what stands in its place in the clean
// experiment whose rows the run must give, and what the run prints on
// standard error (given the experiment's directory, for texts that the
// decoder words itself).
struct HostileFile {
    const char* name;
    std::function<void(const std::string& root)> spoil;
    std::function<void(const std::string& root)> equivalent;
    std::set<int> damagedFrames;
    std::function<std::string(const std::string& root)> err;
    bool capAddressSpace = false;
};

void PrintTo(const HostileFile& c, std::ostream* os) { *os << c.name; }

class HostilePngTest : public testing::TestWithParam<HostileFile> {};

TEST_P(HostilePngTest, CompletesWithEveryRowOfTheUntouchedFrames) {
    const HostileFile& c = GetParam();
    if (c.capAddressSpace && testsupport::kUnderSanitizer)
        GTEST_SKIP() << "a sanitizer runtime owns the address space";
    TempDir hostile, equivalent;
    writeCleanExperiment(hostile.str());
    c.spoil(hostile.str());
    writeCleanExperiment(equivalent.str());
    c.equivalent(equivalent.str());
    StubRscript stub;
    testsupport::ChildLimits limits;
    if (c.capAddressSpace) limits.addressSpaceBytes = kAddressSpaceCap;

    const auto result =
        runProgram(testsupport::kStateClassifier, {"-c", "config.json"}, hostile.str(), limits);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.err(hostile.str()));
    EXPECT_EQ(maskTiming(maskDate(result.out)), completedRunOutput(hostile.str(), "out/", {}));

    const std::vector<std::string> rows = rowsOf(hostile / "out/features.csv");
    const std::vector<std::string> untouched = rowsOutside(cleanRows(), c.damagedFrames);
    EXPECT_TRUE(std::includes(rows.begin(), rows.end(), untouched.begin(), untouched.end()));
    ASSERT_EQ(
        runProgram(testsupport::kStateClassifier, {"-c", "config.json"}, equivalent.str()).status,
        0);
    EXPECT_EQ(rows, rowsOf(equivalent / "out/features.csv"));
}

void writePng(const std::string& root, const std::string& sequence, int frame,
              const PngParts& parts) {
    testsupport::writeBytes(framePath(root, sequence, frame), assembled(parts));
}

void noChange(const std::string&) {}

// 17 bytes of pixel data under a header of 32768 x 32768 pixels.
void writeHeaderBomb(const std::string& root, const std::string& sequence, int frame) {
    writePng(root, sequence, frame, testsupport::headerBomb(32768, 32768));
}

std::string bombWarning(const std::string& sequence, int frame, int index) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%03d.png", frame);
    return " [WARNING] io::read_images - " + sequence + name +
           ": its header claims [32768 x 32768] pixels, more than its 17 bytes of compressed "
           "pixel data can hold\n" +
           emptyImageWarning(index);
}

// A mask of slanted stripes whose lower half repeats its upper half: no row is
// like its near neighbours, so the stream refers 32 rows (2080 bytes) back.
cv::Mat farRepeatingMask() {
    cv::Mat mask = cv::Mat::zeros(kSide, kSide, CV_8UC1);
    for (int r = 0; r < kSide; ++r)
        mask.row(r).colRange((r % 32) * 13 % 40, (r % 32) * 13 % 40 + 12 + r % 32 % 7).setTo(255);
    return mask;
}

PngParts declaringSmallWindow(const cv::Mat& image) {
    PngParts p = testsupport::ofImage(image);
    p.idat = testsupport::declaringWindow(testsupport::deflated(p.rowData), 9);
    return p;
}

// What the decoder prints when it refuses the file at `path`.
std::string decoderWords(const std::string& path) {
    testing::internal::CaptureStderr();
    const cv::Mat image = cv::imread(path, cv::IMREAD_ANYDEPTH);
    const std::string words = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(image.empty()) << "libpng took a stream that refers beyond its window";
    return words;
}

PngParts inOneByteChunks(const cv::Mat& image) {
    PngParts p = testsupport::ofImage(image);
    p.idatPiece = 1;
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostilePngTest,
    testing::Values(
        HostileFile{"HeaderBombAmongTheGrayFrames",
                    [](const std::string& root) { writeHeaderBomb(root, "g", 3); },
                    noChange,
                    {},
                    [](const std::string&) {
                        return allLoaderLines({bombWarning("g", 3, 2), "", "", ""});
                    },
                    true},
        HostileFile{"HeaderBombAmongTheMasks",
                    [](const std::string& root) { writeHeaderBomb(root, "b", 3); },
                    [](const std::string& root) { writeFrame(root, "b", 3, blackFrame()); },
                    {3},
                    [](const std::string&) {
                        return allLoaderLines({"", bombWarning("b", 3, 2), "", ""});
                    },
                    true},
        HostileFile{"SmallZlibWindow",
                    [](const std::string& root) {
                        writePng(root, "b", 2, declaringSmallWindow(farRepeatingMask()));
                    },
                    [](const std::string& root) { writeFrame(root, "b", 2, blackFrame()); },
                    {2},
                    [](const std::string& root) {
                        return allLoaderLines() + decoderWords(framePath(root, "b", 2)) +
                               " [WARNING] io::ImageSequence - b/frame_002.png cannot be "
                               "decoded as indexed; a black frame stands in\n";
                    }},
        HostileFile{"OneByteIdatChunks",
                    [](const std::string& root) {
                        writePng(root, "g", 2, inOneByteChunks(cellMask(2) / 2));
                        writePng(root, "b", 2, inOneByteChunks(cellMask(2)));
                        writePng(root, "f", 2, inOneByteChunks(fungalMask(2)));
                    },
                    noChange,
                    {},
                    [](const std::string&) { return allLoaderLines(); }}));

}  // namespace
