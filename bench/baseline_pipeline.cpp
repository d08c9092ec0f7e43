// The tightest plain-OpenCV program for state_classifier's feature rows, the
// reference of the benchmark kit. Frames run in parallel in contiguous static
// blocks with OpenCV's own threads off; each thread decodes the four images
// of its next frame (the gray one too, as the real program reads it; frame 0
// takes the first files, which are decoded up front for their bit depth), adds
// and closes the cell and fungal masks, labels them with
// cv::connectedComponents and gathers every region's sums (pixels, centroid,
// green and dead pixels, contour and green pixel lists) in one raster pass
// over the labels, then fits the ellipse of each contour. Its rows are the
// feature rows of state_classifier (the last digit may differ where float
// sums run in another order); it writes no evidence table.
//
// Usage: baseline_pipeline <config.json> [--threads N] [--decode-only]
// Reads the four directories, `output` and `n_threads` from the configuration
// and writes <output>baseline_features.csv. Timings go to standard error
// (BenchReport.h); decoded_bytes counts every decoded frame, although only a
// few are held at a time.

#include <omp.h>

#include <algorithm>
#include <atomic>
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

using bench::sortedEntries;
using Options = bench::BaselineOptions;

// A sequence's files and the scale its first file's bit depth gives. The
// first file is decoded for that depth anyway, so frame 0 takes that image
// instead of decoding the file again.
struct Sequence {
    std::vector<std::string> files;
    double scale = 1.0;
    int firstRows = 0;
    cv::Mat first;
};

cv::Mat converted(const cv::Mat& read, double scale) {
    if (read.depth() == CV_8U && scale == 1.0) return read;
    cv::Mat image;
    read.convertTo(image, CV_8U, scale);
    return image;
}

Sequence listSequence(const std::string& directory) {
    Sequence s;
    s.files = sortedEntries(directory);
    if (s.files.empty()) return s;
    const cv::Mat first = cv::imread(s.files[0], cv::IMREAD_ANYDEPTH);
    const int bits = first.depth() == CV_16U || first.depth() == CV_16S ? 16 : 8;
    s.scale = 255.0 / (std::pow(2.0, bits) - 1.0);
    s.firstRows = first.rows;
    s.first = converted(first, s.scale);
    return s;
}

// Only the thread of frame 0 takes the first image, and drops it after use.
cv::Mat decode(Sequence& s, std::size_t i) {
    if (i == 0 && !s.first.empty()) return std::move(s.first);
    return converted(cv::imread(s.files[i], cv::IMREAD_ANYDEPTH), s.scale);
}

// Sums of one label, gathered in the raster pass.
struct Sums {
    long n = 0, nGreen = 0, nDead = 0;
    double row = 0, col = 0, greenRow = 0, greenCol = 0;
    bool border = false;
    std::vector<cv::Point> contour, green;

    void reset() {
        n = nGreen = nDead = 0;
        row = col = greenRow = greenCol = 0;
        border = false;
        contour.clear();
        green.clear();
    }
};

// A pixel of the region with a pixel of another label, or the outside, among
// its 8 neighbours.
bool onContour(const cv::Mat& labels, int r, int c, int label) {
    for (int dr = -1; dr <= 1; ++dr) {
        const int rr = r + dr;
        if (rr < 0 || rr >= labels.rows) return true;
        const int* row = labels.ptr<int>(rr);
        for (int dc = -1; dc <= 1; ++dc) {
            const int cc = c + dc;
            if (cc < 0 || cc >= labels.cols || row[cc] != label) return true;
        }
    }
    return false;
}

void rasterPass(const cv::Mat& labels, const cv::Mat& green, const cv::Mat& dead,
                std::vector<Sums>& sums) {
    const int lastRow = labels.rows - 1, lastCol = labels.cols - 1;
    for (int r = 0; r < labels.rows; ++r) {
        const int* label = labels.ptr<int>(r);
        const uchar* g = green.ptr<uchar>(r);
        const uchar* d = dead.ptr<uchar>(r);
        for (int c = 0; c < labels.cols; ++c) {
            const int l = label[c];
            if (l == 0) continue;
            Sums& s = sums[l];
            ++s.n;
            s.row += r;
            s.col += c;
            if (r == 0 || c == 0 || r == lastRow || c == lastCol) s.border = true;
            if (d[c]) ++s.nDead;
            if (g[c]) {
                ++s.nGreen;
                s.greenRow += r;
                s.greenCol += c;
                s.green.emplace_back(c, r);
            }
            if (onContour(labels, r, c, l)) s.contour.emplace_back(c, r);
        }
    }
}

int truncated(double v) { return static_cast<int>(static_cast<float>(v)); }

