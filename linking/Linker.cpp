#include "linking/Linker.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "linking/Assignment.h"
#include "linking/CentroidGrid.h"

namespace linking {

namespace {

const Node kNone{};

double distance(const cv::Point2d& p, const cv::Point2d& q) {
    return std::hypot(p.x - q.x, p.y - q.y);
}

struct NearPair {
    int from = 0, to = 0;  // positions in the two selections
    double distance = 0.0, gate = 0.0;
    int shared = 0;
    double overlap = 0.0;  // intersection over union
};

// Where the cell of a region is expected in a later frame, and the gate
// around that place in cell diameters per frame crossed.
struct Expectation {
    cv::Point2d at;
    double gateDiameters = 0.0;
};

std::vector<int> everyIndex(const std::vector<Detection>& frame) {
    std::vector<int> all(frame.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
    return all;
}

double largestDiameter(const std::vector<Detection>& frame, const std::vector<int>& selection) {
    double largest = 0.0;
    for (int i : selection) largest = std::max(largest, frame[i].diameter);
    return largest;
}

int largestExtent(const std::vector<Detection>& frame, const std::vector<int>& selection) {
    int largest = 0;
    for (int i : selection) largest = std::max(largest, frame[i].extent);
    return largest;
}

// The selected regions of one frame.
struct Selection {
    int frame;
    const std::vector<Detection>& detections;
    const std::vector<int>& indices;
};

// Every pair of the two selections that shares pixels or lies within the gate
// around the expected place for `steps` frames.
std::vector<NearPair> nearPairs(const Selection& fromFrame,
                                const std::vector<Expectation>& expected, const Selection& toFrame,
                                int steps, const SharedPixelCounts& shared) {
    const std::vector<Detection>& from = fromFrame.detections;
    const std::vector<int>& fromSelection = fromFrame.indices;
    const std::vector<Detection>& to = toFrame.detections;
    const std::vector<int>& toSelection = toFrame.indices;
    double widestGate = 0.0;
    for (const Expectation& e : expected) widestGate = std::max(widestGate, e.gateDiameters);
    const double diameter =
        std::max(largestDiameter(from, fromSelection), largestDiameter(to, toSelection));
    // Overlapping regions have centroids at most two extents apart.
    const double cellSize = std::max(
        widestGate * diameter * steps,
        2.0 * std::max(largestExtent(from, fromSelection), largestExtent(to, toSelection)));
    const CentroidGrid grid(
        toSelection.size(), [&](std::size_t k) { return to[toSelection[k]].centroid; }, cellSize);
    std::vector<NearPair> pairs;
    std::vector<int> seenBy(toSelection.size(), -1);
    for (std::size_t k = 0; k < fromSelection.size(); ++k) {
        const Detection& a = from[fromSelection[k]];
        const cv::Point2d& at = expected[k].at;
        const auto visit = [&](int j) {
            if (seenBy[j] == static_cast<int>(k)) return;
            seenBy[j] = static_cast<int>(k);
            const Detection& b = to[toSelection[j]];
            NearPair pair{static_cast<int>(k), j, distance(b.centroid, at),
                          expected[k].gateDiameters * std::max(a.diameter, b.diameter) * steps};
            pair.shared =
                shared.count(fromFrame.frame, fromSelection[k], toFrame.frame, toSelection[j]);
            if (pair.shared > 0)
                pair.overlap = pair.shared / static_cast<double>(a.area + b.area - pair.shared);
            if (pair.shared > 0 || pair.distance <= pair.gate) pairs.push_back(pair);
        };
        grid.forNear(a.centroid, visit);
        grid.forNear(at, visit);
    }
    return pairs;
}

// How unlike two regions are in size: the log ratio of their areas.
double areaLogRatio(const Detection& a, const Detection& b) {
    return std::abs(std::log(std::max(a.area, 1) / double(std::max(b.area, 1))));
}

// Sizes change little from one frame to the next, but for two cells that
// merge or split: the region of both against the smaller one, up to a factor
// of four for cells of up to three times each other's area. Beyond that a
// pair costs the excess log ratio, so a cell is not traded for a grain of
// noise beside it.
double sizeJump(const Detection& a, const Detection& b) {
    return std::max(0.0, areaLogRatio(a, b) - std::log(4.0));
}

double linkCost(const NearPair& pair, const Detection& a, const Detection& b) {
    return (pair.gate > 0.0 ? pair.distance / pair.gate : 0.0) + (1.0 - pair.overlap) +
           sizeJump(a, b);
}

// Successor and predecessor of every detection.
class Links {
  public:
    explicit Links(const std::vector<std::vector<Detection>>& frames) {
        for (const auto& frame : frames) {
            next_.emplace_back(frame.size(), kNone);
            previous_.emplace_back(frame.size(), kNone);
        }
    }
    Node next(const Node& n) const { return next_[n.frame][n.index]; }
    Node previous(const Node& n) const { return previous_[n.frame][n.index]; }
    void join(const Node& from, const Node& to) {
        next_[from.frame][from.index] = to;
        previous_[to.frame][to.index] = from;
    }
    void cut(const Node& from) {
        const Node to = next(from);
        next_[from.frame][from.index] = kNone;
        if (to.frame >= 0) previous_[to.frame][to.index] = kNone;
    }
    bool ends(const Node& n) const { return next(n).frame < 0; }
    bool starts(const Node& n) const { return previous(n).frame < 0; }

  private:
    std::vector<std::vector<Node>> next_, previous_;
};

using Frames = std::vector<std::vector<Detection>>;

const Detection& at(const Frames& frames, const Node& n) { return frames[n.frame][n.index]; }

// Where the track through `last` would be in frame `frame`, moving on as it
// moved from the region before `last` (standing still without one).
cv::Point2d extrapolated(const Frames& frames, const Links& links, const Node& last, int frame) {
    const Node before = links.previous(last);
    const cv::Point2d position = at(frames, last).centroid;
    if (before.frame < 0) return position;
    const cv::Point2d velocity =
        (position - at(frames, before).centroid) / static_cast<double>(last.frame - before.frame);
    return position + velocity * static_cast<double>(frame - last.frame);
}

// Sizes within this factor of each other make a step of one cell.
const double kSteadyArea = 1.4;

// Whether the track through `last` has a motion to go by: a step from the
// region before, of about the same size. Where two cells merge into one
// region or part, the centroid jumps without either cell moving so.
bool hasMotion(const Frames& frames, const Links& links, const Node& last) {
    const Node before = links.previous(last);
    if (before.frame < 0) return false;
    const double ratio = at(frames, last).area / double(std::max(at(frames, before).area, 1));
    return ratio <= kSteadyArea && ratio >= 1.0 / kSteadyArea;
}

// Where the tracks through the selected regions of frame f are expected in
// frame `later`: moved on at their last velocity, within gateDiameters; a
// track without a motion (one region, or a merge or split just before) is
// expected where it is, within `stillGate` diameters per frame.
std::vector<Expectation> expectations(const Frames& frames, const Links& links, int f,
                                      const std::vector<int>& selection, int later,
                                      const LinkerSettings& settings, double stillGate) {
    std::vector<Expectation> expected;
    expected.reserve(selection.size());
    for (int i : selection) {
        const Node last{f, i};
        expected.push_back(
            hasMotion(frames, links, last)
                ? Expectation{extrapolated(frames, links, last, later), settings.gateDiameters}
                : Expectation{at(frames, last).centroid, stillGate});
    }
    return expected;
}

// A track without a motion has nothing of its own to tell where it goes; the
// region b it may continue with often has a motion against time: the place
// b's cell came from, by its motion in the frames after, as linked by a pass
// against time. The pair is then measured from there, within gateDiameters.
void measureFromLaterMotion(NearPair& pair, const Detection& a, const Node& b, int f,
                            const Frames& frames, const Links& againstTime,
                            const LinkerSettings& settings) {
    if (!hasMotion(frames, againstTime, b)) return;
    const cv::Point2d cameFrom = extrapolated(frames, againstTime, b, f);
    pair.distance = distance(a.centroid, cameFrom);
    pair.gate = settings.gateDiameters * std::max(a.diameter, at(frames, b).diameter);
}

// Links frame f to f + step for every f, from the first frame to the last for
// a step of 1, from the last to the first for -1 (a pass against time).
// `againstTime`, when given, holds the links of such a pass, for the first
// step of a track.
void linkFrameToFrame(const Frames& frames, const SharedPixelCounts& shared,
                      const LinkerSettings& settings, int step, Links& links,
                      const Links* againstTime = nullptr) {
    const int frameCount = static_cast<int>(frames.size());
    for (int f = step > 0 ? 0 : frameCount - 1; f + step >= 0 && f + step < frameCount; f += step) {
        const int other = f + step;
        const std::vector<int> all = everyIndex(frames[f]);
        std::vector<CandidatePair> candidates;
        const std::vector<int> others = everyIndex(frames[other]);
        for (NearPair& pair : nearPairs(
                 {f, frames[f], all},
                 expectations(frames, links, f, all, other, settings, settings.firstGateDiameters),
                 {other, frames[other], others}, 1, shared)) {
            const Detection &a = frames[f][pair.from], &b = frames[other][pair.to];
            if (againstTime && !hasMotion(frames, links, {f, pair.from})) {
                measureFromLaterMotion(pair, a, {other, pair.to}, f, frames, *againstTime,
                                       settings);
                if (pair.shared == 0 && pair.distance > pair.gate) continue;
            }
            candidates.push_back({pair.from, pair.to, linkCost(pair, a, b)});
        }
        const std::vector<int> chosen =
            assign(static_cast<int>(frames[f].size()), static_cast<int>(frames[other].size()),
                   candidates, settings.alone, settings.alone);
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            if (chosen[i] >= 0) links.join({f, static_cast<int>(i)}, {other, chosen[i]});
        }
    }
}

// Per frame, the indices of the regions that end (or start) a track.
std::vector<std::vector<int>> trackEnds(const Frames& frames, const Links& links, bool atEnd) {
    std::vector<std::vector<int>> result(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t i = 0; i < frames[f].size(); ++i) {
            const Node n{static_cast<int>(f), static_cast<int>(i)};
            if (atEnd ? links.ends(n) : links.starts(n)) result[f].push_back(n.index);
        }
    }
    return result;
}

struct Merge {
    Node partner;  // last region of the track that ended
    Node host;     // merged region, continuing the other track
};

struct Split {
    Node start;   // first region of the new track
    Node parent;  // merged region of the frame before
};

// For each selected region of frame f, the region of frame f + step sharing
// the most pixels with it that passes `accept` (kNone where there is none).
// One grid serves the whole selection.
template <typename Accept>
std::vector<Node> mostShared(const Frames& frames, const SharedPixelCounts& shared, int f,
                             const std::vector<int>& selection, int step,
                             const LinkerSettings& settings, Accept accept) {
    const int other = f + step;
    std::vector<Node> best(selection.size(), kNone);
    std::vector<int> bestShared(selection.size(), 0);
    std::vector<Expectation> inPlace;
    inPlace.reserve(selection.size());
    for (int i : selection) inPlace.push_back({frames[f][i].centroid, settings.gateDiameters});
    const std::vector<int> others = everyIndex(frames[other]);
    for (const NearPair& pair :
         nearPairs({f, frames[f], selection}, inPlace, {other, frames[other], others}, 1, shared)) {
        const Node candidate{other, pair.to};
        if (pair.shared > bestShared[pair.from] && accept(candidate)) {
            best[pair.from] = candidate;
            bestShared[pair.from] = pair.shared;
        }
    }
    return best;
}

// True when the track through `later` reaches back to `earlier`.
bool sameTrack(const Links& links, const Node& earlier, Node later) {
    while (later.frame > earlier.frame) later = links.previous(later);
    return later == earlier;
}

// How unlike two regions are in size: the log ratio of their areas.
double sizeUnlikeness(const Frames& frames, const Node& a, const Node& b) {
    return areaLogRatio(at(frames, a), at(frames, b));
}

// How unlike the track through `last` is to the region `after`: the distance
// from where it would be, moving on or standing still, whichever is nearer,
// in mean diameters, plus the log ratio of the areas.
double unlikeness(const Frames& frames, const Links& links, const Node& last, const Node& after) {
    const cv::Point2d found = at(frames, after).centroid;
    const cv::Point2d movedOn = extrapolated(frames, links, last, after.frame) - found;
    const cv::Point2d stayed = at(frames, last).centroid - found;
    const double diameter =
        std::max(0.5 * (at(frames, last).diameter + at(frames, after).diameter), 1.0);
    return std::min(std::hypot(movedOn.x, movedOn.y), std::hypot(stayed.x, stayed.y)) / diameter +
           sizeUnlikeness(frames, last, after);
}

// Same cell by size: areas within a factor of two.
bool alikeInSize(const Frames& frames, const Node& a, const Node& b) {
    const double ratio = at(frames, a).area / double(std::max(at(frames, b).area, 1));
    return ratio >= 0.5 && ratio <= 2.0;
}

// A region made of `whole` holds most of `part` besides `rest`.
bool holdsBoth(const Frames& frames, const Node& whole, const Node& rest, const Node& part) {
    return at(frames, whole).area >= at(frames, rest).area + 0.5 * at(frames, part).area;
}

// Gives the remembered track the part of the split that resembles its last
// region before the merge more (see the header).
// How much better one way of giving the parts must be than the other for the
// evidence to count.
const double kClearMargin = 0.5;

void restorePartner(const Frames& frames, const Merge& merge, const Split& split, Links& links) {
    const Node hostBefore = links.previous(merge.host);
    const Node continuing = links.next(split.parent);
    const double kept = unlikeness(frames, links, merge.partner, split.start) +
                        unlikeness(frames, links, hostBefore, continuing);
    const double swapped = unlikeness(frames, links, merge.partner, continuing) +
                           unlikeness(frames, links, hostBefore, split.start);
    if (std::abs(kept - swapped) < kClearMargin) return;
    if (kept < swapped) {
        if (alikeInSize(frames, merge.partner, split.start)) links.join(merge.partner, split.start);
        return;
    }
    if (!alikeInSize(frames, merge.partner, continuing)) return;
    links.cut(split.parent);
    links.join(split.parent, split.start);
    links.join(merge.partner, continuing);
}

void followMergesAndSplits(const Frames& frames, const SharedPixelCounts& shared,
                           const LinkerSettings& settings, Links& links) {
    const int frameCount = static_cast<int>(frames.size());
    std::vector<Merge> merges;
    std::vector<Split> splits;
    const auto ends = trackEnds(frames, links, true);
    const auto starts = trackEnds(frames, links, false);
    for (int f = 0; f < frameCount; ++f) {
        if (f + 1 < frameCount) {
            const std::vector<Node> hosts =
                mostShared(frames, shared, f, ends[f], 1, settings,
                           [&](const Node& c) { return !links.starts(c); });
            for (std::size_t k = 0; k < hosts.size(); ++k) {
                const Node partner{f, ends[f][k]};
                if (hosts[k].frame >= 0 &&
                    holdsBoth(frames, hosts[k], links.previous(hosts[k]), partner))
                    merges.push_back({partner, hosts[k]});
            }
        }
        if (f > 0) {
            const std::vector<Node> parents =
                mostShared(frames, shared, f, starts[f], -1, settings,
                           [&](const Node& c) { return !links.ends(c); });
            for (std::size_t k = 0; k < parents.size(); ++k) {
                const Node start{f, starts[f][k]};
                if (parents[k].frame >= 0 &&
                    holdsBoth(frames, parents[k], links.next(parents[k]), start))
                    splits.push_back({start, parents[k]});
            }
        }
    }
    // Merges are listed by frame: a split looks only at those of the
    // maxMergeFrames frames before it.
    for (const Split& split : splits) {
        const Merge* latest = nullptr;
        const int earliest = split.start.frame - 1 - settings.maxMergeFrames;
        const auto first = std::lower_bound(
            merges.begin(), merges.end(), earliest,
            [](const Merge& merge, int frame) { return merge.partner.frame < frame; });
        for (auto merge = first; merge != merges.end(); ++merge) {
            if (merge->host.frame > split.parent.frame) break;
            if (!links.ends(merge->partner) || !sameTrack(links, merge->host, split.parent)) {
                continue;
            }
            if (!latest || merge->partner.frame > latest->partner.frame) latest = &*merge;
        }
        if (!latest) continue;
        if (links.ends(split.parent)) {
            if (alikeInSize(frames, latest->partner, split.start))
                links.join(latest->partner, split.start);
        } else {
            restorePartner(frames, *latest, split, links);
        }
    }
}

// The cost of joining the track that ends at `end` to the one that starts at
// `start`: the distance from where the ending cell is expected across the
// missing frames in gates, the share of pixels not in common, the log ratio
// of the areas and gapPenalty per missing frame.
double gapCost(const Frames& frames, const Node& end, const Node& start, const NearPair& pair,
               const LinkerSettings& settings) {
    return (pair.gate > 0.0 ? pair.distance / pair.gate : 0.0) + (1.0 - pair.overlap) +
           sizeUnlikeness(frames, end, start) + settings.gapPenalty * (start.frame - end.frame - 1);
}

void closeGaps(const Frames& frames, const SharedPixelCounts& shared,
               const LinkerSettings& settings, Links& links) {
    const auto ends = trackEnds(frames, links, true);
    const auto starts = trackEnds(frames, links, false);
    std::vector<Node> rows, columns;
    std::vector<int> firstRow(frames.size()), firstColumn(frames.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        firstRow[f] = static_cast<int>(rows.size());
        firstColumn[f] = static_cast<int>(columns.size());
        for (int i : ends[f]) rows.push_back({static_cast<int>(f), i});
        for (int i : starts[f]) columns.push_back({static_cast<int>(f), i});
    }
    std::vector<CandidatePair> candidates;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (int gap = 1; gap <= settings.maxGap; ++gap) {
            const std::size_t later = f + 1 + gap;
            if (later >= frames.size()) break;
            const int earlier = static_cast<int>(f);
            for (const NearPair& pair : nearPairs(
                     {earlier, frames[f], ends[f]},
                     expectations(frames, links, earlier, ends[f], static_cast<int>(later),
                                  settings, settings.gateDiameters),
                     {static_cast<int>(later), frames[later], starts[later]}, gap + 1, shared)) {
                const Node end = rows[firstRow[f] + pair.from];
                const Node start = columns[firstColumn[later] + pair.to];
                candidates.push_back({firstRow[f] + pair.from, firstColumn[later] + pair.to,
                                      gapCost(frames, end, start, pair, settings)});
            }
        }
    }
    const std::vector<int> chosen =
        assign(static_cast<int>(rows.size()), static_cast<int>(columns.size()), candidates,
               settings.alone, settings.alone);
    for (std::size_t r = 0; r < chosen.size(); ++r) {
        if (chosen[r] >= 0) links.join(rows[r], columns[chosen[r]]);
    }
}

