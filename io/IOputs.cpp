#include "io/IOputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <boost/program_options.hpp>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <stdexcept>
#include <string>

#include "io/Configuration.h"
#include "io/ExperimentChecks.h"
#include "io/LargePageAllocator.h"
#include "toolbox/type2str.h"

namespace fs = boost::filesystem;
namespace po = boost::program_options;

namespace io {

bool isOutOfMemory(const std::exception& error) {
    if (dynamic_cast<const std::bad_alloc*>(&error)) return true;
    const auto* opencv = dynamic_cast<const cv::Exception*>(&error);
    return opencv && opencv->code == cv::Error::StsNoMem;
}

namespace {

po::options_description makeOptions(std::string& configPath) {
    po::options_description options("Options");
    options.add_options()("help", "")("config,c", po::value<std::string>(&configPath),
                                      "Directory where the config.json is located");
    return options;
}

nlohmann::json readConfigFile(const std::string& path) {
    std::cout << "Path to config.json: " << path << std::endl;
    try {
        return parseConfigurationFile(path);
    } catch (const std::exception& e) {
        std::cout << " ERROR:\t JSON not found" << std::endl;
        std::cerr << e.what() << "\n";
        return nlohmann::json(1);
    }
}

}  // namespace

nlohmann::json get_JSON(int argc, char** argv) {
    nlohmann::json document;
    std::string configPath;
    try {
        const po::options_description options = makeOptions(configPath);
        po::variables_map arguments;
        try {
            po::store(po::parse_command_line(argc, argv, options), arguments);
            if (arguments.count("help")) {
                std::cout << "Basic Command Line Parameter App: -c <path to config.json>"
                          << std::endl
                          << options << std::endl;
            }
            po::notify(arguments);
        } catch (const po::error& e) {
            std::cerr << "ERROR: " << e.what() << std::endl << std::endl;
            std::cerr << options << std::endl;
            return nlohmann::json();
        }
        if (arguments.count("config")) {
            return readConfigFile(configPath);
        }
        std::cout << "Please choose path to config.json" << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "Unhandled Exception reached the top of main: " << e.what()
                  << ", application will now exit" << std::endl;
    }
    return document;
}

std::string create_directory(const std::string& directory,
                             std::optional<std::string> subDirectory) {
    std::string path = directory;
    if (subDirectory) {
        if (!path.empty() && path.back() != '/') {
            path += "/";
        }
        path += *subDirectory;
    }
    if (fs::exists(path)) {
        std::cout << " [INFO] IOputs::createDirectory: " << path << " already exist" << std::endl;
    } else {
        const bool worked = fs::create_directories(path);
        std::cout << " [INFO] Create directory: " << path << "\tworked: " << worked << std::endl;
    }
    return path;
}

void read_filenames(const std::string& directory, std::vector<std::string>& filenames) {
    if (fs::is_directory(directory)) {
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            filenames.push_back(entry.path().string());
        }
    }
    std::sort(filenames.begin(), filenames.end());
}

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
    } else {
        result = read.clone();
    }
    return result;
}

int replacementType(cv::ImreadModes mode) {
    if (mode == cv::IMREAD_GRAYSCALE) return CV_8UC1;
    if (mode == cv::IMREAD_COLOR) return CV_8UC3;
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

// Big-endian 32-bit number at `bytes`.
std::uint32_t bigEndian(const unsigned char* bytes) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = (value << 8) | bytes[k];
    return value;
}

// What the header of a PNG file tells before any pixel is decoded.
struct PngHeader {
    cv::Size size;
    int depth = CV_8U;  // what the decoder gives with IMREAD_ANYDEPTH
    // Whether its chunks run whole from the signature to IEND.
    bool whole = false;
    // The fewest bytes its rows inflate to; 0 when the header is one that
    // libpng refuses by itself.
    std::uint64_t pixelBytes = 0;
    // The most compressed bytes the decoder can be given: the data of its
    // IDAT chunks, and all bytes after the last whole chunk.
    std::uint64_t compressedBytes = 0;
};

