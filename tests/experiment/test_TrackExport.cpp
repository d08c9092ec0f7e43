// Tracks exported for other tools: the Cell Tracking Challenge files read back
// with OpenCV and a parser of their own and checked against the tracks given,
// gaps cut into pieces with parents, and the napari table whole; the same files
// when the regions' runs are asked for one by one.

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "experiment/ExperimentTables.h"
#include "experiment/TrackExport.h"

namespace {

using experiment::ExportedRegion;
using experiment::ExportedTrack;
using testsupport::TempDir;

// Frame indices run from 0 to 5, so an export holds mask000.tif to mask005.tif.
const int kFrames = 6;
// cv::Size takes the width first: columns 0 to 7 and rows 0 to 5.
const cv::Size kFrameSize(8, 6);

// Builds a filled rectangle as one run per row. The last column of a run is inclusive, hence the -
// 1: block(1, 5, 4, 3, 2) gives columns 5 to 7 in rows 4 and 5, which just touches the corner of
// the 8 by 6 frame.
ExportedRegion block(int frame, int x, int y, int width, int height) {
    ExportedRegion region{frame, {}};
    for (int r = y; r < y + height; ++r) region.runs.push_back({r, x, x + width - 1});
    return region;
}

// cv::Point is (x, y), so the column goes first and the run's row second.
std::vector<cv::Point> pixelsOf(const ExportedRegion& region) {
    std::vector<cv::Point> pixels;
    for (const linking::PixelRun& run : region.runs)
        for (int c = run.first; c <= run.last; ++c) pixels.emplace_back(c, run.row);
    return pixels;
}

// Track 1 skips frames 2 and 4, track 2 frames 2 and 3, track 3 none.
std::vector<ExportedTrack> tracksWithGaps() {
    // No two regions of a frame overlap. The read-back test relies on this when it expects each
    // region to keep all its pixels and the pixel counts to add up.
    return {
        {1,
         {block(0, 0, 0, 2, 2), block(1, 1, 0, 2, 2), block(3, 1, 1, 2, 2), block(5, 2, 1, 1, 1)}},
        {2, {block(1, 5, 4, 3, 2), block(4, 4, 4, 2, 1), block(5, 4, 3, 2, 2)}},
        {3, {block(2, 0, 5, 1, 1), block(3, 6, 0, 2, 3)}}};
}

// A file that cannot be opened gives an empty string.
std::string fileText(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// begin and end are frame indices, both inclusive; parent is the label of the piece before the
// gap, or 0 for the first piece of a track.
struct Line {
    int begin, end, parent;
};

// res_track.txt parsed as the format describes it: four whole numbers a line.
std::map<int, Line> readResTrack(const std::string& path) {
    std::map<int, Line> lines;
    std::ifstream file(path);
    for (std::string text; std::getline(file, text);) {
        std::istringstream fields(text);
        int label, begin, end, parent;
        std::string rest;
        EXPECT_TRUE(fields >> label >> begin >> end >> parent) << text;
        // A fifth field must fail to read, so extra text at the end of a line is reported.
        EXPECT_FALSE(fields >> rest) << text;
        // emplace returns false in second when the label is already there, so a label listed twice
        // is reported.
        EXPECT_TRUE(lines.emplace(label, Line{begin, end, parent}).second) << text;
    }
    return lines;
}

// Climbs from a piece to the first piece of its track, for example 5 to 4 to 1. A parent without a
// line of its own makes at() throw, and the chain of parents must not form a loop.
int rootOf(const std::map<int, Line>& lines, int label) {
    while (lines.at(label).parent != 0) label = lines.at(label).parent;
    return label;
}

TEST(TrackExport, CtcFilesReadBackGiveTheTracks) {
    TempDir dir;
    const std::vector<ExportedTrack> tracks = tracksWithGaps();
    experiment::writeTrackExports(tracks, kFrames, kFrameSize, dir.str());
    // The first piece of a track keeps the track's number; later pieces take the next free labels,
    // track by track. Track 1 lies in frames 0 to 1, 3 and 5, so its later pieces become 4 (parent
    // 1) and 5 (parent 4). Track 2 goes on in frames 4 to 5 as label 6 with parent 2.
    EXPECT_EQ(fileText(dir / "ctc/res_track.txt"),
              "1 0 1 0\n2 1 1 0\n3 2 3 0\n4 3 3 1\n5 5 5 4\n6 4 5 2\n");
    const std::map<int, Line> lines = readResTrack(dir / "ctc/res_track.txt");
    std::vector<cv::Mat> masks;
    for (int t = 0; t < kFrames; ++t) {
        char name[32];
        std::snprintf(name, sizeof name, "ctc/mask%03d.tif", t);
        // Without IMREAD_UNCHANGED, imread would convert the 16-bit labels to 8-bit colour.
        masks.push_back(cv::imread(dir / name, cv::IMREAD_UNCHANGED));
        // An unreadable file gives an empty matrix of another type, so the test stops here, before
        // at<uint16_t> reads from it.
        ASSERT_EQ(masks.back().type(), CV_16UC1) << name;
        ASSERT_EQ(masks.back().size(), kFrameSize) << name;
    }
    // Every region is painted whole with one label of its track's lineage,
    // which covers its frame, and with nothing else.
    std::size_t painted = 0;
    for (const ExportedTrack& track : tracks) {
        for (const ExportedRegion& region : track.regions) {
            const cv::Mat& mask = masks[region.frame];
            const std::vector<cv::Point> pixels = pixelsOf(region);
            const int label = mask.at<uint16_t>(pixels.front());
            for (const cv::Point& p : pixels) EXPECT_EQ(mask.at<uint16_t>(p), label);
            // The loop above shows that the region is filled with its label; the equal count shows
            // that the label appears nowhere else in this frame.
            EXPECT_EQ(cv::countNonZero(mask == label), static_cast<int>(pixels.size()));
            // This has to stop the test, because rootOf and at() below throw for a label without a
            // line.
            ASSERT_TRUE(lines.count(label)) << label;
            EXPECT_EQ(rootOf(lines, label), track.number);
            EXPECT_LE(lines.at(label).begin, region.frame);
            EXPECT_GE(lines.at(label).end, region.frame);
            painted += pixels.size();
        }
    }
    // Counting nonzero pixels of any label catches paint outside the regions, which the checks by
    // label would miss. Both sums come to 32 here: 13, 12 and 7 pixels for the three tracks.
    std::size_t labelled = 0;
    for (const cv::Mat& mask : masks) labelled += cv::countNonZero(mask);
    EXPECT_EQ(labelled, painted);
    // Each label lies in every frame from its begin to its end, and only there.
    for (const auto& [label, line] : lines) {
        for (int t = 0; t < kFrames; ++t) {
            const bool present = cv::countNonZero(masks[t] == label) > 0;
            EXPECT_EQ(present, t >= line.begin && t <= line.end) << label << " in " << t;
        }
    }
}

TEST(TrackExport, NapariTableKeepsTrackNumbersAcrossGaps) {
    TempDir dir;
    experiment::writeTrackExports(tracksWithGaps(), kFrames, kFrameSize, dir.str());
    // Positions are the means of the pixel coordinates, with y before x. Track 3 in frame 3 covers
    // rows 0 to 2 and columns 6 to 7, which gives 1.00 and 6.50. A skipped frame has no row, and
    // the pieces keep the track's own number instead of the mask labels.
    EXPECT_EQ(fileText(dir / "tracks_napari.csv"),
              "track_id\tt\ty\tx\n"
              "1\t0\t0.50\t0.50\n1\t1\t0.50\t1.50\n1\t3\t1.50\t1.50\n1\t5\t1.00\t2.00\n"
              "2\t1\t4.50\t6.00\n2\t4\t4.00\t4.50\n2\t5\t3.50\t4.50\n"
              "3\t2\t5.00\t0.00\n3\t3\t1.00\t6.50\n");
}

TEST(TrackExport, MasksOfAnEarlierLongerRunAreRemoved) {
    TempDir dir;
    boost::filesystem::create_directories(dir / "ctc");
    // Neither mask would be overwritten by this export: index 6 is past the last frame, and
    // mask0001.tif has four digits where the new names have three. Only an explicit removal gets
    // rid of them, and it must spare notes.txt.
    for (const char* name : {"ctc/mask006.tif", "ctc/mask0001.tif", "ctc/notes.txt"})
        std::ofstream(dir / name) << "old";
    experiment::writeTrackExports(tracksWithGaps(), kFrames, kFrameSize, dir.str());
    EXPECT_FALSE(boost::filesystem::exists(dir / "ctc/mask006.tif"));
    EXPECT_FALSE(boost::filesystem::exists(dir / "ctc/mask0001.tif"));
    EXPECT_TRUE(boost::filesystem::exists(dir / "ctc/notes.txt"));
    EXPECT_TRUE(boost::filesystem::exists(dir / "ctc/mask005.tif"));
}

struct Refusal {
    const char* name;
    std::vector<ExportedTrack> tracks;
    std::string message;
};

TEST(TrackExport, RefusesWhatCannotBeWrittenBeforeWriting) {
    // Track 65535 skips frame 1, so its second piece needs label 65536, one too many for 16 bits.
    // The region of track 2 covers columns 7 and 8 where the last column is 7, and frame index 6
    // follows the last index, 5.
    const std::vector<Refusal> refusals = {
        {"label beyond 16 bits",
         {{65535, {block(0, 0, 0, 1, 1), block(2, 0, 0, 1, 1)}}},
         "the tracks need labels up to 65536, more than the 65535 a 16-bit mask can hold"},
        {"pixel outside",
         {{1, {block(0, 0, 0, 1, 1)}}, {2, {block(1, 7, 5, 2, 1)}}},
         "track 2 has a region outside the frames in frame index 1"},
        {"frame outside",
         {{1, {block(kFrames, 0, 0, 1, 1)}}},
         "track 1 has a region outside the frames in frame index 6"}};
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        TempDir dir;
        try {
            experiment::writeTrackExports(refusal.tracks, kFrames, kFrameSize, dir.str());
            // Unlike FAIL, ADD_FAILURE does not return, so the folder check and the remaining
            // refusals still run.
            ADD_FAILURE() << "written";
        } catch (const experiment::InputError& e) {
            EXPECT_EQ(std::string(e.what()), refusal.message);
        }
        // The runs are known before the call, so the refusal must come before even the folder is
        // created.
        EXPECT_FALSE(boost::filesystem::exists(dir / "ctc"));
    }
}

// Tracks whose regions hold only their frames, the runs asked for by region.
std::vector<ExportedTrack> withoutRuns(std::vector<ExportedTrack> tracks) {
    // The tracks are taken by value, so the caller's own keep their runs and can answer the
    // requests for them.
    for (ExportedTrack& track : tracks)
        for (ExportedRegion& region : track.regions) region.runs.clear();
    return tracks;
}

std::vector<std::string> exportedFiles() {
    std::vector<std::string> files = {"ctc/res_track.txt", "tracks_napari.csv"};
    for (int t = 0; t < kFrames; ++t) {
        char name[32];
        std::snprintf(name, sizeof name, "ctc/mask%03d.tif", t);
        files.push_back(name);
    }
    return files;
}

TEST(TrackExport, RunsAskedForByRegionGiveTheSameFilesAskingEachOnce) {
    const std::vector<ExportedTrack> tracks = tracksWithGaps();
    TempDir whole, asked;
    experiment::writeTrackExports(tracks, kFrames, kFrameSize, whole.str());
    // Keys are positions in the vectors, track first and region second, not track numbers.
    std::map<std::pair<std::size_t, std::size_t>, int> asks;
    std::mutex counting;
    experiment::writeTrackExports(
        withoutRuns(tracks),
        [&](std::size_t k, std::size_t i) {
            // The export may call back from several threads at once, and a std::map must not be
            // changed by two of them together. The tracks are only read, so they need no lock of
            // their own.
            const std::lock_guard<std::mutex> lock(counting);
            ++asks[{k, i}];
            return tracks[k].regions[i].runs;
        },
        kFrames, kFrameSize, asked.str(), 2);
    for (const std::string& file : exportedFiles())
        EXPECT_EQ(fileText(asked / file), fileText(whole / file)) << file;
    std::size_t regions = 0;
    for (const ExportedTrack& track : tracks) regions += track.regions.size();
    // The map has one key per region asked for, 9 in all (4, 3 and 2), so equal sizes mean that
    // none was left out; the loop below rules out repeated requests.
    EXPECT_EQ(asks.size(), regions);
    for (const auto& [region, count] : asks)
        EXPECT_EQ(count, 1) << region.first << "," << region.second;
}

TEST(TrackExport, AMaskThatCannotBeWrittenEndsTheExportNamingIt) {
    TempDir dir;
    // A directory that already bears the mask's name makes writing that file fail.
    boost::filesystem::create_directories(dir / "ctc/mask002.tif");
    try {
        experiment::writeTrackExports(tracksWithGaps(), kFrames, kFrameSize, dir.str(), 2);
        ADD_FAILURE() << "written";
    } catch (const experiment::InputError& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write " + (dir / "ctc/mask002.tif"));
    }
    // The track list and the napari table must not appear after a failed mask, so their presence
    // tells of a complete set of masks.
    EXPECT_FALSE(boost::filesystem::exists(dir / "ctc/res_track.txt"));
    EXPECT_FALSE(boost::filesystem::exists(dir / "tracks_napari.csv"));
    // The failed export must not leave files with ".partial-" in their names behind either.
    for (const auto& entry : boost::filesystem::directory_iterator(dir / "ctc"))
        EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
}

TEST(TrackExport, RunsAskedForOutsideTheFramesFailTheirFrame) {
    const std::vector<ExportedTrack> tracks = {{1, {block(0, 0, 0, 1, 1)}},
                                               {2, {block(1, 7, 5, 2, 1)}}};
    TempDir dir;
    try {
        // The regions arrive without runs, so the bad columns, 7 to 8 in a frame 8 wide, only show
        // once the callback is asked. The ctc folder may exist by then, which is why only the two
        // text files are checked below.
        experiment::writeTrackExports(
            withoutRuns(tracks),
            [&](std::size_t k, std::size_t i) { return tracks[k].regions[i].runs; }, kFrames,
            kFrameSize, dir.str());
        ADD_FAILURE() << "written";
    } catch (const experiment::InputError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "track 2 has a region outside the frames in frame index 1");
    }
    EXPECT_FALSE(boost::filesystem::exists(dir / "ctc/res_track.txt"));
    EXPECT_FALSE(boost::filesystem::exists(dir / "tracks_napari.csv"));
}

}  // namespace
