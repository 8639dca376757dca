/*
 * Checks how notices to the peripheral service are sent and logged, when the send fails, when two
 * are called in a row and when the link is down. Each test launches a whole kiosk and waits for
 * its page, then runs the notice on the UI thread and compares what reached the fake service and
 * the telemetry sink.
 */
#include "Quelby.Kiosk.Shell/shell/ParvelService.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "tests/shell/KioskFixture.h"

namespace {

namespace asio = boost::asio;
using namespace Quelby::Kiosk::Tests;
namespace ParvelService = Quelby::Kiosk::Shell::ParvelService;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

// Blocks the test thread until the operation ends, and get rethrows what escaped from it. The
// assertion leaves only this helper, so after a timeout the calling test carries on.
void RunOnUi(Kiosk& kiosk, asio::awaitable<void> operation) {
    auto done = asio::co_spawn(kiosk.Ui.GetExecutor(), std::move(operation), asio::use_future);
    ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
    done.get();
}

// The co_return makes this a coroutine, so the exception is thrown when Notify awaits it and not
// while the arguments are being built.
asio::awaitable<void> Fail(const char* message) {
    throw std::runtime_error(message);
    co_return;
}

TEST(ParvelServiceTests, AnErrorOfTheSendIsLoggedAndReportedWithItsFullTextThenTheClosingLine) {
    Kiosk kiosk;
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    const auto mark = TelemetryMark();
    RunOnUi(kiosk, ParvelService::Detail::Notify(
                       Fail("send broke"),
                       {"Sent SendRestartKioskMessage to Parvel.",
                        "An exception occured while trying to inform the PARVEL that we need a restart: ",
                        "SendRestartKioskToParvelService done successfully"}));
    // The closing line comes last, so once it is here the two error lines can be read as well.
    ASSERT_TRUE(kiosk.WaitForServiceLine("SendRestartKioskToParvelService done successfully"));
    std::vector<ServiceLine> lines;
    for (const auto& line : kiosk.ServiceLines()) {
        if (line.Message.find("send broke") != std::string::npos ||
            line.Message.find("SendRestartKiosk") != std::string::npos) {
            lines.push_back(line);
        }
    }
    EXPECT_THAT(lines, ElementsAre(ServiceLine{"Error", "send broke"},
                                  ServiceLine{"Error", "An exception occured while trying to inform the PARVEL that "
                                                       "we need a restart: std::runtime_error: send broke"},
                                  ServiceLine{"Info", "SendRestartKioskToParvelService done successfully"}));
    const auto telemetry = TelemetryLinesSince(mark);
    EXPECT_THAT(telemetry, Contains(TelemetryLine{"exception", "Error", "send broke"}));
    // The send never completed, so its "Sent" line must be absent.
    EXPECT_THAT(telemetry, Not(Contains(TelemetryLine{"trace", "Information", "Sent SendRestartKioskMessage to Parvel."})));
    EXPECT_THAT(telemetry, Not(Contains(TelemetryLine{"trace", "Verbose", "SendRestartKioskToParvelService done successfully"})))
        << "Debug is below the minimum level";
}

TEST(ParvelServiceTests, NoticesLeaveInCallOrderAndADownLinkStillEndsWithTheSuccessLines) {
    KioskOptions options;
    options.Throttle = 60s;
    Kiosk kiosk(options);
    // The view then raises no navigation events by itself, so no handler of them runs during the
    // test.
    kiosk.View.ReportsNavigations = false;
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    auto started = ParvelService::SendPurchaseStartedToParvelService();
    auto stopped = ParvelService::SendNoPurchaseOngoingToParvelService();
    RunOnUi(kiosk, [](asio::awaitable<void> started, asio::awaitable<void> stopped) -> asio::awaitable<void> {
        // Awaits in the reverse of the call order. The service must still see the start before the
        // stop, which shows that the call fixes the order and not the await.
        co_await std::move(stopped);
        co_await std::move(started);
    }(std::move(started), std::move(stopped)));
    ASSERT_TRUE(kiosk.WaitForServiceLine("SendPurchaseStartedToParvelService done successfully"));
    std::vector<std::string> purchases;
    for (auto& notice : kiosk.Notices())
        if (notice.starts_with("Purchase")) purchases.push_back(notice);
    EXPECT_THAT(purchases, ElementsAre("PurchaseStartedMessage", "PurchaseStoppedMessage"));

    kiosk.TakeServiceDown();
    // Only with no connection left is the next notice certain to meet a link that is down.
    ASSERT_TRUE(WaitUntil([&] { return kiosk.Service.ConnectionCount() == 0; }));
    const auto mark = TelemetryMark();
    RunOnUi(kiosk, ParvelService::SendPurchaseStartedToParvelService());
    EXPECT_THAT(TelemetryLinesSince(mark),
                Contains(TelemetryLine{"trace", "Information", "Sent SendPurchaseStartedMessage to Parvel."}));
}

}  // namespace
