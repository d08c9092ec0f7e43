/*
 * Compares the masks built by create_disk and createKernel with matrices written out in full.
 * create_disk takes a radius and gives a square with an empty outer ring, while createKernel picks
 * a fixed pattern by name, and its disks reach the border. Bad input is treated differently by the
 * two: a negative radius throws, but an unknown name prints a hint and still returns a usable
 * kernel.
 */
#include <gtest/gtest.h>

#include "ExpectWrite.h"
#include "tests/toolbox/matrix_test_helpers.h"
#include "toolbox/structuring_elements.h"

namespace ipt = ImageProcessingToolbox;

// The side is 2 * radius + 1, and a pixel is set when dx * dx + dy * dy < radius * radius. For
// radius 4 the offset (3, 2) gives 13 < 16 and is set, (3, 3) gives 18 and is not, and (4, 0)
// gives exactly 16 and is left out too. For radius 0 even the centre fails, since 0 < 0 is false.
TEST(CreateDisk, StrictInsideTestLeavesOuterRingEmpty) {
    const struct {
        int radius;
        cv::Mat expected;
    } cases[] = {
        {0, matFromRows({{0}})},
        {1, matFromRows({{0, 0, 0}, {0, 1, 0}, {0, 0, 0}})},
        {2, matFromRows({{0, 0, 0, 0, 0},
                         {0, 1, 1, 1, 0},
                         {0, 1, 1, 1, 0},
                         {0, 1, 1, 1, 0},
                         {0, 0, 0, 0, 0}})},
        {4, matFromRows({{0, 0, 0, 0, 0, 0, 0, 0, 0},
                         {0, 0, 1, 1, 1, 1, 1, 0, 0},
                         {0, 1, 1, 1, 1, 1, 1, 1, 0},
                         {0, 1, 1, 1, 1, 1, 1, 1, 0},
                         {0, 1, 1, 1, 1, 1, 1, 1, 0},
                         {0, 1, 1, 1, 1, 1, 1, 1, 0},
                         {0, 1, 1, 1, 1, 1, 1, 1, 0},
                         {0, 0, 1, 1, 1, 1, 1, 0, 0},
                         {0, 0, 0, 0, 0, 0, 0, 0, 0}})},
    };
    for (const auto& c : cases) {
        EXPECT_SAME_MAT(ipt::create_disk(c.radius), c.expected) << c.radius;
    }
}

TEST(CreateDisk, NegativeRadiusIsRefusedByOpenCV) {
    // By the same size rule a radius of -1 asks for a side of -1, which cv::Mat cannot have.
    EXPECT_THROW(ipt::create_disk(-1), cv::Exception);
}

// The number in a name is not the side of the matrix: disk3 is 5 x 5, disk5 is 9 x 9 and disk10 is
// 20 x 20, whose even side leaves it without a centre pixel. disk3 has no corners cut, so it is a
// plain block of ones.
TEST(CreateKernel, NamedKernelsHaveTheirPatterns) {
    const struct {
        const char* name;
        cv::Mat expected;
    } cases[] = {
        {"disk3", cv::Mat(5, 5, CV_8UC1, cv::Scalar(1))},
        {"disk5", matFromRows({{0, 0, 1, 1, 1, 1, 1, 0, 0},
                               {0, 1, 1, 1, 1, 1, 1, 1, 0},
                               {1, 1, 1, 1, 1, 1, 1, 1, 1},
                               {1, 1, 1, 1, 1, 1, 1, 1, 1},
                               {1, 1, 1, 1, 1, 1, 1, 1, 1},
                               {1, 1, 1, 1, 1, 1, 1, 1, 1},
                               {1, 1, 1, 1, 1, 1, 1, 1, 1},
                               {0, 1, 1, 1, 1, 1, 1, 1, 0},
                               {0, 0, 1, 1, 1, 1, 1, 0, 0}})},
        {"disk10", matFromRows({{0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0},
                                {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
                                {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
                                {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
                                {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
                                {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0},
                                {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0},
                                {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}})},
        {"line3_135", matFromRows({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}})},
        {"line3_45", matFromRows({{0, 0, 1}, {0, 1, 0}, {1, 0, 0}})},
        {"diamond1", matFromRows({{0, 1, 0}, {1, 1, 1}, {0, 1, 0}})},
    };
    for (const auto& c : cases) {
        cv::Mat kernel;
        // The assignment runs inside the macro so that output is captured during the call, and
        // kernel is declared outside it so that the pattern can be compared afterwards. A known
        // name must print nothing.
        EXPECT_WRITE(stdout, kernel = ipt::createKernel(c.name), "") << c.name;
        EXPECT_SAME_MAT(kernel, c.expected) << c.name;
    }
}

TEST(CreateKernel, UnknownNamePrintsHintAndGivesNineByNineOnes) {
    // Names must match exactly: another case, an empty name and a size that is not on offer all
    // end in the fallback of 9 x 9 ones, without an exception.
    for (const char* name : {"Disk3", "", "disk7"}) {
        cv::Mat kernel;
        EXPECT_WRITE(stdout, kernel = ipt::createKernel(name),
                     "please specify valid kernel type: [disk3, disk5, line3_135, line3_45, "
                     "diamond1]\n")
            << name;
        EXPECT_SAME_MAT(kernel, cv::Mat(9, 9, CV_8UC1, cv::Scalar(1))) << name;
    }
}