// Reads a file by offsets through a buffer, so that a walk over many small
// chunks costs one system call per buffer instead of a few per chunk.
class FileWindow {
  public:
    FileWindow(int descriptor, std::size_t capacity) : descriptor_(descriptor), buffer_(capacity) {}
    std::size_t capacity() const { return buffer_.size(); }
    // The `count` bytes at `offset` (at most the capacity); null past the end
    // of the file or on an error. Valid until the next call.
    unsigned char* at(std::size_t offset, std::size_t count) {
        if (offset < start_ || offset + count > start_ + filled_) fill(offset);
        if (offset < start_ || offset + count > start_ + filled_) return nullptr;
        return buffer_.data() + (offset - start_);
    }

  private:
    void fill(std::size_t offset) {
        start_ = offset;
        filled_ = 0;
        while (filled_ < buffer_.size()) {
            const ssize_t got =
                ::pread(descriptor_, buffer_.data() + filled_, buffer_.size() - filled_,
                        static_cast<off_t>(offset + filled_));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return;
            filled_ += static_cast<std::size_t>(got);
        }
    }

    int descriptor_;
    std::vector<unsigned char> buffer_;
    std::size_t start_ = 0, filled_ = 0;
};

// Closes the descriptor on every way out.
struct OpenFile {
    explicit OpenFile(const std::string& path) : descriptor(::open(path.c_str(), O_RDONLY)) {}
    ~OpenFile() {
        if (descriptor >= 0) ::close(descriptor);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int descriptor;
};

// OpenCV's limit on one side or on the pixels of an image it decodes, as its
// environment variable sets it; none when the variable holds anything but
// digits, so that every file is then left to OpenCV.
std::optional<std::uint64_t> openCvLimit(const char* variable, std::uint64_t byDefault) {
    const char* text = std::getenv(variable);
    if (text == nullptr) return byDefault;
    if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text) ||
        std::strlen(text) > 18)
        return std::nullopt;
    return std::stoull(text);
}

// Whether libpng and OpenCV take a PNG image of this size without a word.
// Beyond, a file is left to them, so that it is reported as they report it.
bool sizeWithinDecoderLimits(std::uint32_t width, std::uint32_t height) {
    static const std::optional<std::uint64_t> maxWidth =
        openCvLimit("OPENCV_IO_MAX_IMAGE_WIDTH", std::uint64_t{1} << 20);
    static const std::optional<std::uint64_t> maxHeight =
        openCvLimit("OPENCV_IO_MAX_IMAGE_HEIGHT", std::uint64_t{1} << 20);
    static const std::optional<std::uint64_t> maxPixels =
        openCvLimit("OPENCV_IO_MAX_IMAGE_PIXELS", std::uint64_t{1} << 30);
    constexpr std::uint32_t kLibpngSide = 1000000;
    return maxWidth && maxHeight && maxPixels && width <= kLibpngSide && height <= kLibpngSide &&
           width <= *maxWidth && height <= *maxHeight &&
           std::uint64_t{width} * height <= *maxPixels;
}

// Channels of a PNG colour type at a bit depth that libpng takes; 0 for any
// other pair.
int pngChannels(int colourType, int bits) {
    const bool anyDepth = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
    switch (colourType) {
        case 0:
            return anyDepth ? 1 : 0;
        case 3:
            return anyDepth && bits != 16 ? 1 : 0;
        case 2:
        case 4:
        case 6:
            return bits == 8 || bits == 16 ? (colourType == 2 ? 3 : colourType == 4 ? 2 : 4) : 0;
        default:
            return 0;
    }
}

// The fewest bytes the rows of a PNG image inflate to (interlaced rows take
// more), from the first 33 bytes of the file, which end with the IHDR chunk;
// 0 for a header that libpng refuses by itself.
std::uint64_t leastPixelBytes(const unsigned char* head) {
    if (bigEndian(head + 8) != 13 ||
        static_cast<std::uint32_t>(::crc32(0L, head + 12, 17)) != bigEndian(head + 29))
        return 0;
    const unsigned char* ihdr = head + 16;
    const int channels = pngChannels(ihdr[9], ihdr[8]);
    if (channels == 0 || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) return 0;
    const std::uint64_t bits = std::uint64_t{bigEndian(ihdr)} * bigEndian(ihdr + 4) *
                               static_cast<std::uint64_t>(channels * ihdr[8]);
    return bits / 8;
}

