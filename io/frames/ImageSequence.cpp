#include "io/frames/ImageSequence.h"

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cfloat>
#include <cmath>
#include <iostream>
#include <new>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

#include "io/frames/DirectoryListing.h"
#include "io/frames/ExperimentChecks.h"
#include "io/frames/LargePageAllocator.h"
#include "io/frames/PngReader.h"
#include "toolbox/type2str.h"

namespace io {

int get_image_bit_depth(const int& depth) {
    switch (depth) {
        case CV_16U:
        case CV_16S:
            return 16;
        case CV_32S:
        case CV_32F:
            return 32;
        case CV_64F:
            return 64;
        default:
            return 8;
    }
}

namespace {

cv::Mat convertByMode(const cv::Mat& read, cv::ImreadModes mode, double scale) {
    cv::Mat result;
    if (mode == cv::IMREAD_GRAYSCALE) {
        // An unscaled 8-bit image would only be copied: share it instead.
        if (read.depth() == CV_8U && std::fabs(scale - 1.0) < DBL_EPSILON) return read;
        read.convertTo(result, CV_8U, scale, 0);
    } else if (mode == cv::IMREAD_COLOR) {
        read.convertTo(result, CV_8UC3, scale, 0);
    } else if (mode == cv::IMREAD_ANYDEPTH) {
        return read;  // the file's own values, as decoded
    } else {
        result = read.clone();
    }
    return result;
}

int replacementType(cv::ImreadModes mode) {
    if (mode == cv::IMREAD_GRAYSCALE) return CV_8UC1;
    if (mode == cv::IMREAD_COLOR) return CV_8UC3;
    if (mode == cv::IMREAD_ANYDEPTH) return CV_16UC1;
    return CV_32SC1;
}

// Scale that brings the full range of the first file's bit depth to 0..255.
double scaleOfDepth(int depth) {
    const double fullScale = std::pow(2.0, get_image_bit_depth(depth));
    return (1.0 / (fullScale - 1)) * 255;
}

// One file decoded and converted, before anything about it is reported.
struct DecodedFile {
    cv::Mat image;                         // empty when the file is not a readable image
    bool readable = false;                 // the decoder gave an image (kept or not)
    cv::Size size;                         // that image's size
    std::optional<std::string> readError;  // why the decoder refused the file
    std::optional<std::string> error;      // text of an exception raised after reading
    bool outOfMemory = false;              // an allocation failed on the way
};

// Without IMREAD_ANYCOLOR the decoders give one channel, except the float-map
// and Radiance decoders, which keep colour. Reduce such an image the way
// imread does.
cv::Mat oneChannel(const cv::Mat& read) {
    cv::Mat gray;
    switch (read.channels()) {
        case 1:
            return read;
        case 3:
            cv::cvtColor(read, gray, cv::COLOR_BGR2GRAY);
            break;
        case 4:
            cv::cvtColor(read, gray, cv::COLOR_BGRA2GRAY);
            break;
        default:
            cv::extractChannel(read, gray, 0);
    }
    return gray;
}

// Most unreadable files give an empty matrix, but some malformed headers make
// the decoder throw instead. Both are the same unreadable frame: skipping the
// file would shift every later frame of this sequence against the others.
cv::Mat readFile(const std::string& path, std::optional<std::string>& readError) {
    try {
        return oneChannel(cv::imread(path, cv::IMREAD_ANYDEPTH));
    } catch (const std::exception& e) {
        if (isOutOfMemory(e)) throw;
        readError = e.what();
        return cv::Mat();
    }
}

// How decodeFiles treats each file: decoded and kept, or only indexed (a
// whole PNG by its header, anything else decoded and dropped), so that a long
// sequence is indexed in the memory of a few frames and its frames are
// decoded once, when they are measured. The scale comes from the first file,
// from its header when it is a whole PNG.
struct Decoding {
    bool keepPixels = true;
};

// Decodes every file of the list; only the first is read before the scale is
// known, the others are decoded in parallel. Reports nothing. `scale` gets the
// scale of the first file.
std::vector<DecodedFile> decodeFiles(const std::vector<std::string>& files, std::size_t count,
                                     cv::ImreadModes mode, int threads, const Decoding& how,
                                     double& scale) {
    const LargePageScope largePages;
    std::vector<DecodedFile> decoded(count);
    scale = 1.0;
    auto decodeOne = [&](std::size_t i) {
        try {
            if (const std::optional<std::string> kind = specialFileKind(files[i])) {
                decoded[i].readError = " [WARNING] io::read_images - " + files[i] + " is " + *kind +
                                       ", not an image file; it is not opened";
                return;
            }
            const std::optional<PngHeader> header = pngHeader(files[i]);
            if (header) {
                decoded[i].readError = claimBeyondItsData(files[i], *header);
                if (decoded[i].readError) return;
            }
            if (!how.keepPixels && header && header->whole) {
                // A frame that cannot be held is named now, before any
                // table is begun, as when every file is decoded ahead.
                const cv::Mat room(header->size, CV_8UC1);
                if (i == 0) scale = scaleOfDepth(header->depth);
                decoded[i].readable = true;
                decoded[i].size = header->size;
                return;
            }
            const cv::Mat read = readFile(files[i], decoded[i].readError);
            if (i == 0) scale = scaleOfDepth(read.empty() ? 0 : read.depth());
            cv::Mat image = convertByMode(read, mode, scale);
            decoded[i].readable = !image.empty();
            decoded[i].size = image.size();
            if (how.keepPixels) decoded[i].image = std::move(image);
        } catch (const std::exception& e) {
            decoded[i].error = e.what();
            decoded[i].outOfMemory = isOutOfMemory(e);
        }
    };
    if (count > 0) decodeOne(0);
    const long last = static_cast<long>(count);
#pragma omp parallel for schedule(dynamic) num_threads(std::max(threads, 1))
    for (long i = 1; i < last; ++i) {
        decodeOne(static_cast<std::size_t>(i));
    }
    return decoded;
}

// Size of the black frame for unreadable files: that of the first readable
// image, so that an unreadable first file keeps its place too.
std::optional<cv::Size> replacementSize(const std::vector<DecodedFile>& decoded,
                                        std::optional<cv::Size> sizeWithoutImages) {
    for (const DecodedFile& file : decoded) {
        if (file.readable) return file.size;
    }
    return sizeWithoutImages;
}

void reportSize(cv::Size size) {
    std::cerr << " [INFO] io::read_images - image size: " << size << std::endl;
}

// Reports one decoded file in frame order and gives the size of its frame,
// that of a black frame for an unreadable one. Throws when no replacement is
// possible.
cv::Size reportFrame(const DecodedFile& file, std::size_t index, std::optional<cv::Size> blackSize,
                     cv::Size& recordedSize) {
    if (file.readError) std::cerr << *file.readError << std::endl;
    if (file.error) throw std::runtime_error(*file.error);
    cv::Size size = file.size;
    if (!file.readable) {
        std::cerr << " [WARNING] io::read_images - empty image with size: " << cv::Size()
                  << "\tindex: " << index << std::endl;
        size = recordedSize != cv::Size(-1, -1) ? recordedSize : blackSize.value_or(recordedSize);
        // Without any size there is no black frame: the file is then reported
        // and skipped like any other failure.
        if (size.width < 0) {
            throw std::runtime_error("no readable image gives the size of a black frame");
        }
    }
    if (recordedSize == cv::Size(-1, -1)) {
        recordedSize = size;
        reportSize(recordedSize);
    }
    return size;
}

// One file of a sequence after decoding and reporting: the frame it gives.
struct ReportedFrame {
    std::size_t fileIndex = 0;
    cv::Size size;
    bool readable = false;
};

// Decodes and reports the files of `directory` in name order, calling
// `store(file, frame)` for every file that gives a frame.
template <typename Store>
void decodeAndReport(const std::string& directory, std::vector<std::string>& files,
                     cv::ImreadModes mode, std::optional<int> maxImages, int threads,
                     std::optional<cv::Size> sizeWithoutImages, const Decoding& how,
                     FrameOrder order, double& scale, Store store) {
    read_filenames(directory, files, order);
    if (const std::optional<std::string> warning = frameOrderProblem(directory, files, order))
        std::cerr << *warning << std::endl;
    std::size_t limit = files.size();
    if (maxImages && *maxImages >= 0) {
        limit = std::min(limit, static_cast<std::size_t>(*maxImages));
    }
    std::vector<DecodedFile> decoded = decodeFiles(files, limit, mode, threads, how, scale);
    for (const DecodedFile& file : decoded) {
        if (file.outOfMemory) throw std::bad_alloc();
    }
    const std::optional<cv::Size> blackSize = replacementSize(decoded, sizeWithoutImages);
    cv::Size recordedSize(-1, -1);
    for (std::size_t i = 0; i < limit; ++i) {
        try {
            const cv::Size size = reportFrame(decoded[i], i, blackSize, recordedSize);
            store(decoded[i], ReportedFrame{i, size, decoded[i].readable});
        } catch (const std::exception& e) {
            if (isOutOfMemory(e)) throw;
            std::cerr << e.what() << std::endl;
            std::cerr << "io::read_images: " << files[i] << std::endl;
        }
    }
}

void printMode(cv::ImreadModes mode) {
    std::cerr << " [INFO] OpenCV IMREAD-mode: " << ImageProcessingToolbox::type2str(mode)
              << "\tint: " << static_cast<int>(mode) << std::endl;
}

// Whether every pixel of an 8-bit one-channel image is 0 or 255; false for
// any other type.
bool holdsOnlyZeroAnd255(const cv::Mat& image) {
    if (image.type() != CV_8UC1) return false;
    for (int r = 0; r < image.rows; ++r) {
        const uchar* row = image.ptr<uchar>(r);
        // 0 and 255 are the two values that x + 1 (mod 256) brings below 2.
        uchar others = 0;
        for (int c = 0; c < image.cols; ++c) others |= static_cast<uchar>(row[c] + 1) >> 1;
        if (others != 0) return false;
    }
    return true;
}

// The pixels of an indexed file, converted like read_images converts them;
// empty, with a warning, when they cannot be decoded as indexed. The
// program's own reader is tried first when `ownReaderFirst`, decoding into
// the buffer of `reuse` when it fits.
cv::Mat decodedAsIndexed(const std::string& path, cv::Size size, cv::ImreadModes mode, double scale,
                         bool ownReaderFirst, cv::Mat* decoded = nullptr,
                         const cv::Mat& reuse = cv::Mat()) {
    cv::Mat read = reuse;
    if (!ownReaderFirst || !readCleanGrayPng(path, size, &read)) {
        // The own reader's image is let go before imread makes its own.
        read.release();
        std::optional<std::string> readError;
        read = readFile(path, readError);
    }
    cv::Mat image = convertByMode(read, mode, scale);
    if (image.size() == size) {
        if (decoded) *decoded = read;
        return image;
    }
    // Changed since it was indexed, or its pixels cannot be decoded: a black
    // frame keeps the pairing safe.
    std::cerr << " [WARNING] io::ImageSequence - " << path
              << " cannot be decoded as indexed; a black frame stands in" << std::endl;
    return cv::Mat();
}

// Runs `load`, turning a failed allocation into OutOfMemory naming `directory`.
template <typename Load>
void loadingFrom(const std::string& directory, Load load) {
    try {
        load();
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e)) throw;
        throw OutOfMemory("Not enough memory to hold the images of " + directory);
    }
}

}  // namespace

