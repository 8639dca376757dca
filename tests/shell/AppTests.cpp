/*
 * Runs the shell application against a fake service, view and platform, and judges it by what
 * leaves it: service lines, telemetry, window state and the counters of the fake application.
 * Launch sets off work that goes on across the UI thread and the service link, so tests wait for a
 * page, a line or a counter before they read results. App, window content and view handlers are
 * touched through Ui.Run, which runs a lambda on the UI thread and hands back its result. Tests
 * about construction alone create App there and skip Launch.
 */
#include "Quelby.Kiosk.Shell/shell/App.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/shell/KioskFixture.h"

namespace {

using namespace Quelby::Kiosk::Tests;
using Quelby::Kiosk::Shell::App;
using ::testing::Contains;
using ::testing::Not;

// Compares whole lines, severity included, and gives a number where Contains would only show
// presence, so a line logged twice by mistake is noticed.
std::size_t Count(const std::vector<ServiceLine>& lines, const ServiceLine& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// Walks the launch through its three states: service down, linked with the handshake unanswered,
// and answered. The window may open only in the last one.
TEST(AppTests, TheWindowOpensOnlyOnceTheServiceIsUpAndHasAnsweredTheHandshake) {
    KioskOptions options;
    options.ServiceUp = false;
    // Keeps the fake service from answering the settings request by itself, so the test can look
    // at the state between link and answer and then send the answer by hand.
    options.WithholdSettings = true;
    Kiosk kiosk(options);
    kiosk.Launch();
    EXPECT_EQ(App::GuiToServiceConnector(), nullptr);

    kiosk.BringServiceBack();
    // The predicate gets all texts received so far and looks for both requests, so their order
    // does not matter. Without this wait the checks below could run before the link exists and
    // prove nothing about a waiting handshake.
    ASSERT_TRUE(kiosk.Service.WaitForReceived([](const auto& received) {
        bool settings = false, deviceId = false;
        for (const auto& text : received) {
            const auto type = Quelby::Kiosk::FakeService::MessageTypeNameOf(text);
            settings |= type == Texts::GetDesiredKioskSettingsMessageType;
            deviceId |= type == Texts::GetDeviceIdMessageType;
        }
        return settings && deviceId;
    }));
    EXPECT_NE(App::GuiToServiceConnector(), nullptr) << "linked";
    EXPECT_EQ(App::GuiToServiceConnectorInitializationResults(), nullptr) << "the handshake still waits";
    EXPECT_FALSE(kiosk.Ui.Run([&] { return kiosk.Application.TheWindow().Content() != nullptr; }));
    EXPECT_EQ(kiosk.Application.TheWindow().Activations.load(), 0);

    // This answer is the one thing the launch still lacks. The page and the first activation must
    // follow from it.
    kiosk.Service.SendText(Texts::DesiredKioskSettingsMessage(SettingsJson(kiosk.Options.Settings)));
    ASSERT_TRUE(kiosk.WaitForPage());
    EXPECT_EQ(kiosk.Application.TheWindow().Activations.load(), 1);
    EXPECT_EQ(kiosk.Ui.Run([&] { return kiosk.Application.TheWindow().Content()->CacheSize; }), 1);
    EXPECT_EQ(kiosk.Application.LoadedComponents, std::vector<std::string>{"ms-appx:///MainPage.xaml"});
    EXPECT_EQ(App::shellVersion(), "2.0.7.45");
    EXPECT_EQ(App::DeviceId(), "device-7");

    // The line reaches the service by two ways, so the wait asks for two copies. Waiting for one
    // could take the snapshot below too early.
    ASSERT_TRUE(kiosk.WaitForServiceLine("Windows 10 Shell running: 2.0.7.45", 2)) << "mirrored and sent directly";
    const auto lines = kiosk.ServiceLines();
    EXPECT_THAT(lines, Contains(ServiceLine{"Info", "Host is null"}));
    EXPECT_THAT(lines, Contains(ServiceLine{"Info", "Logging initialized from Quelby.Kiosk.Shell"}));
    EXPECT_THAT(lines, Not(Contains(ServiceLine{"Warning", "Trying to load application state. This is not implemented yet!"})));

    // A later activation shows the window again and links nothing more.
    kiosk.Ui.Run([&] { kiosk.App->OnLaunched({"again", Platform::ApplicationExecutionState::Running}); });
    // The activation count goes from 1 to 2 while the service has still accepted a single
    // connection: the second launch reuses the window and the link.
    EXPECT_EQ(kiosk.Application.TheWindow().Activations.load(), 2);
    EXPECT_EQ(kiosk.Service.AcceptedCount(), 1u);
}

TEST(AppTests, TheWindowModeFollowsWhetherADebuggerIsAttached) {
    struct Case {
        bool debugger;
        Platform::ApplicationViewWindowingMode mode;
        // An empty optional stands for a view size that was never set, which is expected in full
        // screen.
        std::optional<std::pair<double, double>> size;
    };
    const Case cases[] = {
        {false, Platform::ApplicationViewWindowingMode::FullScreen, std::nullopt},
        {true, Platform::ApplicationViewWindowingMode::PreferredLaunchViewSize, std::pair{1400.0, 1000.0}},
    };
    for (const auto& c : cases) {
        KioskOptions options;
        options.DebuggerAttached = c.debugger;
        Kiosk kiosk(options);
        // The constructor alone must choose the mode, so nothing is launched and no service answer
        // is needed before the checks.
        kiosk.Ui.Run([&] { kiosk.App = std::make_unique<App>(kiosk.Application); });
        EXPECT_EQ(kiosk.Application.WindowingMode, c.mode) << c.debugger;
        EXPECT_EQ(kiosk.Application.ViewSize, c.size) << c.debugger;
    }
}

// The fake application outlives App here. Handlers left on its events would hold on to a destroyed
// object, so the destructor has to take them off.
TEST(AppTests, TheAppsHandlersOnTheApplicationGoWithIt) {
    Kiosk kiosk;
    kiosk.Ui.Run([&] { kiosk.App = std::make_unique<App>(kiosk.Application); });
    // Shows that the handlers were there at first; otherwise the later checks would pass for an
    // App that never registered.
    EXPECT_TRUE(kiosk.Application.Suspending.HasHandlers());
    EXPECT_TRUE(kiosk.Application.UnhandledException.HasHandlers());
    kiosk.Ui.Run([&] { kiosk.App.reset(); });
    EXPECT_FALSE(kiosk.Application.Suspending.HasHandlers());
    EXPECT_FALSE(kiosk.Application.UnhandledException.HasHandlers()) << "a later report would reach the gone App";
}

TEST(AppTests, VersionTextIsFourPlainNumbers) {
    EXPECT_EQ(App::GetAppVersion({2, 0, 7, 45}), "2.0.7.45");
    // A large part gets no group separator and a zero is kept: 65535, 10, 0, 1 gives 65535.10.0.1,
    // not 65,535.10.0.1.
    EXPECT_EQ(App::GetAppVersion({65535, 10, 0, 1}), "65535.10.0.1");
}

// Covers two launch conditions in one kiosk: a previous state of Terminated, which must not stop
// the page from opening, and a lock screen host, whose unlocking must end the application.
TEST(AppTests, ATerminatedStateIsOnlyAWarningAndUnlockingTheLockScreenHostEndsTheApplication) {
    KioskOptions options;
    options.PreviousState = Platform::ApplicationExecutionState::Terminated;
    options.LockHost = true;
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    // Waiting for both copies of the start line gives the launch's other lines time to arrive
    // before they are counted.
    ASSERT_TRUE(kiosk.WaitForServiceLine("Windows 10 Shell running: 2.0.7.45", 2));
    const auto lines = kiosk.ServiceLines();
    EXPECT_EQ(Count(lines, {"Warning", "Trying to load application state. This is not implemented yet!"}), 1u);
    EXPECT_EQ(Count(lines, {"Info", "Host is NOT null"}), 1u);

    // Checked before the event is raised, so that the exit counted below can only come from the
    // unlocking.
    EXPECT_EQ(kiosk.Application.Exits.load(), 0);
    kiosk.Ui.Run([&] { kiosk.Application.LockHost->Unlocking.Raise(nullptr); });
    EXPECT_EQ(kiosk.Application.Exits.load(), 1);
}

TEST(AppTests, SuspendingLogsOneLineAndCompletesTheDeferralBeforeTheHandlerReturns) {
    Kiosk kiosk;
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    // The flag is read on the UI thread directly after Raise returns. A handler that completed the
    // deferral in work posted for later would still leave it false here.
    const bool completedInHandler = kiosk.Ui.Run([&] {
        bool completed = false;
        // The arguments hold a factory: the handler asks it for a deferral, and completing that
        // deferral calls the inner lambda, which sets the flag.
        Platform::SuspendingEventArgs args{[&] { return Platform::SuspendingDeferral([&] { completed = true; }); }};
        kiosk.Application.Suspending.Raise(nullptr, kiosk.Application, args);
        return completed;
    });
    EXPECT_TRUE(completedInHandler);
    ASSERT_TRUE(kiosk.WaitForServiceLine("Suspending"));
    EXPECT_EQ(Count(kiosk.ServiceLines(), {"Info", "Suspending"}), 1u);
}

// The two blocks differ in whether the service link exists when the error is reported. Each has
// its own kiosk, since a reported error ends the application.
TEST(AppTests, AnUnhandledErrorGoesToTelemetryAndOnceLinkedToTheServiceThenTheApplicationEnds) {
    {
        // Taken before the kiosk exists, so the search below sees only telemetry written from here
        // on and not that of earlier tests.
        const auto mark = TelemetryMark();
        Kiosk kiosk;
        kiosk.Ui.Run([&] { kiosk.App = std::make_unique<App>(kiosk.Application); });
        kiosk.Application.ReportUnhandledError(std::make_exception_ptr(std::runtime_error("before the link")));
        ASSERT_TRUE(WaitUntil([&] { return kiosk.Application.Ended.load(); }));
        EXPECT_THAT(TelemetryLinesSince(mark), Contains(TelemetryLine{"exception", "Error", "before the link"}));
        // With no link there is no way to the service, so the error must show up in telemetry
        // alone.
        EXPECT_TRUE(kiosk.ServiceLines().empty());
    }
    {
        const auto mark = TelemetryMark();
        Kiosk kiosk;
        kiosk.Launch();
        ASSERT_TRUE(kiosk.WaitForPage());
        kiosk.Application.ReportUnhandledError(std::make_exception_ptr(std::runtime_error("after the link")));
        ASSERT_TRUE(kiosk.WaitForServiceLine("after the link"));
        EXPECT_THAT(kiosk.ServiceLines(), Contains(ServiceLine{"Error", "after the link"}));
        ASSERT_TRUE(WaitUntil([&] { return kiosk.Application.Ended.load(); }));
        EXPECT_THAT(TelemetryLinesSince(mark), Contains(TelemetryLine{"exception", "Error", "after the link"}));
    }
}

TEST(AppTests, APageThatCannotBeCreatedIsAWarningThenAnUnhandledErrorNamingThePage) {
    KioskOptions options;
    // Makes the page's construction fail: its markup loads but hands over no web view.
    options.ConnectsWebView = false;
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForServiceLine("Failed to load Page Quelby.Kiosk.Shell.MainPage"));
    ASSERT_TRUE(WaitUntil([&] { return kiosk.Application.Ended.load(); }));
    const auto lines = kiosk.ServiceLines();
    // The positions of both lines are needed, not just their presence, because the cause has to be
    // logged before the error that follows from it.
    const auto warning = std::find(lines.begin(), lines.end(),
                                   ServiceLine{"Warning", "The page's markup connected no web view."});
    const auto error =
        std::find(lines.begin(), lines.end(), ServiceLine{"Error", "Failed to load Page Quelby.Kiosk.Shell.MainPage"});
    // Guards the comparison below, which orders iterators by their place in the vector and says
    // nothing useful if the warning is absent.
    ASSERT_NE(warning, lines.end());
    EXPECT_LT(warning, error);
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 1);
}