// The header of a PNG file; none for any other file, and for a header that
// OpenCV or libpng refuse before decoding, so that they report it. The chunk
// walk reads only the chunk headers, so indexing a sequence costs a few small
// reads per file, not its bytes.
std::optional<PngHeader> pngHeader(const std::string& path) {
    // A pipe or device is read once only, by the decoder.
    boost::system::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const OpenFile file(path);
    struct stat status {};
    if (file.descriptor < 0 || ::fstat(file.descriptor, &status) != 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(std::max<off_t>(status.st_size, 0));
    FileWindow window(file.descriptor, 4096);
    const unsigned char* head = window.at(0, 33);
    if (head == nullptr || std::memcmp(head, "\x89PNG\r\n\x1A\n", 8) != 0) return std::nullopt;
    if (std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
    const std::uint32_t width = bigEndian(head + 16), height = bigEndian(head + 20);
    if (width == 0 || height == 0 || !sizeWithinDecoderLimits(width, height)) return std::nullopt;
    PngHeader header;
    header.size = cv::Size(static_cast<int>(width), static_cast<int>(height));
    header.depth = head[24] == 16 ? CV_16U : CV_8U;
    header.pixelBytes = leastPixelBytes(head);
    std::size_t at = 8;
    while (at + 12 <= size) {
        const unsigned char* chunk = window.at(at, 8);
        if (chunk == nullptr) break;
        const std::size_t length = bigEndian(chunk);
        if (length > size - at - 12) break;
        if (std::memcmp(chunk + 4, "IDAT", 4) == 0) header.compressedBytes += length;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0) {
            header.whole = true;
            return header;
        }
        at += 12 + length;
    }
    header.compressedBytes += size - std::min(at, size);
    return header;
}

// Deflate gives at most 258 bytes for a length and a distance code of one bit
// each: 1032 bytes per compressed byte.
constexpr std::uint64_t kMostInflatedPerByte = 1032;

// Why a PNG file cannot be decoded as its header claims: its compressed data
// cannot inflate to the rows of its size. Such a file is refused before the
// decoder makes room for an image of the claimed size.
std::optional<std::string> claimBeyondItsData(const std::string& path, const PngHeader& header) {
    if (header.pixelBytes <= kMostInflatedPerByte * (header.compressedBytes + 1))
        return std::nullopt;
    std::ostringstream text;
    text << " [WARNING] io::read_images - " << path << ": its header claims " << header.size
         << " pixels, more than its " << header.compressedBytes
         << " bytes of compressed pixel data can hold";
    return text.str();
}

// Reads the data of one chunk in pieces, keeping its CRC, and hands each piece
// to `use`, which may stop the walk by returning false.
class ChunkReader {
  public:
    explicit ChunkReader(FileWindow& window) : window_(window) {}

    template <typename Use>
    bool read(const unsigned char type[4], std::size_t at, std::size_t length, Use use) {
        std::uint32_t crc = static_cast<std::uint32_t>(::crc32(0L, type, 4));
        for (std::size_t done = 0; done < length;) {
            const std::size_t count = std::min(window_.capacity(), length - done);
            unsigned char* piece = window_.at(at + done, count);
            if (piece == nullptr) return false;
            crc = static_cast<std::uint32_t>(::crc32(crc, piece, static_cast<uInt>(count)));
            if (!use(piece, count)) return false;
            done += count;
        }
        const unsigned char* stored = window_.at(at + length, 4);
        return stored != nullptr && bigEndian(stored) == crc;
    }

  private:
    FileWindow& window_;
};

// The Sub filter of 1 or 2 bytes per pixel: a running sum along the row.
// Sixteen bytes at a time it is a prefix sum in shifted copies of the vector
// plus the sum so far, since every filter sums bytes modulo 256.
void unfilterSub(const uchar* __restrict in, uchar* __restrict out, std::size_t count,
                 std::size_t bpp) {
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i before = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if (bpp == 1) x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
        x = _mm_add_epi8(x, before);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), x);
        before = bpp == 1 ? _mm_set1_epi8(static_cast<char>(out[i + 15]))
                          : _mm_set1_epi16(static_cast<short>(out[i + 14] | out[i + 15] << 8));
    }
#endif
    for (; i < count; ++i) out[i] = static_cast<uchar>(in[i] + (i >= bpp ? out[i - bpp] : 0));
}

