#include "classification/FrameStream.h"

#include <omp.h>

#include <algorithm>
#include <atomic>

#include "classification/FrameSegmentation.h"
#include "io/frames/LargePageAllocator.h"
#include "io/frames/OutOfMemory.h"
#include "io/progress/ProgressLine.h"

namespace state_classification {

FrameBlock frameBlock(int frameCount, int threadCount, int threadIndex) {
    const int q = frameCount / threadCount;
    const int r = frameCount % threadCount;
    FrameBlock block;
    block.begin = threadIndex * q + std::min(threadIndex, r);
    block.end = block.begin + q + (threadIndex < r ? 1 : 0);
    return block;
}

std::string sizeText(const cv::Size& size) {
    return "[" + std::to_string(size.width) + " x " + std::to_string(size.height) + "]";
}

namespace {

// A frame that changed size since its sequence was indexed is left out like
// any frame whose images differ in size.
bool sameSizes(const FrameSource& source, const FrameImages& images) {
    const cv::Size size = images.binary.size();
    return images.fungal.size() == size && (!source.withDead || images.dead.size() == size) &&
           (!source.withGray || images.gray.size() == size);
}

// What a thread keeps from frame to frame: its images and working buffers,
// so that a frame of the size of the last one allocates no pixel memory.
struct ThreadBuffers {
    FrameImages images;
    cv::Mat combined, cells;
};

// With label images the regions are cut from the labelled pixels as a mask,
// and the closed mask they were cut from is the frame's foreground.
std::vector<Region> segmented(const FrameSource& source, ThreadBuffers& buffers,
                              const cv::Mat*& cells, cv::Mat& foreground) {
    const FrameImages& images = buffers.images;
    cells = &images.binary;
    if (!source.cellLabels) return segmentFrame(images.binary, images.fungal, buffers.combined);
    cells = &buffers.cells;
    std::vector<Region> regions =
        segmentLabelFrame(images.binary, images.fungal, buffers.combined, buffers.cells);
    foreground = buffers.combined;
    return regions;
}

struct Loop {
    const FrameSource& source;
    const StreamSettings& settings;
    const std::function<void(SegmentedFrame&)>& consumer;
};

void streamFrame(const Loop& loop, int i, ThreadBuffers& buffers) {
    loop.source.load(i, buffers.images);
    if (!sameSizes(loop.source, buffers.images)) return;
    const cv::Mat* cells = nullptr;
    cv::Mat foreground;
    std::vector<Region> regions = segmented(loop.source, buffers, cells, foreground);
    SegmentedFrame frame{i, buffers.images, regions, *cells, foreground};
    loop.consumer(frame);
}

void processFrame(const Loop& loop, int i, ThreadBuffers& buffers) {
    try {
        streamFrame(loop, i, buffers);
    } catch (const std::exception& e) {
        if (!io::isOutOfMemory(e)) throw;
        const cv::Size size = loop.source.indexedSize ? loop.source.indexedSize(i) : cv::Size();
        throw io::OutOfMemory("Not enough memory to " + loop.settings.work + " frame " +
                              std::to_string(i + 1) + " " + sizeText(size));
    }
}

// The frame loop is the run's parallelism; OpenCV's own threads would only
// compete with it for the cores, and with one thread the run is to use one.
class OpenCvThreadsOff {
  public:
    OpenCvThreadsOff() : previous_(cv::getNumThreads()) { cv::setNumThreads(0); }
    ~OpenCvThreadsOff() { cv::setNumThreads(previous_); }
    OpenCvThreadsOff(const OpenCvThreadsOff&) = delete;
    OpenCvThreadsOff& operator=(const OpenCvThreadsOff&) = delete;

  private:
    int previous_;
};

bool skipped(const StreamSettings& settings, int i) {
    return static_cast<std::size_t>(i) < settings.skip.size() && settings.skip[i];
}

}  // namespace

// Frames are split by hand into contiguous blocks so that each thread works
// through its own run of frames in order. An error stops the loop early and is
// handed back instead of escaping the parallel region.
std::exception_ptr streamFrames(const FrameSource& source, const StreamSettings& settings,
                                const std::function<void(SegmentedFrame&)>& consumer) {
    const int threads = std::max(1, settings.threads);
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
    std::atomic<bool> failed{false};
    const OpenCvThreadsOff oneThreadPerFrame;
    // The threads' frame buffers are touched in huge pages, once.
    const io::LargePageScope largePages;
    io::ProgressLine progress(settings.progressLabel, source.frameCount);
    const Loop loop{source, settings, consumer};
#pragma omp parallel num_threads(threads)
    {
        const int k = omp_get_thread_num();
        const FrameBlock block = frameBlock(source.frameCount, omp_get_num_threads(), k);
        ThreadBuffers buffers;
        try {
            for (int i = block.begin; i < block.end && !failed; ++i) {
                if (!skipped(settings, i)) processFrame(loop, i, buffers);
                progress.advance();
            }
        } catch (...) {
            errors[k] = std::current_exception();
            failed = true;
        }
    }
    progress.finish();
    for (const std::exception_ptr& error : errors) {
        if (error) return error;
    }
    return nullptr;
}

}  // namespace state_classification
