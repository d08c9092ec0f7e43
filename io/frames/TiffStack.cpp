/*
 * Reads a multi-page TIFF through libtiff in two phases. The constructor walks the chain of page
 * directories once, checks the tags of each page and records where its directory lies in the file.
 * page() opens the file anew, jumps to the recorded offset, checks the tags again and decodes the
 * pixels; frame() builds on it and turns a failure into a black frame and 16-bit samples into
 * 8-bit ones. The members are set during construction and only read afterwards, so the const
 * methods need no lock. libtiff's errors travel as text from the handle into an exception, a
 * warning or the caller's string.
 */
#include "io/frames/TiffStack.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <opencv2/core.hpp>
#include <sstream>
#include <utility>

namespace io {

namespace {

// libtiff reports through handlers; these keep its first error of a handle
// for our own messages and drop its warnings (private tags of microscope
// software are warned about on every page).
struct Messages {
    // Empty means that no error came since the last takeError(); keepFirstError relies on that to
    // tell whether one is already held.
    std::string error;
};

// `user` is the Messages object registered by Handle. Returning 1 tells libtiff that the message
// is dealt with, so its global handler, which would print it, is not called.
int keepFirstError(TIFF*, void* user, const char*, const char* format, va_list arguments) {
    auto* messages = static_cast<Messages*>(user);
    char text[512];
    // A longer message is cut to 511 characters and the terminating null.
    std::vsnprintf(text, sizeof text, format, arguments);
    if (messages->error.empty()) messages->error = text;
    return 1;
}

int dropWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// One open file; each holds its own messages, so handles on several threads
// never share state.
class Handle {
  public:
    explicit Handle(const std::string& path) {
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        // libtiff keeps the address of messages_ for as long as the file is open, so this object
        // must not move in memory.
        TIFFOpenOptionsSetErrorHandlerExtR(options, keepFirstError, &messages_);
        TIFFOpenOptionsSetWarningHandlerExtR(options, dropWarning, &messages_);
        // Read, not mapped: a file cut short under a mapping would end the
        // process with SIGBUS instead of failing a read.
        tiff_ = TIFFOpenExt(path.c_str(), "rm", options);
        // The open handle has its own copy of the settings, so the options can go at once, whether
        // or not the open succeeded.
        TIFFOpenOptionsFree(options);
    }
    ~Handle() {
        // The close runs before messages_ is destroyed, so an error reported while closing still
        // has a place to go.
        if (tiff_) TIFFClose(tiff_);
    }
    // A copy would close the same TIFF twice, and its errors would still go to the messages of the
    // original.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    TIFF* get() const { return tiff_; }
    // Leaves the text empty, so that the next error is again a first one and gets kept.
    std::string takeError() { return std::exchange(messages_.error, std::string()); }

