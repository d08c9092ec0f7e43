// Re-runs the real state_classifier over an output that holds a complete pair
// of tables and interrupts it the ways runs get interrupted: SIGINT, SIGTERM
// and SIGKILL while loading, while measuring and while the classifier runs; no
// R interpreter; a full disk under either table; a second run on the same
// output. Afterwards the output must hold the old pair, a complete new pair or
// a complete new feature table without classification, and nothing else but
// the lock file and, after a SIGKILL only, temporary tables that the next run
// removes. A classifier that outlives its killed run keeps the output locked.
//
// Every interruption lands at a state the test observes (a process waiting in
// a named pipe, rows in a temporary table) and the test waits for observable
// ends (the lock being free), so no outcome depends on how fast anything runs.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <sstream>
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
        const bool ownFile = name == "state_classifier.lock" || name == "classifier_status";
        if (!partial && !table && !ownFile) state.others.push_back(name);
    }
    return state;
}

// Polls until `state` holds; false when `hopeless` holds first. The time limit
// only keeps a broken build from hanging the suite.
bool waitUntil(
    const std::function<bool()>& state,
    const std::function<bool()>& hopeless = [] { return false; }) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        if (state()) return true;
        if (hopeless()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Polls until `moment` holds; false when the program ended first.
bool waitFor(const RunningProgram& run, const std::function<bool()>& moment) {
    return waitUntil(moment, [&] { return !run.running(); });
}

// Whether no process holds the lock of `output` (the lock file may be absent).
bool lockIsFree(const std::string& output) {
    const int fd = open((output + "state_classifier.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

// The process group of a living process; 0 when it is gone.
pid_t processGroupOf(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t afterName = stat.rfind(')');
    if (afterName == std::string::npos) return 0;
    char state = 0;
    int parent = 0, group = 0;
    const bool parsed =
        std::sscanf(stat.c_str() + afterName + 1, " %c %d %d", &state, &parent, &group) == 3;
    return parsed ? group : 0;
}

const std::string kLockMessage =
    " [ERROR] Another run is writing to the output out/ (it holds "
    "out/state_classifier.lock); this run stops\n";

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

    // The feature table of an uninterrupted run of the same experiment; one
    // run serves every test of the process.
    static std::string referenceFeatures() {
        static const std::string features = uninterruptedFeatures();
        return features;
    }

    static std::string uninterruptedFeatures() {
        TempDir reference;
        writeExperiment(reference.str());
        StubRscript stub(StubScript{"exit 0\n"});
        const RunResult run = runProgram(kBinary, {"-c", "config.json"}, reference.str());
        EXPECT_EQ(run.status, 0) << run.err;
        return readFile(reference / "out/features.csv");
    }

    // Copies the feature table as "classification" the way the R classifier
    // writes (temporary file, then rename), after leaving its pid in
    // `classifier.pid`. While the named pipe `gate` exists it waits between
    // the two until the test closes the pipe's other end.
    StubScript copyingClassifier() const {
        return StubScript{
            "cp \"$2\" \"$3.partial-$$\" || exit 1\n"
            "echo $$ > '" +
            (dir_ / "pid.tmp") + "' && mv '" + (dir_ / "pid.tmp") + "' '" +
            (dir_ / "classifier.pid") +
            "'\n"
            "if [ -p '" +
            gatePath() + "' ]; then read -r _ < '" + gatePath() +
            "'; fi\n"
            "mv \"$3.partial-$$\" \"$3\"\n"};
    }

    // The classifier waits at the gate, so the run cannot end before the
    // signal whatever the moment.
    RunResult killAt(Moment moment, int signal) {
        StubRscript stub(copyingClassifier());
        Fifo gate(gatePath());
        HeldImage image(moment == Moment::Loading ? dir_ / ("g/" + frameName(3)) : "");
        RunningProgram run(kBinary, {"-c", "config.json"}, dir_.str());
        const bool reached = waitFor(run, [&] { return reachedMoment(moment, image, gate); });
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
             {"classification.R", "classifier_model.R", "helpers.R", "classifier_model.rds"}) {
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
        HeldImage held(dir_ / ("g/" + frameName(3)));
        RunningProgram first(kBinary, {"-c", "config.json"}, dir_.str());
        EXPECT_TRUE(waitFor(first, [&] { return held.readerWaits(); }));
        const RunResult second = runProgram(kBinary, {"-c", "config.json"}, dir_.str());
        held.close();
        EXPECT_EQ(first.wait().status, 0);
        return second;
    }

    // An image the loader waits for: the test holds a write lease on it, so
    // that the loader's open() waits until the test lets go (or the system's
    // lease-break time, 45 s by default, runs out) and the test sees the wait
    // begin as the break of its lease. A named pipe no longer serves: the
    // loader does not open one.
    class HeldImage {
      public:
        explicit HeldImage(const std::string& path) {
            if (path.empty()) return;
            // The break is also signalled with SIGIO, whose default ends the
            // test; a handler (unlike an ignored signal) is not inherited by
            // the programs the test starts.
            struct sigaction onBreak {};
            onBreak.sa_handler = [](int) {};
            sigaction(SIGIO, &onBreak, nullptr);
            holder_ = open(path.c_str(), O_RDONLY);
            EXPECT_EQ(fcntl(holder_, F_SETLEASE, F_WRLCK), 0) << std::strerror(errno);
        }
        ~HeldImage() { close(); }
        bool readerWaits() const { return holder_ >= 0 && fcntl(holder_, F_GETLEASE) != F_WRLCK; }
        void close() {
            if (holder_ >= 0) ::close(holder_);
            holder_ = -1;
        }

      private:
        int holder_ = -1;
    };

  protected:
    // A named pipe, in place of a file that is put back afterwards, if any.
    // A reader waits in it until the test opens and closes its other end; an
    // image loader then reads an empty, unreadable image.
    class Fifo {
      public:
        explicit Fifo(const std::string& path) : path_(path) {
            if (path_.empty()) return;
            kept_ = fs::exists(path_);
            if (kept_) fs::rename(path_, path_ + ".kept");
            mkfifo(path_.c_str(), 0644);
        }
        ~Fifo() {
            close();
            if (path_.empty()) return;
            fs::remove(path_);
            if (kept_) fs::rename(path_ + ".kept", path_);
        }
        // Opens the other end once a reader waits; the programs the test
        // starts later must not hold it open.
        bool readerWaits() {
            if (writer_ < 0) writer_ = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return writer_ >= 0;
        }
        void close() {
            if (writer_ >= 0) ::close(writer_);
            writer_ = -1;
        }

      private:
        std::string path_;
        bool kept_ = false;
        int writer_ = -1;
    };

    std::string gatePath() const { return dir_ / "gate"; }

    // The pid the stand-in classifier left; 0 when it never ran.
    pid_t classifierPid() const {
        const std::string pid = readFile(dir_ / "classifier.pid");
        return pid.empty() ? 0 : static_cast<pid_t>(std::stol(pid));
    }

    // Measuring may be over before the test sees rows; the run then waits at
    // the classifier's gate.
    bool reachedMoment(Moment moment, const HeldImage& image, Fifo& gate) const {
        switch (moment) {
            case Moment::Loading:
                return image.readerWaits();
            case Moment::Measuring:
                return partialFeaturesHoldRows() || gate.readerWaits();
            case Moment::Classifying:
                return gate.readerWaits();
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
    // into place later, and keeps the output locked until it ends.
    void endClassifier() {
        const pid_t group = processGroupOf(classifierPid());
        if (group > 0 && group != getpgrp()) kill(-group, SIGKILL);
        EXPECT_TRUE(waitUntil([&] { return lockIsFree(dir_ / "out/"); }))
            << "the classifier did not end";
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
                     kLockMessage,
                     {Outcome::NewPair}}),
    testsupport::caseName);

// The first run is killed while its classifier waits at the gate. The
// classifier lives on and holds the output's lock: a second run is refused
// and leaves the output alone. When the classifier finishes, it completes the
// pair from the first run's feature table, which is still in place.
TEST_F(InterruptedRun, AnOrphanedClassifierKeepsTheOutputLockedUntilItEnds) {
    StubRscript stub(copyingClassifier());
    Fifo gate(gatePath());
    {
        RunningProgram first(kBinary, {"-c", "config.json"}, dir_.str());
        ASSERT_TRUE(waitFor(first, [&] { return gate.readerWaits(); }));
        first.signal(SIGKILL);
        EXPECT_EQ(first.wait().status, 128 + SIGKILL);
    }
    // A second run that got in would wait at the gate too.
    ASSERT_FALSE(lockIsFree(dir_ / "out/")) << "the orphaned classifier does not hold the lock";

    const RunResult second = runProgram(kBinary, {"-c", "config.json"}, dir_.str());
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, kLockMessage);
    const OutputState meanwhile = outputState(dir_ / "out", newFeatures_);
    EXPECT_EQ(meanwhile.outcome, Outcome::NewFeaturesOnly);
    EXPECT_EQ(meanwhile.partials, std::vector<std::string>{"out/classification.csv.partial-" +
                                                           std::to_string(classifierPid())});

    gate.close();
    ASSERT_TRUE(waitUntil([&] { return lockIsFree(dir_ / "out/"); }));
    const OutputState after = outputState(dir_ / "out", newFeatures_);
    EXPECT_EQ(after.outcome, Outcome::NewPair);
    EXPECT_EQ(after.partials, std::vector<std::string>{});
    EXPECT_EQ(after.others, std::vector<std::string>{});
}

// The lock's descriptor reaches the R interpreter through the shell and
// Rscript, which both start their successor with exec.
TEST_F(InterruptedRun, TheRInterpreterHoldsTheOutputLock) {
    const std::string rscript = testsupport::findRscript();
    if (rscript.empty()) GTEST_SKIP() << "Rscript is not installed";
    const std::string seen = dir_ / "seen_by_r";
    StubRscript stub(
        StubScript{"exec '" + rscript +
                   "' -e \"writeLines(c(Sys.readlink('/proc/self/exe'), Sys.readlink(list.files("
                   "'/proc/self/fd', full.names = TRUE))), '" +
                   seen + "')\"\n"});
    const RunResult run = runProgram(kBinary, {"-c", "config.json"}, dir_.str());
    ASSERT_EQ(run.status, 0) << run.err;
    std::istringstream lines(readFile(seen));
    std::string executable, descriptor;
    std::getline(lines, executable);
    EXPECT_EQ(fs::path(executable).filename(), "R");
    bool holdsLock = false;
    const std::string lock = fs::canonical(dir_ / "out/state_classifier.lock").string();
    while (std::getline(lines, descriptor)) holdsLock = holdsLock || descriptor == lock;
    EXPECT_TRUE(holdsLock) << readFile(seen);
}

}  // namespace
