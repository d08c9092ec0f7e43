// Linking benchmark and validation on migrating cells, run by hand:
//
//   bench_linking [frames] [cells] [seed]     (defaults 2000 300 1)
//
// Cells of radius 12 to 24 pixels walk persistently over a 2048 x 2048
// frame (a torus 200 pixels wider, so that they leave the image and come
// back as new cells), at up to half a cell diameter per frame; touching cells
// become one region, regions on the image border are dropped as the
// segmentation drops them, and one region in 200 goes unmeasured for a frame.
// It prints the time to describe the regions for the linker and to link them, and against the
// known identity of every region the share of true links kept (a cell seen
// alone in two frames with at most two dropped frames between) and the share
// of false links (joined regions that share no cell).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "linking/Linker.h"

namespace {

const int kSize = 2048, kMargin = 100;
const double kTorus = kSize + 2 * kMargin;

struct Cell {
    double x, y, heading, speed;
    int radius;
};

double uniform(std::mt19937& random) { return random() / 4294967296.0; }

std::vector<Cell> startCells(int count, std::mt19937& random) {
    std::vector<Cell> cells;
    for (int i = 0; i < count; ++i) {
        const int radius = 12 + static_cast<int>(uniform(random) * 13);
        cells.push_back({uniform(random) * kTorus, uniform(random) * kTorus,
                         uniform(random) * 2 * M_PI, uniform(random) * radius, radius});
    }
    return cells;
}

void step(std::vector<Cell>& cells, std::mt19937& random) {
    for (Cell& c : cells) {
        c.heading += (uniform(random) - 0.5) * 0.8;
        c.speed = std::clamp(c.speed + (uniform(random) - 0.5) * 2.0, 0.0, 1.0 * c.radius);
        c.x = std::fmod(c.x + c.speed * std::cos(c.heading) + kTorus, kTorus);
        c.y = std::fmod(c.y + c.speed * std::sin(c.heading) + kTorus, kTorus);
    }
}

// Image position of a torus coordinate.
int onImage(double v) { return static_cast<int>(std::lround(v)) - kMargin; }

struct Frame {
    std::vector<Region> regions;
    std::vector<std::set<int>> cellsOf;  // the cells in each region
};

// Groups of touching cells (union-find), each one region unless it reaches the
// border or drops out.
Frame render(const std::vector<Cell>& cells, std::mt19937& random) {
    const int n = static_cast<int>(cells.size());
    std::vector<int> parent(n);
    for (int i = 0; i < n; ++i) parent[i] = i;
    auto find = [&](int i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    std::map<std::pair<int, int>, std::vector<int>> grid;
    for (int i = 0; i < n; ++i) grid[{int(cells[i].x / 64), int(cells[i].y / 64)}].push_back(i);
    for (int i = 0; i < n; ++i) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy) {
                auto it = grid.find({int(cells[i].x / 64) + dx, int(cells[i].y / 64) + dy});
                if (it == grid.end()) continue;
                for (int j : it->second) {
                    const double d = std::hypot(cells[i].x - cells[j].x, cells[i].y - cells[j].y);
                    if (j != i && d <= cells[i].radius + cells[j].radius + 1)
                        parent[find(i)] = find(j);
                }
            }
    }
    std::map<int, std::vector<int>> groups;
    for (int i = 0; i < n; ++i) groups[find(i)].push_back(i);
    Frame frame;
    for (const auto& [root, members] : groups) {
        std::set<std::pair<int, int>> pixels;
        bool onBorder = false;
        for (int i : members) {
            const int cx = onImage(cells[i].x), cy = onImage(cells[i].y), r = cells[i].radius;
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    if (dx * dx + dy * dy > r * r) continue;
                    const int x = cx + dx, y = cy + dy;
                    onBorder = onBorder || x <= 0 || y <= 0 || x >= kSize - 1 || y >= kSize - 1;
                    pixels.insert({y, x});
                }
        }
        if (onBorder || uniform(random) < 0.005) continue;
        Region region;
        for (const auto& p : pixels) region.addRegionPixel({p.first, p.second});
        region.computeCentroid();
        frame.regions.push_back(std::move(region));
        frame.cellsOf.emplace_back(members.begin(), members.end());
    }
    return frame;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int frameCount = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int cellCount = argc > 2 ? std::atoi(argv[2]) : 300;
    std::mt19937 random(argc > 3 ? std::atoi(argv[3]) : 1);
    std::vector<Cell> cells = startCells(cellCount, random);
    std::vector<Frame> frames;
    std::vector<std::vector<linking::Detection>> detections;
    double describeSeconds = 0.0;
    std::size_t regions = 0;
    for (int f = 0; f < frameCount; ++f) {
        frames.push_back(render(cells, random));
        const auto start = std::chrono::steady_clock::now();
        detections.emplace_back();
        for (const Region& region : frames.back().regions)
            detections.back().push_back(linking::describe(region));
        describeSeconds += secondsSince(start);
        frames.back().regions.clear();
        regions += detections.back().size();
        step(cells, random);
    }
    auto start = std::chrono::steady_clock::now();
    const std::vector<linking::Track> tracks = linking::linkTracks(detections);
    const double linkSeconds = secondsSince(start);

    // Where each cell was seen alone: frame -> region index.
    std::vector<std::map<int, int>> seenAlone(cellCount);
    for (int f = 0; f < frameCount; ++f)
        for (std::size_t k = 0; k < frames[f].cellsOf.size(); ++k)
            if (frames[f].cellsOf[k].size() == 1) seenAlone[*frames[f].cellsOf[k].begin()][f] = k;
    std::set<std::pair<std::pair<int, int>, std::pair<int, int>>> made;
    std::size_t links = 0, falseLinks = 0;
    for (const linking::Track& track : tracks) {
        for (std::size_t i = 0; i + 1 < track.size(); ++i) {
            const linking::Node a = track[i], b = track[i + 1];
            made.insert({{a.frame, a.index}, {b.frame, b.index}});
            ++links;
            bool shared = false;
            for (int c : frames[a.frame].cellsOf[a.index])
                shared = shared || frames[b.frame].cellsOf[b.index].count(c);
            falseLinks += !shared;
        }
    }
    std::size_t trueLinks = 0, kept = 0;
    for (const auto& seen : seenAlone) {
        for (auto it = seen.begin(); it != seen.end() && std::next(it) != seen.end(); ++it) {
            const auto next = std::next(it);
            if (next->first - it->first > 1) continue;  // away, merged or dropped between
            ++trueLinks;
            kept += made.count({{it->first, it->second}, {next->first, next->second}});
        }
    }
    std::printf("%d frames, %zu regions (%.1f per frame), %zu tracks\n", frameCount, regions,
                regions / double(frameCount), tracks.size());
    std::printf("describing: %.2f s, linking: %.2f s (together %.2f ms per frame)\n",
                describeSeconds, linkSeconds,
                1000.0 * (describeSeconds + linkSeconds) / frameCount);
    std::printf("true links kept: %zu of %zu (%.3f%%)\n", kept, trueLinks,
                100.0 * kept / std::max<std::size_t>(trueLinks, 1));
    std::printf("false links: %zu of %zu (%.3f%%)\n", falseLinks, links,
                100.0 * falseLinks / std::max<std::size_t>(links, 1));
    return 0;
}
