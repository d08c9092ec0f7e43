#pragma once
// PNG files put together chunk by chunk, for files that an encoder would not
// write: spoiled streams, odd chunks, streams cut into small IDAT chunks,
// headers that claim more than their data holds. Link zlib to use it.

#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <opencv2/core.hpp>
#include <string>

namespace testsupport {

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void appendBigEndian(std::string& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += static_cast<char>((value >> shift) & 0xff);
}

inline void appendChunk(std::string& png, const std::string& type, const std::string& data,
                        std::uint32_t crcChange = 0) {
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    const auto* bytes = reinterpret_cast<const Bytef*>(typed.data());
    appendBigEndian(
        png,
        static_cast<std::uint32_t>(crc32(0L, bytes, static_cast<uInt>(typed.size()))) ^ crcChange);
}

inline std::string deflated(const std::string& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    compress(reinterpret_cast<Bytef*>(packed.data()), &size,
             reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
    packed.resize(size);
    return packed;
}

// `stream` with a zlib header that declares a window of 2^windowBits bytes
// (8 to 15), its data left as they are: they may refer further back.
inline std::string declaringWindow(std::string stream, int windowBits) {
    const int method = 0x08 | (windowBits - 8) << 4;
    const int level = static_cast<unsigned char>(stream[1]) & 0xc0;
    stream[0] = static_cast<char>(method);
    stream[1] = static_cast<char>(level + (31 - (method * 256 + level) % 31) % 31);
    return stream;
}

// Rows of a gray image of `cols` pixels of `bits` bits, each led by filter 0.
inline std::string plainRows(int rows, int cols, int bits) {
    std::string raw;
    for (int r = 0; r < rows; ++r) {
        raw += '\0';
        for (int c = 0; c < cols * bits / 8; ++c) raw += static_cast<char>((r * 31 + c * 7) & 0xff);
    }
    return raw;
}

struct PngParts {
    int rows = 6, cols = 9, bits = 8;
    std::string rowData;  // before compression
    std::string idat;     // the compressed stream, when not rowData deflated
    std::string before;   // whole chunks between IHDR and IDAT
    std::uint32_t idatCrcChange = 0;
    std::size_t idatPiece = 0;  // the stream cut into IDAT chunks of this size
};

inline std::string assembled(const PngParts& p) {
    std::string ihdr;
    appendBigEndian(ihdr, static_cast<std::uint32_t>(p.cols));
    appendBigEndian(ihdr, static_cast<std::uint32_t>(p.rows));
    ihdr += std::string{static_cast<char>(p.bits), 0, 0, 0, 0};
    std::string png = "\x89PNG\r\n\x1A\n";
    appendChunk(png, "IHDR", ihdr);
    png += p.before;
    const std::string stream = p.idat.empty() ? deflated(p.rowData) : p.idat;
    const std::size_t piece = p.idatPiece == 0 ? stream.size() : p.idatPiece;
    for (std::size_t at = 0; at < stream.size(); at += piece)
        appendChunk(png, "IDAT", stream.substr(at, piece), p.idatCrcChange);
    appendChunk(png, "IEND", "");
    return png;
}

// A plain gray image of 6 x 9 pixels.
inline PngParts gray(int bits = 8) {
    PngParts p;
    p.bits = bits;
    p.rowData = plainRows(p.rows, p.cols, bits);
    return p;
}

// An 8-bit gray image, each row led by filter 0.
inline PngParts ofImage(const cv::Mat& image) {
    PngParts p;
    p.rows = image.rows;
    p.cols = image.cols;
    for (int r = 0; r < image.rows; ++r) {
        p.rowData += '\0';
        p.rowData.append(image.ptr<char>(r), static_cast<std::size_t>(image.cols));
    }
    return p;
}

// A header that claims `cols` x `rows` pixels over the few bytes of one row.
inline PngParts headerBomb(int cols, int rows) {
    PngParts p;
    p.cols = cols;
    p.rows = rows;
    p.idat = deflated(plainRows(1, 8, 8));
    return p;
}

}  // namespace testsupport
