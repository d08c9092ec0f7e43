// Runs the real state_classifier on experiments spoiled the way real ones get
// spoiled (broken or odd files among the frames, sequences that do not fit
// together, hostile output prefixes, outputs that cannot be written) and
// checks that each gives a clear message, its documented exit status, no
// signal, and every row that the undamaged frames measure.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "RunBinary.h"
#include "SpoiledExperiment.h"
#include "StateClassifierRun.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "TextSplit.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::maskDate;
using testsupport::maskTiming;
using testsupport::readFile;
using testsupport::runProgram;
using testsupport::StubRscript;
using testsupport::TempDir;

using namespace testsupport::spoiled;  // NOLINT(google-build-using-namespace)

// One spoiled experiment: how it is spoiled, the clean experiment whose
// results it must give instead, and what the run must print.
struct BadExperiment {
    // PrintTo writes this name, so a failing case is reported by it and not by a dump of the
    // struct.
    const char* name;
    // Applied to a freshly written clean experiment, so it only has to add, overwrite or remove
    // files below root.
    std::function<void(const std::string& root)> spoil;
    // Applied to a second clean experiment whose feature rows must equal those of the spoiled one.
    // It is noChange where the damage must not alter any row.
    std::function<void(const std::string& root)> equivalent;
    // Frame numbers counted from 1, whose clean rows the run need not reproduce. A frame also
    // belongs here when it is still measured but with other mask content, as in ColourMasks, where
    // all four are listed and only the comparison with the equivalent experiment says anything
    // about the rows.
    std::set<int> damagedFrames;
    // Number of files per sequence in the order g, b, f, d; {} is used where no file is added or
    // removed.
    Counts counts;
    // The complete standard error, compared as a whole. It may hold kRefusalToken, which
    // withRefusal replaces before the comparison.
    std::string err;
    // The number as requested, not the one used: HugeThreadCount expects 100000 here although its
    // warning says that 256 threads run.
    std::string threads = "2";  // as echoed
};

// GoogleTest finds this overload by argument-dependent lookup. It has to stay in the namespace of
// BadExperiment, or failures would show the raw bytes of the struct.
void PrintTo(const BadExperiment& c, std::ostream* os) { *os << c.name; }

class BadExperimentTest : public testing::TestWithParam<BadExperiment> {};

// A float-map header with a non-numeric height: the decoder throws instead of
// returning an empty image.
const char kRefusedHeader[] = "Pf\n2 J82\n-1\n";

// Stands in the expected standard error for the decoder's text below, which
// is only asked for when a test runs, not when the tests are listed.
const std::string kRefusalToken = "<decoder refusal>\n";

// The decoder's own text for that header, whatever the library's version.
std::string refusalMessage() {
    // Gets the text by provoking the same failure: the header goes into a temporary file, is
    // decoded, and the exception's what() is kept.
    TempDir dir;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before imread opens it. OpenCV picks the decoder by the file's first bytes, so the .png name
    // does not keep the float-map decoder from being chosen.
    std::ofstream(dir / "refused.png") << kRefusedHeader;
    try {
        cv::imread(dir / "refused.png", cv::IMREAD_ANYDEPTH);
    } catch (const cv::Exception& e) {
        return std::string(e.what()) + "\n";
    }
    // Reached only if imread returns instead of throwing. The test is marked as failed here, with
    // the real reason, before the comparison of the error text fails as well.
    ADD_FAILURE() << "the decoder accepted the header";
    return "";
}

// Replaces the first token only, so an expected text may hold one refusal at most. A text without
// the token comes back unchanged and the decoder is not run for it.
std::string withRefusal(std::string err) {
    const std::size_t at = err.find(kRefusalToken);
    if (at != std::string::npos) err.replace(at, kRefusalToken.size(), refusalMessage());
    return err;
}

