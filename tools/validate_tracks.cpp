// validate_tracks: how well track_cells followed an experiment whose ground
// truth names the scene of every frame's region.
// Usage: validate_tracks <ground_truth.csv> <features.csv> <tracks.csv>
//
// Ground-truth lines of one frame with the same centroid are one region that
// holds several scenes (migrating cells that touch). Each feature row is
// matched to the ground-truth region of its frame whose expected centroid lies
// nearest (as src/compare_ground_truth.R does); lines of class NONE give no
// region and are left out. Then:
//
// - a true link is a scene seen alone in a region in two consecutive frames;
//   it is kept when one track holds that scene's region of the first frame
//   directly followed by its region of the second;
// - a link of the tracks is two regions following each other in a track; it
//   is false when they share no scene;
// - the class agreement counts the rows of tracks.csv whose class, and whose
//   consistent class, is the scene's class in the ground truth.
//
// Input that does not fit (missing column, malformed field, a track row
// without a feature row, a frame without ground truth) ends the run with a
// message and status 1.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "experiment/ExperimentTables.h"

namespace {

using experiment::InputError;
using experiment::RegionKey;
using experiment::Table;

struct Scene {
    std::set<int> scenes;
    double row = 0.0, column = 0.0;
    std::string klass;
};

void addLine(std::vector<Scene>& regions, int scene, double row, double column,
             const std::string& klass) {
    for (Scene& region : regions) {
        if (region.row == row && region.column == column) {
            region.scenes.insert(scene);
            return;
        }
    }
    regions.push_back({{scene}, row, column, klass});
}

// Regions with the scenes they hold, per frame.
std::map<int, std::vector<Scene>> readTruth(const std::string& path) {
    const Table table = experiment::readTable(path);
    const std::size_t t = experiment::columnIndex(table, "t"),
                      scene = experiment::columnIndex(table, "scene");
    const std::size_t row = experiment::columnIndex(table, "row"),
                      column = experiment::columnIndex(table, "column");
    const std::size_t klass = experiment::columnIndex(table, "class");
    std::map<int, std::vector<Scene>> scenes;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        if (experiment::field(table, r, klass) == "NONE") continue;
        addLine(scenes[experiment::intField(table, r, t)], experiment::intField(table, r, scene),
                experiment::numberField(table, r, row), experiment::numberField(table, r, column),
                experiment::field(table, r, klass));
    }
    return scenes;
}

// The nearest scene of each feature row's frame.
std::map<RegionKey, const Scene*> matchRegions(const std::string& path,
                                               const std::map<int, std::vector<Scene>>& truth) {
    const Table table = experiment::readTable(path);
    const std::size_t t = experiment::columnIndex(table, "t"),
                      id = experiment::columnIndex(table, "ID");
    const std::size_t cx = experiment::columnIndex(table, "cx"),
                      cy = experiment::columnIndex(table, "cy");
    std::map<RegionKey, const Scene*> matched;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const int frame = experiment::intField(table, r, t);
        const auto scenes = truth.find(frame);
        if (scenes == truth.end()) {
            throw InputError(experiment::where(table, r) +
                             ": the ground truth has no scene in frame " + std::to_string(frame));
        }
        const double row = experiment::numberField(table, r, cx),
                     column = experiment::numberField(table, r, cy);
        const Scene* nearest = nullptr;
        double best = 0.0;
        for (const Scene& scene : scenes->second) {
            const double d = (scene.row - row) * (scene.row - row) +
                             (scene.column - column) * (scene.column - column);
            if (!nearest || d < best) nearest = &scene, best = d;
        }
        matched[{frame, experiment::intField(table, r, id)}] = nearest;
    }
    return matched;
}

struct TrackRow {
    int track = 0, t = 0;
    const Scene* scene = nullptr;
    std::string klass, consistent;
};

