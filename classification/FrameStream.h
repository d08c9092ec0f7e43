#pragma once
// The frame loop every program shares: the frames of a run are split into
// contiguous blocks, one block per thread; each thread decodes its frames in
// order into buffers it keeps from frame to frame, segments them as
// state_classifier does (FrameSegmentation.h) and hands each frame's regions to
// the caller's consumer. So a run holds only the frames its threads are working
// on, whatever its length. When standard error is a terminal the loop shows how
// far it has come there (io/progress/ProgressLine.h).

#include <exception>
#include <functional>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "region/Region.h"

namespace state_classification {

// The images of one frame: the masks, and the brightfield image for a
// consumer that draws on it.
struct FrameImages {
    cv::Mat binary, fungal, dead, gray;
};

// Where the frames come from. `load` decodes frame `i` (from 0) into the
// images of the thread that works on it; they hold that thread's previous frame,
// whose buffers `load` may decode into. It is called from the loop's threads.
struct FrameSource {
    int frameCount = 0;
    std::function<void(int, FrameImages&)> load;
    // The binary images are instance label images (FrameSegmentation.h).
    bool cellLabels = false;
    // Which images beside binary and fungal `load` fills; a frame whose
    // filled images differ in size is left out (the sizes the sequences
    // were indexed with were checked before; a file may change since).
    bool withDead = false;
    bool withGray = false;
    // The size a frame was indexed with, for the message of a frame that
    // cannot be held.
    std::function<cv::Size(int)> indexedSize;
};

// One segmented frame as the consumer sees it. `cells` is the cell mask the
// regions were cut from: the binary image, or a label image's cells as 0/255.
struct SegmentedFrame {
    int index = 0;
    FrameImages& images;
    std::vector<Region>& regions;
    const cv::Mat& cells;
    // Label frames: the closed mask of cells and fungi the labels were cut
    // from; empty for 0/255 masks.
    cv::Mat foreground;
};

struct StreamSettings {
    int threads = 1;
    std::string progressLabel;  // the program's name on the progress line
    std::string work;           // "measure": "Not enough memory to measure frame 3 [...]"
    // Frames left out (one flag per frame), counted as done; may be empty.
    std::vector<char> skip;
};

// Every frame's consumer call comes from the thread of its block, in rising
// frame order within the block; a consumer that needs all frames in order
// keeps what it needs by frame index. Returns the first error of the lowest
// thread that failed (the loop stops early), nullptr when all went well; a
// frame that cannot be decoded or worked on for want of memory is
// io::OutOfMemory naming the frame.
std::exception_ptr streamFrames(const FrameSource& source, const StreamSettings& settings,
                                const std::function<void(SegmentedFrame&)>& consumer);

// Frames [begin, end) of thread `threadIndex` when `frameCount` frames are
// split into contiguous blocks over `threadCount` threads, the first
// frameCount % threadCount threads taking one frame more. threadCount >= 1.
struct FrameBlock {
    int begin = 0;
    int end = 0;
};
FrameBlock frameBlock(int frameCount, int threadCount, int threadIndex);

// "[width x height]", as the run's messages name a frame's size.
std::string sizeText(const cv::Size& size);

// Threads of the frame loop at most; a larger n_threads runs with this many
// after a warning (the OpenMP runtime fails on huge counts).
constexpr int kMaxThreads = 256;

}  // namespace state_classification
