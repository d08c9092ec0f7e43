/*
 * Turns each matrix into one TIFF directory: tags first, since libtiff needs sizes, sample type
 * and layout before it takes pixels, then the pixels, then the directory itself. A StackLayout
 * carries the choices that a matrix cannot express, and the small factory functions set some of
 * them and leave the rest at their defaults. Spoiling works on a finished, closed file: libtiff
 * locates the data and a plain stream overwrites it.
 */
#pragma once
// Small multi-page TIFF files written with libtiff itself, for the tests of
// the stack reader: any depth, channels, layout and description, and a page
// whose compressed data is spoiled.

#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

struct StackLayout {
    uint16_t compression = COMPRESSION_NONE;
    uint32_t tileSide = 0;      // tiled pages of this side (a multiple of 16) when not 0
    uint32_t rowsPerStrip = 0;  // libtiff's default when 0
    int photometric = -1;       // gray (or RGB for three channels) when -1
    std::string description;    // ImageDescription of the first page
};

// The bit count alone is ambiguous: CV_32F and CV_32S both write 32 bits per sample, and only this
// tag tells a reader which it has.
inline uint16_t sampleFormat(const cv::Mat& page) {
    if (page.depth() == CV_32F || page.depth() == CV_64F) return SAMPLEFORMAT_IEEEFP;
    if (page.depth() == CV_8S || page.depth() == CV_16S || page.depth() == CV_32S)
        return SAMPLEFORMAT_INT;
    return SAMPLEFORMAT_UINT;
}

inline void writePageTags(TIFF* tiff, const cv::Mat& page, const StackLayout& layout) {
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(page.cols));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(page.rows));
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(page.channels()));
    // elemSize1 is the size of one channel, so a CV_16UC3 page gives 16 here, not 48.
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(page.elemSize1() * 8));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, sampleFormat(page));
    uint16_t photometric = page.channels() == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    if (layout.photometric >= 0) photometric = static_cast<uint16_t>(layout.photometric);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    // Interleaved samples match OpenCV's own channel order in memory, so rows can be handed over
    // without rearranging.
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    if (layout.tileSide) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, layout.tileSide);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, layout.tileSide);
    } else {
        // The default is worked out from the scanline size, so the width, sample and planar tags
        // above have to be set before this call.
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP,
                     layout.rowsPerStrip ? layout.rowsPerStrip : TIFFDefaultStripSize(tiff, 0));
    }
}

inline void writePagePixels(TIFF* tiff, const cv::Mat& page, const StackLayout& layout) {
    if (!layout.tileSide) {
        for (int r = 0; r < page.rows; ++r)
            if (TIFFWriteScanline(tiff, const_cast<uchar*>(page.ptr(r)), r, 0) < 0)
                throw std::runtime_error("cannot write a test stack row");
        return;
    }
    const int side = static_cast<int>(layout.tileSide);
    cv::Mat tile(side, side, page.type());
    for (int y = 0; y < page.rows; y += side) {
        for (int x = 0; x < page.cols; x += side) {
            // Tiles at the right and bottom edges are only partly covered; without clearing, they
            // would carry pixels of the tile before.
            tile.setTo(0);
            // The intersection cuts the tile to the page: with side 16 on a page 40 wide and 20
            // high, the tile at x 32, y 16 keeps 8 columns and 4 rows.
            const cv::Rect part = cv::Rect(x, y, side, side) & cv::Rect(0, 0, page.cols, page.rows);
            page(part).copyTo(tile(cv::Rect(0, 0, part.width, part.height)));
            if (TIFFWriteTile(tiff, tile.data, x, y, 0, 0) < 0)
                throw std::runtime_error("cannot write a test stack tile");
        }
    }
}

inline StackLayout compressed(uint16_t compression, uint32_t tileSide = 0,
                              uint32_t rowsPerStrip = 0) {
    StackLayout layout;
    layout.compression = compression;
    layout.tileSide = tileSide;
    layout.rowsPerStrip = rowsPerStrip;
    return layout;
}

inline StackLayout described(const std::string& description) {
    StackLayout layout;
    layout.description = description;
    return layout;
}

inline StackLayout withPhotometric(int photometric) {
    StackLayout layout;
    layout.photometric = photometric;
    return layout;
}

// Pages are written as given: their channels and depth become the TIFF's.
inline void writeStack(const std::string& path, const std::vector<cv::Mat>& pages,
                       const StackLayout& layout = StackLayout()) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) throw std::runtime_error("cannot create " + path);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        writePageTags(tiff, pages[p], layout);
        // Tags belong to the directory being built, so the description has to be set before page 0
        // is written out, and later pages carry none.
        if (p == 0 && !layout.description.empty())
            TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, layout.description.c_str());
        writePagePixels(tiff, pages[p], layout);
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

// Overwrites the first data bytes of page `page` (its first strip or tile)
// with 0xFF, which no compressed stream begins with.
inline void spoilPage(const std::string& path, int page) {
    uint64_t offset = 0, length = 0;
    {
        TIFF* tiff = TIFFOpen(path.c_str(), "r");
        if (!tiff || !TIFFSetDirectory(tiff, static_cast<tdir_t>(page)))
            throw std::runtime_error("cannot find the page to spoil in " + path);
        offset = TIFFGetStrileOffset(tiff, 0);
        length = TIFFGetStrileByteCount(tiff, 0);
        TIFFClose(tiff);
    }
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    // At most 16 bytes and no more than the strip or tile holds, so a short one does not spill
    // into whatever follows it in the file.
    const std::string spoiled(static_cast<std::size_t>(std::min<uint64_t>(length, 16)), '\xFF');
    file.write(spoiled.data(), static_cast<std::streamsize>(spoiled.size()));
}

}  // namespace testsupport
