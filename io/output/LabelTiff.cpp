/*
 * Builds a TIFF file in memory from a 16-bit image. labelTiff reserves the 8-byte header, appends
 * each row through packBits while noting where its strip starts and how long it is, and then
 * writes the directory behind the pixel data. The header's directory offset is filled in last,
 * because the packed size is unknown until then. Offsets and lengths go through offset32, which
 * throws rather than letting them wrap.
 */
#include "io/output/LabelTiff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace io {

namespace {

const std::size_t kLongestPacket = 128;

// Bytes equal to bytes[i] from i on, at most kLongestPacket; zeros, the
// most of a label image, are passed over eight at a time.
std::size_t runFrom(const unsigned char* bytes, std::size_t i, std::size_t size) {
    // The limit serves both loops below: it stops reads at the end of the buffer and keeps a run
    // within what one control byte can express.
    const std::size_t limit = std::min(size, i + kLongestPacket);
    std::size_t j = i + 1;
    if (bytes[i] == 0) {
        // A word that is not all zero ends this loop without moving j, and the byte loop then
        // finds the exact end. For 128 zeros, j goes from 1 to 121 in words and the byte loop
        // takes the last 7.
        for (std::uint64_t word; j + 8 <= limit; j += 8) {
            std::memcpy(&word, bytes + j, 8);
            if (word != 0) break;
        }
    }
    while (j < limit && bytes[j] == bytes[i]) ++j;
    return j - i;
}

// Writes the value low byte first whatever the machine's own byte order, to match the "II" mark in
// the header. It overwrites existing bytes and does not grow the vector, so the caller must size
// it beforehand.
template <typename T>
void put(std::vector<unsigned char>& out, std::size_t at, T value) {
    for (std::size_t k = 0; k < sizeof(T); ++k)
        out[at + k] = static_cast<unsigned char>(static_cast<std::uint64_t>(value) >> (8 * k));
}

enum class Type : std::uint16_t { kShort = 3, kLong = 4 };

struct Entry {
    std::uint16_t tag;
    Type type;
    std::uint32_t count;
    std::uint32_t value;  // or the offset of the values
};

void putEntry(std::vector<unsigned char>& out, std::size_t at, const Entry& e) {
    put<std::uint16_t>(out, at, e.tag);
    put<std::uint16_t>(out, at + 2, static_cast<std::uint16_t>(e.type));
    put<std::uint32_t>(out, at + 4, e.count);
    // A short value lies in the first two bytes of the field.
    if (e.type == Type::kShort && e.count == 1)
        put<std::uint16_t>(out, at + 8, static_cast<std::uint16_t>(e.value));
    else
        put<std::uint32_t>(out, at + 8, e.value);
}

std::uint32_t offset32(std::size_t offset) {
    if (offset > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a label image too large for a TIFF file");
    return static_cast<std::uint32_t>(offset);
}

}  // namespace

void packBits(const unsigned char* bytes, std::size_t size, std::vector<unsigned char>& out) {
    std::size_t i = 0;
    // For example, 0 0 0 5 7 7 becomes FE 00 (three zeros), 00 05 (one literal byte), FF 07 (two
    // sevens).
    while (i < size) {
        const std::size_t run = runFrom(bytes, i, size);
        if (run >= 2) {
            // The control byte is a negative number in two's complement: a run of 2 gives -1 (FF),
            // a run of 128 gives -127 (81).
            out.push_back(static_cast<unsigned char>(1 - static_cast<int>(run)));
            out.push_back(bytes[i]);
            i += run;
            continue;
        }
        const std::size_t start = i;
        // Literals stop just before the next equal pair, which the outer loop then packs as a run.
        // The byte at start has no equal successor, or run would be at least 2, so at least one
        // byte is taken and i - start - 1 cannot go below zero.
        while (i < size && i - start < kLongestPacket &&
               !(i + 1 < size && bytes[i] == bytes[i + 1]))
            ++i;
        out.push_back(static_cast<unsigned char>(i - start - 1));
        out.insert(out.end(), bytes + start, bytes + i);
    }
}

std::vector<unsigned char> labelTiff(const cv::Mat& labels) {
    if (labels.type() != CV_16UC1 || labels.empty())
        throw std::invalid_argument("a label image is a non-empty 16-bit single-channel image");
    const auto rows = static_cast<std::size_t>(labels.rows);
    const std::size_t rowBytes = static_cast<std::size_t>(labels.cols) * 2;
    std::vector<unsigned char> file(8);
    file[0] = file[1] = 'I';
    put<std::uint16_t>(file, 2, 42);
    std::vector<std::uint32_t> offsets(rows), counts(rows);
    std::vector<unsigned char> row(rowBytes);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint16_t* pixels = labels.ptr<std::uint16_t>(static_cast<int>(r));
        for (std::size_t c = 0; c < rowBytes / 2; ++c) {
            row[2 * c] = static_cast<unsigned char>(pixels[c] & 0xff);
            row[2 * c + 1] = static_cast<unsigned char>(pixels[c] >> 8);
        }
        // The offset is taken before packing and the count after it, so both describe just this
        // row's strip.
        offsets[r] = offset32(file.size());
        packBits(row.data(), rowBytes, file);
        counts[r] = offset32(file.size() - offsets[r]);
    }
    if (file.size() % 2) file.push_back(0);  // the directory starts on a word
    const std::size_t directory = file.size();
    const std::size_t entries = 10;
    // The directory is a 2-byte entry count, 12 bytes per entry and a 4-byte link to the next
    // directory, so the arrays begin 126 bytes after its start.
    const std::size_t arrays = directory + 2 + entries * 12 + 4;
    // With a single row, the one offset and the one count fit into the entries' own value fields,
    // so no arrays follow. With 3 rows, the offsets take 12 bytes at arrays and the counts the
    // next 12.
    const bool inline1 = rows == 1;
    const std::uint32_t offsetsAt = offset32(arrays);
    const std::uint32_t countsAt = offset32(arrays + (inline1 ? 0 : 4 * rows));
    file.resize(inline1 ? arrays : arrays + 8 * rows);
    put<std::uint32_t>(file, 4, offset32(directory));
    put<std::uint16_t>(file, directory, static_cast<std::uint16_t>(entries));
    // TIFF requires the entries in ascending order of tag, so a new one must go in its sorted
    // place and the entries constant must grow with it.
    const Entry directoryEntries[entries] = {
        {256, Type::kLong, 1, static_cast<std::uint32_t>(labels.cols)},
        {257, Type::kLong, 1, static_cast<std::uint32_t>(labels.rows)},
        {258, Type::kShort, 1, 16},
        {259, Type::kShort, 1, 32773},  // PackBits
        {262, Type::kShort, 1, 1},      // 0 is black
        {273, Type::kLong, offset32(rows), inline1 ? offsets[0] : offsetsAt},
        {277, Type::kShort, 1, 1},
        {278, Type::kLong, 1, 1},
        {279, Type::kLong, offset32(rows), inline1 ? counts[0] : countsAt},
        {284, Type::kShort, 1, 1}};
    for (std::size_t k = 0; k < entries; ++k)
        putEntry(file, directory + 2 + 12 * k, directoryEntries[k]);
    put<std::uint32_t>(file, directory + 2 + 12 * entries, 0);  // no next directory
    if (!inline1) {
        for (std::size_t r = 0; r < rows; ++r) {
            put<std::uint32_t>(file, offsetsAt + 4 * r, offsets[r]);
            put<std::uint32_t>(file, countsAt + 4 * r, counts[r]);
        }
    }
    return file;
}

}  // namespace io
