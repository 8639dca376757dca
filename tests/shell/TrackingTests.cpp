/*
 * Drives a launched kiosk through a table of reported addresses and checks which purchase notices
 * and service lines come out. A notice is expected where the kiosk moves between the start page,
 * or a page that counts like it, and the rest, not for each address. The rows run in order on one
 * kiosk, so adding or moving a row changes what the later ones must give. Each handled row waits
 * on a running count of done lines before its notices are compared.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/shell/KioskFixture.h"

namespace {

using namespace Quelby::Kiosk::Tests;
using ::testing::Contains;
using ::testing::ElementsAreArray;

std::vector<std::string> PurchaseNotices(const Kiosk& kiosk) {
    std::vector<std::string> notices;
    for (auto& notice : kiosk.Notices())
        if (notice.starts_with("Purchase")) notices.push_back(notice);
    return notices;
}

// Compares the whole message and ignores the level, so a message with more text behind it does not
// count.
std::size_t CountOf(const Kiosk& kiosk, const std::string& message) {
    std::size_t count = 0;
    for (const auto& line : kiosk.ServiceLines()) count += line.Message == message ? 1 : 0;
    return count;
}

TEST(TrackingTests, LeavingAndReachingTheStartPageSendPurchaseNotices) {
    Kiosk kiosk;
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    const std::string start = kiosk.StartUrl();
    const std::string base = kiosk.BaseUrl() + "/se/sv-se/";
    // The start page loads by itself; the view reports it with both of its events.
    ASSERT_TRUE(kiosk.WaitForServiceLine("WebView1_UriChanged done successfully", 1));
    // The two events of the first load give a single stopped notice, which must be there before
    // the table adds to the list.
    ASSERT_TRUE(WaitUntil([&] { return PurchaseNotices(kiosk).size() == 1; }));
    EXPECT_EQ(CountOf(kiosk, "WebView Uri Changed to: " + start), 2u) << "once handled: mirrored and sent";
    EXPECT_EQ(CountOf(kiosk, "Was not at start page"), 1u);

    struct Step {
        std::string reported;
        bool handled;                  // false: the same address as the last one, skipped entirely
        const char* notice = nullptr;  // appended by this step
    };
    // Other case and another query still count as the start page, but the same path without a
    // query does not, hence the started notice there. After closed.html, a fragment or user info
    // does not make a new address. Both ms-appx-web pages count like the start page: going from
    // one to the other sends nothing, and the menu after them sends started.
    const Step steps[] = {
        {base + "menu", true, "PurchaseStartedMessage"},
        {base + "cart", true},
        {kiosk.BaseUrl() + "/SE/SV-SE/START?other=query", true, "PurchaseStoppedMessage"},
        {base + "start#no-query", true, "PurchaseStartedMessage"},
        {"MS-APPX-WEB://QUELBY.KIOSK.SHELL/closed.html", true, "PurchaseStoppedMessage"},
        {"ms-appx-web://quelby.kiosk.shell/closed.html#fragment", false},
        {"ms-appx-web://someone@quelby.kiosk.shell/closed.html", false},
        {"ms-appx-web://quelby.kiosk.shell/nointernetconnection.html", true},
        {base + "menu", true, "PurchaseStartedMessage"},
    };
    std::vector<std::string> expected{"PurchaseStoppedMessage"};
    // Begins at 1 for the start page's own load; the seven handled rows take it to 8.
    std::size_t handled = 1;
    for (const auto& step : steps) {
        kiosk.View.Report(step.reported);
        if (!step.handled) continue;
        ++handled;
        if (step.notice) expected.push_back(step.notice);
        ASSERT_TRUE(kiosk.WaitForServiceLine("WebView1_UriChanged done successfully", handled)) << step.reported;
        EXPECT_THAT(PurchaseNotices(kiosk), ElementsAreArray(expected)) << step.reported;
    }
    // A skipped address has no line to wait for, so this runs after the loop, when the handled
    // rows behind the skipped ones are done.
    for (const auto& step : steps) {
        if (!step.handled) {
            EXPECT_EQ(CountOf(kiosk, "WebView Uri Changed to: " + step.reported), 0u) << step.reported;
        }
    }
    const auto lines = kiosk.ServiceLines();
    EXPECT_THAT(lines, Contains(ServiceLine{"Info", "Sent SendPurchaseStartedMessage to Parvel."}));
    EXPECT_THAT(lines, Contains(ServiceLine{"Info", "SendPurchaseStartedToParvelService done successfully"}));
    EXPECT_THAT(lines, Contains(ServiceLine{"Info", "Sent SendPurchaseStoppedMessage to Parvel."}));
    EXPECT_THAT(lines, Contains(ServiceLine{"Info", "SendNoPurchaseOngoingToParvelService done successfully"}));
    // One for each started notice: the first menu, the start address without a query, and the last
    // menu.
    EXPECT_EQ(CountOf(kiosk, "Was at start page"), 3u);
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

}  // namespace
