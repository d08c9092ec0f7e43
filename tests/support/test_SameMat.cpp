// The shared matrix-equality assertion: what it accepts and what a failure
// says.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "CaseName.h"
#include "SameMat.h"

namespace {

// One pair of unequal matrices; `message` need only be a part of the failure text, which is how
// EXPECT_NONFATAL_FAILURE matches.
struct Difference {
    const char* name;
    cv::Mat actual;
    cv::Mat expected;
    std::string message;
};

void PrintTo(const Difference& d, std::ostream* os) { *os << d.name; }

class SameMatFailure : public testing::TestWithParam<Difference> {};

TEST_P(SameMatFailure, NamesTheFirstDifference) {
    const Difference& d = GetParam();
    EXPECT_NONFATAL_FAILURE(EXPECT_SAME_MAT(d.actual, d.expected), d.message);
}

const cv::Mat kRow = (cv::Mat_<uchar>(1, 3) << 1, 2, 3);

// The first message quotes d.actual and d.expected as they are spelled in the test body, so
// renaming them there breaks that case. The 2 x 2 pair differs in both pixels of row 1, and the
// one in column 0 has to be reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, SameMatFailure,
    testing::Values(Difference{"Type", kRow, cv::Mat_<float>(1, 3, 1.0f),
                               "d.actual differs from d.expected: type 8UC1 vs 32FC1"},
                    Difference{"Shape", kRow, cv::Mat_<uchar>(3, 1, uchar(1)),
                               "shape 1 x 3 vs 3 x 1"},
                    Difference{"FirstPixelInRowMajorOrder", (cv::Mat_<uchar>(2, 2) << 0, 0, 5, 6),
                               (cv::Mat_<uchar>(2, 2) << 0, 0, 7, 8),
                               "pixel (row 1, column 0) is 5, expected 7"},
                    Difference{"EveryChannel", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)),
                               cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 9, 3)),
                               "pixel (row 0, column 0) is (1, 2, 3), expected (1, 9, 3)"}),
    testsupport::caseName);

TEST(SameMat, NaNMatchesNaNAndZeroMatchesNegativeZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Plain == would reject the NaN pair and a byte comparison the pair of zeros, so neither is
    // enough alone.
    EXPECT_SAME_MAT((cv::Mat_<float>(1, 2) << nan, 0.0f), (cv::Mat_<float>(1, 2) << nan, -0.0f));
    EXPECT_FALSE(
        testsupport::isSameMat((cv::Mat_<float>(1, 1) << nan), cv::Mat_<float>(1, 1, 0.0f)));
}

TEST(SameMat, ComparesAViewByItsElements) {
    // Rows of the view are 2 wide but 3 bytes apart: read as one block it would give 2, 3, 4, 5
    // instead of 2, 3, 5, 6.
    const cv::Mat big = (cv::Mat_<uchar>(2, 3) << 1, 2, 3, 4, 5, 6);
    EXPECT_SAME_MAT(big.colRange(1, 3), (cv::Mat_<uchar>(2, 2) << 2, 3, 5, 6));
}

}  // namespace
