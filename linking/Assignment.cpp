#include "linking/Assignment.h"

#include <algorithm>
#include <limits>
#include <map>
#include <numeric>
#include <stdexcept>
#include <string>

namespace linking {

namespace {

// Union-find over rows (0 .. rows-1) and columns (rows .. rows+columns-1).
class Components {
  public:
    explicit Components(int size) : parent_(size) { std::iota(parent_.begin(), parent_.end(), 0); }
    int find(int node) {
        while (parent_[node] != node) {
            parent_[node] = parent_[parent_[node]];
            node = parent_[node];
        }
        return node;
    }
    void join(int a, int b) { parent_[find(a)] = find(b); }

  private:
    std::vector<int> parent_;
};

void checkPair(const CandidatePair& pair, int rows, int columns) {
    if (pair.row < 0 || pair.row >= rows || pair.column < 0 || pair.column >= columns) {
        throw std::out_of_range("linking::assign: pair (" + std::to_string(pair.row) + ", " +
                                std::to_string(pair.column) + ") outside " + std::to_string(rows) +
                                " rows and " + std::to_string(columns) + " columns");
    }
}

struct Component {
    std::vector<int> rows, columns;
    std::vector<const CandidatePair*> pairs;
};

// Solves one component as a square problem of size r + c: the r x c block
// holds the pairs, the diagonals of the r x r and c x c blocks the costs of
// staying alone, and the c x r block zeros, so that every choice of pairs
// extends to a perfect assignment. Forbidden entries cost more than any
// complete assignment of allowed ones.
void solveComponent(const Component& part, double rowAlone, double columnAlone,
                    std::vector<int>& result) {
    // Most components are one row and one column: no square problem needed.
    if (part.rows.size() == 1 && part.columns.size() == 1) {
        double cost = part.pairs.front()->cost;
        for (const CandidatePair* pair : part.pairs) cost = std::min(cost, pair->cost);
        if (cost < rowAlone + columnAlone) result[part.rows.front()] = part.columns.front();
        return;
    }
    const int r = static_cast<int>(part.rows.size()), c = static_cast<int>(part.columns.size());
    const int n = r + c;
    std::map<int, int> rowIndex, columnIndex;
    for (int i = 0; i < r; ++i) rowIndex[part.rows[i]] = i;
    for (int j = 0; j < c; ++j) columnIndex[part.columns[j]] = j;
    double largest = rowAlone + columnAlone;
    for (const CandidatePair* pair : part.pairs) largest = std::max(largest, pair->cost);
    const double forbidden = (largest + 1.0) * (n + 1);
    std::vector<double> costs(static_cast<std::size_t>(n) * n, forbidden);
    auto at = [&](int i, int j) -> double& { return costs[static_cast<std::size_t>(i) * n + j]; };
    for (const CandidatePair* pair : part.pairs) {
        double& entry = at(rowIndex[pair->row], columnIndex[pair->column]);
        entry = std::min(entry, pair->cost);
    }
    for (int i = 0; i < r; ++i) at(i, c + i) = rowAlone;
    for (int j = 0; j < c; ++j) at(r + j, j) = columnAlone;
    for (int j = 0; j < c; ++j)
        for (int i = 0; i < r; ++i) at(r + j, c + i) = 0.0;
    const std::vector<int> chosen = hungarian(costs, n);
    for (int i = 0; i < r; ++i) {
        if (chosen[i] < c && at(i, chosen[i]) < forbidden)
            result[part.rows[i]] = part.columns[chosen[i]];
    }
}

}  // namespace

std::vector<int> assign(int rows, int columns, const std::vector<CandidatePair>& pairs,
                        double rowAlone, double columnAlone) {
    Components components(rows + columns);
    for (const CandidatePair& pair : pairs) {
        checkPair(pair, rows, columns);
        components.join(pair.row, rows + pair.column);
    }
    std::map<int, Component> parts;
    for (const CandidatePair& pair : pairs) parts[components.find(pair.row)].pairs.push_back(&pair);
    for (int row = 0; row < rows; ++row) {
        auto found = parts.find(components.find(row));
        if (found != parts.end()) found->second.rows.push_back(row);
    }
    for (int column = 0; column < columns; ++column) {
        auto found = parts.find(components.find(rows + column));
        if (found != parts.end()) found->second.columns.push_back(column);
    }
    std::vector<int> result(rows, -1);
    for (const auto& entry : parts) solveComponent(entry.second, rowAlone, columnAlone, result);
    return result;
}

// Shortest augmenting paths with row and column potentials (the Hungarian
// method in its O(n^3) form): rows are added one at a time, and each addition
// grows a tree of tight edges, raising the potentials by the smallest slack,
// until it reaches a free column; the path is then flipped.
std::vector<int> hungarian(const std::vector<double>& costs, int n) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Index 0 is a virtual column; rows and columns count from 1 inside.
    std::vector<double> rowPotential(n + 1, 0.0), columnPotential(n + 1, 0.0);
    std::vector<int> rowOfColumn(n + 1, 0), previousColumn(n + 1, 0);
    for (int row = 1; row <= n; ++row) {
        rowOfColumn[0] = row;
        int column = 0;
        std::vector<double> slack(n + 1, infinity);
        std::vector<bool> inTree(n + 1, false);
        do {
            inTree[column] = true;
            const int current = rowOfColumn[column];
            double delta = infinity;
            int next = 0;
            for (int j = 1; j <= n; ++j) {
                if (inTree[j]) continue;
                const double reduced = costs[static_cast<std::size_t>(current - 1) * n + (j - 1)] -
                                       rowPotential[current] - columnPotential[j];
                if (reduced < slack[j]) {
                    slack[j] = reduced;
                    previousColumn[j] = column;
                }
                if (slack[j] < delta) {
                    delta = slack[j];
                    next = j;
                }
            }
            for (int j = 0; j <= n; ++j) {
                if (inTree[j]) {
                    rowPotential[rowOfColumn[j]] += delta;
                    columnPotential[j] -= delta;
                } else {
                    slack[j] -= delta;
                }
            }
            column = next;
        } while (rowOfColumn[column] != 0);
        do {
            const int before = previousColumn[column];
            rowOfColumn[column] = rowOfColumn[before];
            column = before;
        } while (column != 0);
    }
    std::vector<int> columnOfRow(n, -1);
    for (int j = 1; j <= n; ++j) columnOfRow[rowOfColumn[j] - 1] = j - 1;
    return columnOfRow;
}

}  // namespace linking
