/*
 * Sends each frame either to per-frame files through writeFrame or, with the stacks option, to
 * four open TIFF files that grow by one page per write. Stack pages land in call order and t does
 * not position them, so frames must be written in ascending order from 1. After the last write,
 * close() has to run, because only there does a failed final flush raise Failure; the destructor
 * closes silently.
 */
#include "samplegen/FrameOutput.h"

#include <tiffio.h>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "samplegen/CellLabels.h"
#include "samplegen/Failure.h"
#include "samplegen/Output.h"

namespace samplegen {

namespace fs = std::filesystem;

namespace {

// Same order as the layers in write() and the keys in configText(); the three are matched by
// index.
const std::array<const char*, 4> kStackNames = {"gray.tif", "binary.tif", "fungal.tif", "dead.tif"};

// Needed for each page, since libtiff starts an empty directory after every TIFFWriteDirectory.
// Bit depth follows the image: one-byte elements give 8, the two-byte label images 16.
void setPageTags(TIFF* tiff, const cv::Mat& page) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.cols));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.rows));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(page.elemSize1() * 8));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // Comes last because the default strip size is computed from the width, depth and samples set
    // above.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
}

}  // namespace

// One multi-page TIFF file, a page appended per frame.
class FrameOutput::Stack {
  public:
    Stack(const fs::path& path, int frames) : path_(path.string()) {
        tiff_ = TIFFOpen(path_.c_str(), "w");
        if (!tiff_) throw Failure("cannot write " + path_);
        // The generated frames have no clock of their own: they are told 1
        // minute apart, as scripts/run_sample.sh takes them.
        description_ = "ImageJ=1.11a\nimages=" + std::to_string(frames) +
                       "\nframes=" + std::to_string(frames) + "\nfinterval=60\n";
    }
    ~Stack() {
        if (tiff_) TIFFClose(tiff_);
    }
    void append(const cv::Mat& page) {
        setPageTags(tiff_, page);
        // Only the first page carries the description, which is where ImageJ looks for it.
        if (pages_++ == 0) TIFFSetField(tiff_, TIFFTAG_IMAGEDESCRIPTION, description_.c_str());
        for (int r = 0; r < page.rows; ++r) {
            if (TIFFWriteScanline(tiff_, const_cast<uchar*>(page.ptr(r)), r, 0) < 0)
                throw Failure("cannot write " + path_);
        }
        if (!TIFFWriteDirectory(tiff_)) throw Failure("cannot write " + path_);
    }
    // Call at most once, with no append afterwards. The member is cleared first so that the
    // destructor cannot close the handle again when this throws.
    void close() {
        TIFF* tiff = tiff_;
        tiff_ = nullptr;
        // TIFFClose flushes what is left and reports no failure of its own.
        if (!TIFFFlush(tiff)) {
            TIFFClose(tiff);
            throw Failure("cannot write " + path_);
        }
        TIFFClose(tiff);
    }

  private:
    std::string path_;
    std::string description_;
    TIFF* tiff_ = nullptr;
    int pages_ = 0;
};

FrameOutput::FrameOutput(const fs::path& root, const Options& options)
    : root_(root), options_(options) {
    if (!options.stacks) {
        prepareDirectories(root);
        return;
    }
    std::error_code error;
    // The error code is not checked: if the directory is unusable, opening the first stack throws
    // Failure with the path.
    fs::create_directories(root, error);
    for (std::size_t k = 0; k < stacks_.size(); ++k)
        stacks_[k] = std::make_unique<Stack>(root / kStackNames[k], options.frames);
}

// Defined here because unique_ptr needs the complete Stack to delete it.
FrameOutput::~FrameOutput() = default;

void FrameOutput::write(const Frame& frame, const std::vector<Scene>& scenes, int t) {
    Frame written = frame;
    // Replaces only the copy's image header, so the caller's mask keeps its 0/255 values.
    if (options_.cellLabels) written.binary = cellLabels(frame.binary, scenes, t);
    if (!options_.stacks) {
        writeFrame(root_, written, t, options_.frames);
        return;
    }
    const std::array<const cv::Mat*, 4> layers = {&written.gray, &written.binary, &written.fungal,
                                                  &written.dead};
    for (std::size_t k = 0; k < stacks_.size(); ++k) stacks_[k]->append(*layers[k]);
}

void FrameOutput::close() {
    for (std::unique_ptr<Stack>& stack : stacks_) {
        if (stack) stack->close();
    }
}

std::string FrameOutput::configText() const {
    if (!options_.stacks && !options_.cellLabels) return samplegen::configText(root_);
    // Parsed and dumped again only when an option changes something; otherwise the text passes
    // through untouched.
    nlohmann::json config = nlohmann::json::parse(samplegen::configText(root_));
    if (options_.stacks) {
        const std::array<const char*, 4> keys = {"input_gray", "input_binary", "input_fungal",
                                                 "input_dead"};
        for (std::size_t k = 0; k < keys.size(); ++k)
            config[keys[k]] = (root_ / kStackNames[k]).string();
    }
    if (options_.cellLabels) config["cell_labels"] = true;
    return config.dump(2) + "\n";
}

}  // namespace samplegen