  private:
    Messages messages_;
    TIFF* tiff_ = nullptr;
};

// The initial values count where a tag is missing and libtiff has no default for it: a page
// without a photometric tag passes as gray with 0 as black.
struct PageTags {
    cv::Size size;
    uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT,
             photometric = PHOTOMETRIC_MINISBLACK;
};

// Reads the directory the handle currently stands on; the caller has to position it first.
PageTags pageTags(TIFF* tiff) {
    PageTags tags;
    uint32_t width = 0, height = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    tags.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
    // The defaulted calls fill in the TIFF default for an absent tag. A page without a bit depth
    // thus counts as 1-bit and is refused by pageProblem.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &tags.samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &tags.bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &tags.format);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &tags.photometric);
    return tags;
}

// A format other than the three named ones is told by its depth alone, so that the refusal reads,
// for example, "holds 32-bit samples".
std::string sampleKind(const PageTags& tags) {
    std::string bits = std::to_string(tags.bits) + "-bit";
    switch (tags.format) {
        case SAMPLEFORMAT_UINT:
            return bits + " unsigned integer";
        case SAMPLEFORMAT_INT:
            return bits + " signed integer";
        case SAMPLEFORMAT_IEEEFP:
            return bits + " floating-point";
        default:
            return bits;
    }
}

// Gray with 0 as black has no case, because pageProblem asks for a name only when the page is
// something else.
std::string photometricName(uint16_t photometric) {
    switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
            return "white as 0";
        case PHOTOMETRIC_PALETTE:
            return "palette colours";
        case PHOTOMETRIC_RGB:
            return "RGB";
        default:
            return "photometric interpretation " + std::to_string(photometric);
    }
}

// OpenCV prints a size as width by height, for example [512 x 256].
std::string sizeText(cv::Size size) {
    std::ostringstream text;
    text << size;
    return text.str();
}

// The refusal of a page that cannot be a frame by itself, or nothing.
std::optional<std::string> pageProblem(const PageTags& tags, std::size_t page) {
    const std::string where = " (page " + std::to_string(page + 1) + ")";
    // Asked before the photometric tag, so that an RGB page is refused for its three channels, the
    // more useful advice, and a palette page with one sample falls to the next check.
    if (tags.samples > 1)
        return "holds " + std::to_string(tags.samples) + " channels per pixel" + where +
               "; give each channel as a stack of single-channel pages";
    if (tags.photometric != PHOTOMETRIC_MINISBLACK)
        return "holds pages that are not gray values" + where + ": " +
               photometricName(tags.photometric) + "; give gray pages with 0 as black";
    if (tags.format != SAMPLEFORMAT_UINT || (tags.bits != 8 && tags.bits != 16))
        return "holds " + sampleKind(tags) + " samples" + where +
               "; only 8- and 16-bit unsigned integer pages are read";
    return std::nullopt;
}

// The refusal of a page that does not match the first one, or nothing.
std::optional<std::string> mismatch(const PageTags& first, const PageTags& tags, std::size_t page) {
    // Size and depth are all that is compared: pageProblem runs first and admits a single value
    // for the channel count, the photometric tag and the sample format.
    const std::string number = "page " + std::to_string(page + 1);
    if (tags.size != first.size)
        return "holds pages of different sizes: page 1 is " + sizeText(first.size) + ", " + number +
               " is " + sizeText(tags.size) + "; every page must have the size of the first";
    if (tags.bits != first.bits)
        return "holds pages of different bit depths: page 1 has " + std::to_string(first.bits) +
               " bits, " + number + " has " + std::to_string(tags.bits) +
               "; every page must have the depth of the first";
    return std::nullopt;
}

// The refusal of a layout told by the description, or nothing: pages that
// interleave channels or z planes are not one frame each.
std::optional<std::string> layoutProblem(const StackDescription& d) {
    const bool imageJ = d.writer == "ImageJ";
    if (d.channels > 1)
        return "holds " + std::to_string(d.channels) + " channels (" +
               (imageJ ? "ImageJ channels=" : "OME SizeC=") + std::to_string(d.channels) +
               "); give each channel as a stack of single-channel pages";
    // Slices alone pass: with slices=100 and frames absent or 1, the 100 pages are read as 100
    // frames. Only when both exceed 1 do the pages mix depth with time.
    if (d.slices > 1 && d.frames > 1)
        return "holds " + std::to_string(d.slices) + " z slices per time point (" +
               (imageJ ? "ImageJ slices=" : "OME SizeZ=") + std::to_string(d.slices) +
               (imageJ ? ", frames=" : ", SizeT=") + std::to_string(d.frames) +
               "); give one plane per time point";
    return std::nullopt;
}

// The text belongs to libtiff and may go when the handle moves to another page, so it is returned
// as a copy.
std::string descriptionOf(TIFF* tiff) {
    const char* text = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &text) && text) return text;
    return "";
}

