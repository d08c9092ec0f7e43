// The frame pipeline over threads: frame blocks, the tables of a run, the
// frames it skips and the failures that stop it before the classifier.

#include <gtest/gtest.h>
#include <omp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "HandDrawnFrames.h"
#include "MemoryCap.h"
#include "RunBinary.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "TextSplit.h"
#include "classification/state_classification.h"
#include "io/IOputs.h"

namespace sc = state_classification;

namespace {

using classification_test::blank;
using classification_test::blockFrame;
using classification_test::BrokenTable;
using classification_test::Canvas;
using classification_test::ellipseFields;
using classification_test::fill;
using classification_test::Frame;
using classification_test::frameOf;
using classification_test::kBrokenTables;
using classification_test::kCols;
using classification_test::kHeader;
using classification_test::kRows;
using classification_test::PipelineRun;
using classification_test::regionsOf;
using classification_test::runPipeline;
using classification_test::Sequences;
using classification_test::stubArguments;
using testsupport::readFile;
using testsupport::StubRscript;
using testsupport::TempDir;

// The pipeline writes beside the table and renames, so a link to a full device
// at the table's name is replaced rather than written through; the full disk
// itself is the file-size test further down.
class UnwritableOutput : public testing::TestWithParam<BrokenTable> {};

TEST_P(UnwritableOutput, PipelineStopsBeforeTheClassifier) {
    TempDir dir;
    const std::string path = GetParam().prepare(dir);
    // The pipeline takes a prefix and appends its own file names to it, so cutting "features.csv"
    // off the prepared path leads it to exactly the table that was made unwritable.
    std::string output = path.substr(0, path.size() - std::string("features.csv").size());
    StubRscript rscript;
    Canvas canvas = blank(7, 7);
    fill(canvas, 1, 5, 1, 5, 'G');
    const Frame f = frameOf(canvas);
    testing::internal::CaptureStdout();
    EXPECT_THROW(sc::stateClassification({f.binary}, {f.fungal}, {f.dead}, output, 1, false),
                 sc::FeatureTableError);
    // Neither a hand-over line nor a recorded classifier call may exist: the exception has to come
    // before both.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(rscript.arguments(), "");
}

INSTANTIATE_TEST_SUITE_P(Paths, UnwritableOutput,
                         testing::Values(kBrokenTables[0], kBrokenTables[2]),
                         [](const testing::TestParamInfo<BrokenTable>& info) {
                             return info.param.name;
                         });

struct ScaleCase {
    int rows;
    double scale;
};

class Scale : public testing::TestWithParam<ScaleCase> {};

// The comparison of doubles is exact, so a factor that is merely close to the expected quotient
// fails.
TEST_P(Scale, BringsFramesToTheReferenceHeight) {
    EXPECT_EQ(sc::scaleFactor(GetParam().rows), GetParam().scale);
}

// Up to 2048 rows the factor is the whole part of 2048 / rows: 700 rows give 2.93, cut to 2, and
// 682 rows give 3.003, cut to 3. Above 2048 the quotient stays a fraction, as 0.5 for 4096. Zero
// rows give 0 instead of a division by zero.
INSTANTIATE_TEST_SUITE_P(Rows, Scale,
                         testing::Values(ScaleCase{1024, 2.0}, ScaleCase{2048, 1.0},
                                         ScaleCase{1000, 2.0}, ScaleCase{700, 2.0},
                                         ScaleCase{682, 3.0}, ScaleCase{2049, 2048.0 / 2049.0},
                                         ScaleCase{4096, 0.5}, ScaleCase{0, 0.0}));

// One thread's expected share of the frames, as a half-open range of zero-based indices: begin
// belongs to the block, end does not.
struct BlockCase {
    int frames, threads, thread;
    int begin, end;
};

class Blocks : public testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, AreContiguousWithTheRemainderUpFront) {
    const BlockCase& c = GetParam();
    const sc::FrameBlock block = sc::frameBlock(c.frames, c.threads, c.thread);
    EXPECT_EQ(block.begin, c.begin);
    EXPECT_EQ(block.end, c.end);
}

