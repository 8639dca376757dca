/*
 * Checks the rules that turn a series of screenshot likeness values into log lines and a restart
 * decision, with a clock the tests set themselves. The first test feeds each case's shots in order
 * to one WhiteScreenPeriod and compares the lines and the restart flag after every shot, so a
 * shot's result depends on those before it. The second looks at the state the object keeps and at
 * how often it reads the clock.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Quelby.Kiosk.Shell/shell/WhiteScreenPeriod.h"

namespace Quelby::Kiosk::Shell {
namespace {

using namespace std::chrono_literals;

constexpr double White = 100.0;
constexpr double Grey = 50.0;
const std::string Found = "D White screen found!";
const std::string Normal = "I Normal screen found.";
std::string For(const char* hhmmss) {
    return std::string("I White screen detected for ") + hhmmss;
}
// The sign is kept, so -3 gives "White screen for -3 minutes".
std::string Triggered(int minutes) {
    return "I White screen for " + std::to_string(minutes) +
           " minutes. DetectBlankScreenRestartKioskAfterMinutes triggered.";
}
const std::string Sending = "I Sending command for restart of kiosk.";
const std::string NoRestart = "I DetectBlankScreenRestartKiosk is false. No restart triggered.";

// At counts from the start of the case, not from the shot before. Lines holds everything the shot
// must produce, in order, so an empty list demands silence.
struct Shot {
    std::chrono::seconds At;
    double Likeness;
    std::vector<std::string> Lines;
    bool SendRestart = false;
};

struct Case {
    const char* Shows;
    WhiteScreenRules Rules;
    std::vector<Shot> Shots;
};

TEST(WhiteScreenPeriod, DecidesLinesAndRestartsShotByShot) {
    // Percentage, minutes, and whether the trigger may send a restart.
    const WhiteScreenRules restart5{99.99, 5, true};
    // In the re-arm case the second period starts at 320 s, so 600 s is 280 s in and still silent
    // about minutes, while 620 s is the full 300 s. In the day case 1501 minutes have passed,
    // below 10'000, so nothing triggers and the hours wrap from 25 to 01. The largest minutes make
    // about 1.3e11 seconds, more than 32 bits hold; a wrapped product could fire at 1 h.
    const Case cases[] = {
        {"the minutes rule counts from the first white shot; the trigger fires once per period",
         restart5,
         {{0s, White, {}},
          {60s, White, {Found}},
          {299s, White, {For("00:04:59")}},
          {300s, White, {For("00:05:00"), Triggered(5), Sending}, true},
          {320s, White, {For("00:05:20")}},
          {340s, Grey, {Normal}},
          {360s, Grey, {}}}},
        {"a normal shot re-arms: the next period waits its own minutes and fires again",
         restart5,
         {{0s, White, {}},
          {300s, White, {Found, Triggered(5), Sending}, true},
          {310s, Grey, {Normal}},
          {320s, White, {}},
          {600s, White, {Found}},
          {620s, White, {For("00:05:00"), Triggered(5), Sending}, true}}},
        {"0 minutes fire at the first white shot of each period; without restart nothing is sent",
         {99.99, 0, false},
         {{0s, White, {Triggered(0), NoRestart}},
          {20s, White, {Found}},
          {40s, Grey, {Normal}},
          {60s, White, {Triggered(0), NoRestart}}}},
        {"negative minutes also fire at once",
         {99.99, -3, true},
         {{0s, White, {Triggered(-3), Sending}, true}, {20s, White, {Found}}}},
        {"white means strictly above the percentage; not a number is never white",
         {99.99, 0, true},
         {{0s, 99.99, {}},
          {20s, NAN, {}},
          {40s, std::nextafter(99.99, 100.0), {Triggered(0), Sending}, true}}},
        {"a percentage of 100 never finds white", {100.0, 0, true}, {{0s, 100.0, {}}, {20s, 100.0, {}}}},
        {"hours start again from 00 after a day",
         {99.99, 10'000, true},
         {{0s, White, {}}, {20s, White, {Found}}, {25h + 1min + 2s, White, {For("01:01:02")}}}},
        {"the largest minutes do not overflow",
         {99.99, 2'147'483'647, true},
         {{0s, White, {}}, {1h, White, {Found}}}},
    };

    for (const auto& c : cases) {
        const auto start = std::chrono::system_clock::time_point(1'700'000'000s);
        auto now = start;
        // A new object for each case, so no counter or flag carries over. The clock captures now
        // by reference, which is why now must be set before OnShot is called.
        WhiteScreenPeriod period([&] { return now; });
        for (const auto& shot : c.Shots) {
            now = start + shot.At;
            const auto step = period.OnShot(shot.Likeness, c.Rules);
            std::vector<std::string> lines;
            for (const auto& [level, text] : step.Lines) {
                lines.push_back((level == Logging::LogLevel::Debug ? "D " : "I ") + text);
            }
            EXPECT_EQ(lines, shot.Lines) << c.Shows << ", shot at " << shot.At.count() << " s";
            EXPECT_EQ(step.SendRestart, shot.SendRestart)
                << c.Shows << ", shot at " << shot.At.count() << " s";
        }
    }
}

TEST(WhiteScreenPeriod, ReadsTheClockAgainForTheElapsedTime) {
    // Each read is a second later: the first white shot of a period already sees one second pass.
    auto now = std::chrono::system_clock::time_point(1'700'000'000s);
    // The addition comes before the return, so the first read gives 1'700'000'001 s and the second
    // 1'700'000'002 s. The start checked below must be the first read.
    WhiteScreenPeriod period([&] { return now += 1s; });
    // With 0 minutes this one shot both opens the period and triggers, which sets the flag.
    period.OnShot(White, {99.99, 0, true});
    ASSERT_TRUE(period.WhenWeFoundWhiteScreen());
    EXPECT_EQ(*period.WhenWeFoundWhiteScreen(), std::chrono::system_clock::time_point(1'700'000'001s));
    EXPECT_EQ(period.WhiteScreenDetectedCounter(), 1);
    EXPECT_TRUE(period.WhiteScreenRestartTriggered());

    // A normal shot keeps the counter and the flag until the next period begins.
    period.OnShot(Grey, {99.99, 0, true});
    // An empty start time is what shows that no white period is running.
    EXPECT_FALSE(period.WhenWeFoundWhiteScreen());
    EXPECT_EQ(period.WhiteScreenDetectedCounter(), 1);
    EXPECT_TRUE(period.WhiteScreenRestartTriggered());
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell
