// The first plain-OpenCV reference, kept as a second one beside
// baseline_pipeline.cpp: all four sequences decoded before any frame is
// measured, connectedComponentsWithStats and a scan of every bounding box. The
// same per-frame work as
// state_classifier (saturating add of cell and fungal masks, 3x3 closing,
// 4-connected components without the border ones, one table row per region
// with centroids, green and dead counts and an ellipse fit of the contour),
// written the way one would with OpenCV's own connected components. The rows
// only approximate the real table; the point is comparable work.
//
// Usage: baseline_withstats <config.json> [--threads N] [--decode-only]
// Reads the four directories, `output` and `n_threads` from the configuration
// and writes <output>baseline_features.csv. Timings go to standard error
// (BenchReport.h).

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "BaselineOptions.h"
#include "BenchReport.h"

namespace {

using Sequence = std::vector<cv::Mat>;

using bench::sortedEntries;
using Options = bench::BaselineOptions;

double scaleToEightBit(const cv::Mat& first) {
    const int bits = first.depth() == CV_16U || first.depth() == CV_16S ? 16 : 8;
    return 255.0 / (std::pow(2.0, bits) - 1.0);
}

cv::Mat toEightBit(const cv::Mat& read, double scale) {
    if (read.depth() == CV_8U && scale == 1.0) return read;
    cv::Mat converted;
    read.convertTo(converted, CV_8U, scale);
    return converted;
}

// Decodes like the real loader: the first file fixes the scale, the rest are
// decoded in parallel into their frame slots.
Sequence loadSequence(const std::string& directory, int threads) {
    const std::vector<std::string> files = sortedEntries(directory);
    Sequence frames(files.size());
    if (files.empty()) return frames;
    frames[0] = cv::imread(files[0], cv::IMREAD_ANYDEPTH);
    const double scale = scaleToEightBit(frames[0]);
    frames[0] = toEightBit(frames[0], scale);
    const long count = static_cast<long>(files.size());
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    for (long i = 1; i < count; ++i)
        frames[i] = toEightBit(cv::imread(files[i], cv::IMREAD_ANYDEPTH), scale);
    return frames;
}

// Sums over one component, gathered in a single pass over its bounding box.
struct ComponentScan {
    long n = 0, nGreen = 0, nDead = 0;
    double sumRow = 0, sumCol = 0, greenRow = 0, greenCol = 0;
    std::vector<cv::Point> contour, green;
};

bool onComponentEdge(const cv::Mat& labels, int row, int col, int label) {
    for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc)
            if (labels.at<int>(row + dr, col + dc) != label) return true;
    return false;
}

void addPixel(ComponentScan& scan, int row, int col, bool green, bool dead) {
    ++scan.n;
    scan.sumRow += row;
    scan.sumCol += col;
    if (dead) ++scan.nDead;
    if (!green) return;
    ++scan.nGreen;
    scan.greenRow += row;
    scan.greenCol += col;
    scan.green.emplace_back(col, row);
}

// The box lies inside the frame with a free ring around it (border components
// are dropped before), so the 8-neighbour test never leaves the image.
ComponentScan scanComponent(const cv::Mat& labels, const cv::Rect& box, int label,
                            const cv::Mat& green, const cv::Mat& dead) {
    ComponentScan scan;
    for (int row = box.y; row < box.y + box.height; ++row) {
        const int* labelRow = labels.ptr<int>(row);
        for (int col = box.x; col < box.x + box.width; ++col) {
            if (labelRow[col] != label) continue;
            addPixel(scan, row, col, green.at<uchar>(row, col) != 0, dead.at<uchar>(row, col) != 0);
            if (onComponentEdge(labels, row, col, label)) scan.contour.emplace_back(col, row);
        }
    }
    return scan;
}

double distance(const cv::Point& a, const cv::Point& b) { return std::hypot(a.x - b.x, a.y - b.y); }

double meanGreenDistance(const ComponentScan& scan, const cv::Point& centre) {
    double sum = 0;
    for (const cv::Point& p : scan.green) sum += distance(centre, p);
    return sum / static_cast<double>(scan.green.size());
}

