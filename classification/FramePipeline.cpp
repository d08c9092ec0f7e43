#include "classification/FramePipeline.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>

#include "classification/ClassifierRun.h"
#include "classification/FeatureRowsInternal.h"
#include "classification/FrameSegmentation.h"
#include "classification/fungal_evidence.h"
#include "io/IOputs.h"
#include "io/LargePageAllocator.h"
#include "io/OutputLock.h"
#include "io/PartialTable.h"
#include "io/ProgressLine.h"

namespace state_classification {

double scaleFactor(int rows) {
    if (rows <= 0) return 0.0;
    const int quotient = 2048 / rows;
    return quotient > 0 ? static_cast<double>(quotient) : 2048.0 / rows;
}

FrameBlock frameBlock(int frameCount, int threadCount, int threadIndex) {
    const int q = frameCount / threadCount;
    const int r = frameCount % threadCount;
    FrameBlock block;
    block.begin = threadIndex * q + std::min(threadIndex, r);
    block.end = block.begin + q + (threadIndex < r ? 1 : 0);
    return block;
}

namespace {

using detail::measureRegions;
using detail::TableAppender;

std::string sizeText(const cv::Size& size) {
    return "[" + std::to_string(size.width) + " x " + std::to_string(size.height) + "]";
}

// Frames are paired by their place in each sequence, so any difference in
// length means that some frames may be paired wrongly.
int commonFrameCount(const FrameSequences& frames) {
    const std::size_t binary = frames.binarySizes.size();
    const std::size_t fungal = frames.fungalSizes.size();
    const std::size_t dead = frames.deadSizes.size();
    const std::size_t common = std::min({binary, fungal, dead});
    if (binary != fungal || binary != dead) {
        std::cerr << " [WARNING] The sequences hold " << binary << " binary, " << fungal
                  << " fungal and " << dead << " dead images; only the first " << common
                  << " frames are processed" << std::endl;
    }
    return static_cast<int>(common);
}

// One flag per frame; a frame whose three images differ in size is reported
// and left out rather than read out of bounds.
std::vector<char> framesToSkip(const FrameSequences& frames, int frameCount) {
    std::vector<char> skip(static_cast<std::size_t>(frameCount), 0);
    for (int i = 0; i < frameCount; ++i) {
        const cv::Size b = frames.binarySizes[i];
        const cv::Size f = frames.fungalSizes[i];
        const cv::Size d = frames.deadSizes[i];
        if (b == f && b == d) continue;
        skip[i] = 1;
        std::cerr << " [WARNING] Frame " << i + 1 << " is skipped: its binary, fungal and dead "
                  << "images differ in size (" << sizeText(b) << ", " << sizeText(f) << ", "
                  << sizeText(d) << ")" << std::endl;
    }
    return skip;
}

int usableThreadCount(int requested) {
    if (requested > kMaxThreads) {
        std::cerr << " [WARNING] n_threads " << requested << " is above " << kMaxThreads
                  << "; running with " << kMaxThreads << " threads" << std::endl;
        return kMaxThreads;
    }
    if (requested >= 1) return requested;
    std::cerr << " [WARNING] n_threads " << requested << " is below 1; running with 1 thread"
              << std::endl;
    return 1;
}

void writeHeader(const std::string& path) {
    std::ofstream table(path, std::ios::out | std::ios::trunc);
    table << featureTableHeader() << '\n';
    table.close();
    if (table.fail()) throw FeatureTableError(path);
}

// The feature table goes into place only now, complete; the classification
// and evidence tables of an earlier run go first, so that neither beside a
// feature table is older than it, and the new evidence follows. Interruptions
// wait for all steps.
void commitTables(io::PartialTable& features, FungalEvidenceTable& evidence,
                  const std::string& classificationPath) {
    const io::DeferredInterrupts allOrNone;
    if (std::remove(classificationPath.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error("Cannot remove the classification table of an earlier run " +
                                 classificationPath);
    }
    evidence.removeEarlier();
    features.commit();
    evidence.commit();
}

struct FrameJob {
    const FrameSequences& frames;
    const std::vector<char>& skip;
    std::string featuresPath;
    double scale;
    FungalEvidenceTable& evidence;
};

void appendEvidence(const FrameJob& job, int t, const std::vector<RegionP>& spots,
                    const cv::Mat& cell, const cv::Mat& green, const cv::Mat& foreground) {
    std::string rows;
    for (const RegionP& spot : spots) {
        rows += formatFungalEvidence(t, spot.getId(),
                                     fungalEvidence(spot.pixels, green, cell, foreground));
    }
    job.evidence.append(rows);
}

// A frame that changed size since its sequence was indexed is left out like
// any frame whose images differ in size.
bool sameSizes(const FrameImages& images) {
    return images.binary.size() == images.fungal.size() &&
           images.binary.size() == images.dead.size();
}

// What a thread keeps from frame to frame: its images and working buffers,
// so that a frame of the size of the last one allocates no pixel memory.
struct ThreadBuffers {
    FrameImages images;
    cv::Mat combined, cells;
};

// With label images the fungal evidence reads the labelled pixels as the cell mask.
std::vector<Region> segmented(const FrameJob& job, ThreadBuffers& buffers, const cv::Mat*& cells) {
    const FrameImages& images = buffers.images;
    cells = &images.binary;
    if (!job.frames.cellLabels) return segmentFrame(images.binary, images.fungal, buffers.combined);
    cells = &buffers.cells;
    return segmentLabelFrame(images.binary, images.fungal, buffers.combined, buffers.cells);
}

void measureFrame(const FrameJob& job, int i, ThreadBuffers& buffers) {
    FrameImages& images = buffers.images;
    job.frames.load(i, images);
    if (!sameSizes(images)) return;
    const cv::Mat* cells = nullptr;
    std::vector<Region> regions = segmented(job, buffers, cells);
    std::vector<Region> withoutGreen;
    std::vector<RegionP> spots;
    // The frame's rows go out in one write: whole rows, in region order.
    std::string rows;
    measureRegions(regions, withoutGreen, spots, images.fungal, images.dead, i + 1, 0, job.scale,
                   [&](const std::string& row) { rows += row; });
    TableAppender table(job.featuresPath);
    if (!rows.empty()) table.append(rows);
    table.finish();
    // Cells cut apart by label are each other's neighbours, not outside.
    const cv::Mat foreground = job.frames.cellLabels ? buffers.combined : cv::Mat();
    appendEvidence(job, i + 1, spots, *cells, images.fungal, foreground);
}

void processFrame(const FrameJob& job, int i, ThreadBuffers& buffers) {
    try {
        measureFrame(job, i, buffers);
    } catch (const std::exception& e) {
        if (!io::isOutOfMemory(e)) throw;
        throw io::OutOfMemory("Not enough memory to measure frame " + std::to_string(i + 1) + " " +
                              sizeText(job.frames.binarySizes[i]));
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

// Frames are split by hand into contiguous blocks so that each thread works
// through its own run of frames in order. An error stops the loop early and is
// handed back instead of escaping the parallel region.
std::exception_ptr processFrames(const FrameJob& job, int frameCount, int threads) {
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
    std::atomic<bool> failed{false};
    const OpenCvThreadsOff oneThreadPerFrame;
    // The threads' frame buffers are touched in huge pages, once.
    const io::LargePageScope largePages;
    io::ProgressLine progress("state_classifier", frameCount);
#pragma omp parallel num_threads(threads)
    {
        const int k = omp_get_thread_num();
        const FrameBlock block = frameBlock(frameCount, omp_get_num_threads(), k);
        ThreadBuffers buffers;
        try {
            for (int i = block.begin; i < block.end && !failed; ++i) {
                if (!job.skip[i]) processFrame(job, i, buffers);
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

std::vector<cv::Size> sizesOf(const std::vector<cv::Mat>& images) {
    std::vector<cv::Size> sizes;
    sizes.reserve(images.size());
    for (const cv::Mat& image : images) sizes.push_back(image.size());
    return sizes;
}

}  // namespace

std::string stateClassification(std::vector<cv::Mat> binaryImages,
                                std::vector<cv::Mat> fungalImages, std::vector<cv::Mat> deadImages,
                                std::string& output, const int& nThreads, const bool& debug) {
    FrameSequences frames{sizesOf(binaryImages),
                          sizesOf(fungalImages),
                          sizesOf(deadImages),
                          [&](int i, FrameImages& images) {
                              images = FrameImages{binaryImages[i], fungalImages[i], deadImages[i]};
                          },
                          {},
                          false};
    return stateClassification(frames, output, nThreads, debug);
}

std::string stateClassification(const FrameSequences& frames, std::string& output,
                                const int& nThreads, const bool& /*debug*/,
                                const std::string& modelPath) {
    const std::string featuresPath = output + "features.csv";
    const std::string classificationPath = output + "classification.csv";
    const int frameCount = commonFrameCount(frames);
    const std::vector<char> skip = framesToSkip(frames, frameCount);
    const int threads = usableThreadCount(nThreads);
    try {
        io::PartialTable features(featuresPath);
        writeHeader(features.path());
        FungalEvidenceTable evidence(output + "fungi.csv");
        const double scale =
            frames.binarySizes.empty() ? 0.0 : scaleFactor(frames.binarySizes.front().height);
        const FrameJob job{frames, skip, features.path(), scale, evidence};
        if (std::exception_ptr error = processFrames(job, frameCount, threads)) {
            std::rethrow_exception(error);
        }
        if (frames.afterFrames) frames.afterFrames();
        commitTables(features, evidence, classificationPath);
    } catch (const FeatureTableError&) {
        throw FeatureTableError(featuresPath);
    } catch (const io::TableWriteError&) {
        throw FeatureTableError(featuresPath);
    }
    std::cout << " [2.2] Write features.csv to:\t" << output << std::endl;
    runClassifier(featuresPath, classificationPath, modelPath);
    return featuresPath;
}

}  // namespace state_classification
