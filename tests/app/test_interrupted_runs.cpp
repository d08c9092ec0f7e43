// Re-runs the real state_classifier over an output that holds a complete pair
// of tables and interrupts it the ways runs get interrupted: SIGINT, SIGTERM
// and SIGKILL while loading, while measuring and while the classifier runs; no
// R interpreter; a full disk under either table; a second run on the same
// output. Afterwards the output must hold the old pair, a complete new pair or
// a complete new feature table without classification, and nothing else but
// the lock file and, after a SIGKILL only, temporary tables that the next run
// removes.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CaseName.h"
#include "MemoryCap.h"
#include "PngFiles.h"
#include "Rscript.h"
#include "RunBinary.h"
#include "StateClassifierRun.h"
#include "StubRscript.h"
#include "TempDir.h"

namespace {

namespace fs = boost::filesystem;
using testsupport::readFile;
using testsupport::RunningProgram;
using testsupport::runProgram;
using testsupport::RunResult;
using testsupport::StubRscript;
using testsupport::StubScript;
using testsupport::TempDir;

const std::string& kBinary = testsupport::kStateClassifier;
constexpr int kFrames = 30;
constexpr int kSide = 512;
constexpr int kSlot = 64;
const std::string kOldFeatures = "old features\n";
const std::string kOldClassification = "old classification\n";

std::string frameName(int frame) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", frame);
    return name;
}

// One cell with a fungus at its edge in every slot of an 8 x 8 grid; they
// move with the frame number, so every frame has rows of its own.
cv::Mat cells(int frame, bool fungal) {
    cv::Mat mask = cv::Mat::zeros(kSide, kSide, CV_8UC1);
    for (int y = kSlot / 2; y < kSide; y += kSlot) {
        for (int x = kSlot / 2; x < kSide; x += kSlot) {
            const cv::Point centre(x + frame % 7 - 3, y);
            if (fungal) {
                cv::circle(mask, centre + cv::Point(14, 0), 4, 255, cv::FILLED);
            } else {
                cv::circle(mask, centre, 12, 255, cv::FILLED);
            }
        }
    }
    return mask;
}

void writeExperiment(const std::string& root) {
    for (const char* sequence : {"g", "b", "f", "d"}) fs::create_directories(root + "/" + sequence);
    for (int frame = 1; frame <= kFrames; ++frame) {
        const std::string name = "/" + frameName(frame);
        cv::imwrite(root + "/g" + name, cells(frame, false) / 2);
        cv::imwrite(root + "/b" + name, cells(frame, false));
        cv::imwrite(root + "/f" + name, cells(frame, true));
        cv::imwrite(root + "/d" + name, cv::Mat::zeros(kSide, kSide, CV_8UC1));
    }
    std::ofstream(root + "/config.json") << testsupport::runConfig("out/", 1).dump();
}

// A PNG whose header claims 30000 x 30000 pixels over as many bytes of pixel
// data as deflate needs at the least for them (900 MB at 1032 to 1): it is
// taken by its header, and its frame cannot be held. A header over fewer
// bytes would be refused as unreadable without costing any memory.
void writeHugeHeaderPng(const std::string& path) {
    testsupport::PngParts huge;
    huge.cols = huge.rows = 30000;
    huge.idat = std::string(900000, '\0');
    testsupport::writeBytes(path, testsupport::assembled(huge));
}

enum class Outcome { OldPair, NewPair, NewFeaturesOnly, Other };

std::ostream& operator<<(std::ostream& os, Outcome o) {
    const char* names[] = {"old pair", "new pair", "new features only", "something else"};
    return os << names[static_cast<int>(o)];
}

// What the output directory holds, sorted into tables, temporary tables and
// anything else.
struct OutputState {
    Outcome outcome = Outcome::Other;
    std::vector<std::string> partials;
    std::vector<std::string> others;
};

bool isPartialOf(const std::string& name, const std::string& table) {
    const std::string mark = table + ".partial-";
    return name.compare(0, mark.size(), mark) == 0 && name.size() > mark.size() &&
           name.find_first_not_of("0123456789", mark.size()) == std::string::npos;
}