// Runs the program on the spoiled experiment and on its clean equivalent, then checks the rows
// twice: against the fixed rows of the undamaged frames, and for equality with the equivalent run.
// The second check alone would miss a fault that changes both runs alike.
TEST_P(BadExperimentTest, CompletesWithEveryRowOfTheUndamagedFrames) {
    const BadExperiment& c = GetParam();
    TempDir bad, equivalent;
    writeCleanExperiment(bad.str());
    c.spoil(bad.str());
    writeCleanExperiment(equivalent.str());
    c.equivalent(equivalent.str());
    // Declared before the first run and alive to the end of the test, so both runs below happen
    // while the stub is in place.
    StubRscript stub;

    // The configuration and its out/ prefix are relative, so the experiment's directory must be
    // the working directory of the run.
    const auto result = runProgram(kBinary, {"-c", "config.json"}, bad.str());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, withRefusal(c.err));
    EXPECT_EQ(maskTiming(maskDate(result.out)),
              completedRunOutput(bad.str(), "out/", c.counts, c.threads));

    const std::vector<std::string> rows = rowsOf(bad / "out/features.csv");
    // std::includes needs both ranges in ascending order, so rowsOf and rowsOutside have to
    // deliver sorted rows.
    const std::vector<std::string> undamaged = rowsOutside(cleanRows(), c.damagedFrames);
    // Inclusion, not equality, because a damaged frame may still give rows of its own; the last
    // check of the test settles those.
    EXPECT_TRUE(std::includes(rows.begin(), rows.end(), undamaged.begin(), undamaged.end()));
    // An assertion that ends the test, since without a successful run there is no feature file to
    // compare with.
    ASSERT_EQ(runProgram(kBinary, {"-c", "config.json"}, equivalent.str()).status, 0);
    EXPECT_EQ(rows, rowsOf(equivalent / "out/features.csv"));
}

// Decodes the frame and encodes it again in memory before the file is reopened with trunc; opening
// it first would destroy the input. The PNG signature and header chunk take 8 + 25 = 33 bytes, so
// a cut at 60 keeps the image size readable and breaks off later. The encoded image must be longer
// than 60 bytes.
void truncatePng(const std::string& path) {
    std::vector<uchar> bytes;
    cv::imencode(".png", cv::imread(path, cv::IMREAD_UNCHANGED), bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), 60);
}

// The equivalent of a damage that must leave the results as they are, such as an extra directory
// or an excessive thread count.
void noChange(const std::string&) {}

// Overwrites the config.json that writeCleanExperiment has put there, so it must be called after
// it.
void writeConfigDocument(const std::string& root, const nlohmann::json& config) {
    std::ofstream(root + "/config.json") << config.dump();
}

// A mask of 0 and 255 kept in 16 bits without scaling: 0 and 1 in 8 bits.
cv::Mat unscaledSixteenBit(const cv::Mat& mask) {
    cv::Mat wide;
    mask.convertTo(wide, CV_16U);
    return wide;
}

// Green fungi on black, as an RGB file.
cv::Mat greenOnBlack(const cv::Mat& mask) {
    // Only pixels where mask is non-zero turn green, the rest stay black. With red and blue both 0
    // the colour is the same in BGR and RGB order.
    cv::Mat colour = cv::Mat::zeros(mask.size(), CV_8UC3);
    colour.setTo(cv::Scalar(0, 255, 0), mask);
    return colour;
}

// A colour frame rewritten as the one channel the decoder makes of it.
void writeAsLoaded(const std::string& root, const std::string& sequence, int frame,
                   const cv::Mat& colour) {
    // The colour file is written first so that the decoder itself does the conversion to one
    // channel. The result then replaces it under the same name; imread has finished before
    // writeFrame opens the file, as it is evaluated as an argument.
    writeFrame(root, sequence, frame, colour);
    writeFrame(root, sequence, frame,
               cv::imread(framePath(root, sequence, frame), cv::IMREAD_ANYDEPTH));
}