bool givenAsStack(const std::string& path) {
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(path, error);
    return boost::filesystem::is_regular_file(status);
}

std::optional<std::string> frameOrderProblem(const std::string& directory,
                                             const std::vector<std::string>& files,
                                             FrameOrder order) {
    if (order != FrameOrder::Name) return std::nullopt;
    const std::optional<std::pair<std::string, std::string>> swap = firstNaturalSwap(files);
    if (!swap) return std::nullopt;
    return frameOrderWarning(directory, *swap);
}

void read_images(const std::string& directory, std::vector<cv::Mat>& images, cv::ImreadModes mode,
                 std::optional<int> maxImages, std::optional<int> threads,
                 std::optional<cv::Size> sizeWithoutImages, FrameOrder order) {
    if (givenAsStack(directory)) {
        const ImageSequence stack(directory, mode, threads.value_or(1));
        loadingFrom(directory, [&] {
            std::size_t count = stack.size();
            if (maxImages && *maxImages >= 0)
                count = std::min(count, static_cast<std::size_t>(*maxImages));
            for (std::size_t t = 0; t < count; ++t) images.push_back(stack.frame(t));
        });
        return;
    }
    printMode(mode);
    loadingFrom(directory, [&] {
        std::vector<std::string> files;
        double scale = 1.0;
        decodeAndReport(
            directory, files, mode, maxImages, threads.value_or(1), sizeWithoutImages, Decoding{},
            order, scale, [&](DecodedFile& file, const ReportedFrame& frame) {
                images.push_back(frame.readable
                                     ? std::move(file.image)
                                     : cv::Mat::zeros(frame.size, replacementType(mode)));
            });
    });
}

