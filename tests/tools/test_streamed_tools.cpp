// track_cells and render_overlay read an experiment frame by frame: under an
// address space that the frames of a long experiment held whole would not fit
// in, both finish; their outputs on generated experiments are the ones the
// tools wrote when they held every frame (fingerprints of those outputs); and
// on a terminal they show how far they have come, on standard error only.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdint>
#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "CaseName.h"
#include "ExperimentFiles.h"
#include "MemoryCap.h"
#include "RunBinary.h"
#include "StateClassifierRun.h"
#include "StubRscript.h"
#include "TempDir.h"
#include "TerminalRun.h"
#include "TextSplit.h"

namespace {

using testsupport::readFile;
using testsupport::runProgram;
using testsupport::TempDir;
using testsupport::writeText;

const std::string kTrackCells = std::string(SC_BINARY_DIR) + "/tools/track_cells";
const std::string kRenderOverlay = std::string(SC_BINARY_DIR) + "/tools/render_overlay";
const std::string kMaker = std::string(SC_BINARY_DIR) + "/tools/make_sample_experiment";

// Two 20 x 20 cells, each with a fungus inside: A walks 4 columns a frame along
// rows 20-39, B rests at rows 60-79, columns 50-69. The segmentation meets A
// first (ID 1), then B (ID 2).
cv::Rect cellA(int t) { return {10 + 4 * (t - 1), 20, 20, 20}; }
const cv::Rect kCellB(50, 60, 20, 20);

void writeFrame(const std::string& folder, int t, const cv::Mat& image) {
    boost::filesystem::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "/img%04d.png", t);
    cv::imwrite(folder + name, image);
}

// `frames` frames of side x side pixels, its tables and a configuration that
// runs two threads.
struct WalkingCells {
    TempDir dir;
    int frames;
    std::string config = dir / "config.json";
    std::string features = dir / "features.csv";
    std::string classes = dir / "classification.csv";

    WalkingCells(int frameCount, int side) : frames(frameCount) {
        std::string featureRows = "t\tID\tcx\tcy\n", classRows = "t\tID\tclass\n";
        const cv::Mat gray(side, side, CV_8UC1, cv::Scalar(100));
        for (int t = 1; t <= frames; ++t) {
            cv::Mat binary = cv::Mat::zeros(side, side, CV_8UC1);
            cv::Mat fungal = cv::Mat::zeros(side, side, CV_8UC1);
            int id = 0;
            for (const cv::Rect& cell : {cellA(t), kCellB}) {
                binary(cell).setTo(255);
                fungal(cv::Rect(cell.x + 5, cell.y + 5, 5, 5)).setTo(255);
                const std::string key = std::to_string(t) + "\t" + std::to_string(++id) + "\t";
                featureRows +=
                    key + std::to_string(cell.y + 9) + "\t" + std::to_string(cell.x + 9) + "\n";
                classRows += key + (id == 1 ? "IMMUNE_TOUCHING_PATHOGEN\n" : "DEAD_CELLS\n");
            }
            writeFrame(dir / "gray", t, gray);
            writeFrame(dir / "binary", t, binary);
            writeFrame(dir / "fungal", t, fungal);
        }
        writeText(features, featureRows);
        writeText(classes, classRows);
        testsupport::writeExperimentConfig(dir, config);
        std::string settings = readFile(config);
        settings.replace(settings.find("\"n_threads\":1"), 13, "\"n_threads\":2");
        writeText(config, settings);
    }

    // Both cells followed over every frame, each with its one class.
    std::string tracksTable() const {
        std::string table = "track\tt\tID\tclass\tconsistent_class\tstate\n";
        for (int track = 1; track <= 2; ++track) {
            const std::string klass = track == 1
                                          ? "IMMUNE_TOUCHING_PATHOGEN\tIMMUNE_TOUCHING_PATHOGEN\t2"
                                          : "DEAD_CELLS\tDEAD_CELLS\t6";
            for (int t = 1; t <= frames; ++t) {
                table += std::to_string(track) + "\t" + std::to_string(t) + "\t" +
                         std::to_string(track) + "\t" + klass + "\n";
            }
        }
        return table;
    }
};

// ------------------------------------------------------------ memory

// 120 frames of 1024 x 1024: the gray, cell and fungal images alone are 360 MB
// held whole, beside the libraries' own mappings of about 200 MB; a run that
// holds the frames its two threads work on needs about 250 MB.
constexpr int kLongFrames = 120;
constexpr int kLongSide = 1024;
constexpr rlim_t kAddressSpaceCap = rlim_t{450} << 20;