// Reverses the PNG row filter `type` (0 to 4) of `count` bytes of `bpp` bytes
// per pixel; `up` is the row above as decoded, zeros for the first row.
void unfilterRow(uchar type, const uchar* __restrict in, const uchar* __restrict up,
                 uchar* __restrict out, std::size_t count, std::size_t bpp) {
    const auto paeth = [](int a, int b, int c) {
        const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
    };
    const std::size_t lead = std::min(bpp, count);
    switch (type) {
        case 0:
            std::memcpy(out, in, count);
            return;
        case 1:
            unfilterSub(in, out, count, bpp);
            return;
        case 2:
            for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<uchar>(in[i] + up[i]);
            return;
        case 3:
            for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<uchar>(in[i] + up[i] / 2);
            for (std::size_t i = bpp; i < count; ++i)
                out[i] = static_cast<uchar>(in[i] + (out[i - bpp] + up[i]) / 2);
            return;
        default:
            for (std::size_t i = 0; i < lead; ++i) out[i] = static_cast<uchar>(in[i] + up[i]);
            for (std::size_t i = bpp; i < count; ++i)
                out[i] = static_cast<uchar>(in[i] + paeth(out[i - bpp], up[i], up[i - bpp]));
    }
}

// Inflates the rows of a non-interlaced image: checks that the zlib stream is
// whole (its Adler-32 included), ends exactly after the last row and gives
// every row a filter that libpng knows. With an image to fill, each row is
// unfiltered into it; without, nothing is kept. Rows are inflated many at a
// time into a window that holds whole rows.
class RowStream {
  public:
    RowStream(std::size_t rowBytes, std::size_t rows, std::size_t bpp, cv::Mat* image)
        : rowBytes_(rowBytes),
          rows_(rows),
          bpp_(bpp),
          window_(std::max<std::size_t>(1, kWindow / rowBytes) * rowBytes),
          zeros_(rowBytes),
          image_(image) {
        pending_.reserve(kBatch);
        ok_ = inflateInit(&stream_) == Z_OK;
    }
    ~RowStream() { inflateEnd(&stream_); }
    RowStream(const RowStream&) = delete;
    RowStream& operator=(const RowStream&) = delete;

    // Small pieces are gathered first, so that a stream cut into many small
    // IDAT chunks costs few inflate calls.
    bool feed(unsigned char* data, std::size_t count) {
        if (!ok_) return false;
        if (!started_ && count > 0) {
            started_ = true;
            // libpng inflates with the window that the zlib header declares,
            // this reader with 32 KB: only the usual 32 KB window (CINFO 7,
            // deflate) gives both the same pixels and the same refusals.
            if (data[0] != kDeflate32KWindow) return ok_ = false;
        }
        if (count >= kBatch) return flush() && inflateFrom(data, count);
        if (pending_.size() + count > kBatch && !flush()) return false;
        pending_.insert(pending_.end(), data, data + count);
        return true;
    }
    bool complete() { return flush() && ended_ && row_ == rows_ && filled_ == 0; }

  private:
    static constexpr std::size_t kWindow = 1 << 16;
    static constexpr std::size_t kBatch = 1 << 15;
    static constexpr unsigned char kDeflate32KWindow = 0x78;