ImageSequence::ImageSequence(const std::string& directory, cv::ImreadModes mode, int threads,
                             std::optional<cv::Size> sizeWithoutImages, bool checkMasks,
                             FrameOrder order)
    : mode_(mode), checkMasks_(checkMasks) {
    printMode(mode);
    if (givenAsStack(directory)) {
        indexStack(directory);
        return;
    }
    loadingFrom(directory, [&] {
        std::vector<std::string> files;
        decodeAndReport(directory, files, mode, std::nullopt, threads, sizeWithoutImages,
                        Decoding{false}, order, scale_,
                        [&](DecodedFile&, const ReportedFrame& frame) {
                            frames_.push_back({files[frame.fileIndex], frame.size, frame.readable});
                        });
        allFilesGiveFrames_ = frames_.size() == files.size();
    });
}

// Every page is a readable frame of the stack's size until it is decoded:
// the tags were read, the pixels are read when measured.
void ImageSequence::indexStack(const std::string& path) {
    stack_ = std::make_shared<const TiffStack>(path);
    scale_ = scaleOfDepth(stack_->bitDepth() == 16 ? CV_16U : CV_8U);
    frames_.assign(stack_->size(), Frame{path, stack_->frameSize(), true});
    allFilesGiveFrames_ = true;
    reportSize(stack_->frameSize());
}

