#pragma once
// EXPECT_WRITE(stdout or stderr, statement, expected): runs the statement with
// that stream captured and compares everything it wrote, std::cout and
// std::cerr included, with the expected text.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace testsupport {

// What `run` writes to `stream` (stdout or stderr). The capture ends even when
// `run` throws.
inline std::string writtenTo(std::FILE* stream, const std::function<void()>& run) {
    const bool toOut = stream == stdout;
    toOut ? testing::internal::CaptureStdout() : testing::internal::CaptureStderr();
    const auto captured = [toOut] {
        return toOut ? testing::internal::GetCapturedStdout()
                     : testing::internal::GetCapturedStderr();
    };
    try {
        run();
    } catch (...) {
        captured();
        throw;
    }
    return captured();
}

}  // namespace testsupport

#define EXPECT_WRITE(stream, statement, expected) \
    EXPECT_EQ(::testsupport::writtenTo(stream, [&] { statement; }), expected)
