#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "CaseName.h"
#include "MemoryCap.h"
#include "SameMat.h"
#include "TempDir.h"
#include "io/IOputs.h"
#include "io/frames/LargePageAllocator.h"

namespace {

using testsupport::TempDir;

bool onHugePageBoundary(const cv::Mat& m) {
    return reinterpret_cast<std::uintptr_t>(m.data) % io::kLargePageBytes == 0;
}

// A matrix of the given shape whose every byte differs from its neighbours'.
cv::Mat patterned(const std::vector<int>& sizes, int type) {
    cv::Mat m(static_cast<int>(sizes.size()), sizes.data(), type);
    uchar* bytes = m.data;
    const std::size_t count = m.total() * m.elemSize();
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<uchar>(i * 7 + i / 251);
    return m;
}

struct ShapeCase {
    const char* name;
    std::vector<int> sizes;
    int type;
    bool large;  // at least 2 MiB, so mapped by the large-page allocator
};

class LargePageShapes : public testing::TestWithParam<ShapeCase> {};

// Inside a scope a matrix gets the same steps and holds the same bytes as one
// of the standard allocator; only the placement of large ones differs.
TEST_P(LargePageShapes, SameLayoutAndContentsAsStandardAllocator) {
    const ShapeCase& c = GetParam();
    const cv::Mat reference = patterned(c.sizes, c.type);
    cv::Mat m;
    {
        const io::LargePageScope scope;
        m = patterned(c.sizes, c.type);
    }
    EXPECT_SAME_MAT(m, reference);
    for (int i = 0; i < m.dims; ++i) EXPECT_EQ(m.step[i], reference.step[i]) << i;
    const cv::MatAllocator* expected =
        c.large ? io::largePageAllocator() : cv::Mat::getStdAllocator();
    EXPECT_EQ(m.u->currAllocator, expected);
    EXPECT_TRUE(!c.large || onHugePageBoundary(m));
    const cv::Mat copy = m.clone();  // made after the scope: standard memory
    EXPECT_EQ(copy.u->currAllocator, cv::Mat::getStdAllocator());
    EXPECT_SAME_MAT(copy, reference);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LargePageShapes,
    testing::Values(ShapeCase{"FullFrame2048", {2048, 2048}, CV_8UC1, true},
                    ShapeCase{"JustBelowTwoMiB", {2047, 1024}, CV_8UC1, false},
                    ShapeCase{"ExactlyTwoMiB", {1024, 2048}, CV_8UC1, true},
                    ShapeCase{"OddSizeBeyondHugePages", {1501, 1499}, CV_8UC1, true},
                    ShapeCase{"ThreeChannelFloats", {700, 300}, CV_32FC3, true},
                    ShapeCase{"ThreeDimensional", {3, 500, 700}, CV_16UC1, true},
                    ShapeCase{"Small", {16, 16}, CV_8UC1, false}),
    testsupport::caseName);

// Working memory keeps its place and contents while what is asked of it fits,
// at both sides of the huge-page size.
TEST(LargePageBuffer, KeepsItsRoomAndContentsWhileTheSizeFits) {
    for (const std::size_t size : {std::size_t{100}, io::kLargePageBytes + 1}) {
        io::LargePageBuffer buffer;
        unsigned char* const first = buffer.room(size);
        first[0] = 7;
        first[size - 1] = 9;
        EXPECT_EQ(buffer.room(size / 2), first);
        EXPECT_EQ(buffer.room(size), first);
        EXPECT_EQ(first[0], 7);
        EXPECT_EQ(first[size - 1], 9);
        unsigned char* const grown = buffer.room(4 * size);
        grown[4 * size - 1] = 1;
        EXPECT_EQ(buffer.room(size), grown);
    }
}

TEST(LargePageScope, NestedScopesRestoreThePreviousDefaultAtTheEnd) {
    cv::MatAllocator* const before = cv::Mat::getDefaultAllocator();
    {
        const io::LargePageScope outer;
        {
            const io::LargePageScope inner;
            EXPECT_EQ(cv::Mat::getDefaultAllocator(), io::largePageAllocator());
        }
        EXPECT_EQ(cv::Mat::getDefaultAllocator(), io::largePageAllocator());
    }
    EXPECT_EQ(cv::Mat::getDefaultAllocator(), before);
}

TEST(LargePageScope, MatricesOutliveTheScopeAndShareTheirBuffer) {
    cv::Mat kept;
    {
        const io::LargePageScope scope;
        kept = cv::Mat(2048, 2048, CV_8UC1, cv::Scalar(9));
    }
    cv::Mat view = kept(cv::Rect(100, 200, 50, 60));
    view.setTo(200);
    EXPECT_EQ(kept.at<uchar>(230, 120), 200);
    EXPECT_EQ(cv::countNonZero(kept != 9), 50 * 60);
    kept.release();
    EXPECT_EQ(cv::countNonZero(view != 200), 0);  // the view still holds the buffer
}

using testsupport::addressSpaceBytes;
using testsupport::kUnderSanitizer;

// Caps the address space 64 MiB above what is in use, asks for 256 MiB inside
// a scope and exits with 0 when OpenCV reports insufficient memory.
void allocateBeyondTheCap() {
    const rlim_t limit = addressSpaceBytes() + (std::size_t{64} << 20);
    rlimit cap{};
    cap.rlim_cur = cap.rlim_max = limit;
    setrlimit(RLIMIT_AS, &cap);
    const io::LargePageScope scope;
    try {
        cv::Mat huge(16384, 16384, CV_8UC1);
        std::exit(1);
    } catch (const cv::Exception& e) {
        std::exit(e.code == cv::Error::StsNoMem ? 0 : 2);
    } catch (...) {
        std::exit(3);
    }
}

// When the system refuses the mapping, the standard allocator takes over, so
// running out of memory fails with OpenCV's own error as it always did.
TEST(LargePageScopeDeathTest, RefusedMappingFailsLikeTheStandardAllocator) {
    if (kUnderSanitizer) GTEST_SKIP() << "a sanitizer runtime owns the address-space limit";
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(allocateBeyondTheCap(), testing::ExitedWithCode(0), "");
}

TEST(LargePageScope, LoadedFramesOfTwoMiBAndMoreUseLargePages) {
    TempDir dir;
    cv::Mat frame(1024, 2048, CV_8UC1, cv::Scalar(0));
    cv::circle(frame, cv::Point(700, 500), 300, cv::Scalar(255), cv::FILLED);
    cv::imwrite(dir / "a.png", frame);
    cv::imwrite(dir / "b.png", cv::Mat(16, 16, CV_8UC1, cv::Scalar(3)));
    std::vector<cv::Mat> images;
    std::cerr.setstate(std::ios::failbit);  // the loader's report is tested elsewhere
    io::read_images(dir.str(), images, cv::IMREAD_GRAYSCALE, std::nullopt, 2);
    std::cerr.clear();
    ASSERT_EQ(images.size(), 2u);
    EXPECT_SAME_MAT(images[0], frame);
    EXPECT_EQ(images[0].u->currAllocator, io::largePageAllocator());
    EXPECT_TRUE(onHugePageBoundary(images[0]));
    EXPECT_EQ(images[1].u->currAllocator, cv::Mat::getStdAllocator());
    EXPECT_NE(cv::Mat::getDefaultAllocator(), io::largePageAllocator());
}

}  // namespace