std::vector<Track> collectTracks(const Frames& frames, const Links& links) {
    std::vector<Track> tracks;
    for (std::size_t f = 0; f < frames.size(); ++f) {
        for (std::size_t i = 0; i < frames[f].size(); ++i) {
            Node n{static_cast<int>(f), static_cast<int>(i)};
            if (!links.starts(n)) continue;
            Track track;
            for (; n.frame >= 0; n = links.next(n)) track.push_back(n);
            tracks.push_back(std::move(track));
        }
    }
    return tracks;
}

}  // namespace

int sharedPixelReach(const LinkerSettings& settings) { return std::max(1, settings.maxGap + 1); }

std::vector<Track> linkTracks(const std::vector<std::vector<Detection>>& frames,
                              const LinkerSettings& settings) {
    return linkTracks(frames, countSharedPixels(frames, sharedPixelReach(settings)), settings);
}

std::vector<Track> linkTracks(const std::vector<std::vector<Detection>>& frames,
                              const SharedPixelCounts& shared, const LinkerSettings& settings) {
    if (shared.reach() < sharedPixelReach(settings))
        throw std::invalid_argument("shared pixel counts reach " + std::to_string(shared.reach()) +
                                    " frames, linking needs " +
                                    std::to_string(sharedPixelReach(settings)));
    Links againstTime(frames), links(frames);
    linkFrameToFrame(frames, shared, settings, -1, againstTime);
    linkFrameToFrame(frames, shared, settings, 1, links, &againstTime);
    followMergesAndSplits(frames, shared, settings, links);
    closeGaps(frames, shared, settings, links);
    return collectTracks(frames, links);
}

}  // namespace linking
