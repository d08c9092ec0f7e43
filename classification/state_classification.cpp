#include "classification/state_classification.h"

#include <omp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <locale>
#include <mutex>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "classification/fungal_evidence.h"
#include "io/IOputs.h"
#include "io/OutputLock.h"
#include "io/PartialTable.h"
#include "segmentation/Segmentation.h"

extern char** environ;

namespace state_classification {

FeatureTableError::FeatureTableError(const std::string& path)
    : std::runtime_error("Cannot write the feature table " + path), path_(path) {}

const std::string& featureTableHeader() {
    static const std::string header =
        "t\tcx\tcy\tcx_gray\tcy_gray\td_gray\tcx_green\tcy_green\td_green\td_green2\tA\tA_gray\t"
        "A_green\tFR\tRR\theight\twidth\taspect_ratio\tsf\tID";
    return header;
}

namespace {

// Guards every append to a feature table, whichever call or thread makes it.
std::mutex& featureTableMutex() {
    static std::mutex mutex;
    return mutex;
}

constexpr int kMinContourPixels = 6;
constexpr int kMinPixels = 11;

// Positions outside the mask count as unset, so a mask smaller than the frame
// the regions came from is never read out of bounds.
bool isSet(const cv::Mat& mask, const cv::Vec2i& p) {
    if (p[0] < 0 || p[1] < 0 || p[0] >= mask.rows || p[1] >= mask.cols) return false;
    return mask.ptr<uchar>(p[0])[p[1]] != 0;
}

bool meetsSizeTest(std::size_t greenCount, const Region& region) {
    return greenCount >= 1 &&
           region.contour.size() >= static_cast<std::size_t>(kMinContourPixels) &&
           region.getArea() >= kMinPixels;
}

struct PixelTally {
    std::vector<cv::Vec2i> green;
    int deadCount = 0;
};

PixelTally tallyPixels(const Region& region, const cv::Mat& greenImage, const cv::Mat& deadImage) {
    PixelTally tally;
    for (const cv::Vec2i& p : region.pixels) {
        if (isSet(greenImage, p)) tally.green.push_back(p);
        if (isSet(deadImage, p)) ++tally.deadCount;
    }
    return tally;
}

// One open handle on the table for one call; each row goes out in a single
// flushed write under the shared lock, so rows of concurrent calls never mix.
class TableAppender {
  public:
    explicit TableAppender(const std::string& path)
        : path_(path), file_(path, std::ios::out | std::ios::app) {
        failed_ = !file_.is_open();
    }

    void append(const std::string& row) {
        if (failed_) return;
        std::lock_guard<std::mutex> lock(featureTableMutex());
        file_.write(row.data(), static_cast<std::streamsize>(row.size()));
        file_.flush();
        failed_ = file_.fail();
    }

    void finish() {
        if (file_.is_open()) file_.close();
        if (failed_ || file_.fail()) throw FeatureTableError(path_);
    }

  private:
    std::string path_;
    std::ofstream file_;
    bool failed_ = false;
};

// Centroid columns. The spot's single centroid is moved through the gray and
// green parts and left on the whole region again.
void measurePositions(Region& region, RegionP& spot, double s, FeatureRow& row) {
    region.computeCentroid();
    cv::Point m = region.getCentroidPoint();
    spot.computeCentroidFromGrayPixels();
    cv::Point g = spot.getCentroidPoint();
    spot.computeCentroidFromGreenPixels();
    cv::Point e = spot.getCentroidPoint();
    spot.computeCentroid();
    row.cx = m.y;
    row.cy = m.x;
    row.cxGray = g.y;
    row.cyGray = g.x;
    row.dGray = euklideanDistance(m, g, s);
    row.cxGreen = e.y;
    row.cyGreen = e.x;
    row.dGreen = euklideanDistance(m, e, s);
    row.dGreen2 = s * computeAverageDistanceFromGreenPixelsToCentroid(spot);
}

void measureSizes(const Region& region, const RegionP& spot, int deadCount, double s,
                  FeatureRow& row) {
    const double n = region.getArea();
    const double nGreen = static_cast<double>(spot.greenPixels.size());
    row.area = s * (n * s);
    row.areaGray = s * ((n - nGreen) * s);
    row.areaGreen = s * (nGreen * s);
    row.fungalRatio = spot.getFungalRatioGreen();
    row.deadRatio = deadCount / n;
    cv::Size2f axes;
    region.getPrincipalAxesMinEnclosingEllipse(axes);
    const double w = axes.width;
    const double h = axes.height;
    row.height = h * s;
    row.width = w * s;
    row.aspectRatio = w / h;
    const double k = static_cast<double>(region.contour.size());
    row.shapeFactor = n / (k * k);
}

FeatureRow measureRegion(Region& region, RegionP& spot, int deadCount, int t, int id, double s) {
    FeatureRow row;
    row.t = t;
    row.id = id;
    spot.setId(id);
    measurePositions(region, spot, s, row);
    measureSizes(region, spot, deadCount, s, row);
    return row;
}

}  // namespace

namespace {

// std::to_chars writes numbers as printf does in the "C" locale, whatever the
// program's locale, without the stream machinery a row of 20 fields would pay
// for every row.
class RowText {
  public:
    RowText& operator<<(int value) { return put(std::to_chars(buffer_, end(), value).ptr); }
    // printf's %g: six significant digits.
    RowText& operator<<(double value) {
        return put(std::to_chars(buffer_, end(), value, std::chars_format::general, 6).ptr);
    }
    const std::string& text() const { return line_; }

