// Arbitrary bytes as a file among valid 8-bit PNG frames, read by
// io::read_images. In the middle of the sequence it must become an 8-bit
// single-channel frame (a black one of the first frame's size when it cannot
// be read) and leave the valid frames intact. As the first file it sets the
// bit depth of the whole sequence: it may be skipped, and the later frames
// rescaled, but every stored frame is still 8-bit single-channel. The same
// directories are then indexed and read frame by frame with io::ImageSequence
// (see checkIndexed).

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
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

void checkFrames(const std::vector<cv::Mat>& images) {
    for (const cv::Mat& image : images) {
        if (image.empty() || image.type() != CV_8UC1) fuzzsupport::broken("frame not 8UC1");
    }
}

void checkInTheMiddle(const std::vector<cv::Mat>& images) {
    if (images.size() != 3) fuzzsupport::broken("a frame was lost");
    checkFrames(images);
    if (!sameImage(images[0], validFrame(10)) || !sameImage(images[2], validFrame(200))) {
        fuzzsupport::broken("a valid frame changed");
    }
}

void checkFirst(const std::vector<cv::Mat>& images) {
    if (images.size() != 2 && images.size() != 3) fuzzsupport::broken("a valid frame was lost");
    checkFrames(images);
}

std::string directory(const char* name) { return fuzzsupport::scratchDirectory() + "/" + name; }

void writeValidFrames(const std::string& dir, const char* first, const char* second) {
    std::filesystem::create_directories(dir);
    cv::imwrite(dir + "/" + first, validFrame(10));
    cv::imwrite(dir + "/" + second, validFrame(200));
}

// The Radiance decoder of the image library leaves its file open when it
// rejects a header. One process decoding millions of such files would run out
// of descriptors and then fail to open the valid frames, a limit of the long
// fuzzing process and not a fault of one load: after each load, descriptors
// still open on the scratch files are closed.
void closeLeakedScratchDescriptors() {
    const std::string prefix = fuzzsupport::scratchDirectory() + "/";
    std::vector<int> leaked;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
        if (!error && target.string().rfind(prefix, 0) == 0) {
            leaked.push_back(std::stoi(entry.path().filename().string()));
        }
    }
    for (const int descriptor : leaked) close(descriptor);
}

std::vector<cv::Mat> load(const std::string& dir) {
    std::vector<cv::Mat> images;
    io::read_images(dir, images, cv::IMREAD_GRAYSCALE);
    closeLeakedScratchDescriptors();
    return images;
}

// Larger frames are refused by the decoders (see LLVMFuzzerInitialize).
constexpr double kMaxPixels = 1048576;

// The frame loop reads the same directory through io::ImageSequence, which
// knows whole PNG files by their headers and reads plain gray ones itself:
// every frame it hands out has its indexed size and one 8-bit channel. With
// the bit depth set by a valid first file, a frame of the size read_images
// stored is that frame or the black stand-in of a file whose pixels turn out
// undecodable. A header that promises more than memory holds ends indexing
// with io::OutOfMemory, as the program reports it; frames beyond the decoders'
// limit would only be black stand-ins of that size, so they are not decoded.
void checkIndexed(const std::string& dir, const std::vector<cv::Mat>& loaded, bool samePixels) {
    std::optional<io::ImageSequence> sequence;
    try {
        sequence.emplace(dir, cv::IMREAD_GRAYSCALE, 1);
    } catch (const io::OutOfMemory&) {
        return;
    }
    if (sequence->size() != loaded.size()) fuzzsupport::broken("indexing lost or added a frame");
    for (std::size_t i = 0; i < sequence->size(); ++i) {
        if (static_cast<double>(sequence->frameSize(i).area()) > kMaxPixels) continue;
        const cv::Mat frame = sequence->frame(i);
        if (frame.type() != CV_8UC1 || frame.size() != sequence->frameSize(i)) {
            fuzzsupport::broken("indexed frame not 8UC1 of its indexed size");
        }
        if (samePixels && frame.size() == loaded[i].size() && !sameImage(frame, loaded[i]) &&
            cv::countNonZero(frame) != 0) {
            fuzzsupport::broken("indexed frame differs from the loaded one");
        }
    }
    closeLeakedScratchDescriptors();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceConsole();
    // A header may claim a huge image; the decoders must refuse it before
    // allocating gigabytes, which is not the loader's concern.
    setenv("OPENCV_IO_MAX_IMAGE_PIXELS", "1048576", 1);
    setenv("OPENCV_LOG_LEVEL", "SILENT", 1);
    // The fuzzed file is frame_1.img: between the valid frames in one
    // directory, before them in the other.
    writeValidFrames(directory("middle"), "frame_0.png", "frame_2.png");
    writeValidFrames(directory("first"), "frame_2.png", "frame_3.png");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::writeBytes(directory("middle") + "/frame_1.img", data, size);
    const std::vector<cv::Mat> middle = load(directory("middle"));
    checkInTheMiddle(middle);
    checkIndexed(directory("middle"), middle, true);
    fuzzsupport::writeBytes(directory("first") + "/frame_1.img", data, size);
    const std::vector<cv::Mat> first = load(directory("first"));
    checkFirst(first);
    checkIndexed(directory("first"), first, false);
    return 0;
}
