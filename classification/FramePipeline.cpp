/*
 * Carries one run from paired images to a started classifier. The sequences are checked first,
 * giving a frame count, skip flags and a thread count; then streamFrames calls measureFrame for
 * the frames, which appends to two temporary tables shared by the threads. Only when no frame has
 * failed does commitTables move them into place, and only then does runClassifier start, because
 * it reads the table under its final name. An error before the commit leaves an earlier run's
 * tables as they were.
 */
#include "classification/FramePipeline.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>

#include "classification/ClassifierRun.h"
#include "classification/FeatureRowsInternal.h"
#include "classification/fungal_evidence.h"
#include "io/IOputs.h"
#include "io/output/OutputLock.h"
#include "io/output/PartialTable.h"

namespace state_classification {

// Integer division makes the factor a step: 1500 rows give 1, 700 give 2. At 4096 rows the
// quotient is 0 and the exact 0.5 is used. Zero or negative rows return 0 before the division.
double scaleFactor(int rows) {
    if (rows <= 0) return 0.0;
    const int quotient = 2048 / rows;
    return quotient > 0 ? static_cast<double>(quotient) : 2048.0 / rows;
}

namespace {

using detail::measureRegions;
using detail::TableAppender;

// Frames are paired by their place in each sequence, so any difference in
// length means that some frames may be paired wrongly.
int commonFrameCount(const FrameSequences& frames) {
    const std::size_t binary = frames.binarySizes.size();
    const std::size_t fungal = frames.fungalSizes.size();
    const std::size_t dead = frames.deadSizes.size();
    // The shortest sequence bounds every later index: lengths 10, 10 and 8 give 8 frames and a
    // warning.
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
    // Stays the same length as the frame count and is indexed from 0, while the warning counts
    // frames from 1 like the table's t column.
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

// Brings the request into 1 to kMaxThreads with a warning instead of failing the run: 0 and -3
// both become 1.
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
    // Closing flushes the buffered header, so a write error shows up in the check below rather
    // than being lost in the destructor.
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
    // A first run has no such table, so ENOENT is fine. Any other failure throws before anything
    // has been removed or renamed; being a plain runtime_error, it passes the table error handlers
    // of stateClassification unchanged.
    if (std::remove(classificationPath.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error("Cannot remove the classification table of an earlier run " +
                                 classificationPath);
    }
    evidence.removeEarlier();
    features.commit();
    evidence.commit();
}

// What every frame's measurement shares. The references point at objects of stateClassification,
// which must outlive the frame loop; featuresPath is the temporary table, not the final one.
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
        // t and the spot's ID are those of its feature row, so the two tables can be matched on
        // that pair.
        rows += formatFungalEvidence(t, spot.getId(),
                                     fungalEvidence(spot.pixels, green, cell, foreground));
    }
    job.evidence.append(rows);
}

void measureFrame(const FrameJob& job, SegmentedFrame& frame) {
    const FrameImages& images = frame.images;
    std::vector<Region> withoutGreen;
    std::vector<RegionP> spots;
    // The frame's rows go out in one write: whole rows, in region order.
    std::string rows;
    // The ID base is 0 for each frame, so IDs restart at 1 and do not depend on which thread ran
    // first: two measured regions at index 2 become t 3 with IDs 1 and 2. Only t and ID together
    // identify a row.
    measureRegions(frame.regions, withoutGreen, spots, images.fungal, images.dead, frame.index + 1,
                   0, job.scale, [&](const std::string& row) { rows += row; });
    // Opened in append mode after the header was written. With several threads, frames land in the
    // order they finish, so the order of rows in the table does not follow t.
    TableAppender table(job.featuresPath);
    if (!rows.empty()) table.append(rows);
    // Also throws for a frame without rows if the table could not be opened.
    table.finish();
    // Cells cut apart by label are each other's neighbours, not outside.
    appendEvidence(job, frame.index + 1, spots, frame.cells, images.fungal, frame.foreground);
}

// Hands a frame's error back as a pointer instead of throwing, leaving the caller to rethrow it
// inside its own try block.
std::exception_ptr processFrames(const FrameJob& job, int frameCount, int threads) {
    FrameSource source;
    source.frameCount = frameCount;
    source.load = job.frames.load;
    source.cellLabels = job.frames.cellLabels;
    source.withDead = true;
    // In range because the frame count never exceeds the number of binary sizes.
    source.indexedSize = [&job](int i) { return job.frames.binarySizes[i]; };
    StreamSettings settings{threads, "state_classifier", "measure", job.skip};
    return streamFrames(source, settings,
                        [&job](SegmentedFrame& frame) { measureFrame(job, frame); });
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
    // The load function refers to the vectors of this call, which live until the run below
    // returns. The classifier gets no model path here.
    FrameSequences frames{
        sizesOf(binaryImages),
        sizesOf(fungalImages),
        sizesOf(deadImages),
        [&](int i, FrameImages& images) {
            // Copying a cv::Mat copies its header and shares the pixels, so no image data is
            // duplicated.
            images = FrameImages{binaryImages[i], fungalImages[i], deadImages[i], {}};
        },
        {},
        false};
    return stateClassification(frames, output, nThreads, debug);
}

std::string stateClassification(const FrameSequences& frames, std::string& output,
                                const int& nThreads, const bool& /*debug*/,
                                const std::string& modelPath) {
    // output is a plain prefix, with no separator added: "run/" gives "run/features.csv", "run"
    // gives "runfeatures.csv".
    std::string featuresPath = output + "features.csv";
    const std::string classificationPath = output + "classification.csv";
    const int frameCount = commonFrameCount(frames);
    const std::vector<char> skip = framesToSkip(frames, frameCount);
    const int threads = usableThreadCount(nThreads);
    try {
        io::PartialTable features(featuresPath);
        // Must precede the frame loop, since it truncates the file the threads then append to.
        writeHeader(features.path());
        FungalEvidenceTable evidence(output + "fungi.csv");
        // One factor serves the whole run, taken from the height of the first binary image.
        const double scale =
            frames.binarySizes.empty() ? 0.0 : scaleFactor(frames.binarySizes.front().height);
        const FrameJob job{frames, skip, features.path(), scale, evidence};
        if (std::exception_ptr error = processFrames(job, frameCount, threads)) {
            std::rethrow_exception(error);
        }
        // If this callback throws, the commit is not reached and the earlier tables stay.
        if (frames.afterFrames) frames.afterFrames();
        commitTables(features, evidence, classificationPath);
    } catch (const FeatureTableError&) {
        // The frames know only the temporary path, so the error is raised again with the path the
        // caller expects.
        throw FeatureTableError(featuresPath);
    } catch (const io::TableWriteError&) {
        throw FeatureTableError(featuresPath);
    }
    std::cout << " [2.2] Write features.csv to:\t" << output << std::endl;
    // Outside the try block, as the new tables are already in place. A failing classifier shows in
    // the status alone, and the feature table's path is returned either way.
    const std::optional<int> status = runClassifier(featuresPath, classificationPath, modelPath);
    if (frames.afterClassifier) frames.afterClassifier(status);
    return featuresPath;
}

}  // namespace state_classification
