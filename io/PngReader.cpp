#include "io/PngReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

namespace fs = boost::filesystem;

namespace io {

namespace {

// Big-endian 32-bit number at `bytes`.
std::uint32_t bigEndian(const unsigned char* bytes) {
    std::uint32_t value = 0;
    for (std::size_t k = 0; k < 4; ++k) value = (value << 8) | bytes[k];
    return value;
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
}  // namespace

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

}  // namespace io
