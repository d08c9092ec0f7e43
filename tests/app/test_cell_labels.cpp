// Runs the real state_classifier on cell masks given as instance label images
// ("cell_labels": true): cells apart give the tables of the same experiment
// as 0/255 masks, byte for byte; touching cells give a row each, the row each
// cell gives alone; a label image given as 0/255 masks is refused.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "CaseName.h"
#include "SpoiledExperiment.h"
#include "TiffFiles.h"

namespace {

namespace fs = boost::filesystem;
using namespace testsupport::spoiled;
using testsupport::kStateClassifier;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::StubRscript;
using testsupport::TempDir;

using FrameImage = std::function<cv::Mat(int)>;

// The four sequences, frame t of each from its function, as files of `extension`.
struct Experiment {
    FrameImage gray, cells, fungi, dead;
};

void writeExperiment(const std::string& root, const Experiment& e, const std::string& extension,
                     bool cellLabels) {
    const std::vector<std::pair<const char*, const FrameImage*>> sequences = {
        {"g", &e.gray}, {"b", &e.cells}, {"f", &e.fungi}, {"d", &e.dead}};
    for (const auto& [name, image] : sequences) {
        fs::create_directories(root + "/" + name);
        for (int t = 1; t <= kFrames; ++t) {
            const std::string png = framePath(root, name, t);
            ASSERT_TRUE(cv::imwrite(png.substr(0, png.size() - 4) + extension, (*image)(t)));
        }
    }
    // One thread: the frames' rows come in frame order.
    nlohmann::json config = testsupport::runConfig("out/", 1);
    if (cellLabels) config["cell_labels"] = true;
    std::ofstream(root + "/config.json") << config.dump();
}

// Every 8-connected cell of `mask` numbered with the next of `values`.
cv::Mat numbered(const cv::Mat& mask, const std::vector<int>& values, int depth) {
    cv::Mat components;
    cv::connectedComponents(mask, components, 8, CV_32S);
    cv::Mat labels = cv::Mat::zeros(mask.size(), CV_MAKETYPE(depth, 1));
    for (std::size_t k = 0; k < values.size(); ++k)
        labels.setTo(values[k], components == static_cast<int>(k + 1));
    return labels;
}

testsupport::RunResult run(const std::string& root) {
    StubRscript stub;
    return runProgram(kStateClassifier, {"-c", "config.json"}, root);
}

const Experiment kApart{[](int t) { return cellMask(t) / 2; }, cellMask, fungalMask, deadMask};

struct LabelForm {
    const char* name;
    int depth;
    std::vector<int> values;
    const char* extension;
};

void PrintTo(const LabelForm& f, std::ostream* os) { *os << f.name; }

class CellsApart : public testing::TestWithParam<LabelForm> {};

// The walk's pixel order reaches the features (the ellipse fit of the
// contour, the evidence walk): equal tables mean equal regions.
TEST_P(CellsApart, GiveTheTablesOfTheSameExperimentAsMasks) {
    const LabelForm& form = GetParam();
    TempDir masks, labels;
    writeExperiment(masks.str(), kApart, form.extension, false);
    Experiment labelled = kApart;
    labelled.cells = [&form](int t) { return numbered(cellMask(t), form.values, form.depth); };
    writeExperiment(labels.str(), labelled, form.extension, true);
    const auto expected = run(masks.str());
    const auto result = run(labels.str());
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, allLoaderLines());
    const std::string features = readFile(labels / "out/features.csv");
    EXPECT_EQ(testsupport::splitLines(features).size(), 1u + 2 * kFrames);
    EXPECT_EQ(features, readFile(masks / "out/features.csv"));
    EXPECT_EQ(readFile(labels / "out/fungi.csv"), readFile(masks / "out/fungi.csv"));
}

const LabelForm kForms[] = {
    {"SixteenBitPng", CV_16U, {300, 40000}, ".png"},
    {"EightBitPng", CV_8U, {200, 7}, ".png"},
    {"SixteenBitTiff", CV_16U, {2, 1}, ".tif"},
};

INSTANTIATE_TEST_SUITE_P(Forms, CellsApart, testing::ValuesIn(kForms), testsupport::caseName);

// A 16-bit stack of label pages is read page by page at its own depth, as a
// directory of label files is.
TEST(CellLabelStack, GivesTheTablesOfTheSameExperimentAsMasks) {
    TempDir masks, labels;
    writeExperiment(masks.str(), kApart, ".png", false);
    writeExperiment(labels.str(), kApart, ".png", true);
    std::vector<cv::Mat> pages;
    for (int t = 1; t <= kFrames; ++t) pages.push_back(numbered(cellMask(t), {300, 40000}, CV_16U));
    testsupport::writeStack(labels.str() + "/b.tif", pages);
    fs::remove_all(labels / "b");
    nlohmann::json config = testsupport::runConfig("out/", 1);
    config["cell_labels"] = true;
    config["input_binary"] = "b.tif";
    std::ofstream(labels.str() + "/config.json") << config.dump();
    const auto expected = run(masks.str());
    const auto result = run(labels.str());
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string features = readFile(labels / "out/features.csv");
    EXPECT_EQ(testsupport::splitLines(features).size(), 1u + 2 * kFrames);
    EXPECT_EQ(features, readFile(masks / "out/features.csv"));
    EXPECT_EQ(readFile(labels / "out/fungi.csv"), readFile(masks / "out/fungi.csv"));
}

