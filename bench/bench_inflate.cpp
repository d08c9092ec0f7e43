// The physical floor of a run: every frame's four PNG files read and their
// pixel data inflated with libdeflate into a buffer of the size the header
// gives, nothing else (no CRC, no row filters, no pixels). Frames run in
// contiguous static blocks over the configuration's threads, like the
// baseline's.
//
// Usage: bench_inflate <config.json> [--threads N]
// Timings go to standard error (BenchReport.h); decoded_bytes counts the
// pixel bytes inflated. Exits 1 when a file is not a PNG it can inflate.

#include <libdeflate.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BaselineOptions.h"
#include "BenchReport.h"

namespace {

std::uint32_t bigEndian(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
           std::uint32_t{bytes[2]} << 8 | bytes[3];
}

struct FreeDecompressor {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// A thread's buffers, kept from file to file.
struct Inflater {
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> decompressor{
        libdeflate_alloc_decompressor()};
    std::vector<unsigned char> file, stream, rows;

    // Pixel bytes of the file: what its rows inflate to less a filter byte each.
    std::size_t inflate(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (file.size() < 33) throw std::runtime_error(path + ": not a PNG file");
        const std::size_t width = bigEndian(&file[16]), height = bigEndian(&file[20]);
        static const std::size_t kChannels[7] = {1, 0, 3, 1, 2, 0, 4};  // by colour type
        const std::size_t bits = file[24], channels = kChannels[std::min<int>(file[25], 6)];
        const std::size_t rowBytes = 1 + (width * bits * channels + 7) / 8;
        stream.clear();
        for (std::size_t at = 33; at + 12 <= file.size();) {
            const std::size_t length = bigEndian(&file[at]);
            if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
                stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
            at += 12 + length;
        }
        rows.resize(rowBytes * height);
        if (libdeflate_zlib_decompress(decompressor.get(), stream.data(), stream.size(),
                                       rows.data(), rows.size(), nullptr) != LIBDEFLATE_SUCCESS)
            throw std::runtime_error(path + ": its pixel data does not inflate");
        return rows.size() - height;
    }
};

int run(const bench::BaselineOptions& options) {
    std::vector<std::string> files[4];
    for (int k = 0; k < 4; ++k) files[k] = bench::sortedEntries(options.directories[k]);
    const long frames = static_cast<long>(
        std::min({files[0].size(), files[1].size(), files[2].size(), files[3].size()}));
    std::atomic<double> bytes{0};
    std::atomic<bool> failed{false};
    const bench::PhaseTimer timer("frame");
#pragma omp parallel num_threads(options.threads)
    {
        Inflater inflater;
        double inflated = 0;
#pragma omp for schedule(static)
        for (long i = 0; i < frames; ++i) {
            try {
                for (const std::vector<std::string>& sequence : files)
                    inflated += static_cast<double>(inflater.inflate(sequence[i]));
            } catch (const std::exception& e) {
                bench::report(e.what(), 0);
                failed = true;
            }
        }
        bytes = bytes + inflated;
    }
    bench::report("decoded_bytes", bytes);
    return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) { return bench::runBaseline(argc, argv, run); }