std::vector<TrackRow> readTracks(const std::string& path,
                                 const std::map<RegionKey, const Scene*>& matched,
                                 const std::string& featuresPath) {
    const Table table = experiment::readTable(path);
    const std::size_t track = experiment::columnIndex(table, "track"),
                      t = experiment::columnIndex(table, "t");
    const std::size_t id = experiment::columnIndex(table, "ID"),
                      klass = experiment::columnIndex(table, "class");
    const std::size_t consistent = experiment::columnIndex(table, "consistent_class");
    std::vector<TrackRow> rows;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        const RegionKey key{experiment::intField(table, r, t), experiment::intField(table, r, id)};
        const auto found = matched.find(key);
        if (found == matched.end()) {
            throw InputError(experiment::where(table, r) + ": " + experiment::regionName(key) +
                             " has no row in " + featuresPath);
        }
        rows.push_back({experiment::intField(table, r, track), key.first, found->second,
                        experiment::field(table, r, klass),
                        experiment::field(table, r, consistent)});
    }
    return rows;
}

bool sharesScene(const Scene& a, const Scene& b) {
    return std::any_of(a.scenes.begin(), a.scenes.end(),
                       [&](int scene) { return b.scenes.count(scene) > 0; });
}

std::string share(std::size_t part, std::size_t whole) {
    char text[64];
    std::snprintf(text, sizeof text, "%zu of %zu (%.1f%%)", part, whole,
                  whole == 0 ? 100.0 : 100.0 * part / whole);
    return text;
}

int validate(const std::string& truthPath, const std::string& featuresPath,
             const std::string& tracksPath) {
    const auto truth = readTruth(truthPath);
    const auto matched = matchRegions(featuresPath, truth);
    const std::vector<TrackRow> rows = readTracks(tracksPath, matched, featuresPath);

    std::map<int, std::vector<const TrackRow*>> byTrack;
    for (const TrackRow& row : rows) byTrack[row.track].push_back(&row);
    std::set<std::pair<int, int>> keptLinks;  // scene, first frame
    std::size_t links = 0, falseLinks = 0;
    for (auto& [track, members] : byTrack) {
        std::stable_sort(members.begin(), members.end(),
                         [](const TrackRow* a, const TrackRow* b) { return a->t < b->t; });
        for (std::size_t i = 0; i + 1 < members.size(); ++i) {
            const TrackRow &a = *members[i], &b = *members[i + 1];
            ++links;
            if (!sharesScene(*a.scene, *b.scene)) {
                ++falseLinks;
            } else if (b.t == a.t + 1 && a.scene->scenes.size() == 1 &&
                       a.scene->scenes == b.scene->scenes) {
                keptLinks.insert({*a.scene->scenes.begin(), a.t});
            }
        }
    }
    std::set<std::pair<int, int>> seen;  // scene, frame
    for (const auto& [key, region] : matched) {
        if (region->scenes.size() == 1) seen.insert({*region->scenes.begin(), key.first});
    }
    std::size_t trueLinks = 0;
    for (const auto& [scene, t] : seen) trueLinks += seen.count({scene, t + 1});

    std::size_t classAgrees = 0, consistentAgrees = 0;
    for (const TrackRow& row : rows) {
        classAgrees += row.klass == row.scene->klass;
        consistentAgrees += row.consistent == row.scene->klass;
    }
    std::cout << "True links kept: " << share(keptLinks.size(), trueLinks) << "\n"
              << "False links: " << share(falseLinks, links) << "\n"
              << "Class agreement, per frame: " << share(classAgrees, rows.size()) << "\n"
              << "Class agreement, after temporal consistency: "
              << share(consistentAgrees, rows.size()) << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: validate_tracks <ground_truth.csv> <features.csv> <tracks.csv>"
                  << std::endl;
        return 2;
    }
    try {
        return validate(argv[1], argv[2], argv[3]);
    } catch (const InputError& e) {
        std::cerr << "validate_tracks: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        std::cerr << "validate_tracks: unexpected error: " << e.what() << std::endl;
    }
    return 1;
}
