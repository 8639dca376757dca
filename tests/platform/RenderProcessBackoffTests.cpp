// When the view loads its page again after its render process died.

#include <gtest/gtest.h>

#include "Quelby.Kiosk.Shell/platform/RenderProcessBackoff.h"

namespace {

using Quelby::Kiosk::Shell::Platform::RenderProcessBackoff;
using namespace std::chrono_literals;

TEST(RenderProcessBackoff, DoublesWhileTheProcessDiesYoungAndStartsAgainOnceItLived) {
    RenderProcessBackoff backoff;
    const auto start = RenderProcessBackoff::Clock::time_point{} + 1h;
    struct Step {
        std::chrono::milliseconds diesAfterReload;
        std::chrono::milliseconds delay;
        int tryNumber;
        const char* what;
    };
    // Each step: the reload happens after the previous delay, then the process lives so long.
    const Step steps[] = {
        {0ms, 1000ms, 1, "the first death: one second"},
        {10ms, 2000ms, 2, "dies at once after the reload: twice as long"},
        {10ms, 4000ms, 3, "again"},
        {10ms, 8000ms, 4, "again"},
        {10ms, 16000ms, 5, "again"},
        {10ms, 32000ms, 6, "again"},
        {10ms, 60000ms, 7, "never longer than a minute"},
        {59'999ms, 60000ms, 8, "a process that did not live a minute still died young"},
        {60'000ms, 1000ms, 1, "one that lived a minute starts the count again"},
        {10ms, 2000ms, 2, "and the next young death doubles from there"},
    };
    auto now = start;
    bool reloaded = false;
    std::chrono::milliseconds delay{0};
    for (const auto& step : steps) {
        if (reloaded) {
            now += delay;
            backoff.OnReloading(now);
        }
        now += step.diesAfterReload;
        delay = backoff.OnTerminated(now);
        EXPECT_EQ(delay, step.delay) << step.what;
        EXPECT_EQ(backoff.Try(), step.tryNumber) << step.what;
        reloaded = true;
    }
}

TEST(RenderProcessBackoff, DeathsWithoutAReloadInBetweenCountAsFirstDeaths) {
    // The shell's own navigation brought a new process: its death is not one of a reload's.
    RenderProcessBackoff backoff;
    const auto now = RenderProcessBackoff::Clock::time_point{} + 1h;
    EXPECT_EQ(backoff.OnTerminated(now), 1000ms);
    EXPECT_EQ(backoff.OnTerminated(now + 5ms), 1000ms);
}

}  // namespace