// Decodes straight into the image, which must already have the page's size and depth and no
// padding between rows, since one strip fills several rows in one go.
bool readStrips(TIFF* tiff, cv::Mat& image) {
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    // Without the tag libtiff gives the largest 32-bit number, one strip for the whole page;
    // 64-bit arithmetic keeps the products from wrapping. A stored 0 counts as 1.
    const std::uint64_t perStrip = std::max<std::uint64_t>(rowsPerStrip, 1);
    const std::uint64_t rowBytes = image.cols * image.elemSize();
    for (uint32_t strip = 0; strip < TIFFNumberOfStrips(tiff); ++strip) {
        const std::uint64_t firstRow = strip * perStrip;
        if (firstRow >= static_cast<std::uint64_t>(image.rows)) break;
        // The last strip may be shorter: 100 rows in strips of 32 start at rows 0, 32, 64 and 96,
        // and the last one has 4 rows.
        const std::uint64_t rows = std::min<std::uint64_t>(perStrip, image.rows - firstRow);
        const tmsize_t bytes = static_cast<tmsize_t>(rows * rowBytes);
        if (TIFFReadEncodedStrip(tiff, strip, image.ptr(static_cast<int>(firstRow)), bytes) !=
            bytes)
            return false;
    }
    return true;
}

// Tiles larger than this are not a layout any writer uses for a gray page;
// their tags are taken for damage rather than allocated.
const std::uint64_t kLargestTileBytes = std::uint64_t(1) << 28;

bool readTiles(TIFF* tiff, cv::Mat& image) {
    uint32_t tileWidth = 0, tileHeight = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileHeight);
    const std::size_t pixelBytes = image.elemSize();
    const std::uint64_t tileBytes = std::uint64_t(tileWidth) * tileHeight * pixelBytes;
    // Refusing 0 also protects the loops below, which would not advance with a tile width or
    // height of 0.
    if (tileBytes == 0 || tileBytes > kLargestTileBytes) return false;
    // Tiles at the right and bottom edges are stored in full size and reach beyond the image, so
    // each is decoded here first and only its visible part copied.
    std::vector<unsigned char> tile(static_cast<std::size_t>(tileBytes));
    const std::size_t tileRowBytes = tileWidth * pixelBytes;
    for (uint32_t y = 0; y < static_cast<uint32_t>(image.rows); y += tileHeight) {
        for (uint32_t x = 0; x < static_cast<uint32_t>(image.cols); x += tileWidth) {
            const tmsize_t read =
                TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(),
                                    static_cast<tmsize_t>(tileBytes));
            if (read != static_cast<tmsize_t>(tileBytes)) return false;
            const uint32_t rows = std::min<uint32_t>(tileHeight, image.rows - y);
            // With 600 columns and tiles 256 wide, the third tile starts at x = 512 and gives 88
            // pixels, or 176 bytes at 16 bits.
            const std::size_t bytes = std::min<uint32_t>(tileWidth, image.cols - x) * pixelBytes;
            for (uint32_t r = 0; r < rows; ++r)
                std::copy_n(&tile[r * tileRowBytes], bytes,
                            image.ptr(static_cast<int>(y + r)) + x * pixelBytes);
        }
    }
    return true;
}

// As a directory of files scales a sequence whose first file has this depth
// (the same expression, so that both round alike).
double scaleOfDepth(int bits) {
    // For 16 bits the factor is 255 / 65535: 65535 becomes 255, and 32768 becomes about 127.502,
    // which the conversion rounds to 128.
    const double fullScale = std::pow(2.0, bits);
    return (1.0 / (fullScale - 1)) * 255;
}

}  // namespace

bool looksLikeTiff(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    // A file that cannot be opened or has fewer than four bytes ends here.
    if (!file.read(magic, sizeof magic)) return false;
    const std::string head(magic, sizeof magic);
    // The lengths are given because each marker contains a null byte, at which a plain literal
    // would end.
    return head == std::string("II*\0", 4) || head == std::string("MM\0*", 4) ||
           head == std::string("II+\0", 4) || head == std::string("MM\0+", 4);
}