void writeRow(std::ostream& out, const ComponentScan& scan, int t, int id, double s) {
    const long nGray = scan.n - scan.nGreen;
    const cv::Point m(static_cast<int>(scan.sumCol / scan.n),
                      static_cast<int>(scan.sumRow / scan.n));
    const cv::Point g = nGray > 0
                            ? cv::Point(static_cast<int>((scan.sumCol - scan.greenCol) / nGray),
                                        static_cast<int>((scan.sumRow - scan.greenRow) / nGray))
                            : m;
    const cv::Point e(static_cast<int>(scan.greenCol / scan.nGreen),
                      static_cast<int>(scan.greenRow / scan.nGreen));
    const cv::Size2f axes = cv::fitEllipse(scan.contour).size;
    const double k = static_cast<double>(scan.contour.size());
    out << t << '\t' << m.y << '\t' << m.x << '\t' << g.y << '\t' << g.x << '\t'
        << distance(m, g) * s << '\t' << e.y << '\t' << e.x << '\t' << distance(m, e) * s << '\t'
        << s * meanGreenDistance(scan, m) << '\t' << s * s * scan.n << '\t' << s * s * nGray << '\t'
        << s * s * scan.nGreen << '\t' << double(scan.nGreen) / scan.n << '\t'
        << double(scan.nDead) / scan.n << '\t' << axes.height * s << '\t' << axes.width * s << '\t'
        << axes.width / axes.height << '\t' << scan.n / (k * k) << '\t' << id << '\n';
}

bool touchesBorder(const cv::Rect& box, const cv::Size& size) {
    return box.x == 0 || box.y == 0 || box.x + box.width == size.width ||
           box.y + box.height == size.height;
}

// Working images of one thread, kept from frame to frame so that their
// memory is not requested anew for every frame.
struct FrameBuffers {
    cv::Mat combined, labels, stats, centroids;
};

std::string frameRows(const cv::Mat& binary, const cv::Mat& fungal, const cv::Mat& dead, int t,
                      double s, FrameBuffers& buffers) {
    cv::Mat &combined = buffers.combined, &labels = buffers.labels;
    cv::Mat &stats = buffers.stats, &centroids = buffers.centroids;
    cv::add(binary, fungal, combined);
    cv::morphologyEx(combined, combined, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    const int count =
        cv::connectedComponentsWithStats(combined, labels, stats, centroids, 4, CV_32S);
    std::ostringstream rows;
    int id = 0;
    for (int label = 1; label < count; ++label) {
        const cv::Rect box(
            stats.at<int>(label, cv::CC_STAT_LEFT), stats.at<int>(label, cv::CC_STAT_TOP),
            stats.at<int>(label, cv::CC_STAT_WIDTH), stats.at<int>(label, cv::CC_STAT_HEIGHT));
        if (touchesBorder(box, combined.size())) continue;
        const ComponentScan scan = scanComponent(labels, box, label, fungal, dead);
        if (scan.nGreen < 1 || scan.contour.size() < 6 || scan.n < 11) continue;
        writeRow(rows, scan, t, ++id, s);
    }
    return rows.str();
}

void processFrames(const Sequence& binary, const Sequence& fungal, const Sequence& dead,
                   const std::string& tablePath, int threads) {
    std::ofstream(tablePath)
        << "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\t"
           "d_green2\tA\tA_gray\tA_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID\n";
    // The whole-number quotient, as state_classifier scales (FramePipeline.h).
    // NOLINTNEXTLINE(bugprone-integer-division)
    const double s = static_cast<double>(2048 / binary.front().rows);
    const long frames = static_cast<long>(std::min({binary.size(), fungal.size(), dead.size()}));
    std::mutex tableLock;
#pragma omp parallel num_threads(threads)
    {
        FrameBuffers buffers;
#pragma omp for schedule(static)
        for (long i = 0; i < frames; ++i) {
            const std::string rows =
                frameRows(binary[i], fungal[i], dead[i], static_cast<int>(i + 1), s, buffers);
            std::lock_guard<std::mutex> hold(tableLock);
            std::ofstream(tablePath, std::ios::app) << rows;
        }
    }
}

void loadAll(const Options& options, Sequence* sequences) {
    const bench::PhaseTimer timer("load");
    for (int k = 0; k < 4; ++k)
        sequences[k] = loadSequence(options.directories[k], options.threads);
}

int run(const Options& options) {
    Sequence sequences[4];
    loadAll(options, sequences);
    bench::reportDecodedBytes(sequences, 4);
    for (const Sequence& frames : sequences)
        if (frames.empty()) return 255;
    if (options.decodeOnly) return 0;
    const std::string table = bench::tablePath(options);
    const bench::PhaseTimer timer("frame");
    processFrames(sequences[1], sequences[2], sequences[3], table, options.threads);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::runBaseline(argc, argv, run); }