// 10 frames over 3 threads are 3 each with 1 left over, which goes to the first thread: [0, 4),
// [4, 7), [7, 10). With more threads than frames the last ones get empty blocks whose begin equals
// their end, as [2, 2) for 2 frames over 4 threads.
INSTANTIATE_TEST_SUITE_P(Split, Blocks,
                         testing::Values(BlockCase{10, 3, 0, 0, 4}, BlockCase{10, 3, 1, 4, 7},
                                         BlockCase{10, 3, 2, 7, 10}, BlockCase{7, 2, 0, 0, 4},
                                         BlockCase{7, 2, 1, 4, 7}, BlockCase{5, 1, 0, 0, 5},
                                         BlockCase{2, 4, 0, 0, 1}, BlockCase{2, 4, 1, 1, 2},
                                         BlockCase{2, 4, 2, 2, 2}, BlockCase{2, 4, 3, 2, 2},
                                         BlockCase{0, 2, 1, 0, 0}, BlockCase{9, 3, 2, 6, 9}));

TEST(Blocks, TileAllFramesInOrder) {
    for (int frames = 0; frames <= 20; ++frames)
        for (int threads = 1; threads <= 8; ++threads) {
            // Carries the end of one block to the begin of the next, so a gap or an overlap fails
            // at the thread where it arises, and the check after the loop catches frames lost at
            // the end.
            int next = 0;
            for (int k = 0; k < threads; ++k) {
                const sc::FrameBlock block = sc::frameBlock(frames, threads, k);
                EXPECT_EQ(block.begin, next) << frames << " frames, " << threads << " threads";
                EXPECT_GE(block.end, block.begin);
                // Keeps the split even: 20 frames over 8 threads allow at most 20 / 8 + 1 = 3
                // frames in a block.
                EXPECT_LE(block.end - block.begin, frames / threads + 1);
                next = block.end;
            }
            EXPECT_EQ(next, frames);
        }
}

// Builds the expected feature row of a frame with a single block. The literals hold for a 25-pixel
// block in a frame of 2048 rows, where the scale factor is 1; another block size or frame height
// needs new ones. Only the ellipse fields are worked out from the segmented region. The last field
// is the region's ID, 1 because the frame has one region.
std::string blockRow(int t, int top, int left) {
    const Frame f = blockFrame(top, left);
    // The first coordinate runs down the rows and the second across the columns; the centre of a 5
    // x 5 block lies 2 pixels from its top left corner, so a block at (100, 3) has its centre at
    // (102, 5).
    const std::string cx = std::to_string(top + 2), cy = std::to_string(left + 2);
    return std::to_string(t) + "\t" + cx + "\t" + cy + "\t" + cx + "\t" + cy + "\t0\t" + cx + "\t" +
           cy + "\t0\t1.87436\t25\t0\t25\t1\t0\t" + ellipseFields(regionsOf(f)[0], 1.0) +
           "\t0.0976562\t1\n";
}

// The exact stdout of a run that reaches the classifier. The output prefix is joined to the file
// names without a separator, so a prefix naming a directory must end in a slash; status is what
// std::system returned.
std::string handOver(const std::string& output, int status) {
    return " [2.2] Write features.csv to:\t" + output +
           "\n [2.3] R-Command:\tRscript ./src/classification.R '" + output + "features.csv' '" +
           output + "classification.csv'\n [2.4] std::system(cmd.c_str()):\t" +
           std::to_string(status) + "\n";
}

// The blocks lie at different places, so each frame gives a row of its own and a lost, doubled or
// swapped frame shows up in the table.
Sequences threeBlockFrames() {
    Sequences s;
    s.add(blockFrame(100, 3));
    s.add(blockFrame(1500, 4));
    s.add(blockFrame(7, 2));
    return s;
}

TEST(Pipeline, OneThreadWritesTheRowsInFrameOrder) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(threeBlockFrames(), output, 1);
    // The whole table is compared as text, order included. That works for one thread; with
    // several, the rows of different frames may arrive in another order, and the tests there sort
    // first.
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(2, 1500, 4) + blockRow(3, 7, 2));
    EXPECT_EQ(run.out, handOver(output, 0));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(rscript.arguments(), stubArguments(output));
}

