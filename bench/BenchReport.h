#pragma once
// Timing lines of the benchmark programs: "[bench] <name> <value>" on standard
// error, read back by run_bench.sh. A phase reports its wall time and the
// processor time of all threads of the process, which a busy machine disturbs
// far less than the wall time.

#include <sys/resource.h>

#include <chrono>
#include <iostream>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace bench {

inline void report(const std::string& name, double value) {
    std::cerr << "[bench] " << name << ' ' << value << std::endl;
}

inline double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reports "<phase>_seconds" and "<phase>_cpu_seconds" when it goes out of scope.
class PhaseTimer {
  public:
    explicit PhaseTimer(std::string phase)
        : phase_(std::move(phase)),
          wallStart_(std::chrono::steady_clock::now()),
          cpuStart_(processorSeconds()) {}
    ~PhaseTimer() {
        const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wallStart_;
        report(phase_ + "_seconds", wall.count());
        report(phase_ + "_cpu_seconds", processorSeconds() - cpuStart_);
    }
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

  private:
    std::string phase_;
    std::chrono::steady_clock::time_point wallStart_;
    double cpuStart_;
};

// Pixel bytes held by the decoded sequences.
inline void reportDecodedBytes(const std::vector<cv::Mat>* sequences, int count) {
    std::size_t bytes = 0;
    for (int k = 0; k < count; ++k)
        for (const cv::Mat& frame : sequences[k]) bytes += frame.total() * frame.elemSize();
    report("decoded_bytes", static_cast<double>(bytes));
}

}  // namespace bench