  private:
    char* end() { return buffer_ + sizeof buffer_; }
    RowText& put(char* last) {
        line_.append(buffer_, last);
        line_ += '\t';
        return *this;
    }

    char buffer_[64];
    std::string line_;
};

}  // namespace

std::string formatFeatureRow(const FeatureRow& r) {
    RowText line;
    line << r.t << r.cx << r.cy << r.cxGray << r.cyGray << r.dGray << r.cxGreen << r.cyGreen
         << r.dGreen << r.dGreen2 << r.area << r.areaGray << r.areaGreen << r.fungalRatio
         << r.deadRatio << r.height << r.width << r.aspectRatio << r.shapeFactor << r.id;
    std::string text = line.text();
    text.back() = '\n';
    return text;
}

std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal, cv::Mat& combined) {
    std::vector<Region> regions;
    cv::add(binary, fungal, combined);
    if (combined.empty()) return regions;
    cv::morphologyEx(combined, combined, cv::MORPH_CLOSE, cv::Mat(), cv::Point(-1, -1), 1,
                     cv::BORDER_CONSTANT, cv::morphologyDefaultBorderValue());
    Segmentation::segmentRegionPixelBased2DRecursive(combined, regions);
    return regions;
}

std::vector<Region> segmentFrame(const cv::Mat& binary, const cv::Mat& fungal) {
    cv::Mat combined;
    return segmentFrame(binary, fungal, combined);
}

bool isMeasured(const Region& region, const cv::Mat& greenImage) {
    const bool anyGreen = std::any_of(region.pixels.begin(), region.pixels.end(),
                                      [&](const cv::Vec2i& p) { return isSet(greenImage, p); });
    return meetsSizeTest(anyGreen ? 1 : 0, region);
}

namespace {

// The work of computeFeatures, handing each row to `emit` as it is made.
template <typename Emit>
void measureRegions(std::vector<Region>& regions, std::vector<Region>& regionsWithoutGreen,
                    std::vector<RegionP>& measuredSpots, const cv::Mat& greenImage,
                    const cv::Mat& deadImage, int t, int idBase, double scale, Emit emit) {
    regionsWithoutGreen.clear();
    measuredSpots.clear();
    for (Region& region : regions) {
        PixelTally tally = tallyPixels(region, greenImage, deadImage);
        if (!meetsSizeTest(tally.green.size(), region)) {
            if (tally.green.empty()) regionsWithoutGreen.push_back(region);
            continue;
        }
        RegionP spot(region);
        spot.addGreenPxs(tally.green);
        ++idBase;
        emit(formatFeatureRow(measureRegion(region, spot, tally.deadCount, t, idBase, scale)));
        spot.setClass(cell_class::C);
        measuredSpots.push_back(std::move(spot));
    }
}

}  // namespace

void computeFeatures(std::vector<Region>& regions, std::vector<Region>& regionsWithoutGreen,
                     std::vector<RegionP>& measuredSpots, cv::Mat& greenImage, cv::Mat& deadImage,
                     std::string& featuresPath, const int& t, int idBase, const double& scale) {
    TableAppender table(featuresPath);
    measureRegions(regions, regionsWithoutGreen, measuredSpots, greenImage, deadImage, t, idBase,
                   scale, [&](const std::string& row) { table.append(row); });
    table.finish();
}

