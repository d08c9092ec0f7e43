// The shared output-capture assertion.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "ExpectWrite.h"

namespace {

TEST(ExpectWrite, ComparesWhatTheStatementWroteToTheStream) {
    EXPECT_WRITE(stdout, std::cout << "to " << 1 << std::endl, "to 1\n");
    EXPECT_WRITE(stderr, std::fputs("plain stdio\n", stderr), "plain stdio\n");
    // The captures nest: the inner one sees nothing on stdout, while the text still reaches the
    // outer one on stderr.
    EXPECT_WRITE(stderr, EXPECT_WRITE(stdout, std::cerr << "elsewhere", ""), "elsewhere");
}

TEST(ExpectWrite, AMismatchFailsWithBothTexts) {
    EXPECT_NONFATAL_FAILURE(EXPECT_WRITE(stdout, std::cout << "said", "meant"), "said");
}

TEST(ExpectWrite, TheCaptureEndsWhenTheStatementThrows) {
    EXPECT_THROW(testsupport::writtenTo(stdout, [] { throw std::runtime_error("x"); }),
                 std::runtime_error);
    // A second capture of the same stream gets its text only if the first was ended although the
    // lambda threw.
    EXPECT_WRITE(stdout, std::cout << "again", "again");
}

}  // namespace