// The frame loop turns OpenCV's own threads off while it runs; a library
// caller gets its own setting back, whatever it was.
TEST(Pipeline, GivesOpenCvItsThreadCountBack) {
    // OpenCV's thread count is a setting of the whole process, so it is put back at the end for
    // the tests that follow.
    const int before = cv::getNumThreads();
    // Two different settings are needed: a pipeline that left a fixed count behind could match one
    // of them by chance, but not both.
    for (const int callers : {1, 3}) {
        TempDir dir;
        StubRscript rscript;
        cv::setNumThreads(callers);
        runPipeline(threeBlockFrames(), dir.str() + "/", 2);
        EXPECT_EQ(cv::getNumThreads(), callers);
    }
    cv::setNumThreads(before);
}

TEST(Pipeline, ReplacesALinkAtTheTablesNameInsteadOfWritingThroughIt) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    // Every write to /dev/full fails for lack of space, so a pipeline that followed the link could
    // not finish its table.
    boost::filesystem::create_symlink("/dev/full", output + "features.csv");
    const PipelineRun run = runPipeline(threeBlockFrames(), output, 1);
    EXPECT_FALSE(boost::filesystem::is_symlink(output + "features.csv"));
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(2, 1500, 4) + blockRow(3, 7, 2));
}

// An old classification table goes before the new feature table arrives, and
// nothing but the feature and evidence tables is left.
TEST(Pipeline, ReplacesAnExistingTable) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    // Each stream is a temporary that closes at the end of its statement, so the old files are
    // complete on disk before the run starts.
    std::ofstream(output + "features.csv") << "old\tcontent\nmore old content\n";
    std::ofstream(output + "classification.csv") << "old classification\n";
    std::ofstream(output + "fungi.csv") << "old evidence\n";
    Sequences s;
    s.add(blockFrame(10, 3));
    EXPECT_EQ(runPipeline(s, output, 1).table, kHeader + blockRow(1, 10, 3));
    // Six characters are enough to tell the new header from the old content, which begins with
    // "old ev".
    EXPECT_EQ(readFile(output + "fungi.csv").substr(0, 6), "t\tID\tf");
    EXPECT_FALSE(boost::filesystem::exists(output + "classification.csv"));
    // The two entries are features.csv and fungi.csv; a temporary table left behind would make a
    // third.
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.str()),
                            boost::filesystem::directory_iterator()),
              2);
}

// Spelled out instead of taken from fungalEvidenceHeader(), so a changed column there fails the
// comparison. Unlike that function's result, it ends in a newline.
const std::string kEvidenceHeader =
    "t\tID\tfungus\tarea\tedge_cell\tedge_other\tedge_outside\tcell_area\n";

// Region 1 holds its fungus inside the cell mask, region 2 one on its edge.
Sequences engulfedAndAttached() {
    // 'G' marks fungus that is also in the cell mask, 'g' fungus outside it. Five empty columns
    // keep the two cells separate regions, and the margin keeps both off the border, where regions
    // are dropped.
    Canvas canvas = blank(14, 30);
    fill(canvas, 2, 9, 2, 9, 'c');
    fill(canvas, 5, 6, 5, 6, 'G');
    fill(canvas, 2, 9, 15, 22, 'c');
    fill(canvas, 5, 6, 23, 24, 'g');
    Sequences s;
    s.add(frameOf(canvas));
    return s;
}

TEST(Pipeline, WritesTheEvidenceOfEveryMeasuredRegionBesideTheTable) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(engulfedAndAttached(), output, 1);
    EXPECT_EQ(run.err, "");
    // Each 2 x 2 fungus has 8 pixel sides. All 8 of the engulfed one face the cell; the attached
    // one has 2 on the cell and 6 on the outside. Both cell areas are 8 x 8 = 64.
    EXPECT_EQ(readFile(output + "fungi.csv"),
              kEvidenceHeader + "1\t1\t1\t4\t8\t0\t0\t64\n1\t2\t1\t4\t2\t0\t6\t64\n");
}

TEST(Pipeline, EvidenceThatCannotBeWrittenIsReportedAndLeftOut) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    // A file cannot be renamed over a directory, so only the evidence table fails here. Unlike a
    // failed feature table, this gives a warning, and the run goes on to the classifier.
    boost::filesystem::create_directories(output + "fungi.csv");
    const PipelineRun run = runPipeline(engulfedAndAttached(), output, 1);
    EXPECT_EQ(run.err, " [WARNING] Cannot write the evidence table " + output +
                           "fungi.csv; the classifier works from the feature table alone\n");
    EXPECT_EQ(testsupport::splitLines(run.table).size(), 3u);  // header and both rows
    EXPECT_TRUE(boost::filesystem::is_directory(output + "fungi.csv"));
    EXPECT_EQ(run.out, handOver(output, 0));
}