// A black dead-cell mask stored as JPEG under the usual name.
void writeJpegFrame(const std::string& path) {
    // Encoded in memory because cv::imwrite would choose the format from the name, which ends in
    // .png, and write a real PNG.
    std::vector<uchar> bytes;
    cv::imencode(".jpg", blackFrame(), bytes);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// Loader output of a sequence whose first frame gives no image: the warning, with index 0, stands
// between the two usual lines, and the size is still expected as 64 x 64.
std::string loaderLinesWithFirstUnreadable() {
    return " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n" + emptyImageWarning(0) +
           " [INFO] io::read_images - image size: [64 x 64]\n";
}

// The number of processed frames is the smallest of the three counts, here min(4, 4, 3) = 3. The
// gray images do not enter into this message.
const std::string kSequenceMismatch =
    " [WARNING] The sequences hold 4 binary, 4 fungal and 3 dead images; only the first 3 "
    "frames are processed\n";

// The expected loader lines follow the order g, b, f, d, so damage in f alters the third block.
// Frames are numbered from 1 in file names and in damagedFrames, but emptyImageWarning counts from
// 0: a broken frame 2 gives emptyImageWarning(1).
INSTANTIATE_TEST_SUITE_P(
    Experiments, BadExperimentTest,
    testing::Values(
        BadExperiment{"TruncatedPng",
                      [](const std::string& root) { truncatePng(framePath(root, "b", 3)); },
                      [](const std::string& root) { writeFrame(root, "b", 3, blackFrame()); },
                      {3},
                      {},
                      loaderLines() +
                          " [INFO] OpenCV IMREAD-mode: 8UC1\tint: 0\n"
                          "libpng error: Read Error\n"
                          " [INFO] io::read_images - image size: [64 x 64]\n" +
                          emptyImageWarning(2) + loaderLines() + loaderLines()},
        BadExperiment{"HeaderTheDecoderRefuses",
                      [](const std::string& root) {
                          // The decoder throws on this content, so its own text is expected ahead
                          // of the warning that an empty file gives alone. The frame then counts
                          // as black.
                          std::ofstream(framePath(root, "f", 2), std::ios::trunc) << kRefusedHeader;
                      },
                      [](const std::string& root) { writeFrame(root, "f", 2, blackFrame()); },
                      {2},
                      {},
                      allLoaderLines({"", "", kRefusalToken + emptyImageWarning(1), ""})},
        BadExperiment{"ZeroByteFile",
                      [](const std::string& root) {
                          // Opening with trunc and closing at once leaves a file of no bytes.
                          // Unlike the refused header, this yields just the empty-image warning.
                          std::ofstream(framePath(root, "f", 2), std::ios::trunc);
                      },
                      [](const std::string& root) { writeFrame(root, "f", 2, blackFrame()); },
                      {2},
                      {},
                      allLoaderLines({"", "", emptyImageWarning(1), ""})},
        BadExperiment{"SubDirectoryAmongTheFrames",
                      [](const std::string& root) { fs::create_directories(root + "/b/thumbs"); },
                      noChange,
                      {},
                      {kFrames, kFrames + 1, kFrames, kFrames},
                      allLoaderLines({"", emptyImageWarning(4), "", ""}) +
                          " [WARNING] The sequences hold 4 gray and 5 binary images; an image "
                          "may be missing or extra\n"
                          " [WARNING] The image directories do not all hold thumbs: it is missing "
                          "from g, f, d\n"
                          " [WARNING] The sequences hold 5 binary, 4 fungal and 4 dead images; "
                          "only the first 4 frames are processed\n"},
        BadExperiment{"SixteenBitFrameAfterEightBitOnes",
                      [](const std::string& root) {
                          // The factor 257 maps 255 to 65535, the full 16-bit range, so the frame
                          // comes back as 0 and 255 in 8 bits and neither a warning nor a changed
                          // row is expected.
                          cv::Mat wide;
                          cellMask(2).convertTo(wide, CV_16U, 257);
                          writeFrame(root, "b", 2, wide);
                      },
                      noChange,
                      {},
                      {},
                      allLoaderLines()},
        BadExperiment{"FrameOfAnotherSize",
                      [](const std::string& root) {
                          // cv::Mat takes rows before columns, while the warning prints width
                          // first: 48 rows by 40 columns appear as [40 x 48].
                          writeFrame(root, "f", 2, cv::Mat(48, 40, CV_8UC1, cv::Scalar(255)));
                      },
                      [](const std::string& root) {
                          // The frame is skipped as a whole, so both masks are blanked in the
                          // equivalent; blanking the fungal mask alone would leave the cells to be
                          // measured.
                          writeFrame(root, "b", 2, blackFrame());
                          writeFrame(root, "f", 2, blackFrame());
                      },
                      {2},
                      {},
                      allLoaderLines() +
                          " [WARNING] Frame 2 is skipped: its binary, fungal and dead images "
                          "differ in size ([64 x 64], [40 x 48], [64 x 64])\n"},
        // "frame_002 copy.png" sorts before "frame_002.png": frames 2 to 4
        // meet the fungal masks of frames 2, 2 and 3.
        BadExperiment{"ExtraFileInAMaskDirectory",
                      [](const std::string& root) {
                          // The copy adds a fifth file to f, and a space sorts before a dot, which
                          // moves the later masks back by one position.
                          fs::copy_file(framePath(root, "f", 2), root + "/f/frame_002 copy.png");
                      },
                      [](const std::string& root) {
                          // Frame 2 meets the copy of its own mask and needs no rewrite; frames 3
                          // and 4 get the masks of 2 and 3. The mask of frame 4 is fifth in line
                          // and is not used.
                          writeFrame(root, "f", 3, fungalMask(2));
                          writeFrame(root, "f", 4, fungalMask(3));
                      },
                      {2, 3, 4},
                      {kFrames, kFrames, kFrames + 1, kFrames},
                      allLoaderLines() +
                          " [WARNING] The image directories do not all hold frame_002 copy.png: "
                          "it is missing from g, b, d\n"
                          " [WARNING] The sequences hold 4 binary, 5 fungal and 4 dead images; "
                          "only the first 4 frames are processed\n"},
        BadExperiment{
            "UnreadableFirstFrame",
            [](const std::string& root) {
                std::ofstream(framePath(root, "f", 1), std::ios::trunc);
            },
            [](const std::string& root) { writeFrame(root, "f", 1, blackFrame()); },
            {1},
            {},
            loaderLines() + loaderLines() + loaderLinesWithFirstUnreadable() + loaderLines()},
        BadExperiment{"SixteenBitMasksOfZeroAnd255",
                      [](const std::string& root) {
                          for (int frame = 1; frame <= kFrames; ++frame)
                              writeFrame(root, "b", frame, unscaledSixteenBit(cellMask(frame)));
                      },
                      [](const std::string& root) {
                          // Dividing by 255 gives masks of 0 and 1, the values the warning reports
                          // for the unscaled files.
                          for (int frame = 1; frame <= kFrames; ++frame)
                              writeFrame(root, "b", frame, cellMask(frame) / 255);
                      },
                      {1, 2, 3, 4},
                      {},
                      allLoaderLines() +
                          " [WARNING] The masks in b are not 8-bit masks of 0 and 255: "
                          "b/frame_001.png holds the values 0, 1 after the conversion to 8 "
                          "bits\n"},
        BadExperiment{"ColourMasks",
                      [](const std::string& root) {
                          for (int frame = 1; frame <= kFrames; ++frame)
                              writeFrame(root, "f", frame, greenOnBlack(fungalMask(frame)));
                      },
                      [](const std::string& root) {
                          // The equivalent holds the decoder's own gray values in one-channel
                          // files, so the two runs measure the same pixels and the colour file
                          // itself must make no difference.
                          for (int frame = 1; frame <= kFrames; ++frame)
                              writeAsLoaded(root, "f", frame, greenOnBlack(fungalMask(frame)));
                      },
                      {1, 2, 3, 4},
                      {},
                      allLoaderLines() +
                          " [WARNING] The masks in f are not 8-bit masks of 0 and 255: "
                          "f/frame_001.png is a colour image and holds the values 0, 149 after "
                          "the conversion to 8 bits\n"},
        BadExperiment{"JpegMask",
                      [](const std::string& root) { writeJpegFrame(framePath(root, "d", 1)); },
                      [](const std::string& root) { writeFrame(root, "d", 1, blackFrame()); },
                      {1},
                      {},
                      allLoaderLines() +
                          " [WARNING] The masks in d are not 8-bit masks of 0 and 255: "
                          "d/frame_001.png is a lossy JPEG file\n"},
        BadExperiment{"HugeThreadCount",
                      [](const std::string& root) {
                          // The whole configuration is replaced, with the output prefix kept at
                          // out/, so the rows are found where the test looks for them.
                          writeConfigDocument(root, testsupport::runConfig("out/", 100000));
                      },
                      noChange,
                      {},
                      {},
                      allLoaderLines() +
                          " [WARNING] n_threads 100000 is above 256; running with 256 threads\n",
                      "100000"},
        BadExperiment{"ShorterDeadSequence",
                      [](const std::string& root) { fs::remove(framePath(root, "d", 4)); },
                      [](const std::string& root) {
                          // With the dead mask gone, frame 4 is not processed. The equivalent
                          // keeps all its files and empties the frame's cells and fungi instead,
                          // so that it gives no rows.
                          writeFrame(root, "b", 4, blackFrame());
                          writeFrame(root, "f", 4, blackFrame());
                      },
                      {4},
                      {kFrames, kFrames, kFrames, kFrames - 1},
                      allLoaderLines() +
                          " [WARNING] The image directories do not all hold frame_004.png: it is "
                          "missing from d\n" +
                          kSequenceMismatch}),
    testsupport::caseName);

TEST(BadOutput, HostilePrefixReachesOnlyTheClassifierAsTwoArguments) {
    TempDir dir;
    // Holds blanks, both kinds of quotes, command substitutions, a semicolon and an ampersand. A
    // shell that read it unquoted would split it or run one of the touch commands. It ends in a
    // slash, so the output files lie in a directory with this odd name.
    const std::string prefix = "out dir/it's \"q\" $(touch pwned1) ; `touch pwned2` & x/";
    writeCleanExperiment(dir.str(), prefix);
    StubRscript stub;

    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, allLoaderLines());
    EXPECT_EQ(maskTiming(maskDate(result.out)), completedRunOutput(dir.str(), prefix, {}));
    // The stub lists each argument between angle brackets on its own line, so a prefix split at a
    // blank would show up as extra lines.
    EXPECT_EQ(stub.arguments(), "<./src/classification.R>\n<" + prefix + "features.csv>\n<" +
                                    prefix + "classification.csv>\n");
    // The touch commands name relative paths, so a shell started by the run would leave these
    // files in its working directory, dir.
    EXPECT_FALSE(fs::exists(dir / "pwned1"));
    EXPECT_FALSE(fs::exists(dir / "pwned2"));
    EXPECT_EQ(rowsOf(dir / (prefix + "features.csv")), cleanRows());
}