double euklideanDistance(cv::Point& a, cv::Point& b, std::optional<double> scale) {
    const double dx = static_cast<double>(a.x) - b.x;
    const double dy = static_cast<double>(a.y) - b.y;
    const double distance = std::sqrt(dx * dx + dy * dy);
    return scale ? distance * *scale : distance;
}

double computeAverageDistanceFromGreenPixelsToCentroid(RegionP& spot) {
    cv::Point centroid = spot.getCentroidPoint();
    double sum = 0.0;
    for (const cv::Vec2i& p : spot.greenPixels) {
        cv::Point q(p[1], p[0]);
        sum += euklideanDistance(centroid, q);
    }
    return sum / static_cast<double>(spot.greenPixels.size());
}

double scaleFactor(int rows) {
    if (rows <= 0) return 0.0;
    const int quotient = 2048 / rows;
    return quotient > 0 ? static_cast<double>(quotient) : 2048.0 / rows;
}

FrameBlock frameBlock(int frameCount, int threadCount, int threadIndex) {
    const int q = frameCount / threadCount;
    const int r = frameCount % threadCount;
    FrameBlock block;
    block.begin = threadIndex * q + std::min(threadIndex, r);
    block.end = block.begin + q + (threadIndex < r ? 1 : 0);
    return block;
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

namespace {

std::string sizeText(const cv::Size& size) {
    return "[" + std::to_string(size.width) + " x " + std::to_string(size.height) + "]";
}

// Frames are paired by their place in each sequence, so any difference in
// length means that some frames may be paired wrongly.
int commonFrameCount(const FrameSequences& frames) {
    const std::size_t binary = frames.binarySizes.size();
    const std::size_t fungal = frames.fungalSizes.size();
    const std::size_t dead = frames.deadSizes.size();
    const std::size_t common = std::min({binary, fungal, dead});
    if (binary != fungal || binary != dead) {
        std::cerr << " [WARNING] The sequences hold " << binary << " binary, " << fungal
                  << " fungal and " << dead << " dead images; only the first " << common
                  << " frames are processed" << std::endl;
    }
    return static_cast<int>(common);
}

// One flag per frame; a frame whose three images differ in size is reported
// and left out rather than read out of bounds.
std::vector<char> framesToSkip(const FrameSequences& frames, int frameCount) {
    std::vector<char> skip(static_cast<std::size_t>(frameCount), 0);
    for (int i = 0; i < frameCount; ++i) {
        const cv::Size b = frames.binarySizes[i];
        const cv::Size f = frames.fungalSizes[i];
        const cv::Size d = frames.deadSizes[i];
        if (b == f && b == d) continue;
        skip[i] = 1;
        std::cerr << " [WARNING] Frame " << i + 1 << " is skipped: its binary, fungal and dead "
                  << "images differ in size (" << sizeText(b) << ", " << sizeText(f) << ", "
                  << sizeText(d) << ")" << std::endl;
    }
    return skip;
}

int usableThreadCount(int requested) {
    if (requested > kMaxThreads) {
        std::cerr << " [WARNING] n_threads " << requested << " is above " << kMaxThreads
                  << "; running with " << kMaxThreads << " threads" << std::endl;
        return kMaxThreads;
    }
    if (requested >= 1) return requested;
    std::cerr << " [WARNING] n_threads " << requested << " is below 1; running with 1 thread"
              << std::endl;
    return 1;
}

void writeHeader(const std::string& path) {
    std::ofstream table(path, std::ios::out | std::ios::trunc);
    table << featureTableHeader() << '\n';
    table.close();
    if (table.fail()) throw FeatureTableError(path);
}

// The feature table goes into place only now, complete; the classification
// and evidence tables of an earlier run go first, so that neither beside a
// feature table is older than it, and the new evidence follows. Interruptions
// wait for all steps.
void commitTables(io::PartialTable& features, FungalEvidenceTable& evidence,
                  const std::string& classificationPath) {
    const io::DeferredInterrupts allOrNone;
    if (std::remove(classificationPath.c_str()) != 0 && errno != ENOENT) {
        throw std::runtime_error("Cannot remove the classification table of an earlier run " +
                                 classificationPath);
    }
    evidence.removeEarlier();
    features.commit();
    evidence.commit();
}

struct FrameJob {
    const FrameSequences& frames;
    const std::vector<char>& skip;
    std::string featuresPath;
    double scale;
    FungalEvidenceTable& evidence;
};

void appendEvidence(const FrameJob& job, int t, const std::vector<RegionP>& spots,
                    const cv::Mat& cell, const cv::Mat& green) {
    std::string rows;
    for (const RegionP& spot : spots) {
        rows += formatFungalEvidence(t, spot.getId(), fungalEvidence(spot.pixels, green, cell));
    }
    job.evidence.append(rows);
}

// A frame that changed size since its sequence was indexed is left out like
// any frame whose images differ in size.
bool sameSizes(const FrameImages& images) {
    return images.binary.size() == images.fungal.size() &&
           images.binary.size() == images.dead.size();
}

// The frame's images are decoded here and dropped on return.
void measureFrame(const FrameJob& job, int i, cv::Mat& combined) {
    FrameImages images = job.frames.load(i);
    if (!sameSizes(images)) return;
    std::vector<Region> regions = segmentFrame(images.binary, images.fungal, combined);
    std::vector<Region> withoutGreen;
    std::vector<RegionP> spots;
    // The frame's rows go out in one write: whole rows, in region order.
    std::string rows;
    measureRegions(regions, withoutGreen, spots, images.fungal, images.dead, i + 1, 0, job.scale,
                   [&](const std::string& row) { rows += row; });
    TableAppender table(job.featuresPath);
    if (!rows.empty()) table.append(rows);
    table.finish();
    appendEvidence(job, i + 1, spots, images.binary, images.fungal);
}

void processFrame(const FrameJob& job, int i, cv::Mat& combined) {
    try {
        measureFrame(job, i, combined);
    } catch (const std::exception& e) {
        if (!io::isOutOfMemory(e)) throw;
        throw io::OutOfMemory("Not enough memory to measure frame " + std::to_string(i + 1) + " " +
                              sizeText(job.frames.binarySizes[i]));
    }
}

// The frame loop is the run's parallelism; OpenCV's own threads would only
// compete with it for the cores, and with one thread the run is to use one.
class OpenCvThreadsOff {
  public:
    OpenCvThreadsOff() : previous_(cv::getNumThreads()) { cv::setNumThreads(0); }
    ~OpenCvThreadsOff() { cv::setNumThreads(previous_); }
    OpenCvThreadsOff(const OpenCvThreadsOff&) = delete;
    OpenCvThreadsOff& operator=(const OpenCvThreadsOff&) = delete;

  private:
    int previous_;
};

// Frames are split by hand into contiguous blocks so that each thread works
// through its own run of frames in order. An error stops the loop early and is
// handed back instead of escaping the parallel region.
std::exception_ptr processFrames(const FrameJob& job, int frameCount, int threads) {
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(threads));
    std::atomic<bool> failed{false};
    const OpenCvThreadsOff oneThreadPerFrame;
#pragma omp parallel num_threads(threads)
    {
        const int k = omp_get_thread_num();
        const FrameBlock block = frameBlock(frameCount, omp_get_num_threads(), k);
        cv::Mat combined;
        try {
            for (int i = block.begin; i < block.end && !failed; ++i) {
                if (!job.skip[i]) processFrame(job, i, combined);
            }
        } catch (...) {
            errors[k] = std::current_exception();
            failed = true;
        }
    }
    for (const std::exception_ptr& error : errors) {
        if (error) return error;
    }
    return nullptr;
}

// Blocks SIGINT and SIGTERM in the calling thread while it lives.
class InterruptsBlocked {
  public:
    InterruptsBlocked() {
        sigset_t interrupts;
        sigemptyset(&interrupts);
        sigaddset(&interrupts, SIGINT);
        sigaddset(&interrupts, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
    }
    ~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    InterruptsBlocked(const InterruptsBlocked&) = delete;
    InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

    const sigset_t& previous() const { return previous_; }

  private:
    sigset_t previous_;
};

// "/bin/sh -c command" in a process group of its own, with the signal mask
// `mask` and the output locks this process holds. Returns the child, or -1.
pid_t spawnShell(const std::string& command, const sigset_t& mask) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A descriptor duplicated onto itself loses close-on-exec in the child
    // only (glibc 2.29 on), so the program's own flags never change while
    // other threads may start processes.
    for (const int fd : io::heldLockDescriptors()) {
        posix_spawn_file_actions_adddup2(&actions, fd, fd);
    }
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t child = 0;
    const int spawned = posix_spawn(&child, "/bin/sh", &actions, &attributes,
                                    const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? child : -1;
}

// An interruption that landed between the spawn and the registration of the
// child's group would end this program and leave the shell running unseen.
// This thread blocks SIGINT and SIGTERM meanwhile, and a handler that runs on
// another thread defers them, so they take effect once the group is watched.
// As the children's subreaper this process also waits for the members of the
// group whose parent ended first.
pid_t startWatchedShell(const std::string& command) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const io::DeferredInterrupts untilWatched;
    const InterruptsBlocked blocked;
    const pid_t child = spawnShell(command, blocked.previous());
    if (child > 0) io::watchChildGroup(child);
    return child;
}

// Like std::system, but the shell gets a process group of its own that an
// interruption of this program ends too, SIGINT is not ignored meanwhile, and
// the shell and what it starts share the output's lock (see OutputLock.h).
// Returns the wait status, -1 when no shell could be started.
int runShell(const std::string& command) {
    const pid_t child = startWatchedShell(command);
    if (child < 0) return -1;
    int status = -1;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            status = -1;
            break;
        }
    }
    io::watchChildGroup(0);
    return status;
}

