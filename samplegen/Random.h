#pragma once
// The generator's only source of randomness. Every value comes from the raw
// output of std::mt19937 (never from a standard distribution), so a seed gives
// the same files with any standard library. Draws are made one statement at a
// time, never two among the arguments of one call: the compiler chooses the
// order in which arguments are evaluated (GCC and Clang differ), and with it
// which draw goes where.

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace samplegen {

constexpr double kPi = 3.14159265358979323846;

class Random {
  public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    std::uint32_t raw() { return static_cast<std::uint32_t>(engine_()); }
    // 24 random bits are plenty for geometry and identical everywhere.
    double unit() { return (raw() >> 8) * (1.0 / 16777216.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    int below(int n) { return static_cast<int>(raw() % static_cast<std::uint32_t>(n)); }
    int between(int lo, int hi) { return lo + below(hi - lo + 1); }
    bool chance(double p) { return unit() < p; }
    double angle() { return uniform(0, 2 * kPi); }

  private:
    std::mt19937 engine_;
};

// Fisher-Yates on Random, not std::shuffle, whose draws differ between libraries.
template <typename T>
void shuffle(std::vector<T>& items, Random& random) {
    for (int i = static_cast<int>(items.size()) - 1; i > 0; --i) {
        std::swap(items[i], items[random.below(i + 1)]);
    }
}

}  // namespace samplegen
