#pragma once
// Frames drawn by hand for the classification tests: a canvas of characters
// becomes the three masks of a frame, its regions are cut as drawn, and
// computeFeatures measures them into a table read back whole. Beside them,
// paths where a table cannot be written, and pipeline runs over frames of
// 2048 rows (scale 1) with their console output captured.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "region/Region.h"
#include "region/RegionP.h"

namespace classification_test {

using testsupport::TempDir;

using Canvas = std::vector<std::string>;

struct Frame {
    cv::Mat binary, fungal, dead;
};

// '.' background, 'c' cell, 'G' cell with fungal signal, 'g' fungal signal
// only, 'd' dead cell, 'D' dead cell with fungal signal.
Frame frameOf(const Canvas& rows);

Canvas blank(int rows, int cols);

void fill(Canvas& canvas, int rowFrom, int rowTo, int colFrom, int colTo, char ch);

// The regions exactly as drawn: cells and fungal signal joined, no closing.
std::vector<Region> regionsOf(const Frame& f);

// height, width and aspect_ratio as OpenCV's ellipse fit gives them for the
// region's contour.
std::string ellipseFields(const Region& region, double s);

struct Measured {
    std::vector<Region> regions;
    std::vector<Region> withoutGreen;
    std::vector<RegionP> spots;
    std::string table;
};

Measured measure(Frame f, std::vector<Region> regions, int t, int idBase, double s);
Measured measure(const Frame& f, int t = 1, int idBase = 0, double s = 1.0);

const std::string kHeader =
    "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\td_green2\tA\tA_gray\t"
    "A_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID\n";

struct BrokenTable {
    const char* name;
    std::string (*prepare)(const TempDir& dir);  // returns the table path
};

inline void PrintTo(const BrokenTable& c, std::ostream* os) { *os << c.name; }

extern const BrokenTable kBrokenTables[3];

constexpr int kRows = 2048;
constexpr int kCols = 12;

Frame blockFrame(int top, int left);

struct Sequences {
    std::vector<cv::Mat> binary, fungal, dead;
    void add(const Frame& f) {
        binary.push_back(f.binary);
        fungal.push_back(f.fungal);
        dead.push_back(f.dead);
    }
};

struct PipelineRun {
    std::string out, err, table;
};

PipelineRun runPipeline(const Sequences& s, const std::string& output, int threads);

std::string stubArguments(const std::string& output);

}  // namespace classification_test
