// src/class_colours.tsv is the one set of class colours: the R plot of
// classification.R draws each of them (render_overlay is built from the same
// file, and its legend is checked in test_render_overlay).

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Rscript.h"
#include "RunBinary.h"
#include "TempDir.h"

namespace {

const std::string kSource = SC_SOURCE_DIR;

struct ClassColour {
    std::string name;
    cv::Vec3b bgr;
};

std::vector<ClassColour> readColours() {
    std::ifstream file(kSource + "/src/class_colours.tsv");
    std::vector<ClassColour> colours;
    std::string line;
    while (std::getline(file, line)) {
        // Skips blank lines, comments and the column header; rfind with position 0 tests for a
        // prefix.
        if (line.empty() || line[0] == '#' || line.rfind("class\t", 0) == 0) continue;
        std::istringstream fields(line);
        ClassColour colour;
        int red = 0, green = 0, blue = 0;
        fields >> colour.name >> red >> green >> blue;
        // The file lists red, green, blue, while OpenCV images hold blue first.
        colour.bgr = cv::Vec3b(blue, green, red);
        colours.push_back(colour);
    }
    // A file that cannot be opened gives an empty list, which NameEveryClassOnce reports.
    return colours;
}

bool holdsColour(const cv::Mat& image, const cv::Vec3b& colour) {
    // The match is exact and the image must be CV_8UC3, as IMREAD_COLOR delivers it.
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            if (image.at<cv::Vec3b>(r, c) == colour) return true;
    return false;
}

TEST(ClassColours, NameEveryClassOnce) {
    std::vector<std::string> names;
    for (const ClassColour& colour : readColours()) names.push_back(colour.name);
    // The order of the lines counts as well as the names.
    EXPECT_EQ(names, (std::vector<std::string>{"FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN",
                                               "PHAGOCYTOSED", "DEAD_CELLS"}));
}

TEST(ClassColours, TheRPlotDrawsEachOfThem) {
    const std::string rscript = testsupport::findRscript();
    if (rscript.empty()) GTEST_SKIP() << "Rscript is not installed";
    testsupport::TempDir dir;
    // The stream is a temporary, closed at the end of the statement, so the table is complete on
    // disk before R reads it.
    std::ofstream(dir / "features.csv")
        << "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\td_green2\tA\t"
           "A_gray\tA_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID\n"
           "1\t50\t60\t49\t60\t0\t55\t61\t0\t7.5\t400\t0\t40\t1\t0\t30\t24\t0.8\t0.05\t1\n";
    const auto run = testsupport::runProgram(
        rscript, {kSource + "/src/classification.R", dir / "features.csv", dir / "classes.csv"},
        dir.str());
    ASSERT_EQ(run.status, 0) << run.err;
    const cv::Mat plot = cv::imread(dir / "classification.png", cv::IMREAD_COLOR);
    ASSERT_FALSE(plot.empty());
    // The table has a single region and so a single class, yet all colours of the file must
    // appear: the plot has to show classes without any region too.
    for (const ClassColour& colour : readColours())
        EXPECT_TRUE(holdsColour(plot, colour.bgr)) << colour.name << " " << colour.bgr;
}

}  // namespace