// The files of a label directory are looked at for their form only: a
// colour file is read as its gray values, with the mask warning's wording for
// labels; a file of another depth ends the run.
TEST(CellLabelFiles, ColourFilesAreReadAsGrayWithAWarning) {
    TempDir masks, labels;
    writeExperiment(masks.str(), kApart, ".png", false);
    Experiment labelled = kApart;
    labelled.cells = [](int t) {
        cv::Mat colour;
        cv::cvtColor(numbered(cellMask(t), {90, 200}, CV_8U), colour, cv::COLOR_GRAY2BGR);
        return colour;
    };
    writeExperiment(labels.str(), labelled, ".png", true);
    ASSERT_EQ(run(masks.str()).status, 0);
    const auto result = run(labels.str());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, allLoaderLines() +
                              " [WARNING] The masks in b are not lossless gray images: "
                              "b/frame_001.png is a colour image\n");
    EXPECT_EQ(readFile(labels / "out/features.csv"), readFile(masks / "out/features.csv"));
}

TEST(CellLabelFiles, FloatingPointFilesEndTheRun) {
    TempDir dir;
    Experiment labelled = kApart;
    labelled.cells = [](int t) { return numbered(cellMask(t), {1, 2}, CV_32F); };
    writeExperiment(dir.str(), labelled, ".tif", true);
    const auto result = run(dir.str());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, allLoaderLines() +
                              " [ERROR] The cell labels b/frame_001.tif hold 32FC1 values; cell "
                              "labels are read from 8- or 16-bit gray images\n");
    EXPECT_FALSE(fs::exists(dir / "out/features.csv"));
}

// ---------------------------------------------------------------- touching cells

// Two 12 x 10 cells side by side, sharing a side, each with a fungus inside.
cv::Rect leftCell(int t) { return {10, 10 + t, 12, 10}; }
cv::Rect rightCell(int t) { return {22, 10 + t, 12, 10}; }

cv::Mat filled(const std::vector<cv::Rect>& boxes, int value = 255) {
    cv::Mat image = cv::Mat::zeros(kSide, kSide, CV_8UC1);
    for (const cv::Rect& box : boxes) image(box).setTo(value);
    return image;
}

cv::Rect fungusIn(const cv::Rect& cell) { return {cell.x + 4, cell.y + 3, 3, 3}; }

Experiment touching(const std::vector<std::function<cv::Rect(int)>>& cells) {
    auto boxes = [cells](int t) {
        std::vector<cv::Rect> out;
        for (const auto& cell : cells) out.push_back(cell(t));
        return out;
    };
    auto fungi = [cells](int t) {
        std::vector<cv::Rect> out;
        for (const auto& cell : cells) out.push_back(fungusIn(cell(t)));
        return out;
    };
    return {[boxes](int t) { return filled(boxes(t), 128); },
            [boxes](int t) { return filled(boxes(t)); },
            [fungi](int t) { return filled(fungi(t)); }, [](int) { return blackFrame(); }};
}

std::vector<std::string> rowsOfFrame(const std::string& table, int t) {
    std::vector<std::string> rows;
    for (const std::string& line : testsupport::splitLines(table)) {
        if (line.rfind(std::to_string(t) + "\t", 0) == 0) rows.push_back(line);
    }
    return rows;
}

std::string withId(std::string row, int id) {
    return row.substr(0, row.rfind('\t') + 1) + std::to_string(id);
}

TEST(TouchingCells, GiveOneRowEachTheRowEachGivesAlone) {
    TempDir masks, labels, left, right;
    const Experiment pair = touching({leftCell, rightCell});
    writeExperiment(masks.str(), pair, ".png", false);
    Experiment labelled = pair;
    labelled.cells = [](int t) { return filled({leftCell(t)}, 1) + filled({rightCell(t)}, 2); };
    writeExperiment(labels.str(), labelled, ".png", true);
    writeExperiment(left.str(), touching({leftCell}), ".png", false);
    writeExperiment(right.str(), touching({rightCell}), ".png", false);
    for (const TempDir* dir : {&masks, &labels, &left, &right}) {
        const auto result = run(dir->str());
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.err, allLoaderLines());
    }
    const std::string pairTable = readFile(masks / "out/features.csv");
    const std::string labelTable = readFile(labels / "out/features.csv");
    for (int t = 1; t <= kFrames; ++t) {
        EXPECT_EQ(rowsOfFrame(pairTable, t).size(), 1u) << t;
        const std::vector<std::string> alone = {
            rowsOfFrame(readFile(left / "out/features.csv"), t).at(0),
            withId(rowsOfFrame(readFile(right / "out/features.csv"), t).at(0), 2)};
        EXPECT_EQ(rowsOfFrame(labelTable, t), alone) << t;
    }
}

