/*
 * Draws the cells, fungi and dead pixels of each frame from its number and writes them as images
 * beside a config.json. A test writes this experiment, spoils part of it and runs the program in
 * its directory. cleanRows() supplies the rows of an unspoiled run, and rowsOutside() takes away
 * those of the frames that should be lost. The text builders put together the expected streams
 * line by line; they hold <DATE> and <T>, so the real output must go through maskDate and
 * maskTiming before it is compared.
 */
#pragma once
// A small experiment of four sequences of 64 x 64 frames (g, b, f, d) for the
// tests that spoil one and run the real state_classifier on it: writing the
// clean experiment, the rows its clean run measures, and the standard output
// and loader lines that a completed run prints.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <vector>

#include "RunBinary.h"
#include "StateClassifierRun.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "TextSplit.h"

namespace testsupport::spoiled {

inline const std::string& kBinary = testsupport::kStateClassifier;
inline constexpr int kFrames = 4;
// The drawn coordinates and the "[64 x 64]" in loaderLines() are written for this size and have to
// change with it.
inline constexpr int kSide = 64;
inline const char* const kSequences[] = {"g", "b", "f", "d"};

inline std::string framePath(const std::string& root, const std::string& sequence, int frame) {
    char name[32];
    // Three padded digits, as in frame_001.png, make the order by name the order by number.
    std::snprintf(name, sizeof name, "/frame_%03d.png", frame);
    return root + "/" + sequence + name;
}

// Two cells per frame, each touched by a fungal blob, one with dead pixels;
// they move with the frame number so that every frame has rows of its own.
inline cv::Mat cellMask(int frame) {
    cv::Mat mask = cv::Mat::zeros(kSide, kSide, CV_8UC1);
    // Moves right with the frame while the round cell moves down. In frame 1 it covers columns 9
    // to 22, and the round cell begins at column 36, so the two never touch.
    cv::rectangle(mask, cv::Rect(8 + frame, 10, 14, 12), 255, cv::FILLED);
    cv::circle(mask, cv::Point(44, 40 + frame), 8, 255, cv::FILLED);
    return mask;
}

inline cv::Mat fungalMask(int frame) {
    cv::Mat mask = cv::Mat::zeros(kSide, kSide, CV_8UC1);
    // Overlaps the right edge of the rectangular cell by two columns: in frame 1 it covers columns
    // 21 to 24 and the cell ends at 22. Both shift by the same amount, so the overlap is the same
    // in every frame.
    cv::rectangle(mask, cv::Rect(20 + frame, 14, 4, 3), 255, cv::FILLED);
    // Its centre lies 6 columns and 4 rows from that of the round cell, about 7.2 pixels, so the
    // blob straddles the edge at radius 8.
    cv::circle(mask, cv::Point(38, 36 + frame), 2, 255, cv::FILLED);
    return mask;
}

inline cv::Mat deadMask(int frame) {
    cv::Mat mask = cv::Mat::zeros(kSide, kSide, CV_8UC1);
    // Lies inside the round cell and grows with the frame: 4 x 2 = 8 pixels in frame 1, 7 x 2 = 14
    // in frame 4.
    cv::rectangle(mask, cv::Rect(44, 38 + frame, 3 + frame, 2), 255, cv::FILLED);
    return mask;
}

inline cv::Mat blackFrame() { return cv::Mat::zeros(kSide, kSide, CV_8UC1); }

inline void writeFrame(const std::string& root, const std::string& sequence, int frame,
                       const cv::Mat& image) {
    // A failure here leaves only this function; the caller goes on with the next image.
    ASSERT_TRUE(cv::imwrite(framePath(root, sequence, frame), image));
}

inline void writeConfig(const std::string& root, const std::string& output) {
    std::ofstream(root + "/config.json") << testsupport::runConfig(output, 2).dump();
}

// The output path is relative to the directory the program runs in. Keep its trailing slash, since
// completedRunOutput() appends the file names directly to it.
inline void writeCleanExperiment(const std::string& root, const std::string& output = "out/") {
    // imwrite does not create folders, so they have to exist before the first frame is written.
    for (const char* sequence : kSequences)
        boost::filesystem::create_directories(root + "/" + sequence);
    for (int frame = 1; frame <= kFrames; ++frame) {
        writeFrame(root, "g", frame, cellMask(frame) / 2);
        writeFrame(root, "b", frame, cellMask(frame));
        writeFrame(root, "f", frame, fungalMask(frame));
        writeFrame(root, "d", frame, deadMask(frame));
    }
    writeConfig(root, output);
}

// The frame number is the first tab-separated field. std::stoi throws on a row that does not start
// with a number, such as a header line.
inline int frameOf(const std::string& row) { return std::stoi(row.substr(0, row.find('\t'))); }

// The rows of a feature table, sorted, after checking the header and that
// every row has its 20 fields.
inline std::vector<std::string> rowsOf(const std::string& table) {
    std::vector<std::string> lines = testsupport::splitLines(readFile(table));
    EXPECT_FALSE(lines.empty()) << table;
    // The expectation above does not stop the function, and front() needs at least one line.
    if (lines.empty()) return {};
    EXPECT_EQ(testsupport::splitFields(lines.front(), '\t').size(), 20u) << lines.front();
    lines.erase(lines.begin());
    for (const std::string& row : lines)
        EXPECT_EQ(testsupport::splitFields(row, '\t').size(), 20u) << row;
    // Sorting as text makes the comparison of two tables independent of the order in which their
    // rows were written.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Keeps the order of the rows, so a sorted table stays sorted. Leaving out frame 2 of the clean
// run keeps 6 of its 8 rows.
inline std::vector<std::string> rowsOutside(const std::vector<std::string>& rows,
                                            const std::set<int>& frames) {
    std::vector<std::string> kept;
    for (const std::string& row : rows) {
        if (!frames.count(frameOf(row))) kept.push_back(row);
    }
    return kept;
}

// Each count starts at the full number of frames, so a test sets only the sequence it has
// shortened.
struct Counts {
    int gray = kFrames, binary = kFrames, fungal = kFrames, dead = kFrames;
};

inline std::string configLines(const std::string& root) {
    return "Path to config.json: config.json\n"
           " [0.0] Start State-Classification at Date:\t\t<DATE>\n\n"
           " [0.1] Working directory:\t\t" +
           root + "\n";
}

inline std::string startupLines(const std::string& root, const std::string& output,
                                const std::string& threads = "2") {
    return configLines(root) +
           "\t\tinput-binary directory:\t\tb\n\t\tinput-fungiCells directory:\tf\n"
           "\t\tinput-deadCells directory:\td\n\t\toutput directory:\t\t" +
           output + "\n\t\tnumber of threads:\t\t" + threads + "\n";
}

inline std::string countLines(const Counts& c) {
    return " [0.2] Number of loaded -brightfield- images:\t\t" + std::to_string(c.gray) +
           "\n [0.3] Number of loaded -brightfield_binary- images:\t" + std::to_string(c.binary) +
           "\n [0.4] Number of loaded -fungi_binary- images:\t\t" + std::to_string(c.fungal) +
           "\n [0.5] Number of loaded -dead_binary- images:\t\t" + std::to_string(c.dead) + "\n";
}

inline std::string quoted(const std::string& text) {
    std::string q = "'";
    // A single quote cannot stand inside a single-quoted shell word, so the word is closed, an
    // escaped quote added and the word opened again: it's becomes 'it'\''s'.
    for (const char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Standard output of a completed run whose classifier (the stub) succeeds.
inline std::string completedRunOutput(const std::string& root, const std::string& output,
                                      const Counts& counts, const std::string& threads = "2") {
    return startupLines(root, output, threads) + " [INFO] Create directory: " + output +
           "\tworked: 1\n" + countLines(counts) +
           " [2.0] Perform State-Classification\n"
           " [2.2] Write features.csv to:\t" +
           output + "\n [2.3] R-Command:\tRscript ./src/classification.R " +
           quoted(output + "features.csv") + " " + quoted(output + "classification.csv") +
           "\n [2.4] std::system(cmd.c_str()):\t0\n\n [10] End StateClassification, took\t<T> "
           "seconds\n";
}

// The extra text follows directly, so it must bring its own line end, as emptyImageWarning() does.
inline std::string loaderLines(const std::string& extra = "") {
    return " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n [INFO] io::read_images - image size: [64 x "
           "64]\n" +
           extra;
}

inline std::string emptyImageWarning(int index) {
    return " [WARNING] io::read_images - empty image with size: [0 x 0]\tindex: " +
           std::to_string(index) + "\n";
}

// The loader's lines for the four sequences, with `extra[k]` after the k-th.
inline std::string allLoaderLines(const std::vector<std::string>& extra = {"", "", "", ""}) {
    // The number of entries decides how many reports are expected, so a list of one's own needs
    // four entries, empty ones included.
    std::string text;
    for (const std::string& e : extra) text += loaderLines(e);
    return text;
}

inline std::vector<std::string> cleanRows() {
    // The program runs only on the first call in a test process; later calls copy the stored rows.
    static const std::vector<std::string> rows = [] {
        TempDir dir;
        writeCleanExperiment(dir.str());
        StubRscript stub;
        const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
        EXPECT_EQ(result.status, 0) << result.err;
        // The table is read before dir goes out of scope, while the temporary experiment still
        // exists.
        return rowsOf(dir / "out/features.csv");
    }();
    // Both cells of every frame are measured, so every frame can lose rows.
    std::set<int> framesWithTwoRows;
    for (int frame = 1; frame <= kFrames; ++frame) {
        // Exactly two rows are required, so a frame with a missing or an additional row is left
        // out of the set and shows up in the failure below.
        if (std::count_if(rows.begin(), rows.end(),
                          [&](const std::string& row) { return frameOf(row) == frame; }) == 2) {
            framesWithTwoRows.insert(frame);
        }
    }
    // The frames are spelled out here, so a change of kFrames needs a change of this set.
    EXPECT_EQ(framesWithTwoRows, (std::set<int>{1, 2, 3, 4}));
    return rows;
}

}  // namespace testsupport::spoiled