// Experiments that are refused before anything is written.
struct RefusedExperiment {
    const char* name;
    // Written out as the complete config.json. It must contain a string under output, which the
    // test reads back to build the expected start-up lines.
    nlohmann::json config;
    bool echoed;  // whether the configuration was read far enough to be echoed
    // The complete standard error; no token is replaced in it, unlike in BadExperiment.
    std::string err;
};

void PrintTo(const RefusedExperiment& c, std::ostream* os) { *os << c.name; }

class RefusedExperimentTest : public testing::TestWithParam<RefusedExperiment> {};

// Starts from a clean experiment and replaces just the configuration, so the refusal can come from
// nothing else. That nothing was written is checked in two places: in the input directories, where
// some of the outputs point, and at out.
TEST_P(RefusedExperimentTest, EndsWithStatusOneAndWritesNothing) {
    const RefusedExperiment& c = GetParam();
    TempDir dir;
    writeCleanExperiment(dir.str());
    writeConfigDocument(dir.str(), c.config);
    StubRscript stub;
    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, c.err);
    const std::string output = c.config["output"].get<std::string>();
    // A configuration that cannot be read, such as a thread count outside int, stops the run
    // before the echo, leaving only the lines about the configuration file.
    EXPECT_EQ(maskDate(result.out),
              c.echoed ? startupLines(dir.str(), output) : configLines(dir.str()));
    // Counts the entries of each input directory. An output such as b/results/ or d/run1_ would
    // add one and raise the count above kFrames.
    for (const char* sequence : kSequences) {
        EXPECT_EQ(std::distance(fs::directory_iterator(dir / sequence), fs::directory_iterator()),
                  kFrames)
            << sequence;
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

nlohmann::json withOutput(const std::string& output) { return testsupport::runConfig(output, 2); }

// Takes JSON instead of int so that a value too large for an int can reach the file unchanged.
nlohmann::json withThreads(const nlohmann::json& threads) {
    nlohmann::json config = testsupport::runConfig("out/", 2);
    config["n_threads"] = threads;
    return config;
}

// The paths cover a directory below an input, an input spelled with a leading ./, and a file
// prefix without a final slash, which would give names like d/run1_features.csv. The thread count
// 4294967297 is 2^32 + 1; cut to 32 bits it would be 1 and look valid, so it has to be refused by
// its range.
INSTANTIATE_TEST_SUITE_P(
    Experiments, RefusedExperimentTest,
    testing::Values(
        RefusedExperiment{"OutputInsideAnInputDirectory", withOutput("b/results/"), true,
                          " [ERROR] The output b/results/ lies in the input directory b; choose "
                          "an output outside the four image directories\n"},
        RefusedExperiment{"OutputEqualToAnInputDirectory", withOutput("./f/"), true,
                          " [ERROR] The output ./f/ lies in the input directory f; choose an "
                          "output outside the four image directories\n"},
        RefusedExperiment{"PrefixInsideAnInputDirectory", withOutput("d/run1_"), true,
                          " [ERROR] The output d/run1_ lies in the input directory d; choose an "
                          "output outside the four image directories\n"},
        RefusedExperiment{"ThreadCountNoIntHolds", withThreads(4294967297LL), false,
                          " [ERROR] The configuration cannot be used:\n"
                          "[json.exception.type_error.302] n_threads 4294967297 is outside the "
                          "range of int\n"}),
    testsupport::caseName);

// The library's own text for creating `path` from the working directory `cwd`.
std::string createDirectoriesError(const std::string& cwd, const std::string& path) {
    // The working directory belongs to the whole process, so it is saved here and restored before
    // returning. The change is needed because the error text contains the path as given, and the
    // program is given a relative one.
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    // Returned if the directories can be created after all, which makes the caller's comparison
    // fail. The obstacle must therefore already exist in cwd.
    std::string text = "no error";
    try {
        fs::create_directories(path);
    } catch (const fs::filesystem_error& e) {
        text = e.what();
    }
    fs::current_path(before);
    return text;
}

TEST(BadOutput, OutputBehindARegularFileFailsWithTheLibrarysText) {
    TempDir dir;
    writeCleanExperiment(dir.str(), "blocker/out/");
    // A regular file takes the place of the output's parent directory, so blocker/out/ cannot be
    // created.
    std::ofstream(dir / "blocker") << "a file, not a directory\n";
    StubRscript stub;

    const auto result = runProgram(kBinary, {"-c", "config.json"}, dir.str());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, createDirectoriesError(dir.str(), "blocker/out/") + "\n");
    // The start-up lines are expected in full, so the failure comes after the configuration has
    // been read and echoed.
    EXPECT_EQ(maskDate(result.out), startupLines(dir.str(), "blocker/out/"));
    EXPECT_EQ(stub.arguments(), "");
}

}  // namespace