// The stand-in classifier copies the feature table, so a complete new pair is
// the new feature table twice. The evidence table only ever follows a new
// feature table (the old pair came without one).
Outcome outcomeOf(const std::string& out, const std::string& newFeatures) {
    const bool classified = fs::exists(out + "/classification.csv");
    const std::string features = readFile(out + "/features.csv");
    const std::string classification = readFile(out + "/classification.csv");
    if (features == kOldFeatures && classification == kOldClassification) {
        return fs::exists(out + "/fungi.csv") ? Outcome::Other : Outcome::OldPair;
    }
    if (features != newFeatures) return Outcome::Other;
    if (!classified) return Outcome::NewFeaturesOnly;
    return classification == newFeatures ? Outcome::NewPair : Outcome::Other;
}

// The program's tables in the order in which a run removes their leftovers.
const std::vector<std::string> kTables = {"features.csv", "fungi.csv", "classification.csv"};

OutputState outputState(const std::string& out, const std::string& newFeatures) {
    OutputState state;
    state.outcome = outcomeOf(out, newFeatures);
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& table : kTables) {
        for (const std::string& name : names) {
            if (isPartialOf(name, table)) state.partials.push_back("out/" + name);
        }
    }
    for (const std::string& name : names) {
        const bool partial = std::any_of(kTables.begin(), kTables.end(), [&](const std::string& t) {
            return isPartialOf(name, t);
        });
        const bool table = std::find(kTables.begin(), kTables.end(), name) != kTables.end();
        if (!partial && !table && name != "state_classifier.lock") state.others.push_back(name);
    }
    return state;
}

