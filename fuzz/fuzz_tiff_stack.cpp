// Arbitrary bytes as a TIFF stack opened by io::TiffStack. Opening ends in a
// stack or in TiffStackRefused, never another exception; a stack's every
// page (up to the pixel limit below) is handed out as an 8-bit
// single-channel frame of the stack's size, black where the page cannot be
// decoded, and page() gives its stored depth or nothing.

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "io/frames/TiffStack.h"

namespace {

// Larger pages would only be allocated to be filled or left black; the tags
// that claim them are what is fuzzed, not the allocator.
constexpr double kMaxPixels = 1048576;
constexpr std::size_t kMaxPages = 64;

void checkPages(const io::TiffStack& stack) {
    // In double: a page's claimed sides may multiply beyond int.
    const cv::Size size = stack.frameSize();
    if (static_cast<double>(size.width) * size.height > kMaxPixels) return;
    if (stack.bitDepth() != 8 && stack.bitDepth() != 16) fuzzsupport::broken("depth not 8 or 16");
    const int stored = stack.bitDepth() == 16 ? CV_16UC1 : CV_8UC1;
    for (std::size_t t = 0; t < stack.size() && t < kMaxPages; ++t) {
        const cv::Mat frame = stack.frame(t);
        if (frame.type() != CV_8UC1 || frame.size() != stack.frameSize())
            fuzzsupport::broken("frame not 8UC1 of the stack's size");
        const cv::Mat page = stack.page(t);
        if (!page.empty() && (page.type() != stored || page.size() != stack.frameSize()))
            fuzzsupport::broken("page not of the stack's depth and size");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::silenceConsole();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::scratchDirectory() + "/stack.tif";
    fuzzsupport::writeBytes(path, data, size);
    try {
        const io::TiffStack stack(path);
        if (stack.size() == 0) fuzzsupport::broken("a stack without pages");
        checkPages(stack);
    } catch (const io::TiffStackRefused&) {
    }
    return 0;
}
