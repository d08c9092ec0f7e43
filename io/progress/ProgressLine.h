#pragma once
// How far a long run has come, for a user watching it: one line on standard
// error, rewritten in place as frames are done,
//     "<label>: <done>/<total> frames, <rate> frames/s, <time> left"
// and cleared when the run ends, so the next output starts on a clean line.
// Shown only when standard error is a terminal: logs, pipes and the workflow
// see no byte of it.

#include <chrono>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

namespace io {

class ProgressLine {
  public:
    using Clock = std::function<double()>;  // seconds since any fixed moment

    // Shown on std::cerr when standard error is a terminal.
    ProgressLine(std::string label, int total);
    // Shown on `out` when `shown`; `clock` times the rate. For tests.
    ProgressLine(std::string label, int total, std::ostream& out, bool shown, Clock clock);
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Counts `frames` more frames done; safe to call from several threads.
    // Redraws at most four times a second, and always at the last frame.
    void advance(int frames = 1);
    // Clears the line; later calls and advance() then write nothing.
    void finish();

    // The line's text for `done` of `total` frames after `seconds`.
    static std::string text(const std::string& label, int done, int total, double seconds);

  private:
    void draw(double now);

    std::string label_;
    int total_;
    std::ostream& out_;
    bool shown_;
    Clock clock_;
    std::mutex mutex_;
    int done_ = 0;
    double start_ = 0.0;
    double lastDraw_ = -1.0;
    std::size_t drawnWidth_ = 0;
};

}  // namespace io