cv::Mat ImageSequence::stackPage(std::size_t i) const {
    std::string reason;
    cv::Mat page = stack_->page(i, &reason);
    if (page.empty()) std::cerr << stack_->unreadablePageWarning(i, reason) << std::endl;
    return page;
}

std::string ImageSequence::frameName(std::size_t i) const {
    if (!stack_) return frames_[i].path;
    return frames_[i].path + " page " + std::to_string(i + 1);
}

cv::Mat ImageSequence::frame(std::size_t i) const {
    cv::Mat image;
    frame(i, image);
    return image;
}

void ImageSequence::frame(std::size_t i, cv::Mat& image) const {
    const Frame& f = frames_.at(i);
    cv::Mat read, decoded;
    if (stack_) {
        read = stackPage(i);
        if (!read.empty()) decoded = convertByMode(read, mode_, scale_);
    } else if (f.readable) {
        decoded = decodedAsIndexed(f.path, f.size, mode_, scale_, true, &read, image);
    }
    if (decoded.empty()) {
        read = cv::Mat();
        image.create(f.size, replacementType(mode_));
        image.setTo(0);
    } else {
        image = decoded;
    }
    if (checkMasks_) checkMask(i, read, image);
}

cv::Mat ImageSequence::fullDepthFrame(std::size_t i) const {
    const Frame& f = frames_.at(i);
    if (stack_) return stackPage(i);
    if (!f.readable) return cv::Mat();
    return decodedAsIndexed(f.path, f.size, cv::IMREAD_ANYDEPTH, 1.0, true);
}

void ImageSequence::labelFrame(std::size_t i, cv::Mat& labels) const {
    const Frame& f = frames_.at(i);
    cv::Mat decoded;
    if (stack_)
        decoded = stackPage(i);
    else if (f.readable)
        decoded = decodedAsIndexed(f.path, f.size, cv::IMREAD_ANYDEPTH, 1.0, true, nullptr, labels);
    if (!decoded.empty() && decoded.type() != CV_8UC1 && decoded.type() != CV_16UC1) {
        throw std::runtime_error("The cell labels " + f.path + " hold " +
                                 ImageProcessingToolbox::type2str(decoded.type()) +
                                 " values; cell labels are read from 8- or 16-bit gray images");
    }
    if (decoded.empty()) {
        labels.create(f.size, CV_16UC1);
        labels.setTo(0);
    } else {
        labels = decoded;
    }
    if (!checkMasks_) return;
    if (!maskProblem_.holdsOneBefore(i)) {
        if (std::optional<std::string> problem = io::maskProblem(f.path, cv::Mat(), frameName(i)))
            maskProblem_.offer(i, std::move(*problem));
    }
    ++framesChecked_;
    if (cv::countNonZero(labels) > 0) foregroundSeen_ = true;
}

void ImageSequence::check(std::size_t i) const {
    const Frame& f = frames_.at(i);
    if (checkMasks_) {
        frame(i);
        return;
    }
    if (stack_) {
        stackPage(i);
        return;
    }
    // Only the report counts: no black frame is made for a file that fails.
    if (f.readable && !readCleanGrayPng(f.path, f.size, nullptr))
        decodedAsIndexed(f.path, f.size, mode_, scale_, false);
}

// The file's own values are looked at only when its frame is all 0, so that
// a plain mask costs one count of its pixels beside the value check.
void ImageSequence::checkMask(std::size_t i, const cv::Mat& read, const cv::Mat& image) const {
    recordMaskProblem(i, image);
    ++framesChecked_;
    if (cv::countNonZero(image.reshape(1)) > 0) {
        foregroundSeen_ = true;
        return;
    }
    if (foregroundLost_.holdsOneBefore(i)) return;
    if (std::optional<std::string> lost = io::foregroundLost(frameName(i), read)) {
        foregroundLost_.offer(i, std::move(*lost));
    }
}

void ImageSequence::recordMaskProblem(std::size_t i, const cv::Mat& image) const {
    if (maskProblem_.holdsOneBefore(i)) return;
    // Most frames are plain masks: their values are checked here without the
    // work buffers of maskProblem, which then only looks at the file's format.
    const cv::Mat values = holdsOnlyZeroAnd255(image) ? cv::Mat() : image;
    if (std::optional<std::string> problem =
            io::maskProblem(frames_[i].path, values, frameName(i))) {
        maskProblem_.offer(i, std::move(*problem));
    }
}

}  // namespace io