// Lets the page get through most of its construction and fail at the end, when its handlers are
// already registered. They must be taken off again although no finished page exists to do it.
TEST(AppTests, APageWhoseConstructionFailsAtItsLastStepLeavesNoHandlerOnTheViewOrTheLockHost) {
    KioskOptions options;
    options.WithholdSettings = true;
    options.LockHost = true;
    // The scanner block, the blank screen switch and the lock host make the page register its
    // optional handlers too, so the final check covers those as well.
    options.Settings["Scanner"] = boost::json::object{};
    options.Settings["DetectBlankScreen"] = true;
    Kiosk kiosk(options);
    kiosk.Launch();
    // The launch must have got as far as its settings request before the UI thread begins to
    // refuse work; refusing earlier would break a different step.
    ASSERT_TRUE(kiosk.Service.WaitForReceived([](const auto& received) {
        for (const auto& text : received) {
            if (Quelby::Kiosk::FakeService::MessageTypeNameOf(text) == Texts::GetDesiredKioskSettingsMessageType) {
                return true;
            }
        }
        return false;
    }));
    // The launch resumes on the UI thread as before; the page's first start page cannot be started.
    kiosk.Ui.RefusesWork = true;
    kiosk.Service.SendText(Texts::DesiredKioskSettingsMessage(SettingsJson(kiosk.Options.Settings)));
    // The navigation failure's report (which the refusing UI thread cannot run).
    ASSERT_TRUE(WaitUntil([&] { return kiosk.Application.UnhandledErrors.load() == 1; }));
    // Run needs a UI thread that takes work, so the refusal has to end before the handlers can be
    // looked at.
    kiosk.Ui.RefusesWork = false;
    const bool anyHandler = kiosk.Ui.Run([&] {
        return kiosk.View.NavigationCompleted.HasHandlers() || kiosk.View.ContentLoading.HasHandlers() ||
               kiosk.View.DOMContentLoaded.HasHandlers() || kiosk.Application.LockHost->Unlocking.HasHandlers();
    });
    EXPECT_FALSE(anyHandler) << "a handler would call into the page that was never built";
    // The window does have its content, but that content holds no page.
    EXPECT_EQ(kiosk.Ui.Run([&] { return kiosk.Application.TheWindow().Content()->Content(); }), nullptr);
}

}  // namespace