class StreamedTools : public testing::Test {
  protected:
    static void SetUpTestSuite() { longExperiment = new WalkingCells(kLongFrames, kLongSide); }
    static void TearDownTestSuite() {
        delete longExperiment;
        longExperiment = nullptr;
    }
    static WalkingCells* longExperiment;
};
WalkingCells* StreamedTools::longExperiment = nullptr;

// The tool on the long experiment, writing into <experiment>/<outName>.
testsupport::RunResult runUnderTheCap(const std::string& program, const WalkingCells& experiment,
                                      const std::string& outName) {
    testsupport::ChildLimits limits;
    limits.addressSpaceBytes = kAddressSpaceCap;
    return runProgram(
        program,
        {experiment.config, experiment.features, experiment.classes, experiment.dir / outName},
        experiment.dir.str(), limits);
}

TEST_F(StreamedTools, TrackCellsFollowsALongExperimentInASmallAddressSpace) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "a sanitizer runtime owns the address space";
    const testsupport::StubRscript rscript(0);
    const auto result = runUnderTheCap(kTrackCells, *longExperiment, "tracks");
    const std::string out = longExperiment->dir / "tracks";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(out + "/tracks.csv"), longExperiment->tracksTable());
    const std::string regions = std::to_string(2 * kLongFrames);
    EXPECT_EQ(result.out, "Linked " + regions + " measured regions into 2 tracks (2 phagocytes)\n" +
                              "Temporal consistency changed 0 of " + regions + " classes\n" +
                              "Wrote the tracks and kinetics to " + out + "\n");
    EXPECT_TRUE(boost::filesystem::exists(out + "/ctc/mask119.tif"));
}

TEST_F(StreamedTools, RenderOverlayDrawsALongExperimentInASmallAddressSpace) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "a sanitizer runtime owns the address space";
    const auto result = runUnderTheCap(kRenderOverlay, *longExperiment, "qc");
    const std::string out = longExperiment->dir / "qc";
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Wrote " + std::to_string(kLongFrames) + " QC pictures to " + out + "\n");
    EXPECT_EQ(testsupport::filesIn(out).size(), static_cast<std::size_t>(kLongFrames));
}

// ------------------------------------------------------------ progress

struct ProgressCase {
    const char* name;
    std::string program;
    std::vector<std::string> labels;  // of the passes over the frames, in order
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ProgressOnATerminal : public testing::TestWithParam<ProgressCase> {};

// On a terminal each pass draws its line, ending at every frame done, and
// clears it; standard output is the same as without a terminal, where
// standard error holds only the loader's lines.
TEST_P(ProgressOnATerminal, IsDrawnAndClearedOnStandardErrorOnly) {
    const ProgressCase& c = GetParam();
    const WalkingCells experiment(4, 100);
    const testsupport::StubRscript rscript(0);
    const std::vector<std::string> args = {experiment.config, experiment.features,
                                           experiment.classes, experiment.dir / "out"};
    const auto plain = runProgram(c.program, args, experiment.dir.str());
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, testsupport::loaderLines("[100 x 100]"));
    if (!testsupport::terminalsAvailable()) GTEST_SKIP() << "no pseudo-terminal on this machine";
    const auto shown = testsupport::runWithTerminal(c.program, args, experiment.dir.str());
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, plain.out);
    const std::string loader = testsupport::loaderLines("[100 x 100]");
    ASSERT_EQ(shown.err.substr(0, loader.size()), loader);
    std::size_t at = loader.size();
    for (const std::string& label : c.labels) {
        const std::string first = "\r" + label + ": ";
        ASSERT_EQ(shown.err.compare(at, first.size(), first), 0) << shown.err.substr(at);
        const std::size_t last = shown.err.find("\r" + label + ": 4/4 frames, ", at);
        ASSERT_NE(last, std::string::npos) << shown.err.substr(at);
        const std::size_t cleared = shown.err.find('\r', last + 1);
        ASSERT_NE(cleared, std::string::npos);
        const std::size_t end = shown.err.find('\r', cleared + 1);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(shown.err.substr(cleared + 1, end - cleared - 1),
                  std::string(end - cleared - 1, ' '));
        EXPECT_EQ(end - cleared - 1, cleared - last - 1) << "the clearing covers the line";
        at = end + 1;
    }
    EXPECT_EQ(shown.err.substr(at), "");
}

INSTANTIATE_TEST_SUITE_P(Tools, ProgressOnATerminal,
                         testing::Values(ProgressCase{"TrackCells", kTrackCells, {"track_cells"}},
                                         ProgressCase{"RenderOverlay",
                                                      kRenderOverlay,
                                                      {"render_overlay (tables)",
                                                       "render_overlay (pictures)"}}),
                         testsupport::caseName);

// ------------------------------------------------------------ outputs

