#pragma once
// State classification: the work of one run. Every frame's cell mask is joined
// with its fungal mask, closed and cut into regions; each region that holds
// fungal pixels and is large enough is measured into one tab-separated row of
// features.csv (positions of the whole, gray and green parts, distances, areas,
// fungal and dead ratios, ellipse axes, shape factor). Frames run in parallel
// in contiguous blocks, one block per thread; rows are appended whole under one
// process-wide lock. Beside it, fungi.csv holds per-fungus evidence on where
// each fungus borders the cell and the outside (fungal_evidence.h).
// Afterwards the R classifier is started on the tables.
// A table that cannot be written is an error (FeatureTableError), never a
// silently empty result. The table is written to a temporary file and renamed
// into place only when complete (io/PartialTable.h), after a classification
// table of an earlier run has been removed.

#include <functional>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "region/Region.h"
#include "region/RegionP.h"

namespace state_classification {

// Raised when the feature table cannot be created, opened or appended to.
class FeatureTableError : public std::runtime_error {
  public:
    explicit FeatureTableError(const std::string& path);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// The 20 column names of the feature table, tab-separated, without newline.
const std::string& featureTableHeader();

// One measured region as a line of the feature table, columns in header order.
struct FeatureRow {
    int t = 0;
    int cx = 0, cy = 0;  // row and column of the region's centroid
    int cxGray = 0, cyGray = 0;
    double dGray = 0.0;
    int cxGreen = 0, cyGreen = 0;
    double dGreen = 0.0, dGreen2 = 0.0;
    double area = 0.0, areaGray = 0.0, areaGreen = 0.0;
    double fungalRatio = 0.0, deadRatio = 0.0;
    double height = 0.0, width = 0.0, aspectRatio = 0.0, shapeFactor = 0.0;
    int id = 0;
};

// Tab-separated fields ending in "\n"; floating fields as printf's %g would
// write them (six significant digits).
std::string formatFeatureRow(const FeatureRow& row);

// Saturating sum of both masks, closed with a 3 x 3 rectangle (constant
// border), cut into 4-connected regions that do not touch the image border.
std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal);
// The same, building the sum in `combined` so that a caller looping over frames
// reuses one buffer.
std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal, cv::Mat& combined);

// The size test of a feature row: more than 10 pixels, more than 5 contour
// pixels and at least one pixel that is non-zero in greenImage.
bool isMeasured(const Region& region, const cv::Mat& greenImage);

// Measures every region that passes isMeasured and appends its row to the table
// at featuresPath. regionsWithoutGreen gets the regions without any green
// pixel, measuredSpots the measured ones (ID of their row, class C). Both lists
// are filled even when the table cannot be written; FeatureTableError is thrown
// afterwards in that case.
void computeFeatures(std::vector<Region>& regions, std::vector<Region>& regionsWithoutGreen,
                     std::vector<RegionP>& measuredSpots, cv::Mat& greenImage, cv::Mat& deadImage,
                     std::string& featuresPath, const int& t, int idBase, const double& scale);

double euklideanDistance(cv::Point& a, cv::Point& b, std::optional<double> scale = std::nullopt);

// Mean unscaled distance from the spot's current centroid point to its green
// pixels (x = column, y = row); NaN for a spot without green pixels.
double computeAverageDistanceFromGreenPixelsToCentroid(RegionP& spot);

// Length factor bringing a frame of `rows` rows to the 2048-row reference:
// 2048 / rows in integer arithmetic (1000 rows give 2), and the exact quotient
// where that would be 0 (more than 2048 rows).
double scaleFactor(int rows);

// Frames [begin, end) of thread `threadIndex` when `frameCount` frames are
// split into contiguous blocks over `threadCount` threads, the first
// frameCount % threadCount threads taking one frame more. threadCount >= 1.
struct FrameBlock {
    int begin = 0;
    int end = 0;
};
FrameBlock frameBlock(int frameCount, int threadCount, int threadIndex);

// `text` as one POSIX shell word that reaches the command unchanged.
std::string shellQuote(const std::string& text);

// Threads of the frame loop at most; a larger n_threads runs with this many
// after a warning (the OpenMP runtime fails on huge counts).
constexpr int kMaxThreads = 256;

// The three mask images of one frame.
struct FrameImages {
    cv::Mat binary, fungal, dead;
};

// The frames of one run, known by their sizes up front and decoded one at a
// time by `load` (frame index from 0), so that each thread holds only the
// frame it measures. `load` is called from the frame loop's threads.
struct FrameSequences {
    std::vector<cv::Size> binarySizes, fungalSizes, deadSizes;
    std::function<FrameImages(int)> load;
    // Called once after the last frame was measured, before the tables go into
    // place; may be empty.
    std::function<void()> afterFrames;
};

// Writes output + "features.csv" for all frames, then runs
// "Rscript ./src/classification.R <features> <classification>" from the
// current working directory and prints its status. Returns the feature table
// path. Throws FeatureTableError (before starting the classifier) when the
// table cannot be written, io::OutOfMemory when a frame cannot be measured for
// want of memory, and rethrows the first other error raised by a frame; the
// tables of an earlier run are then left as they were.
std::string stateClassification(std::vector<cv::Mat> binaryImages,
                                std::vector<cv::Mat> fungalImages, std::vector<cv::Mat> deadImages,
                                std::string& output, const int& nThreads, const bool& debug);
// The same for frames that are decoded as the loop reaches them; a frame that
// cannot be decoded or measured for want of memory is io::OutOfMemory naming
// the frame.
std::string stateClassification(const FrameSequences& frames, std::string& output,
                                const int& nThreads, const bool& debug);

}  // namespace state_classification