double distance(const cv::Point& a, const cv::Point& b) {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

void writeRow(std::ostream& out, const Sums& s, int t, int id, double scale) {
    const long nGray = s.n - s.nGreen;
    const cv::Point m(truncated(s.col / s.n), truncated(s.row / s.n));
    const cv::Point g = nGray > 0 ? cv::Point(truncated((s.col - s.greenCol) / nGray),
                                              truncated((s.row - s.greenRow) / nGray))
                                  : m;
    const cv::Point e(truncated(s.greenCol / s.nGreen), truncated(s.greenRow / s.nGreen));
    double spread = 0;
    for (const cv::Point& p : s.green) spread += distance(m, p);
    const cv::Size2f axes = cv::fitEllipse(s.contour).size;
    const double n = static_cast<double>(s.n), k = static_cast<double>(s.contour.size());
    out << t << '\t' << m.y << '\t' << m.x << '\t' << g.y << '\t' << g.x << '\t'
        << distance(m, g) * scale << '\t' << e.y << '\t' << e.x << '\t' << distance(m, e) * scale
        << '\t' << scale * (spread / s.nGreen) << '\t' << scale * (n * scale) << '\t'
        << scale * (nGray * scale) << '\t' << scale * (s.nGreen * scale) << '\t' << s.nGreen / n
        << '\t' << s.nDead / n << '\t' << axes.height * scale << '\t' << axes.width * scale << '\t'
        << axes.width / axes.height << '\t' << n / (k * k) << '\t' << id << '\n';
}

// Working images and sums of one thread, kept from frame to frame.
struct FrameBuffers {
    cv::Mat combined, labels;
    std::vector<Sums> sums;
};

std::string frameRows(const cv::Mat& binary, const cv::Mat& fungal, const cv::Mat& dead, int t,
                      double scale, FrameBuffers& b) {
    cv::add(binary, fungal, b.combined);
    cv::morphologyEx(b.combined, b.combined, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    const int count = cv::connectedComponents(b.combined, b.labels, 4, CV_32S);
    if (static_cast<int>(b.sums.size()) < count) b.sums.resize(count);
    for (int l = 0; l < count; ++l) b.sums[l].reset();
    rasterPass(b.labels, fungal, dead, b.sums);
    std::ostringstream rows;
    int id = 0;
    for (int l = 1; l < count; ++l) {
        const Sums& s = b.sums[l];
        if (s.border || s.nGreen < 1 || s.contour.size() < 6 || s.n < 11) continue;
        writeRow(rows, s, t, ++id, scale);
    }
    return rows.str();
}

double scaleOf(int rows) {
    const int quotient = 2048 / rows;
    return quotient > 0 ? static_cast<double>(quotient) : 2048.0 / rows;
}

// Decodes and measures every frame; with `decodeOnly` the frames are decoded
// and dropped. Returns the bytes decoded.
double processFrames(Sequence* sequences, const Options& options, const std::string& tablePath) {
    if (!options.decodeOnly)
        std::ofstream(tablePath)
            << "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\t"
               "d_green2\tA\tA_gray\tA_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID\n";
    const long frames = static_cast<long>(std::min(
        {sequences[1].files.size(), sequences[2].files.size(), sequences[3].files.size()}));
    std::mutex tableLock;
    std::atomic<double> bytes{0};
    const double scale = scaleOf(sequences[1].firstRows);
#pragma omp parallel num_threads(options.threads)
    {
        FrameBuffers buffers;
        double decoded = 0;
#pragma omp for schedule(static)
        for (long i = 0; i < frames; ++i) {
            cv::Mat images[4];
            for (int k = 0; k < 4; ++k) {
                images[k] = decode(sequences[k], static_cast<std::size_t>(i));
                decoded += static_cast<double>(images[k].total());
            }
            if (options.decodeOnly) continue;
            const std::string rows =
                frameRows(images[1], images[2], images[3], static_cast<int>(i + 1), scale, buffers);
            std::lock_guard<std::mutex> hold(tableLock);
            std::ofstream(tablePath, std::ios::app) << rows;
        }
        bytes = bytes + decoded;
    }
    return bytes;
}

int run(const Options& options) {
    cv::setNumThreads(0);
    Sequence sequences[4];
    for (int k = 0; k < 4; ++k) sequences[k] = listSequence(options.directories[k]);
    for (const Sequence& s : sequences)
        if (s.files.empty()) return 255;
    const std::string table = bench::tablePath(options);
    const bench::PhaseTimer timer("frame");
    const double bytes = processFrames(sequences, options, table);
    bench::report("decoded_bytes", bytes);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::runBaseline(argc, argv, run); }