// Polls until `moment` holds; false when the program ended first or ten
// seconds passed.
bool waitFor(const RunningProgram& run, const std::function<bool()>& moment) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (moment()) return true;
        if (!run.running()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

enum class Moment { Loading, Measuring, Classifying };

class InterruptedRun : public testing::Test {
  public:
    void SetUp() override {
        writeExperiment(dir_.str());
        newFeatures_ = referenceFeatures();
        fs::create_directories(dir_ / "out");
        std::ofstream(dir_ / "out/features.csv") << kOldFeatures;
        std::ofstream(dir_ / "out/classification.csv") << kOldClassification;
    }

    // The feature table of an uninterrupted run of the same experiment.
    std::string referenceFeatures() {
        TempDir reference;
        writeExperiment(reference.str());
        StubRscript stub(StubScript{"exit 0\n"});
        const RunResult run = runProgram(kBinary, {"-c", "config.json"}, reference.str());
        EXPECT_EQ(run.status, 0) << run.err;
        return readFile(reference / "out/features.csv");
    }

    // Copies the feature table as "classification" the way the R classifier
    // writes (temporary file, then rename); with the file `slow` present it
    // waits between the two, after leaving its pid in `classifier.pid`.
    StubScript copyingClassifier() const {
        return StubScript{
            "cp \"$2\" \"$3.partial-$$\" || exit 1\n"
            "echo $$ > '" +
            (dir_ / "pid.tmp") + "' && mv '" + (dir_ / "pid.tmp") + "' '" +
            (dir_ / "classifier.pid") +
            "'\n"
            "if [ -e '" +
            (dir_ / "slow") +
            "' ]; then sleep 30; fi\n"
            "mv \"$3.partial-$$\" \"$3\"\n"};
    }

    RunResult killAt(Moment moment, int signal) {
        StubRscript stub(copyingClassifier());
        if (moment == Moment::Classifying) std::ofstream(dir_ / "slow") << "";
        Fifo fifo(moment == Moment::Loading ? dir_ / ("g/" + frameName(3)) : "");
        RunningProgram run(kBinary, {"-c", "config.json"}, dir_.str());
        const bool reached = waitFor(run, [&] { return reachedMoment(moment, fifo); });
        EXPECT_TRUE(reached) << "the run ended before the moment";
        run.signal(signal);
        const RunResult result = run.wait();
        endClassifier();
        return result;
    }

    RunResult withoutRscript() {
        StubRscript none(std::nullopt);
        return runProgram(kBinary, {"-c", "config.json"}, dir_.str());
    }

    // The limit lies far below the feature table and above the console report.
    RunResult fullDiskUnderTheFeatureTable() {
        StubRscript stub(copyingClassifier());
        return runProgram(kBinary, {"-c", "config.json"}, dir_.str(), {16384, std::nullopt});
    }

    // The real classifier with a file size limit of one 512-byte block.
    RunResult fullDiskUnderTheClassificationTable() {
        fs::create_directories(dir_ / "src");
        for (const char* file :
             {"classification.R", "classifier_model.R", "classifier_model.rds"}) {
            fs::copy_file(std::string(SC_SOURCE_DIR) + "/src/" + file,
                          dir_ / ("src/" + std::string(file)));
        }
        StubRscript limited(StubScript{"trap '' XFSZ\nulimit -f 1\nexec '" +
                                       testsupport::findRscript() + "' \"$@\"\n"});
        return runProgram(kBinary, {"-c", "config.json"}, dir_.str());
    }

    // An image whose header promises 30000 x 30000 pixels: the decoder asks
    // for 900 MB before it reads any pixel, far beyond the cap.
    RunResult memoryRunsOut() {
        writeHugeHeaderPng(dir_ / ("b/" + frameName(5)));
        StubRscript stub(copyingClassifier());
        const rlim_t cap = rlim_t{700} << 20;
        const RunResult run =
            runProgram(kBinary, {"-c", "config.json"}, dir_.str(), {std::nullopt, cap});
        writeExperiment(dir_.str());
        return run;
    }

    // A second run while the first waits for one of its images; then the
    // first goes on and finishes.
    RunResult secondRunMeanwhile() {
        StubRscript stub(copyingClassifier());
        Fifo fifo(dir_ / ("g/" + frameName(3)));
        RunningProgram first(kBinary, {"-c", "config.json"}, dir_.str());
        EXPECT_TRUE(waitFor(first, [&] { return fifo.readerWaits(); }));
        const RunResult second = runProgram(kBinary, {"-c", "config.json"}, dir_.str());
        fifo.close();
        EXPECT_EQ(first.wait().status, 0);
        return second;
    }

  protected:
    // A named pipe in place of an image: the loader waits in it until the
    // test opens and closes its other end (an empty, unreadable image).
    class Fifo {
      public:
        explicit Fifo(const std::string& path) : path_(path) {
            if (path_.empty()) return;
            fs::rename(path_, path_ + ".kept");
            mkfifo(path_.c_str(), 0644);
        }
        ~Fifo() {
            close();
            if (path_.empty()) return;
            fs::remove(path_);
            fs::rename(path_ + ".kept", path_);
        }
        bool readerWaits() {
            if (writer_ < 0) writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            return writer_ >= 0;
        }
        void close() {
            if (writer_ >= 0) ::close(writer_);
            writer_ = -1;
        }

      private:
        std::string path_;
        int writer_ = -1;
    };

    bool reachedMoment(Moment moment, Fifo& fifo) const {
        switch (moment) {
            case Moment::Loading:
                return fifo.readerWaits();
            case Moment::Measuring:
                return partialFeaturesHoldRows();
            case Moment::Classifying:
                return fs::exists(dir_ / "classifier.pid");
        }
        return false;
    }

    bool partialFeaturesHoldRows() const {
        const std::size_t header = newFeatures_.find('\n') + 1;
        for (const fs::directory_entry& entry : fs::directory_iterator(dir_ / "out")) {
            if (isPartialOf(entry.path().filename().string(), "features.csv") &&
                readFile(entry.path().string()).size() > header) {
                return true;
            }
        }
        return false;
    }

    // A stand-in classifier that outlived a killed run would rename its table
    // into place later.
    void endClassifier() {
        const std::string pid = readFile(dir_ / "classifier.pid");
        if (!pid.empty()) kill(-std::stoi(pid), SIGKILL);
        fs::remove(dir_ / "slow");
        fs::remove(dir_ / "classifier.pid");
    }

    TempDir dir_;
    std::string newFeatures_;
};

struct Interruption {
    const char* name;
    std::function<RunResult(InterruptedRun&)> interrupt;
    int status;
    std::string errEnd;  // the end of standard error; empty: not compared
    std::set<Outcome> outcomes;
    bool needsR = false;
    bool capsMemory = false;
};

void PrintTo(const Interruption& c, std::ostream* os) { *os << c.name; }

class Interruptions : public InterruptedRun, public testing::WithParamInterface<Interruption> {};

std::string removedLines(const std::vector<std::string>& partials) {
    std::string lines;
    for (const std::string& path : partials) {
        lines += " [INFO] Removed " + path + ", a partial table of an interrupted run\n";
    }
    return lines;
}

TEST_P(Interruptions, LeaveWholeTablesOnly) {
    const Interruption& c = GetParam();
    if (c.needsR && testsupport::findRscript().empty()) GTEST_SKIP() << "Rscript is not installed";
    if (c.capsMemory && testsupport::kUnderSanitizer) {
        GTEST_SKIP() << "a sanitizer runtime owns the address-space limit";
    }
    const RunResult run = c.interrupt(*this);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (!c.errEnd.empty()) {
        ASSERT_GE(run.err.size(), c.errEnd.size()) << run.err;
        EXPECT_EQ(run.err.substr(run.err.size() - c.errEnd.size()), c.errEnd);
    }
    const OutputState after = outputState(dir_ / "out", newFeatures_);
    EXPECT_EQ(c.outcomes.count(after.outcome), 1u) << after.outcome;
    EXPECT_EQ(after.others, std::vector<std::string>{});
    if (c.status != 128 + SIGKILL) {
        EXPECT_EQ(after.partials, std::vector<std::string>{});
    }

    // The next run removes what a killed one left and completes the pair.
    StubRscript stub(copyingClassifier());
    const RunResult next = runProgram(kBinary, {"-c", "config.json"}, dir_.str());
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err.substr(0, removedLines(after.partials).size()),
              removedLines(after.partials));
    const OutputState completed = outputState(dir_ / "out", newFeatures_);
    EXPECT_EQ(completed.outcome, Outcome::NewPair);
    EXPECT_EQ(completed.partials, std::vector<std::string>{});
}