void runClassifier(const std::string& featuresPath, const std::string& classificationPath) {
    const std::string command = "Rscript ./src/classification.R " + shellQuote(featuresPath) + " " +
                                shellQuote(classificationPath);
    std::cout << " [2.3] R-Command:\t" << command << std::endl;
    try {
        const io::TableWatch classification(classificationPath);
        const int status = runShell(command);
        std::cout << " [2.4] std::system(cmd.c_str()):\t" << status << std::endl;
    } catch (const std::exception& e) {
        std::cout << " [ERROR] by perform R-script" << std::endl;
        std::cerr << e.what() << std::endl;
    }
    // A classifier that was killed leaves its temporary table behind.
    io::removeLeftoverPartials(classificationPath);
}

std::vector<cv::Size> sizesOf(const std::vector<cv::Mat>& images) {
    std::vector<cv::Size> sizes;
    sizes.reserve(images.size());
    for (const cv::Mat& image : images) sizes.push_back(image.size());
    return sizes;
}

}  // namespace

std::string stateClassification(std::vector<cv::Mat> binaryImages,
                                std::vector<cv::Mat> fungalImages, std::vector<cv::Mat> deadImages,
                                std::string& output, const int& nThreads, const bool& debug) {
    FrameSequences frames{sizesOf(binaryImages),
                          sizesOf(fungalImages),
                          sizesOf(deadImages),
                          [&](int i) {
                              return FrameImages{binaryImages[i], fungalImages[i], deadImages[i]};
                          },
                          {}};
    return stateClassification(frames, output, nThreads, debug);
}

