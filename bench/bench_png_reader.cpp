// The program's own PNG reader against cv::imread on a 1024 x 1024 gray PNG
// whose compressed stream is cut into 1-byte IDAT chunks: the chunk walk must
// stay linear in the number of chunks. Prints the median of several rounds of
// each: indexing the file and reading its frame through io::ImageSequence, and
// cv::imread of the same file.
//
//     bench_png_reader [rounds, default 7]

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "PngFiles.h"
#include "io/IOputs.h"

namespace {

// A brightfield-like frame: a smooth background with mild noise, which
// deflate packs to a few hundred kilobytes, that many chunks.
cv::Mat brightfield() {
    cv::Mat image(1024, 1024, CV_8UC1);
    for (int r = 0; r < image.rows; ++r)
        for (int c = 0; c < image.cols; ++c)
            image.at<uchar>(r, c) = static_cast<uchar>(96 + (r + c) / 32);
    cv::Mat noise(image.size(), CV_8UC1);
    cv::randu(noise, 0, 8);
    return image + noise;
}

double medianSeconds(int rounds, const std::function<void()>& work) {
    std::vector<double> seconds;
    for (int k = 0; k < rounds; ++k) {
        const auto start = std::chrono::steady_clock::now();
        work();
        seconds.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const boost::filesystem::path dir = boost::filesystem::temp_directory_path() /
                                        boost::filesystem::unique_path("png_bench_%%%%%%");
    boost::filesystem::create_directories(dir);
    const std::string path = (dir / "frame_001.png").string();
    const cv::Mat expected = brightfield();
    testsupport::PngParts parts = testsupport::ofImage(expected);
    parts.idatPiece = 1;
    const std::string png = testsupport::assembled(parts);
    testsupport::writeBytes(path, png);
    bench::report("file_bytes", static_cast<double>(png.size()));

    cv::Mat ours, theirs;
    std::cerr.setstate(std::ios::failbit);  // the loader's lines
    const double reader = medianSeconds(rounds, [&] {
        const io::ImageSequence sequence(dir.string(), cv::IMREAD_GRAYSCALE, 1);
        ours = sequence.frame(0);
    });
    std::cerr.clear();
    const double imread =
        medianSeconds(rounds, [&] { theirs = cv::imread(path, cv::IMREAD_ANYDEPTH); });
    boost::filesystem::remove_all(dir);

    bench::report("reader_median_seconds", reader);
    bench::report("imread_median_seconds", imread);
    bench::report("ratio", reader / imread);
    const bool same = ours.size() == expected.size() &&
                      cv::norm(ours, expected, cv::NORM_INF) == 0 &&
                      cv::norm(theirs, expected, cv::NORM_INF) == 0;
    if (!same) std::cerr << "the frames differ from the image written" << std::endl;
    return same ? 0 : 1;
}
