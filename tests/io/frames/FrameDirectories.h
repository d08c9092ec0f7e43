#pragma once
// Directories of frames written for a test, loaded with read_images and with
// an ImageSequence. SequenceOfFiles is parameterised by the directory: each
// test file that includes this header instantiates it with its own cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ExpectWrite.h"
#include "SameMat.h"
#include "TempDir.h"
#include "io/frames/ImageSequence.h"

namespace {

using testsupport::TempDir;

struct Loaded {
    std::vector<cv::Mat> images;
    std::string err;
};

Loaded load(const std::string& directory, std::optional<int> maxImages = std::nullopt,
            cv::ImreadModes mode = cv::IMREAD_GRAYSCALE) {
    Loaded result;
    result.err = testsupport::writtenTo(
        stderr, [&] { io::read_images(directory, result.images, mode, maxImages); });
    return result;
}

const std::string kModeLine = " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n";

// Noise compresses badly, so its PNG has pixel data long enough to spoil.
cv::Mat noise(int rows, int cols) {
    cv::Mat image(rows, cols, CV_8UC1);
    cv::randu(image, 0, 256);
    return image;
}

// An indexed sequence hands out the frames of read_images and reports its
// files the same way, whether a file is known by its PNG header alone or
// decoded while indexing.
struct IndexedDirectory {
    const char* name;
    std::function<void(const TempDir&)> write;
};

void PrintTo(const IndexedDirectory& c, std::ostream* os) { *os << c.name; }

class SequenceOfFiles : public testing::TestWithParam<IndexedDirectory> {};

TEST_P(SequenceOfFiles, GivesTheFramesAndReportsOfReadImages) {
    TempDir dir;
    GetParam().write(dir);
    const Loaded loaded = load(dir.str());
    testing::internal::CaptureStderr();
    const io::ImageSequence sequence(dir.str(), cv::IMREAD_GRAYSCALE, 2);
    std::vector<cv::Mat> frames;
    for (std::size_t i = 0; i < sequence.size(); ++i) frames.push_back(sequence.frame(i));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), loaded.err);
    ASSERT_EQ(frames.size(), loaded.images.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(sequence.frameSize(i), loaded.images[i].size()) << "frame " << i;
        EXPECT_SAME_MAT(frames[i], loaded.images[i]) << "frame " << i;
    }
}

}  // namespace
