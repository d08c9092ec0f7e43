#include "linking/Consistency.h"

#include "region/Region.h"

namespace linking {

namespace {

struct Run {
    std::vector<std::size_t> positions;
    int state = 0;
};

// Runs of equal classes over the classified entries.
std::vector<Run> runsOf(const std::vector<int>& states) {
    std::vector<Run> runs;
    for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i] == 0) continue;
        if (runs.empty() || runs.back().state != states[i]) runs.push_back({{}, states[i]});
        runs.back().positions.push_back(i);
    }
    return runs;
}

}  // namespace

std::vector<int> consistentStates(const std::vector<int>& states, int hold) {
    std::vector<int> result = states;
    const std::vector<Run> runs = runsOf(states);
    int counted = 0, before = 0;
    bool dead = false;
    std::size_t deadFor = 0;  // entries seen dead since death counted
    for (std::size_t r = 0; r < runs.size(); ++r) {
        const Run& run = runs[r];
        const bool holds = static_cast<int>(run.positions.size()) >= hold;
        const bool edge = r == 0 || r + 1 == runs.size();
        const bool outlivesDeath = holds && run.positions.size() > deadFor;
        int state = run.state;
        if (dead && (state == cell_class::DEAD_CELLS || !outlivesDeath)) {
            if (state == cell_class::DEAD_CELLS) deadFor += run.positions.size();
            state = cell_class::DEAD_CELLS;
        } else if (holds) {
            counted = state;
            dead = state == cell_class::DEAD_CELLS;
            deadFor = dead ? run.positions.size() : 0;
        } else if (!edge) {
            state = counted != 0 ? counted : before;
        }
        for (std::size_t i : run.positions) result[i] = state;
        before = state;
    }
    return result;
}

}  // namespace linking