    bool flush() {
        if (pending_.empty()) return ok_;
        const bool ok = inflateFrom(pending_.data(), pending_.size());
        pending_.clear();
        return ok;
    }
    bool inflateFrom(unsigned char* data, std::size_t count) {
        if (ended_) return ok_ = count == 0;
        stream_.next_in = data;
        stream_.avail_in = static_cast<uInt>(count);
        while (ok_ && !ended_ && stream_.avail_in > 0) inflateSome();
        // Data after the end of the stream is more than libpng takes quietly.
        if (ended_ && stream_.avail_in > 0) ok_ = false;
        return ok_;
    }
    void inflateSome() {
        // Never more than the rows still to come; past them only the end of
        // the stream may follow.
        const std::size_t expected = (rows_ - row_) * rowBytes_ - filled_;
        const bool pastLastRow = expected == 0;
        unsigned char* target = pastLastRow ? spare_ : window_.data() + filled_;
        const std::size_t room =
            pastLastRow ? sizeof spare_ : std::min(window_.size() - filled_, expected);
        stream_.next_out = target;
        stream_.avail_out = static_cast<uInt>(room);
        const int status = inflate(&stream_, Z_NO_FLUSH);
        const std::size_t count = room - stream_.avail_out;
        if (pastLastRow && count > 0) ok_ = false;
        if (!pastLastRow) takeRows(count);
        if (status == Z_STREAM_END)
            ended_ = true;
        else if (status != Z_OK && status != Z_BUF_ERROR)
            ok_ = false;
        else if (status == Z_BUF_ERROR && count == 0)
            ok_ = false;
    }
    // Takes the whole rows of the window and moves a part row to its start.
    void takeRows(std::size_t count) {
        filled_ += count;
        const std::size_t whole = filled_ / rowBytes_;
        for (std::size_t k = 0; k < whole && ok_; ++k) finishRow(window_.data() + k * rowBytes_);
        const std::size_t rest = filled_ - whole * rowBytes_;
        if (whole > 0 && rest > 0)
            std::memmove(window_.data(), window_.data() + whole * rowBytes_, rest);
        filled_ = rest;
    }
    void finishRow(const uchar* line) {
        const uchar type = line[0];
        if (type > 4) {
            ok_ = false;  // no such row filter
            return;
        }
        if (image_ != nullptr) {
            const uchar* up =
                row_ > 0 ? image_->ptr<uchar>(static_cast<int>(row_) - 1) : zeros_.data();
            unfilterRow(type, line + 1, up, image_->ptr<uchar>(static_cast<int>(row_)),
                        rowBytes_ - 1, bpp_);
        }
        ++row_;
    }

    std::size_t rowBytes_, rows_, bpp_, row_ = 0, filled_ = 0;
    std::vector<uchar> window_, zeros_, pending_;
    unsigned char spare_[16];
    cv::Mat* image_;
    z_stream stream_{};
    bool ok_ = false, ended_ = false, started_ = false;
};

// Big-endian 16-bit samples in the byte order of this machine, as libpng
// gives them to OpenCV.
void toHostOrder(cv::Mat& image) {
    for (int r = 0; r < image.rows; ++r) {
        std::uint16_t* row = image.ptr<std::uint16_t>(r);
        for (int c = 0; c < image.cols; ++c) {
            const auto* bytes = reinterpret_cast<const uchar*>(row + c);
            row[c] = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
        }
    }
}