std::string stateClassification(const FrameSequences& frames, std::string& output,
                                const int& nThreads, const bool& /*debug*/) {
    const std::string featuresPath = output + "features.csv";
    const std::string classificationPath = output + "classification.csv";
    const int frameCount = commonFrameCount(frames);
    const std::vector<char> skip = framesToSkip(frames, frameCount);
    const int threads = usableThreadCount(nThreads);
    try {
        io::PartialTable features(featuresPath);
        writeHeader(features.path());
        FungalEvidenceTable evidence(output + "fungi.csv");
        const double scale =
            frames.binarySizes.empty() ? 0.0 : scaleFactor(frames.binarySizes.front().height);
        const FrameJob job{frames, skip, features.path(), scale, evidence};
        if (std::exception_ptr error = processFrames(job, frameCount, threads)) {
            std::rethrow_exception(error);
        }
        if (frames.afterFrames) frames.afterFrames();
        commitTables(features, evidence, classificationPath);
    } catch (const FeatureTableError&) {
        throw FeatureTableError(featuresPath);
    } catch (const io::TableWriteError&) {
        throw FeatureTableError(featuresPath);
    }
    std::cout << " [2.2] Write features.csv to:\t" << output << std::endl;
    runClassifier(featuresPath, classificationPath);
    return featuresPath;
}

}  // namespace state_classification
