#include "io/frames/PngReader.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "io/frames/LargePageAllocator.h"

namespace fs = boost::filesystem;

namespace io {

namespace {

// Big-endian 32-bit number at `bytes`.
std::uint32_t bigEndian(const unsigned char* bytes) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = (value << 8) | bytes[k];
    return value;
}

// The CRC of a chunk: over its type and its `length` bytes of data.
std::uint32_t chunkCrc(const unsigned char* typeAndData, std::size_t length) {
    return libdeflate_crc32(0, typeAndData, 4 + length);
}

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
    if (bigEndian(head + 8) != 13 || chunkCrc(head + 12, 13) != bigEndian(head + 29)) return 0;
    const unsigned char* ihdr = head + 16;
    const int channels = pngChannels(ihdr[9], ihdr[8]);
    if (channels == 0 || ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] > 1) return 0;
    const std::uint64_t bits = std::uint64_t{bigEndian(ihdr)} * bigEndian(ihdr + 4) *
                               static_cast<std::uint64_t>(channels * ihdr[8]);
    return bits / 8;
}

}  // namespace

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

namespace {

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
        // The last pixel spread over the vector, without a trip through
        // memory that would make every block wait for the store before it.
        if (bpp == 1) {
            const __m128i high = _mm_unpackhi_epi8(x, x);
            before = _mm_shuffle_epi32(_mm_unpackhi_epi16(high, high), 0xFF);
        } else {
            before = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
        }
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

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// What one thread keeps from file to file: the file's bytes, the inflated
// rows and the decompressor.
struct ReaderMemory {
    LargePageBuffer file, rows;
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor{
        libdeflate_alloc_decompressor()};
};

ReaderMemory& threadMemory() {
    thread_local ReaderMemory memory;
    return memory;
}

// The whole file in `into`; false when it cannot be read whole.
bool readWholeFile(int descriptor, LargePageBuffer& into, unsigned char*& bytes,
                   std::size_t& size) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || status.st_size <= 0) return false;
    size = static_cast<std::size_t>(status.st_size);
    unsigned char* data = into.room(size);
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::read(descriptor, data + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    bytes = data;
    return true;
}

// The zlib stream of the IDAT chunks that follow the header, up to an empty
// IEND chunk, every CRC right; none when any other chunk comes first or the
// file ends before. The data of the chunks is moved together in the file's
// own buffer, over the chunk headers and CRCs already checked.
struct PngStream {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};
std::optional<PngStream> idatStream(unsigned char* file, std::size_t fileSize) {
    unsigned char* const joined = file + 33 + 8;
    std::size_t total = 0;
    for (std::size_t at = 33;;) {
        if (fileSize - at < 12) return std::nullopt;
        const std::size_t length = bigEndian(file + at);
        if (length > INT32_MAX || length > fileSize - at - 12) return std::nullopt;
        const unsigned char* type = file + at + 4;
        const bool pixels = std::memcmp(type, "IDAT", 4) == 0;
        if (!pixels && std::memcmp(type, "IEND", 4) != 0) return std::nullopt;
        if (chunkCrc(type, length) != bigEndian(type + 4 + length)) return std::nullopt;
        if (!pixels) {
            if (length != 0) return std::nullopt;
            return PngStream{joined, total};
        }
        if (joined + total != type + 4) std::memmove(joined + total, type + 4, length);
        total += length;
        at += 12 + length;
    }
}

// Inflates the whole stream into exactly `size` bytes: the stream must be
// whole (its Adler-32 included) and end exactly after the last row, with
// nothing after it. libpng inflates with the window that the zlib header
// declares, this reader with 32 KB: only the usual 32 KB window (CINFO 7,
// deflate) gives both the same pixels and the same refusals.
bool inflateRows(libdeflate_decompressor* decompressor, const PngStream& stream,
                 unsigned char* rows, std::size_t size) {
    constexpr unsigned char kDeflate32KWindow = 0x78;
    if (decompressor == nullptr || stream.size == 0 || stream.data[0] != kDeflate32KWindow)
        return false;
    std::size_t consumed = 0;
    return libdeflate_zlib_decompress_ex(decompressor, stream.data, stream.size, rows, size,
                                         &consumed, nullptr) == LIBDEFLATE_SUCCESS &&
           consumed == stream.size;
}

// Every row has a filter that libpng knows; with an image, each row is
// unfiltered into it.
bool unfilterRows(const unsigned char* rows, std::size_t rowBytes, std::size_t count,
                  std::size_t bpp, cv::Mat* image) {
    for (std::size_t r = 0; r < count; ++r) {
        if (rows[r * rowBytes] > 4) return false;
    }
    if (image == nullptr) return true;
    const std::vector<uchar> zeros(rowBytes);
    for (std::size_t r = 0; r < count; ++r) {
        const uchar* line = rows + r * rowBytes;
        const int row = static_cast<int>(r);
        const uchar* up = r > 0 ? image->ptr<uchar>(row - 1) : zeros.data();
        unfilterRow(line[0], line + 1, up, image->ptr<uchar>(row), rowBytes - 1, bpp);
    }
    return true;
}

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
}  // namespace

// Reads the gray PNG at `path`, of size `size`, when libpng would read it
// without a word: 8 or 16 bits, not interlaced, only IHDR, IDAT and IEND
// chunks, every CRC right and every row whole. With `image`, the pixels go
// there as imread gives them (IMREAD_ANYDEPTH), into its own buffer when it
// has this size and type already; without, they are only checked. Nothing
// else is looked into; false only means that the file is to be decoded by
// imread to find out.
bool readCleanGrayPng(const std::string& path, cv::Size size, cv::Mat* image) {
    const OpenFile file(path);
    ReaderMemory& memory = threadMemory();
    unsigned char* head = nullptr;
    std::size_t fileSize = 0;
    if (file.descriptor < 0 || !readWholeFile(file.descriptor, memory.file, head, fileSize) ||
        fileSize < 33 || std::memcmp(head, "\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) != 0)
        return false;
    const std::uint32_t width = bigEndian(head + 16), height = bigEndian(head + 20);
    const int bits = head[24];
    if (cv::Size(static_cast<int>(width), static_cast<int>(height)) != size ||
        !sizeWithinDecoderLimits(width, height) || (bits != 8 && bits != 16) || head[25] != 0 ||
        head[26] != 0 || head[27] != 0 || head[28] != 0)
        return false;
    if (bigEndian(head + 29) != chunkCrc(head + 12, 13)) return false;
    const std::optional<PngStream> stream = idatStream(head, fileSize);
    if (!stream) return false;
    const std::size_t bpp = static_cast<std::size_t>(bits / 8);
    const std::size_t rowBytes = 1 + std::size_t{width} * bpp;
    unsigned char* rows = memory.rows.room(rowBytes * height);
    if (!inflateRows(memory.decompressor.get(), *stream, rows, rowBytes * height)) return false;
    if (image != nullptr) image->create(size, bits == 16 ? CV_16UC1 : CV_8UC1);
    if (!unfilterRows(rows, rowBytes, height, bpp, image)) return false;
    if (image != nullptr && bits == 16) toHostOrder(*image);
    return true;
}

}  // namespace io
