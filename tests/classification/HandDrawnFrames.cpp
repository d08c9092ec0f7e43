/*
 * Text canvases become mask images, the masks become regions, and the regions are measured into a
 * table file in a temporary directory, whose text is handed back for exact comparison. The path
 * runs from frameOf through regionsOf to measure; a test may also change the regions in between
 * and pass them in itself. runPipeline takes the other route, giving whole mask sequences to
 * stateClassification and collecting the console text and the table. Calls share nothing but
 * gtest's process-wide capture of stdout and stderr.
 */
#include "HandDrawnFrames.h"

#include <boost/filesystem.hpp>
#include <cstdio>
#include <opencv2/imgproc.hpp>

#include "RunBinary.h"
#include "classification/state_classification.h"
#include "segmentation/Segmentation.h"

namespace sc = state_classification;

namespace classification_test {

using testsupport::readFile;

// The first row sets the width, so the canvas needs at least one row and no row may be shorter
// than the first.
Frame frameOf(const Canvas& rows) {
    const int height = static_cast<int>(rows.size());
    const int width = static_cast<int>(rows[0].size());
    Frame f{cv::Mat::zeros(height, width, CV_8UC1), cv::Mat::zeros(height, width, CV_8UC1),
            cv::Mat::zeros(height, width, CV_8UC1)};
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const char ch = rows[r][c];
            // One character can pass several of these tests: 'D' sets all three masks, 'g' only
            // the fungal one. Any character not tested here counts as background.
            if (ch == 'c' || ch == 'G' || ch == 'd' || ch == 'D') f.binary.at<uchar>(r, c) = 255;
            if (ch == 'g' || ch == 'G' || ch == 'D') f.fungal.at<uchar>(r, c) = 255;
            if (ch == 'd' || ch == 'D') f.dead.at<uchar>(r, c) = 255;
        }
    return f;
}

Canvas blank(int rows, int cols) { return Canvas(rows, std::string(cols, '.')); }

// Both ends are included, so rows 1 to 5 and columns 1 to 5 paint 25 characters. The rectangle
// must lie inside the canvas.
void fill(Canvas& canvas, int rowFrom, int rowTo, int colFrom, int colTo, char ch) {
    for (int r = rowFrom; r <= rowTo; ++r)
        for (int c = colFrom; c <= colTo; ++c) canvas[r][c] = ch;
}

// The regions exactly as drawn: cells and fungal signal joined, no closing.
std::vector<Region> regionsOf(const Frame& f) {
    cv::Mat joined;
    // With masks of 0 and 255 the maximum is their union, so a 'g' pixel joins a region although
    // the binary mask is 0 there.
    cv::max(f.binary, f.fungal, joined);
    std::vector<Region> regions;
    Segmentation::segmentRegionPixelBased2DRecursive(joined, regions);
    return regions;
}

namespace {

std::string gFormat(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

std::string ellipseFields(const Region& region, double s) {
    std::vector<cv::Point> points;
    // Contour points are held as (row, column) while cv::Point takes (x, y), hence the swap.
    // fitEllipse needs at least five points.
    for (const cv::Vec2i& p : region.contour) points.emplace_back(p[1], p[0]);
    const cv::Size2f size = cv::fitEllipse(points).size;
    return gFormat(size.height * s) + "\t" + gFormat(size.width * s) + "\t" +
           gFormat(static_cast<double>(size.width) / size.height);
}

Measured measure(Frame f, std::vector<Region> regions, int t, int idBase, double s) {
    TempDir dir;
    std::string path = dir / "features.csv";
    Measured m;
    m.regions = std::move(regions);
    sc::computeFeatures(m.regions, m.withoutGreen, m.spots, f.fungal, f.dead, path, t, idBase, s);
    m.table = readFile(path);
    return m;
}

Measured measure(const Frame& f, int t, int idBase, double s) {
    return measure(f, regionsOf(f), t, idBase, s);
}

// A missing parent and a directory already fail when the file is opened for writing. /dev/full
// opens normally and fails only once data is flushed to it.
const BrokenTable kBrokenTables[] = {
    {"MissingParent", [](const TempDir& dir) { return dir / "missing/features.csv"; }},
    {"FullDevice",
     [](const TempDir& dir) {
         boost::filesystem::create_symlink("/dev/full", dir / "features.csv");
         return dir / "features.csv";
     }},
    {"Directory",
     [](const TempDir& dir) {
         boost::filesystem::create_directory(dir / "features.csv");
         return dir / "features.csv";
     }},
};

Frame blockFrame(int top, int left) {
    Canvas canvas = blank(kRows, kCols);
    fill(canvas, top, top + 4, left, left + 4, 'G');
    return frameOf(canvas);
}

// The file name is appended directly to output, so output must end in a slash.
PipelineRun runPipeline(const Sequences& s, const std::string& output, int threads) {
    std::string prefix = output;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sc::stateClassification(s.binary, s.fungal, s.dead, prefix, threads, false);
    PipelineRun run;
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
    run.table = readFile(output + "features.csv");
    return run;
}

std::string stubArguments(const std::string& output) {
    return "<./src/classification.R>\n<" + output + "features.csv>\n<" + output +
           "classification.csv>\n";
}

}  // namespace classification_test