// Frames of several cells with scattered fungal and dead pixels.
Sequences randomFrames(int count) {
    // The fixed seed gives the same frames on every call within one build. The standard leaves the
    // algorithm of the distributions to the library, so tests should compare two runs on these
    // frames and not expect literal rows.
    std::mt19937 rng(12345);
    // The farthest pixel is 50 + 9 - 1 = 58, inside the 64 x 64 canvas, and no cell starts at row
    // or column 0, so no cell touches the border.
    std::uniform_int_distribution<int> pos(1, 50), side(2, 9), percent(0, 99);
    Sequences s;
    for (int i = 0; i < count; ++i) {
        Canvas canvas = blank(64, 64);
        for (int cell = 0; cell < 6; ++cell) {
            const int top = pos(rng), left = pos(rng), h = side(rng), w = side(rng);
            for (int r = top; r < top + h; ++r)
                for (int c = left; c < left + w; ++c) {
                    const int p = percent(rng);
                    // The thresholds add up: 15 in 100 pixels are 'G', 5 are 'd', 2 are 'D' and
                    // the other 78 plain cell. Where cells overlap, the later one overwrites.
                    canvas[r][c] = p < 15 ? 'G' : p < 20 ? 'd' : p < 22 ? 'D' : 'c';
                }
        }
        s.add(frameOf(canvas));
    }
    return s;
}

class ThreadCounts : public testing::TestWithParam<int> {};

TEST_P(ThreadCounts, GiveTheRowsOfOneThread) {
    TempDir dir;
    StubRscript rscript;
    const Sequences frames = randomFrames(7);
    // These are file name prefixes within one directory, so the two runs do not overwrite each
    // other's tables.
    const std::string single = dir / "one_", multi = dir / "many_";
    const std::vector<std::string> expected =
        testsupport::splitLines(runPipeline(frames, single, 1).table);
    const PipelineRun run = runPipeline(frames, multi, GetParam());
    const std::vector<std::string> lines = testsupport::splitLines(run.table);
    // More than 8 lines are the header and at least 8 rows from 7 frames, so some frame has
    // several rows and the order check below has something to test.
    ASSERT_GT(expected.size(), 8u);
    ASSERT_EQ(lines.front() + "\n", kHeader);

    // Indexed by the frame number of the table, which starts at 1, so slot 0 stays unused.
    std::vector<int> lastIdOfFrame(8, 0);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = testsupport::splitFields(lines[i], '\t');
        ASSERT_EQ(fields.size(), 20u) << lines[i];
        const int t = std::stoi(fields[0]), id = std::stoi(fields[19]);
        // IDs must count 1, 2, 3 within each frame, even where rows of other frames stand between
        // them. at() throws on a frame number beyond 7, before the unchecked write below.
        EXPECT_EQ(id, lastIdOfFrame.at(t) + 1) << "rows of frame " << t << " out of order";
        lastIdOfFrame[t] = id;
    }
    // Threads may finish in any order, so only the set of rows is compared; sorting keeps
    // duplicates, and a row written twice still fails.
    std::vector<std::string> sortedExpected(expected), sortedLines(lines);
    std::sort(sortedExpected.begin(), sortedExpected.end());
    std::sort(sortedLines.begin(), sortedLines.end());
    EXPECT_EQ(sortedLines, sortedExpected);
    EXPECT_EQ(run.out, handOver(multi, 0));
}

// With 8 threads for 7 frames, one thread has no frame to work on.
INSTANTIATE_TEST_SUITE_P(Pipeline, ThreadCounts, testing::Values(2, 3, 8));

