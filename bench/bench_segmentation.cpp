// Segmentation of large frames and the per-region operations that index their
// pixels. Each per-region benchmark runs at two sizes a factor 10 apart; the
// complexity fit and the time ratio show whether the cost is linear.

#include <benchmark/benchmark.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "region/RegionP.h"
#include "segmentation/Segmentation.h"

namespace {

// A frame holding one solid region that leaves only the outermost ring free.
cv::Mat nearlyFullFrame(int side) {
    cv::Mat frame = cv::Mat::zeros(side, side, CV_8UC1);
    frame(cv::Rect(1, 1, side - 2, side - 2)).setTo(255);
    return frame;
}

// Round cells of 500 to 10,000 pixels on a jittered 17 x 17 grid of a
// 2048 x 2048 frame; the spacing keeps neighbouring cells apart.
cv::Mat frameOfCells() {
    const int perSide = 17, spacing = 2048 / perSide;
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> area(500.0, 10000.0);
    std::uniform_int_distribution<int> jitter(-3, 3);
    cv::Mat frame = cv::Mat::zeros(2048, 2048, CV_8UC1);
    for (int i = 0; i < perSide; ++i)
        for (int j = 0; j < perSide; ++j) {
            const int radius = static_cast<int>(std::sqrt(area(rng) / CV_PI));
            const cv::Point centre(spacing / 2 + j * spacing + jitter(rng),
                                   spacing / 2 + i * spacing + jitter(rng));
            cv::circle(frame, centre, radius, cv::Scalar(255), cv::FILLED);
        }
    return frame;
}

// A solid disc of about `area` pixels, segmented so its pixels come in growth order.
Region discRegion(int area) {
    const int radius = static_cast<int>(std::sqrt(area / CV_PI)) + 1;
    cv::Mat frame = cv::Mat::zeros(2 * radius + 3, 2 * radius + 3, CV_8UC1);
    cv::circle(frame, cv::Point(radius + 1, radius + 1), radius, cv::Scalar(255), cv::FILLED);
    std::vector<Region> regions;
    Segmentation::segmentRegionPixelBased2DRecursive(frame, regions);
    return regions.front();
}

// Every twentieth pixel of the region: 5,000 green pixels on 100,000.
std::vector<cv::Vec2i> greenShare(const Region& region) {
    std::vector<cv::Vec2i> green;
    for (std::size_t i = 0; i < region.pixels.size(); i += 20) green.push_back(region.pixels[i]);
    return green;
}

void BM_SegmentNearlyFullFrame(benchmark::State& state) {
    const cv::Mat frame = nearlyFullFrame(static_cast<int>(state.range(0)));
    std::vector<Region> regions;
    for (auto _ : state) {
        Segmentation::segmentRegionPixelBased2DRecursive(frame, regions);
        benchmark::DoNotOptimize(regions.data());
    }
    state.counters["pixels"] = static_cast<double>(regions.front().getArea());
    state.SetComplexityN(regions.front().getArea());
}
BENCHMARK(BM_SegmentNearlyFullFrame)
    ->Arg(1296)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_SegmentFrameOfCells(benchmark::State& state) {
    const cv::Mat frame = frameOfCells();
    std::vector<Region> regions;
    for (auto _ : state) {
        Segmentation::segmentRegionPixelBased2DRecursive(frame, regions);
        benchmark::DoNotOptimize(regions.data());
    }
    state.counters["regions"] = static_cast<double>(regions.size());
}
BENCHMARK(BM_SegmentFrameOfCells)->Unit(benchmark::kMillisecond);

void BM_ComputeContour(benchmark::State& state) {
    Region region = discRegion(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        region.computeContour();
        benchmark::DoNotOptimize(region.contour.data());
    }
    state.SetComplexityN(region.getArea());
}
BENCHMARK(BM_ComputeContour)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_AddGreenPxs(benchmark::State& state) {
    const Region region = discRegion(static_cast<int>(state.range(0)) * 20);
    const std::vector<cv::Vec2i> green = greenShare(region);
    for (auto _ : state) {
        RegionP spot;
        spot.addGreenPxs(green);
        benchmark::DoNotOptimize(spot.greenPixels.data());
    }
    state.counters["green"] = static_cast<double>(green.size());
    state.SetComplexityN(static_cast<int64_t>(green.size()));
}
BENCHMARK(BM_AddGreenPxs)
    ->Arg(5000)
    ->Arg(50000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

void BM_ComputeCentroidFromGrayPixels(benchmark::State& state) {
    RegionP spot(discRegion(static_cast<int>(state.range(0))));
    spot.addGreenPxs(greenShare(spot));
    for (auto _ : state) {
        spot.computeCentroidFromGrayPixels();
        benchmark::DoNotOptimize(spot.centroid);
    }
    state.SetComplexityN(spot.getArea());
}
BENCHMARK(BM_ComputeCentroidFromGrayPixels)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