// Two touching cells (labels 1 and 2) and a fungus that cell 1 engulfs at the
// contact line ('F': labelled 1 and fungal), drawn at (20, 20) in every frame.
const std::vector<std::string> kEngulfedAtTheContactLine = {
    "1111111222222",  //
    "1111111222222",  //
    "11111FF222222",  //
    "11111FF222222",  //
    "1111111222222",  //
    "1111111222222",  //
};

cv::Mat drawnAt20(const std::vector<std::string>& picture, const std::string& marks, int value) {
    cv::Mat image = cv::Mat::zeros(kSide, kSide, CV_8UC1);
    for (std::size_t r = 0; r < picture.size(); ++r) {
        for (std::size_t c = 0; c < picture[r].size(); ++c) {
            if (marks.find(picture[r][c]) != std::string::npos)
                image.at<uchar>(20 + static_cast<int>(r), 20 + static_cast<int>(c)) = value;
        }
    }
    return image;
}

// The neighbour's pixels are not the outside: the fungus borders cells on
// all four sides, as it does in the region of the pair with 0/255 masks.
TEST(TouchingCells, AFungusEngulfedAtTheContactLineBordersNoOutside) {
    TempDir masks, labels;
    const auto& picture = kEngulfedAtTheContactLine;
    const Experiment pair{[&](int) { return drawnAt20(picture, "12F", 128); },
                          [&](int) { return drawnAt20(picture, "12F", 255); },
                          [&](int) { return drawnAt20(picture, "F", 255); },
                          [](int) { return blackFrame(); }};
    writeExperiment(masks.str(), pair, ".png", false);
    Experiment labelled = pair;
    labelled.cells = [&](int) { return drawnAt20(picture, "1F", 1) + drawnAt20(picture, "2", 2); };
    writeExperiment(labels.str(), labelled, ".png", true);
    for (const TempDir* dir : {&masks, &labels}) ASSERT_EQ(run(dir->str()).status, 0);
    std::string pairRows, cellRows;
    for (int t = 1; t <= kFrames; ++t) {
        // t ID fungus area edge_cell edge_other edge_outside cell_area; cell 2
        // holds no fungal pixel and gives no row.
        pairRows += std::to_string(t) + "\t1\t1\t4\t8\t0\t0\t78\n";
        cellRows += std::to_string(t) + "\t1\t1\t4\t8\t0\t0\t42\n";
    }
    const std::string header =
        "t\tID\tfungus\tarea\tedge_cell\tedge_other\tedge_outside\tcell_area\n";
    EXPECT_EQ(readFile(masks / "out/fungi.csv"), header + pairRows);
    EXPECT_EQ(readFile(labels / "out/fungi.csv"), header + cellRows);
}

// ---------------------------------------------------------------- refusal

struct MaskCase {
    const char* name;
    FrameImage cells;
    int status;
    std::string err;
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class CellMasksWithoutCellLabels : public testing::TestWithParam<MaskCase> {};

TEST_P(CellMasksWithoutCellLabels, AreRefusedWhenTheyAreLabelImages) {
    const MaskCase& c = GetParam();
    TempDir dir;
    Experiment experiment = kApart;
    experiment.cells = c.cells;
    writeExperiment(dir.str(), experiment, ".png", false);
    const auto result = run(dir.str());
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(fs::exists(dir / "out/features.csv"), c.status == 0);
}

std::string refusal(const std::string& values) {
    return allLoaderLines() +
           " [ERROR] The cell masks in b look like a label image of numbered cells: "
           "b/frame_001.png holds " +
           values +
           "; set \"cell_labels\": true in the configuration to read each value as one cell "
           "(docs/inputs.md)\n";
}

const MaskCase kMaskCases[] = {
    {"SixteenBitLabels",
     [](int t) {
         return numbered(cellMask(t), {1, 2}, CV_16U);
     },
     1, refusal("3 different 16-bit values")},
    {"SixteenBitLabelsAboveEightBits",
     [](int t) {
         return numbered(cellMask(t), {1000, 2000}, CV_16U);
     },
     1, refusal("3 different 16-bit values")},
    {"EightBitLabels",
     [](int t) {
         return numbered(cellMask(t), {1, 2}, CV_8U);
     },
     1, refusal("3 different 8-bit values")},
    // Smoothed edges hold 255: a mask as today, with today's warning.
    {"EightBitMaskWithSmoothedEdges",
     [](int t) {
         return numbered(cellMask(t), {255, 128}, CV_8U);
     },
     0,
     allLoaderLines() +
         " [WARNING] The masks in b are not 8-bit masks of 0 and 255: b/frame_001.png holds "
         "the values 0, 128, 255 after the conversion to 8 bits\n"},
};

INSTANTIATE_TEST_SUITE_P(Masks, CellMasksWithoutCellLabels, testing::ValuesIn(kMaskCases),
                         testsupport::caseName);

}  // namespace
