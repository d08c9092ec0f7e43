/*
 * Rewrites a track's class sequence so that a counted death is not undone by a short revival. The
 * classified entries are grouped into alternating dead and living stretches; one pass over these
 * carries whether death counts and for how long, and changes living entries in a copy of the
 * input.
 */
#include "linking/Consistency.h"

#include <algorithm>

#include "region/Region.h"

namespace linking {

namespace {

// Consecutive classified entries that are all dead or all living.
struct Stretch {
    // Indices into the track's entries, which may have gaps where unclassified entries were
    // skipped.
    std::vector<std::size_t> positions;
    bool dead = false;
};

std::vector<Stretch> stretchesOf(const std::vector<int>& states) {
    std::vector<Stretch> stretches;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i] == 0) continue;
        const bool dead = states[i] == cell_class::DEAD_CELLS;
        if (stretches.empty() || stretches.back().dead != dead) stretches.push_back({{}, dead});
        stretches.back().positions.push_back(i);
    }
    return stretches;
}

}  // namespace

std::vector<int> consistentStates(const std::vector<int>& states, int hold) {
    std::vector<int> result = states;
    const std::vector<Stretch> stretches = stretchesOf(states);
    const std::size_t needed = static_cast<std::size_t>(std::max(hold, 1));
    bool dead = false;
    std::size_t deadFor = 0;  // entries seen dead since death counted
    for (std::size_t s = 0; s < stretches.size(); ++s) {
        const std::size_t length = stretches[s].positions.size();
        if (stretches[s].dead) {
            if (dead) {
                deadFor += length;
            } else if (length >= needed) {
                dead = true;
                deadFor = length;
            }
            continue;
        }
        if (!dead) continue;
        const bool last = s + 1 == stretches.size();
        if (last || (length >= needed && length > deadFor)) {
            dead = false;
            continue;
        }
        // Rewritten entries do not add to deadFor: with hold 2, three dead, two living and one
        // dead entry leave it at 4, not 6.
        for (std::size_t i : stretches[s].positions) result[i] = cell_class::DEAD_CELLS;
    }
    return result;
}

}  // namespace linking