Interruption killed(const char* name, Moment moment, int signal, std::set<Outcome> outcomes) {
    return {name, [=](InterruptedRun& t) { return t.killAt(moment, signal); }, 128 + signal, "",
            outcomes};
}

// Measuring may already be over when a signal lands; any whole result will do.
const std::set<Outcome> kAnyWhole = {Outcome::OldPair, Outcome::NewFeaturesOnly, Outcome::NewPair};

INSTANTIATE_TEST_SUITE_P(
    Runs, Interruptions,
    testing::Values(
        killed("IntWhileLoading", Moment::Loading, SIGINT, {Outcome::OldPair}),
        killed("TermWhileLoading", Moment::Loading, SIGTERM, {Outcome::OldPair}),
        killed("KillWhileLoading", Moment::Loading, SIGKILL, {Outcome::OldPair}),
        killed("IntWhileMeasuring", Moment::Measuring, SIGINT, kAnyWhole),
        killed("TermWhileMeasuring", Moment::Measuring, SIGTERM, kAnyWhole),
        killed("KillWhileMeasuring", Moment::Measuring, SIGKILL, kAnyWhole),
        killed("IntWhileClassifying", Moment::Classifying, SIGINT, {Outcome::NewFeaturesOnly}),
        killed("TermWhileClassifying", Moment::Classifying, SIGTERM, {Outcome::NewFeaturesOnly}),
        killed("KillWhileClassifying", Moment::Classifying, SIGKILL, {Outcome::NewFeaturesOnly}),
        Interruption{"NoRscript",
                     [](InterruptedRun& t) { return t.withoutRscript(); },
                     0,
                     "sh: 1: Rscript: not found\n",
                     {Outcome::NewFeaturesOnly}},
        Interruption{"FullDiskUnderTheFeatureTable",
                     [](InterruptedRun& t) { return t.fullDiskUnderTheFeatureTable(); },
                     1,
                     " [ERROR] Cannot write the feature table out/features.csv\n",
                     {Outcome::OldPair}},
        Interruption{"FullDiskUnderTheClassificationTable",
                     [](InterruptedRun& t) { return t.fullDiskUnderTheClassificationTable(); },
                     0,
                     "classification.R: cannot write the classification table "
                     "'out/classification.csv'\n",
                     {Outcome::NewFeaturesOnly},
                     true},
        Interruption{"MemoryRunsOutWhileLoading",
                     [](InterruptedRun& t) { return t.memoryRunsOut(); },
                     1,
                     " [ERROR] Not enough memory to hold the images of b\n",
                     {Outcome::OldPair},
                     false,
                     true},
        Interruption{"SecondRunOnTheSameOutput",
                     [](InterruptedRun& t) { return t.secondRunMeanwhile(); },
                     1,
                     " [ERROR] Another run is writing to the output out/ (it holds "
                     "out/state_classifier.lock); this run stops\n",
                     {Outcome::NewPair}}),
    testsupport::caseName);

}  // namespace
