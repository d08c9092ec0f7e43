// Run by hand: cmake --build build --target bench_filters && build/bench/bench_filters
// wiener2 should cost about the same for every window size (box filters), and
// unique should grow linearly with the number of distinct values.

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>

#include "toolbox/intensity.h"
#include "toolbox/wiener.h"

namespace {

cv::Mat noiseImage(int rows, int cols, int depth) {
    cv::Mat image(rows, cols, depth);
    cv::RNG rng(1);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    return image;
}

void Wiener2ByWindowSide(benchmark::State& state) {
    const cv::Mat src = noiseImage(1024, 1024, CV_8UC1);
    const int side = static_cast<int>(state.range(0));
    cv::Mat dst;
    double noise = 0.0;
    for (auto _ : state) {
        ImageProcessingToolbox::wiener2(src, dst, cv::Size(side, side), noise);
        benchmark::DoNotOptimize(dst.data);
    }
}
BENCHMARK(Wiener2ByWindowSide)->Arg(3)->Arg(15)->Arg(63)->Unit(benchmark::kMillisecond);

// Float pixels spread over many distinct values.
void UniqueByDistinctValues(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    cv::Mat src(side, side, CV_32FC1);
    cv::RNG rng(2);
    rng.fill(src, cv::RNG::UNIFORM, 0.0, 1.0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(ImageProcessingToolbox::unique(src, true));
    }
    state.SetComplexityN(static_cast<benchmark::IterationCount>(side) * side);
}
BENCHMARK(UniqueByDistinctValues)
    ->Arg(128)
    ->Arg(256)
    ->Arg(512)
    ->Complexity()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