std::vector<std::string> sortedLinesOf(const std::string& path) {
    std::vector<std::string> lines = testsupport::splitLines(readFile(path));
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The streamed interface gets all sizes up front, which lets the pipeline find a frame of mixed
// sizes without loading it.
std::vector<cv::Size> sizesOf(const std::vector<cv::Mat>& images) {
    std::vector<cv::Size> sizes;
    for (const cv::Mat& image : images) sizes.push_back(image.size());
    return sizes;
}

class StreamedFrames : public testing::TestWithParam<int> {};

// Frames handed out one at a time, as fresh copies, give the feature and
// evidence rows of the same frames passed as vectors; each frame is asked for
// once, a skipped one never, and the end of the frames is announced once,
// after the last.
TEST_P(StreamedFrames, GiveTheRowsOfTheVectorApi) {
    TempDir dir;
    StubRscript rscript;
    Sequences frames = randomFrames(9);
    // One row short of its binary and fungal images, so index 4, frame 5 in the messages, has to
    // be skipped.
    frames.dead[4] = cv::Mat::zeros(63, 64, CV_8UC1);
    const std::string fromVectors = dir / "vectors_", streamed = dir / "streamed_";
    const PipelineRun expected = runPipeline(frames, fromVectors, 1);

    // The loader can be called from several pipeline threads at once, so the record of loaded
    // indices needs a lock.
    std::mutex loadedMutex;
    std::vector<int> loaded;
    std::vector<std::size_t> loadedBeforeTheEnd;
    const sc::FrameSequences sequences{
        sizesOf(frames.binary), sizesOf(frames.fungal), sizesOf(frames.dead),
        [&](int i, sc::FrameImages& images) {
            const std::lock_guard<std::mutex> lock(loadedMutex);
            loaded.push_back(i);
            images = sc::FrameImages{
                frames.binary[i].clone(), frames.fungal[i].clone(), frames.dead[i].clone(), {}};
        },
        [&] { loadedBeforeTheEnd.push_back(loaded.size()); }};
    std::string prefix = streamed;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    sc::stateClassification(sequences, prefix, GetParam(), false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), handOver(streamed, 0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected.err);

    EXPECT_EQ(sortedLinesOf(streamed + "features.csv"),
              sortedLinesOf(fromVectors + "features.csv"));
    EXPECT_EQ(sortedLinesOf(streamed + "fungi.csv"), sortedLinesOf(fromVectors + "fungi.csv"));
    // More than 9 lines are the header and at least 9 rows, so the equality above is not one of
    // empty tables.
    EXPECT_GT(sortedLinesOf(streamed + "fungi.csv").size(), 9u);
    // The order of loading depends on the threads; after sorting, a frame asked for twice would
    // still show as a duplicate.
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8}));
    // The braces make a vector with the single element 8, not one of eight elements: one
    // announcement, made after all 8 loads.
    EXPECT_EQ(loadedBeforeTheEnd, std::vector<std::size_t>{8});
}

INSTANTIATE_TEST_SUITE_P(Pipeline, StreamedFrames, testing::Values(1, 3));

TEST(Pipeline, ShortSequencesLimitTheFrames) {
    TempDir dir;
    StubRscript rscript;
    Sequences s = threeBlockFrames();
    s.fungal.pop_back();
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(s, output, 1);
    EXPECT_EQ(run.err,
              " [WARNING] The sequences hold 3 binary, 2 fungal and 3 dead images; only the first "
              "2 frames are processed\n");
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(2, 1500, 4));
    EXPECT_EQ(run.out, handOver(output, 0));
}

TEST(Pipeline, FrameOfMixedSizesIsSkipped) {
    TempDir dir;
    StubRscript rscript;
    Sequences s = threeBlockFrames();
    // OpenCV prints a size as width x height, so the warning shows the missing row in the second
    // number, 2047 instead of 2048.
    s.dead[1] = cv::Mat::zeros(kRows - 1, kCols, CV_8UC1);
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(s, output, 1);
    EXPECT_EQ(run.err,
              " [WARNING] Frame 2 is skipped: its binary, fungal and dead images differ in size "
              "([12 x 2048], [12 x 2048], [12 x 2047])\n");
    // The frame after the skipped one keeps its number: its row says 3, not 2.
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(3, 7, 2));
    EXPECT_EQ(run.out, handOver(output, 0));
}

class TooFewThreads : public testing::TestWithParam<int> {};

TEST_P(TooFewThreads, RunWithOne) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    const PipelineRun run = runPipeline(threeBlockFrames(), output, GetParam());
    EXPECT_EQ(run.err, " [WARNING] n_threads " + std::to_string(GetParam()) +
                           " is below 1; running with 1 thread\n");
    // The rows can be compared in order because the run really falls back to a single thread.
    EXPECT_EQ(run.table, kHeader + blockRow(1, 100, 3) + blockRow(2, 1500, 4) + blockRow(3, 7, 2));
}