// Every refusal throws, so a finished stack has at least one page, and all its pages share one
// size and depth.
TiffStack::TiffStack(const std::string& path) : path_(path) {
    const auto refuse = [&](const std::string& problem) {
        throw TiffStackRefused("The stack " + path + " " + problem);
    };
    Handle handle(path);
    if (!handle.get()) refuse("cannot be read as a TIFF file (" + handle.takeError() + ")");
    const PageTags first = pageTags(handle.get());
    // Has to come before the loop, while the handle is still on the first page.
    description_ = readStackDescription(descriptionOf(handle.get()));
    do {
        const PageTags tags = pageTags(handle.get());
        // pages_ grows only after the checks, so its size is the zero-based index of the page at
        // hand.
        if (auto problem = pageProblem(tags, pages_.size())) refuse(*problem);
        if (auto problem = mismatch(first, tags, pages_.size())) refuse(*problem);
        pages_.push_back(TIFFCurrentDirOffset(handle.get()));
        // Drops what an accepted page reported, so that an error left after the loop comes from
        // the step that failed to reach a next page. A regular end of the chain reports none.
        handle.takeError();
    } while (TIFFReadDirectory(handle.get()));
    if (auto problem = layoutProblem(description_)) refuse(*problem);
    const std::string chainError = handle.takeError();
    if (!chainError.empty()) {
        std::cerr << " [WARNING] io::TiffStack - " << path << ": the pages after page "
                  << pages_.size() << " cannot be listed (" << chainError
                  << "); the stack is read as " << pages_.size() << " pages" << std::endl;
    }
    size_ = first.size;
    bitDepth_ = first.bits;
}

cv::Mat TiffStack::page(std::size_t t, std::string* error) const {
    Handle handle(path_);
    const auto fail = [&](const std::string& reason) {
        // libtiff's own reason is preferred; the general one serves when it reported nothing.
        const std::string told = handle.takeError();
        if (error) *error = told.empty() ? reason : told;
        return cv::Mat();
    };
    if (!handle.get()) return fail("the file cannot be opened");
    // An index beyond the stack throws std::out_of_range from at(), unlike an unreadable page,
    // which gives an empty image.
    if (!TIFFSetSubDirectory(handle.get(), pages_.at(t))) return fail("the page cannot be found");
    const PageTags tags = pageTags(handle.get());
    // The file may have been rewritten since the constructor ran; the buffer below is laid out by
    // the recorded size and depth, so the page must still have them.
    if (tags.size != size_ || tags.bits != bitDepth_ || pageProblem(tags, t))
        return fail("the page has changed since the stack was opened");
    cv::Mat image(size_, bitDepth_ == 16 ? CV_16UC1 : CV_8UC1);
    const bool read = TIFFIsTiled(handle.get()) ? readTiles(handle.get(), image)
                                                : readStrips(handle.get(), image);
    // The matrix starts uninitialised, so a partly filled one is not handed out.
    if (!read) return fail("its pixel data is cut short");
    return image;
}

cv::Mat TiffStack::frame(std::size_t t) const {
    std::string reason;
    cv::Mat raw = page(t, &reason);
    if (raw.empty()) {
        std::cerr << unreadablePageWarning(t, reason) << std::endl;
        return cv::Mat::zeros(size_, CV_8UC1);
    }
    if (raw.depth() == CV_8U) return raw;
    cv::Mat converted;
    // convertTo rounds to the nearest integer and limits the result to 0 to 255.
    raw.convertTo(converted, CV_8U, scaleOfDepth(bitDepth_), 0);
    return converted;
}

std::string TiffStack::unreadablePageWarning(std::size_t t, const std::string& reason) const {
    return " [WARNING] io::TiffStack - " + path_ + " page " + std::to_string(t + 1) + " of " +
           std::to_string(pages_.size()) + " cannot be decoded (" + reason +
           "); a black frame stands in";
}

}  // namespace io
