#pragma once
// Globally optimal one-to-one assignment between two sets (rows and columns)
// over a sparse list of allowed pairs, where leaving a row or a column
// unassigned has a cost of its own. The pairs fall apart into connected
// components (rows and columns joined by an allowed pair); each component is
// solved exactly on its own with the Hungarian method, so the work beyond the
// components' own assignments grows linearly with the number of pairs.

#include <vector>

namespace linking {

struct CandidatePair {
    int row = 0;
    int column = 0;
    double cost = 0.0;
};

// For every row the column it is assigned to, or -1. Minimises the sum of the
// costs of the chosen pairs plus rowAlone for every unassigned row and
// columnAlone for every unassigned column. A pair is chosen only when it is
// listed; when a pair is listed twice its lower cost counts. Rows and columns
// outside [0, rows) and [0, columns) throw std::out_of_range.
std::vector<int> assign(int rows, int columns, const std::vector<CandidatePair>& pairs,
                        double rowAlone, double columnAlone);

// The dense core: a square cost matrix (row-major, n x n), every entry finite.
// Returns for each row its column in a minimum-cost perfect assignment.
std::vector<int> hungarian(const std::vector<double>& costs, int n);

}  // namespace linking