// Reads the gray PNG at `path`, of size `size`, when libpng would read it
// without a word: 8 or 16 bits, not interlaced, only IHDR, IDAT and IEND
// chunks, every CRC right and every row whole. With `image`, the pixels go
// there as imread gives them (IMREAD_ANYDEPTH); without, they are only
// checked. Nothing else is looked into; false only means that the file is to
// be decoded by imread to find out.
bool readCleanGrayPng(const std::string& path, cv::Size size, cv::Mat* image) {
    const OpenFile file(path);
    if (file.descriptor < 0) return false;
    FileWindow window(file.descriptor, 1 << 16);
    const unsigned char* head = window.at(0, 33);
    if (head == nullptr || std::memcmp(head, "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) != 0)
        return false;
    const std::uint32_t width = bigEndian(head + 16), height = bigEndian(head + 20);
    const int bits = head[24];
    if (cv::Size(static_cast<int>(width), static_cast<int>(height)) != size ||
        !sizeWithinDecoderLimits(width, height) || (bits != 8 && bits != 16) || head[25] != 0 ||
        head[26] != 0 || head[27] != 0 || head[28] != 0)
        return false;
    if (bigEndian(head + 29) != static_cast<std::uint32_t>(::crc32(0L, head + 12, 17)))
        return false;
    if (image != nullptr) image->create(size, bits == 16 ? CV_16UC1 : CV_8UC1);
    const std::size_t bpp = static_cast<std::size_t>(bits / 8);
    ChunkReader chunks(window);
    RowStream rows(1 + std::size_t{width} * bpp, height, bpp, image);
    for (std::size_t at = 33;;) {
        // A copy: the window moves on while the chunk is read.
        unsigned char chunk[8];
        const unsigned char* chunkHead = window.at(at, sizeof chunk);
        if (chunkHead == nullptr) return false;
        std::memcpy(chunk, chunkHead, sizeof chunk);
        const std::size_t length = bigEndian(chunk);
        if (length > INT32_MAX) return false;
        const bool pixels = std::memcmp(chunk + 4, "IDAT", 4) == 0;
        if (!pixels && std::memcmp(chunk + 4, "IEND", 4) != 0) return false;
        if (!pixels) {
            const bool whole =
                length == 0 && rows.complete() &&
                chunks.read(chunk + 4, at + 8, 0, [](unsigned char*, std::size_t) { return true; });
            if (whole && image != nullptr && bits == 16) toHostOrder(*image);
            return whole;
        }
        if (!chunks.read(chunk + 4, at + 8, length, [&](unsigned char* data, std::size_t count) {
                return rows.feed(data, count);
            }))
            return false;
        at += 12 + length;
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
        std::cerr << " [INFO] io::read_images - image size: " << recordedSize << std::endl;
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
                     std::optional<cv::Size> sizeWithoutImages, const Decoding& how, double& scale,
                     Store store) {
    read_filenames(directory, files);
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
// program's own reader is tried first when `ownReaderFirst`.
cv::Mat decodedAsIndexed(const std::string& path, cv::Size size, cv::ImreadModes mode, double scale,
                         bool ownReaderFirst, cv::Mat* decoded = nullptr) {
    cv::Mat read;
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

void read_images(const std::string& directory, std::vector<cv::Mat>& images, cv::ImreadModes mode,
                 std::optional<int> maxImages, std::optional<int> threads,
                 std::optional<cv::Size> sizeWithoutImages) {
    printMode(mode);
    loadingFrom(directory, [&] {
        std::vector<std::string> files;
        double scale = 1.0;
        decodeAndReport(directory, files, mode, maxImages, threads.value_or(1), sizeWithoutImages,
                        Decoding{}, scale, [&](DecodedFile& file, const ReportedFrame& frame) {
                            images.push_back(
                                frame.readable ? std::move(file.image)
                                               : cv::Mat::zeros(frame.size, replacementType(mode)));
                        });
    });
}

ImageSequence::ImageSequence(const std::string& directory, cv::ImreadModes mode, int threads,
                             std::optional<cv::Size> sizeWithoutImages, bool checkMasks)
    : mode_(mode), checkMasks_(checkMasks) {
    printMode(mode);
    loadingFrom(directory, [&] {
        std::vector<std::string> files;
        decodeAndReport(directory, files, mode, std::nullopt, threads, sizeWithoutImages,
                        Decoding{false}, scale_, [&](DecodedFile&, const ReportedFrame& frame) {
                            frames_.push_back({files[frame.fileIndex], frame.size, frame.readable});
                        });
        allFilesGiveFrames_ = frames_.size() == files.size();
    });
}

cv::Mat ImageSequence::frame(std::size_t i) const {
    const Frame& f = frames_.at(i);
    cv::Mat read, image;
    if (f.readable) image = decodedAsIndexed(f.path, f.size, mode_, scale_, true, &read);
    if (image.empty()) {
        read = cv::Mat();
        image = cv::Mat::zeros(f.size, replacementType(mode_));
    }
    if (checkMasks_) checkMask(i, read, image);
    return image;
}

void ImageSequence::check(std::size_t i) const {
    const Frame& f = frames_.at(i);
    if (checkMasks_) {
        frame(i);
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
    if (std::optional<std::string> lost = io::foregroundLost(frames_[i].path, read)) {
        foregroundLost_.offer(i, std::move(*lost));
    }
}

void ImageSequence::recordMaskProblem(std::size_t i, const cv::Mat& image) const {
    if (maskProblem_.holdsOneBefore(i)) return;
    // Most frames are plain masks: their values are checked here without the
    // work buffers of maskProblem, which then only looks at the file's format.
    const cv::Mat values = holdsOnlyZeroAnd255(image) ? cv::Mat() : image;
    if (std::optional<std::string> problem = io::maskProblem(frames_[i].path, values)) {
        maskProblem_.offer(i, std::move(*problem));
    }
}

boost::optional<boost::filesystem::path> find_file(const boost::filesystem::path& directory,
                                                   const boost::filesystem::path& fileName) {
    if (!fs::is_directory(directory)) {
        return boost::none;
    }
    for (fs::recursive_directory_iterator it(directory), end; it != end; ++it) {
        if (it->path().filename() == fileName) {
            return it->path();
        }
    }
    return boost::none;
}

}  // namespace io
