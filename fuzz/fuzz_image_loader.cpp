// Arbitrary bytes as the middle file of a three-frame sequence whose other
// frames are valid 8-bit PNGs: io::read_images must store every frame as an
// 8-bit single-channel image, standing in a black frame of the first frame's
// size for an unreadable one, and keep the valid frames intact.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "io/IOputs.h"

namespace {

const cv::Size kFrameSize(8, 6);

cv::Mat validFrame(int value) { return cv::Mat(kFrameSize, CV_8UC1, cv::Scalar(value)); }

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() && cv::countNonZero(a != b) == 0;
}

void checkSequence(const std::vector<cv::Mat>& images) {
    if (images.size() != 3) fuzzsupport::broken("a frame was lost");
    for (const cv::Mat& image : images) {
        if (image.empty() || image.type() != CV_8UC1) fuzzsupport::broken("frame not 8UC1");
    }
    if (!sameImage(images[0], validFrame(10)) || !sameImage(images[2], validFrame(200))) {
        fuzzsupport::broken("a valid frame changed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceConsole();
    // A header may claim a huge image; the decoders must refuse it before
    // allocating gigabytes, which is not the loader's concern.
    setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "1048576", 1);
    setenv("OPENCV_LOG_LEVEL", "SILENT", 1);
    const std::string& dir = fuzzsupport::scratchDirectory();
    cv::imwrite(dir + "/frame_0.png", validFrame(10));
    cv::imwrite(dir + "/frame_2.png", validFrame(200));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& dir = fuzzsupport::scratchDirectory();
    fuzzsupport::writeBytes(dir + "/frame_1.img", data, size);
    std::vector<cv::Mat> images;
    io::read_images(dir, images, cv::IMREAD_GRAYSCALE);
    checkSequence(images);
    return 0;
}
