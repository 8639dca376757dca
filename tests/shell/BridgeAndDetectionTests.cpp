/*
 * Runs the kiosk shell on a fake web view and a fake service to check two jobs: injecting the
 * script bridge after DOMContentLoaded, and detecting a blank screen from rendered frames. A test
 * fills the options before it builds the Kiosk and sets the view's switches before Launch, since
 * the UI thread works with them from then on. The test thread then polls until an effect shows,
 * and reads the view's recorded calls, the log lines and notices that reached the service, and the
 * application's counters. Checks that something did not happen come after such a wait.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Quelby.Kiosk.Shell/shell/MainPage.h"
#include "tests/shell/KioskFixture.h"

namespace {

using namespace Quelby::Kiosk::Tests;
using Quelby::Kiosk::Shell::MainPage;
using ::testing::Contains;
using ::testing::Not;

std::size_t CountOf(const Kiosk& kiosk, const std::string& message) {
    std::size_t count = 0;
    for (const auto& line : kiosk.ServiceLines()) count += line.Message == message ? 1 : 0;
    return count;
}

TEST(BridgeTests, EachLoadedDocumentGetsUpToThreeTriesAndOnlyTheirFailureIsLogged) {
    KioskOptions options;
    options.Settings["Scanner"] = boost::json::object{};
    options.Page.BridgeInjectionDelay = 100ms;
    options.Page.BridgeRetryPause = 50ms;
    Kiosk kiosk(options);
    std::atomic<int> refusals{0};
    kiosk.View.OnScript = [&](const std::string&) -> std::string {
        // Counts itself down: with 1 refusal the first call throws and the second returns "".
        // Atomic because the test thread sets it while the UI thread runs this function.
        if (refusals > 0) {
            --refusals;
            throw std::runtime_error("no document");
        }
        return "";
    };
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    const std::string call = "eval(" + MainPage::BridgeLoaderScript() + ")";

    struct Phase {
        const char* what;
        int refusals;
        std::size_t tries;
        std::size_t errorLines;
    };
    // Tries are per phase, but the error lines are compared with the total for the whole run, so
    // the failing phase has to come last.
    const Phase phases[] = {
        {"evaluated at the first try", 0, 1, 0},
        {"refused once, evaluated at the second try", 1, 2, 0},
        {"refused three times: one error line", 3, 3, 1},
    };
    // Running total, because the view keeps the calls of earlier phases: 1, then 3, then 6. The
    // last phase therefore owns calls 3 to 5.
    std::size_t tries = 0;
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.what);
        refusals = phase.refusals;
        // Taken before the event is posted; a later reading could miss part of the delay and make
        // the measured gap too short.
        const auto reported = std::chrono::steady_clock::now();
        kiosk.View.ReportDomContentLoaded("https://page.example/" + std::to_string(tries));
        tries += phase.tries;
        ASSERT_TRUE(WaitUntil([&] { return kiosk.View.CallsOf("Script").size() == tries; }));
        if (phase.errorLines) {
            // The line reaches the service some time after the third refusal, so counting without
            // this wait could still find 0.
            ASSERT_TRUE(kiosk.WaitForServiceLine("Inject Javascript Bridge did not inject"));
        }
        const auto calls = kiosk.View.CallsOf("Script");
        EXPECT_GE(calls[tries - phase.tries].When - reported, 100ms) << "the first try waits the delay";
        for (std::size_t i = tries - phase.tries + 1; i < tries; ++i) {
            EXPECT_GE(calls[i].When - calls[i - 1].When, 50ms) << "a pause after each failed try";
        }
        for (const auto& script : calls) EXPECT_EQ(script.Argument, call);
        EXPECT_EQ(CountOf(kiosk, "Inject Javascript Bridge did not inject"), phase.errorLines);
    }
    EXPECT_EQ(kiosk.ServiceLines().back().Severity, "Error");
}

TEST(BridgeTests, WithoutAScannerBlockInTheStartSettingsNoInjectionIsHooked) {
    Kiosk kiosk;
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    EXPECT_FALSE(kiosk.View.DOMContentLoaded.HasHandlers());
}

// The detection on, a pass a second, the restart asked for at the first white shot.
KioskOptions RestartOnWhiteOptions() {
    KioskOptions options;
    options.Throttle = 60s;
    options.Settings["DetectBlankScreen"] = true;
    options.Settings["DetectBlankScreenIntervalSeconds"] = 1;
    options.Settings["DetectBlankScreenRestartKioskAfterMinutes"] = 0;
    options.Settings["DetectBlankScreenRestartKiosk"] = true;
    return options;
}

bool RestartRequested(const Kiosk& kiosk) {
    for (auto& notice : kiosk.Notices())
        if (notice == "RestartKioskMessage") return true;
    return false;
}

TEST(BlankScreenTests, AWhitePageAsksForARestartOnceAndLaterContentLoadingsStartNothing) {
    Kiosk kiosk(RestartOnWhiteOptions());  // the fake view renders opaque white
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(WaitUntil([&] { return RestartRequested(kiosk); }));
    kiosk.View.Report("https://page.example/another");
    // The report raises ContentLoading again. Waiting for its log lines shows that the shell has
    // handled it before the count of detection starts is checked.
    ASSERT_TRUE(kiosk.WaitForServiceLine("WebView Uri Changed to: https://page.example/another", 2));

    const auto lines = kiosk.ServiceLines();
    EXPECT_EQ(CountOf(kiosk, "Starting blank screen detection."), 1u);
    // The options set no percentage, so 99.99 is a default; the all-white frame scores 100.0000%
    // and passes it.
    for (const char* line : {"DetectBlankScreenIntervalSeconds = 1", "DetectBlankScreenPercentage = 99.99",
                             "DetectBlankScreenRestartKiosk = True", "DetectBlankScreenRestartKioskAfterMinutes = 0",
                             "Current screen likeness to white screen: 100.0000%",
                             "White screen for 0 minutes. DetectBlankScreenRestartKioskAfterMinutes triggered.",
                             "Sending command for restart of kiosk.", "Sent SendRestartKioskMessage to Parvel."}) {
        EXPECT_THAT(lines, Contains(ServiceLine{"Info", line}));
    }
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

TEST(BlankScreenTests, AStartPageThatNeverArrivesStillStartsTheDetection) {
    Kiosk kiosk(RestartOnWhiteOptions());
    // Only NavigationStarting is raised now, so the detection has to start without any
    // ContentLoading.
    kiosk.View.PagesNeverArrive = true;
    kiosk.Launch();
    ASSERT_TRUE(WaitUntil([&] { return RestartRequested(kiosk); }));
    EXPECT_EQ(CountOf(kiosk, "Starting blank screen detection."), 1u);
    // Nothing was shown: the tracking has seen no address.
    for (const auto& line : kiosk.ServiceLines()) EXPECT_EQ(line.Message.rfind("WebView Uri Changed to: ", 0), std::string::npos);
}

TEST(BlankScreenTests, ANegativeIntervalGivesNoPauseBetweenPasses) {
    KioskOptions options;
    options.Throttle = 60s;
    options.Settings["DetectBlankScreen"] = true;
    options.Settings["DetectBlankScreenIntervalSeconds"] = -1;
    // The white frame scores exactly 100, so a score equal to the limit must not count as white.
    options.Settings["DetectBlankScreenPercentage"] = 100.0;  // never white
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForServiceLine("Current screen likeness to white screen: 100.0000%", 3));
    EXPECT_EQ(CountOf(kiosk, "White screen found!"), 0u);
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

TEST(BlankScreenTests, AFailingScreenshotEndsTheDetectionThroughTheLastResortPath) {
    KioskOptions options;
    options.Throttle = 60s;
    options.Settings["DetectBlankScreen"] = true;
    Kiosk kiosk(options);
    kiosk.View.RenderFails = true;
    kiosk.Launch();
    // Ended is set only if no handler marks the error as handled. The error counter rises before
    // the handlers are posted, so it is already final for this error here.
    ASSERT_TRUE(WaitUntil([&] { return kiosk.Application.Ended.load(); }));
    ASSERT_TRUE(kiosk.WaitForServiceLine("The view cannot be rendered."));
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 1);
}

}  // namespace