INSTANTIATE_TEST_SUITE_P(Pipeline, TooFewThreads, testing::Values(0, -3));

// A file size limit just above the header makes the row appends fail inside
// the parallel loop, after the header was written. The table of an earlier
// run stays, and the temporary table goes.
TEST(Pipeline, FailedRowAppendsAreReportedAfterTheLoop) {
    TempDir dir;
    StubRscript rscript;
    const std::string output = dir.str() + "/";
    std::ofstream(output + "features.csv") << "old table\n";
    const Sequences frames = randomFrames(6);
    rlimit before{};
    getrlimit(RLIMIT_FSIZE, &before);
    rlimit limited = before;
    // The header fits, but a row with its 19 tabs alone is longer than the 10 bytes left. Only the
    // soft limit is lowered, since a process without privileges could not raise the hard one
    // again.
    limited.rlim_cur = kHeader.size() + 10;
    // By default a write beyond the limit kills the process with SIGXFSZ; with the signal ignored,
    // the write fails with an error the pipeline can report.
    const sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    // Some OpenMP runtimes create files when they first start; start it before the cap.
    (void)omp_get_max_threads();
    setrlimit(RLIMIT_FSIZE, &limited);
    std::string prefix = output;
    testing::internal::CaptureStdout();
    // An exception must not leave an OpenMP parallel region, so the failure has to be carried out
    // of the loop and thrown afterwards.
    EXPECT_THROW(
        sc::stateClassification(frames.binary, frames.fungal, frames.dead, prefix, 2, false),
        sc::FeatureTableError);
    const std::string out = testing::internal::GetCapturedStdout();
    // The limit and the signal handler are restored before the checks, so that the test program's
    // own report is not cut off.
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, oldHandler);
    std::cout.clear();  // a report line cut by the limit must not silence later tests
    EXPECT_EQ(out, "");
    EXPECT_EQ(rscript.arguments(), "");
    EXPECT_EQ(readFile(output + "features.csv"), "old table\n");
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.str()),
                            boost::filesystem::directory_iterator()),
              1);
}

// In a child process: one 9000 x 9000 frame fits, but the address space is
// capped before there is room for its combined mask. The frame is larger
// than a thread's malloc arena (64 MiB), where glibc would otherwise place
// the mask when the cap refuses a new mapping. Exits with 0 when the
// pipeline reports the frame by number and size.
void measureBeyondTheCap(std::string output) {
    // 81,000,000 bytes, about 77 MiB. Copies of a cv::Mat share their pixels, so passing the frame
    // three times costs this only once.
    const cv::Mat frame = cv::Mat::zeros(9000, 9000, CV_8UC1);
    (void)omp_get_max_threads();
    // Measured after the frame exists and OpenMP has started, so both are already counted. The 32
    // MiB on top leave room for small allocations but not for a mask of 77 MiB.
    const rlim_t limit = testsupport::addressSpaceBytes() + (std::size_t{32} << 20);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    std::cout.setstate(std::ios::failbit);
    try {
        sc::stateClassification({frame}, {frame}, {frame}, output, 1, false);
    } catch (const io::OutOfMemory& e) {
        // _exit skips destructors and exit handlers, so the child does not run the cleanup of the
        // parent's test. Code 2 means another message, 3 another exception and 1 that nothing was
        // thrown.
        _exit(std::string(e.what()) == "Not enough memory to measure frame 1 [9000 x 9000]" ? 0
                                                                                            : 2);
    } catch (...) {
        _exit(3);
    }
    _exit(1);
}

TEST(Pipeline, AFrameThatCannotBeHeldIsNamedAndTheOldTableStays) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "a sanitizer runtime owns the address space";
    TempDir dir;
    const std::string output = dir.str() + "/";
    std::ofstream(output + "features.csv") << "old table\n";
    const pid_t child = fork();
    // Does not return: every path through it ends in _exit, so the checks below run in the parent
    // only.
    if (child == 0) measureBeyondTheCap(output);
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal fails too. The raw status is printed, which on Linux holds the
    // exit code times 256: 512 stands for code 2.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readFile(output + "features.csv"), "old table\n");
    EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.str()),
                            boost::filesystem::directory_iterator()),
              1);
}
}  // namespace
