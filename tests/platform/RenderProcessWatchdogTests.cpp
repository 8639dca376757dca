// When the view ends a render process that has stopped answering.

#include <gtest/gtest.h>

#include "Quelby.Kiosk.Shell/platform/RenderProcessWatchdog.h"

namespace {

using Quelby::Kiosk::Shell::Platform::RenderProcessWatchdog;
using Step = RenderProcessWatchdog::Step;
using namespace std::chrono_literals;

// One watchdog lives through the whole table, so each row depends on the state the rows before it
// left; a row moved, added or dropped shifts the results expected after it.
TEST(RenderProcessWatchdog, AsksEveryFewSecondsAndEndsAProcessThatLeavesAQuestionUnanswered) {
    struct Tick {
        std::chrono::milliseconds at;
        // Zero stands for no process; a change of this number between ticks drops the open
        // question and starts the interval anew.
        std::int64_t process;
        // What happened before the tick: the process answered at `at`.
        bool answeredBefore;
        Step step;
        const char* what;
    };
    // The limit runs from the question, not from the last answer: asked at 11000, the process has
    // waited 14999 ms at 25999 and is left alone, and 15000 ms at 26000, where it is ended.
    const Tick ticks[] = {
        {0ms, 0, false, Step::Wait, "no process yet: nothing to ask"},
        {5000ms, 0, false, Step::Wait, "still none"},
        {6000ms, 41, false, Step::Wait, "a process came: the first question waits the interval"},
        {8000ms, 41, false, Step::Ask, "the interval has passed"},
        {9000ms, 41, true, Step::Wait, "answered: the next question waits the interval again"},
        {11000ms, 41, false, Step::Ask, "asked again"},
        {25999ms, 41, false, Step::Wait, "just under the limit: a busy page is left alone"},
        {26000ms, 41, false, Step::End, "unanswered for the whole limit: ended"},
        {27000ms, 41, false, Step::Wait, "ended once: the next question waits the interval"},
        {28000ms, 41, false, Step::Ask, "the same process still there: asked again"},
        {29000ms, 42, false, Step::Wait, "a new process: the old question says nothing of it"},
        {31000ms, 42, false, Step::Ask, "asked in its turn"},
        {40000ms, 42, true, Step::Wait, "a document's report is an answer too, whatever was asked"},
        {42000ms, 42, false, Step::Ask, "asked again after the interval"},
    };
    RenderProcessWatchdog watchdog;
    const auto start = RenderProcessWatchdog::Clock::time_point{} + 1h;
    for (const auto& tick : ticks) {
        const auto now = start + tick.at;
        // The answer goes in before the tick of the same instant, so at 9000 the tick already
        // finds the question of 8000 closed.
        if (tick.answeredBefore) watchdog.Answered(now);
        const Step step = watchdog.Tick(now, tick.process);
        EXPECT_EQ(step, tick.step) << tick.what;
        // Tick only says that a question is due; the caller puts it and reports the time here,
        // which starts the 15 s.
        if (step == Step::Ask) watchdog.Asked(now);
    }
}

TEST(RenderProcessWatchdog, SaysHowLongTheQuestionHasWaited) {
    RenderProcessWatchdog watchdog;
    const auto start = RenderProcessWatchdog::Clock::time_point{} + 1h;
    EXPECT_EQ(watchdog.Tick(start, 7), Step::Wait);
    // With no question open the wait is zero, however long the process has been there.
    EXPECT_EQ(watchdog.Unanswered(start), 0ms);
    ASSERT_EQ(watchdog.Tick(start + 2s, 7), Step::Ask);
    watchdog.Asked(start + 2s);
    // Counted from Asked at 2 s, not from the first tick: 17 - 2 = 15.
    EXPECT_EQ(watchdog.Unanswered(start + 17s), 15s);
    EXPECT_EQ(watchdog.Tick(start + 17s, 7), Step::End);
    // The tick that returns End also closes the question, so a caller that wants the length of the
    // wait must read it before that tick.
    EXPECT_EQ(watchdog.Unanswered(start + 17s), 0ms);
}

}  // namespace