// A file's bytes; a TIFF's pixels with their size and type instead, so that
// the masks stand for what they hold, whatever compression wrote them.
std::string contentOf(const std::string& path) {
    if (boost::filesystem::extension(path) != ".tif") return readFile(path);
    const cv::Mat image = cv::imread(path, cv::IMREAD_UNCHANGED);
    std::ostringstream header;
    header << image.rows << 'x' << image.cols << ':' << image.type() << ':';
    const cv::Mat whole = image.isContinuous() ? image : image.clone();
    return header.str() +
           std::string(reinterpret_cast<const char*>(whole.data), whole.total() * whole.elemSize());
}

// 64-bit FNV-1a over every file below `directory`, in name order: its path
// from there, its content (contentOf), each followed by a 0 byte.
std::uint64_t fingerprint(const std::string& directory) {
    std::vector<std::string> files;
    for (boost::filesystem::recursive_directory_iterator it(directory), end; it != end; ++it) {
        if (boost::filesystem::is_regular_file(it->path()))
            files.push_back(boost::filesystem::relative(it->path(), directory).string());
    }
    std::sort(files.begin(), files.end());
    std::uint64_t hash = 14695981039346656037ull;
    const auto add = [&hash](const std::string& bytes) {
        for (const char byte : bytes) {
            hash ^= static_cast<unsigned char>(byte);
            hash *= 1099511628211ull;
        }
        hash *= 1099511628211ull;  // the 0 byte after it
    };
    for (const std::string& file : files) {
        add(file);
        add(contentOf(directory + "/" + file));
    }
    return hash;
}

// A class for every feature row, all four in turn, so that tracks change
// class, are taken up and die.
void writeClassesOf(const std::string& features, const std::string& classes) {
    const std::vector<std::string> names = {"FUNGAL_CELLS", "IMMUNE_TOUCHING_PATHOGEN",
                                            "PHAGOCYTOSED", "DEAD_CELLS"};
    std::istringstream rows(readFile(features));
    std::string line;
    std::getline(rows, line);
    const std::vector<std::string> header = testsupport::splitFields(line, '\t');
    const auto column = [&header](const std::string& name) {
        return std::find(header.begin(), header.end(), name) - header.begin();
    };
    const auto t = column("t"), id = column("ID");
    std::string table = "t\tID\tclass\n";
    while (std::getline(rows, line)) {
        const std::vector<std::string> fields = testsupport::splitFields(line, '\t');
        const int turn = std::stoi(fields[t]) + std::stoi(fields[id]);
        table += fields[t] + "\t" + fields[id] + "\t" + names[turn % 4] + "\n";
    }
    writeText(classes, table);
}

struct GeneratedCase {
    const char* name;
    std::vector<std::string> makerOptions;
    // Of the outputs track_cells and render_overlay wrote when they held
    // every frame, on the same experiment and tables (taken from the programs
    // of that time).
    std::uint64_t tracks, pictures;
};

void PrintTo(const GeneratedCase& c, std::ostream* os) { *os << c.name; }

class GeneratedExperiment : public testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedExperiment, GivesTheOutputsOfTheToolsThatHeldEveryFrame) {
    const GeneratedCase& c = GetParam();
    TempDir dir;
    const std::string experiment = dir / "experiment";
    std::vector<std::string> makerArgs = {experiment};
    makerArgs.insert(makerArgs.end(), c.makerOptions.begin(), c.makerOptions.end());
    ASSERT_EQ(runProgram(kMaker, makerArgs, dir.str()).status, 0);
    const testsupport::StubRscript rscript(0);
    const std::string config = experiment + "/config.json";
    ASSERT_EQ(runProgram(testsupport::kStateClassifier, {"-c", config}, dir.str()).status, 0);
    const std::string features = experiment + "/result/features.csv";
    const std::string classes = dir / "classes.csv", tracks = dir / "tracks", qc = dir / "qc";
    writeClassesOf(features, classes);
    const auto tracked = runProgram(
        kTrackCells, {"--frame-interval", "1", config, features, classes, tracks}, dir.str());
    ASSERT_EQ(tracked.status, 0) << tracked.err;
    const auto drawn =
        runProgram(kRenderOverlay,
                   {config, features, classes, qc, "--tracks", tracks + "/tracks.csv"}, dir.str());
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(fingerprint(tracks), c.tracks);
    EXPECT_EQ(fingerprint(qc), c.pictures);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, GeneratedExperiment,
    testing::Values(GeneratedCase{"Default", {}, 197828161400818518ull, 4487379864075655124ull},
                    GeneratedCase{"Migrating",
                                  {"--migrating"},
                                  17032963955023707201ull,
                                  11630693423030195086ull}),
    testsupport::caseName);

}  // namespace
