/*
 * Checks the text of a progress line, when it is redrawn and how it is wiped. The line writes to a
 * string stream and takes its time from a function given by the test, so the output can be
 * compared character by character without waiting. Each advance counts frames and may redraw;
 * finish, or the destructor, ends the line.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "io/progress/ProgressLine.h"

namespace {

struct TextCase {
    int done, total;
    double seconds;
    std::string expected;
};

// With 10 of 40 frames after 5 s the rate is 2.0, and the 30 left need 15 s. With 3 of 2000 after
// 30 s, 1997 frames at 0.1 a second need 19970 s, which is 5 h 32 min with the odd 50 s cut off.
// No rate is given before the first frame and no time left after the last.
TEST(ProgressLine, TextGivesFramesRateAndTimeLeft) {
    const std::vector<TextCase> cases = {
        {0, 40, 0.0, "track: 0/40 frames"},
        {0, 40, 3.0, "track: 0/40 frames"},
        {10, 40, 5.0, "track: 10/40 frames, 2.0 frames/s, 15 s left"},
        {1, 400, 2.0, "track: 1/400 frames, 0.5 frames/s, 13 min 18 s left"},
        {3, 2000, 30.0, "track: 3/2000 frames, 0.1 frames/s, 5 h 32 min left"},
        {40, 40, 8.0, "track: 40/40 frames, 5.0 frames/s"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(io::ProgressLine::text("track", c.done, c.total, c.seconds), c.expected)
            << c.done << "/" << c.total << " after " << c.seconds << " s";
}

TEST(ProgressLine, RedrawsInPlaceAtMostFourTimesASecondAndClearsAtTheEnd) {
    std::ostringstream out;
    double now = 100.0;
    {
        io::ProgressLine line("run", 3, out, true, [&] { return now; });
        now = 101.0;
        line.advance();  // first frame: drawn
        now = 101.1;
        line.advance();  // a tenth of a second later: not drawn
        now = 102.0;
        line.advance();  // the last frame: always drawn
    }
    const std::string first = "run: 1/3 frames, 1.0 frames/s, 2 s left";
    const std::string last = "run: 3/3 frames, 1.5 frames/s";
    // Each drawing starts with a carriage return. The last text is 10 characters shorter than the
    // first, so spaces cover the rest, and the end blanks the full width of the longer one.
    const std::string expected = "\r" + first + "\r" + last +
                                 std::string(first.size() - last.size(), ' ') + "\r" +
                                 std::string(first.size(), ' ') + "\r";
    EXPECT_EQ(out.str(), expected);
}

TEST(ProgressLine, WritesNothingWhenNotShownOrWithoutFrames) {
    std::ostringstream hidden, empty;
    {
        io::ProgressLine line("run", 3, hidden, false, [] { return 0.0; });
        line.advance(3);
    }
    {
        io::ProgressLine line("run", 0, empty, true, [] { return 0.0; });
        line.advance();
    }
    EXPECT_EQ(hidden.str(), "");
    EXPECT_EQ(empty.str(), "");
}

TEST(ProgressLine, CountsEveryFrameOfSeveralThreadsOnce) {
    std::ostringstream out;
    // The clock stands still, so no redraw falls due by time and the final one depends on the
    // count reaching exactly 4 x 1000.
    io::ProgressLine line("run", 4000, out, true, [] { return 1.0; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) line.advance();
        });
    for (std::thread& thread : threads) thread.join();
    const std::string text = out.str();
    EXPECT_NE(text.find("run: 4000/4000 frames"), std::string::npos);
    line.finish();
    line.advance();
    // Looks only at what was written after the threads were done: finish may blank the line, but
    // the late advance must not draw it again.
    EXPECT_EQ(out.str().substr(text.size()).find("run:"), std::string::npos);
}

}  // namespace
