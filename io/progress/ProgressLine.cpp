/*
 * Keeps a count of finished frames and redraws one terminal line from it. advance adds to the
 * count under the mutex and calls draw when a redraw is due; draw gets its wording from text and
 * remembers the widest line so that finish can blank it. Once shown_ is false, advance and finish
 * write nothing.
 */
#include "io/progress/ProgressLine.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace io {

namespace {

constexpr double kRedrawSeconds = 0.25;

// The steady clock does not jump when the system time is set, so rates and redraw intervals stay
// meaningful.
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// "42 s", "3 min 05 s", "2 h 07 min".
std::string duration(double seconds) {
    // Rounding to whole seconds comes before the unit is chosen, so 59.6 gives "1 min 00 s" rather
    // than "60 s".
    const long total = std::lround(std::max(0.0, seconds));
    char text[48];
    if (total < 60)
        std::snprintf(text, sizeof text, "%ld s", total);
    else if (total < 3600)
        std::snprintf(text, sizeof text, "%ld min %02ld s", total / 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%ld h %02ld min", total / 3600, total / 60 % 60);
    return text;
}

}  // namespace

ProgressLine::ProgressLine(std::string label, int total)
    : ProgressLine(std::move(label), total, std::cerr, isatty(STDERR_FILENO) == 1, steadySeconds) {}

ProgressLine::ProgressLine(std::string label, int total, std::ostream& out, bool shown, Clock clock)
    : label_(std::move(label)),
      total_(total),
      out_(out),
      shown_(shown && total > 0),
      clock_(std::move(clock)) {
    if (shown_) start_ = clock_();
}

ProgressLine::~ProgressLine() { finish(); }

std::string ProgressLine::text(const std::string& label, int done, int total, double seconds) {
    std::string line =
        label + ": " + std::to_string(done) + "/" + std::to_string(total) + " frames";
    // Without a finished frame or elapsed time there is no rate, and the divisions below would
    // have a zero divisor.
    if (done == 0 || seconds <= 0.0) return line;
    const double rate = done / seconds;
    char rateText[32];
    std::snprintf(rateText, sizeof rateText, "%.1f", rate);
    line += std::string(", ") + rateText + " frames/s";
    // For example, 50 of 200 frames in 10 s is 5.0 frames/s, so the remaining 150 take "30 s
    // left".
    if (done < total) line += ", " + duration((total - done) / rate) + " left";
    return line;
}

void ProgressLine::advance(int frames) {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Checked again under the mutex, because finish may have cleared the line while this thread
    // waited.
    if (!shown_) return;
    done_ = std::min(total_, done_ + frames);
    const double now = clock_();
    // A negative lastDraw_ means nothing has been drawn yet, so the first call draws at once.
    if (done_ == total_ || lastDraw_ < 0.0 || now - lastDraw_ >= kRedrawSeconds) draw(now);
}

// The caller must hold mutex_, as the drawing state and the stream are used here without locking.
void ProgressLine::draw(double now) {
    const std::string line = text(label_, done_, total_, now - start_);
    // Spaces cover the rest of a longer earlier line.
    const std::size_t width = std::max(line.size(), drawnWidth_);
    out_ << '\r' << line << std::string(width - line.size(), ' ') << std::flush;
    // The width never shrinks: after a line of 40 characters, one of 37 gets 3 spaces and 40 is
    // kept.
    drawnWidth_ = width;
    lastDraw_ = now;
}

void ProgressLine::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_) return;
    // This makes a second call harmless, such as the destructor's after an explicit finish.
    shown_ = false;
    if (drawnWidth_ > 0) out_ << '\r' << std::string(drawnWidth_, ' ') << '\r' << std::flush;
}

}  // namespace io
