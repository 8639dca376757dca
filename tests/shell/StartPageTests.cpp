#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <future>

#include "tests/shell/KioskFixture.h"

namespace {

using namespace Quelby::Kiosk::Tests;
using ::testing::ElementsAreArray;
using Call = FakeWebView::Call;

// The setting line, which begins with "Setting start page", does not match any of these prefixes
// and so stays out of the comparison.
bool IsCheckLine(const std::string& message) {
    return message.starts_with("Got statuscode") || message.starts_with("Start page") ||
           message.starts_with("Exception caught from page");
}

// The start page's own lines, in order, with the error text of a failed request cut off.
std::vector<std::string> CheckLines(const Kiosk& kiosk) {
    std::vector<std::string> lines;
    for (const auto& line : kiosk.ServiceLines()) {
        if (!IsCheckLine(line.Message)) continue;
        std::string message = line.Message;
        // The fixed words and the space after them fill positions 0 to 26, so the URL starts at 27
        // and the next space ends it. The cut drops the error text, which varies with the
        // platform. Without such a space the whole message is kept.
        if (message.starts_with("Exception caught from page")) message = message.substr(0, message.find(' ', 27));
        lines.push_back(line.Severity + " " + message);
    }
    return lines;
}

TEST(StartPageTests, ChecksOfTheStartUrlDecideWhatTheWebViewShows) {
    // One start of the kiosk with its complete expected trace. Empty calls mean that the view must
    // not be touched at all.
    struct Case {
        const char* what;
        const char* status;
        bool connectionOk;
        std::vector<unsigned> answers;  // empty: 200
        bool refused;
        // With URL standing for the start URL.
        std::vector<std::string> lines;
        std::vector<Call> calls;
        // Requests that reached the server, not attempts: the unreachable case tries three times
        // and still expects 0.
        std::size_t requests;
    };
    const std::string got503 = "Info Got statuscode 503 from URL";
    const std::string retry503 = "Error Start page returned status code 503! No new start page set. Retrying.";
    const std::string got500 = "Info Got statuscode 500 from URL";
    const std::string retry500 = "Error Start page returned status code 500! No new start page set. Retrying.";
    // With status Open, three failures still log "Start page set to URL" although the view gets no
    // call. The line alone therefore does not prove a load, which is why lines and calls are
    // compared separately.
    const Case cases[] = {
        {"503 three times while closed: the packaged closed page", "Closed", true, {503, 503, 503}, false,
         {got503, retry503, got503, retry503, got503, retry503, "Info Start page set to local closed page.",
          "Info Start page set to closed.html"},
         {{"Navigate", "ms-appx-web:///closed.html", {}}}, 3},
        {"503, 503, 200: the start URL after the third check", "Open", true, {503, 503, 200}, false,
         {got503, retry503, got503, retry503, "Info Got statuscode 200 from URL", "Info Start page set to URL"},
         {{"Source", "URL", {}}}, 3},
        {"three failures while open: the view keeps its page", "Open", true, {503, 503, 503}, false,
         {got503, retry503, got503, retry503, got503, retry503, "Info Start page set to URL"}, {}, 3},
        {"unreachable: each failed request counts as 500", "Open", true, {}, true,
         {"Error Exception caught from page URL", got500, retry500, "Error Exception caught from page URL", got500,
          retry500, "Error Exception caught from page URL", got500, retry500, "Info Start page set to URL"},
         {}, 0},
        {"no connection: the packaged page without a check", "Open", false, {}, false,
         {"Info Start page set to nointernetconnection.html"},
         {{"Navigate", "ms-appx-web:///nointernetconnection.html", {}}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KioskOptions options;
        options.Settings["Status"] = c.status;
        options.ConnectionOk = c.connectionOk;
        // Keeps three attempts short.
        options.Page.StartPageRetryPause = 20ms;
        Kiosk kiosk(options);
        // Mirrors the kiosk's own rule for these two values: Open leads to the start form, Closed
        // to the closed form of the URL.
        const std::string status = std::string(c.status) == "Open" ? "start" : "closed";
        const std::string url = kiosk.StartUrl(status);
        for (unsigned answer : c.answers) kiosk.Pages.PushStatuses(kiosk.StartPath(status), {answer});
        // Before the launch, so that even the first check finds nobody listening.
        if (c.refused) kiosk.Pages.StopListening();
        kiosk.View.ReportsNavigations = false;

        kiosk.Launch();
        ASSERT_TRUE(kiosk.WaitForPage());
        // Cuts the five characters of "Info ", since the wait takes the message without its
        // severity. The last line of every case has that severity.
        const std::string last = c.lines.back().substr(5);
        const std::string lastLine =
            last == "Start page set to URL" ? "Start page set to " + url : last;
        // The last check line has to be there before the full list is compared, or the list could
        // still be growing.
        ASSERT_TRUE(kiosk.WaitForServiceLine(lastLine));

        std::vector<std::string> expected;
        for (auto line : c.lines) {
            // Replaces one placeholder, which is enough because no expected line holds more than
            // one.
            if (const auto at = line.find("URL"); at != std::string::npos) line.replace(at, 3, url);
            expected.push_back(line);
        }
        EXPECT_THAT(CheckLines(kiosk), ElementsAreArray(expected));
        std::vector<Call> calls;
        for (auto call : c.calls) {
            if (call.Argument == "URL") call.Argument = url;
            calls.push_back(call);
        }
        EXPECT_THAT(kiosk.View.Calls(), ElementsAreArray(calls));

        const auto requests = kiosk.Pages.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        for (const auto& request : requests) EXPECT_EQ(request.Cookie, "passphrase=proof-1") << "set before the check";
        EXPECT_EQ(kiosk.Cookies->CookieHeaderFor(url), "passphrase=proof-1");
        // The address without its query is kept even where a packaged page is shown or no check
        // was made.
        EXPECT_EQ(kiosk.Page().StartPageUri(), url.substr(0, url.find('?')));
        ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully"));
        EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
    }
}

TEST(StartPageTests, TheSettingLineReachesTheServiceTwiceAndAStartUrlThatIsNoAddressLoadsNothing) {
    KioskOptions options;
    options.Settings["BaseUrl"] = nullptr;
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    // Written out in full: without a base the URL begins with the country's slash and so has
    // neither scheme nor host.
    const std::string url = "/se/sv-se/start?storeId=42&channel=kiosk&id=device-7&socket=true&vendor=quelby"
                            "&printer=true&pinpad=true&postreload=false";
    const std::string setting = "Setting start page to '" + url + "' based on settings with ID: 'settings-1'";
    ASSERT_TRUE(kiosk.WaitForServiceLine(setting, 2));
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + url));
    EXPECT_TRUE(kiosk.View.Calls().empty());
    EXPECT_TRUE(kiosk.Pages.Requests().empty());
    EXPECT_THAT(kiosk.ServiceLines(),
                ::testing::Contains(ServiceLine{"Error", "Start page '" + url + "' is no absolute address. No new start page set."}));

    // With no address shown, a cache request has nothing to reload and does nothing.
    kiosk.Service.SendText(Texts::MaintenanceMessage(0));
    // The exit doubles as a marker that the cache request sent before it has been received.
    kiosk.Service.SendText(Texts::MaintenanceMessage(1));
    ASSERT_TRUE(WaitUntil([&] { return kiosk.Application.Exits.load() == 1; }));
    EXPECT_TRUE(kiosk.View.Calls().empty());
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

TEST(StartPageTests, WithoutAConnectionTheNoConnectionPageShowsAlsoForAStartUrlThatIsNoAddress) {
    KioskOptions options;
    options.Settings["BaseUrl"] = nullptr;
    // Both obstacles are present at once. The missing connection is decided first, so the packaged
    // page appears instead of the error about the address.
    options.ConnectionOk = false;
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to nointernetconnection.html"));
    EXPECT_THAT(kiosk.View.Calls(), ElementsAreArray({Call{"Navigate", "ms-appx-web:///nointernetconnection.html", {}}}));
    EXPECT_TRUE(kiosk.Pages.Requests().empty());
}

TEST(StartPageTests, AHandOverThatTheUiThreadRefusesIsReportedWithoutTheErrorsText) {
    KioskOptions options;
    options.Throttle = 60s;
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully"));
    // Switched on only after the first page is complete, so the refusal hits the new settings and
    // not the launch.
    kiosk.Ui.RefusesWork = true;
    kiosk.SendSettings({{"SettingsId", "settings-2"}});
    const std::string failed =
        "Failed setting the start page to '" + kiosk.StartUrl() + "' based on settings with ID: 'settings-2'";
    // Comes after the failure lines, so once it is there they can be counted.
    ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully", 2));
    const auto lines = kiosk.ServiceLines();
    // Compares severity and the entire text, so an error text added to the line would make the
    // count fall short of 2.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), ServiceLine{"Error", failed}), 2)
        << "logged and sent directly";
    EXPECT_EQ(kiosk.View.CallsOf("Source").size(), 1u);
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

TEST(StartPageTests, AFailureBeforeTheHandOverIsReportedLikeARefusedOneAndStillEndsWithTheClosingLine) {
    KioskOptions options;
    options.Throttle = 60s;
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully"));
    // No settings: the start URL cannot be built.
    auto& page = kiosk.Page();
    // The catch sees only what is thrown while the coroutine is being started. With detached, an
    // exception that ends it later is dropped, so the lines awaited below have to tell how it
    // ended.
    const bool escaped = kiosk.Ui.Run([&] {
        try {
            boost::asio::co_spawn(kiosk.Ui.GetExecutor(), page.SetWebViewKioskUrl(nullptr, "device-7", true),
                                  boost::asio::detached);
            return false;
        } catch (...) {
            return true;
        }
    });
    EXPECT_FALSE(escaped);
    ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully", 2));
    const auto lines = kiosk.ServiceLines();
    // Without settings there is neither a URL nor an identifier to name, so both places are empty.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         ServiceLine{"Error", "Failed setting the start page to '' based on settings with ID: ''"}),
              2)
        << "logged and sent directly";
    EXPECT_EQ(kiosk.View.CallsOf("Source").size(), 1u);
    // Unchanged from the launch, because the failure came before a new address was taken over.
    EXPECT_EQ(page.StartPageUri(), kiosk.BaseUrl() + kiosk.StartPath());
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

TEST(StartPageTests, ANewerStartPageWinsOverAnOlderOneStillChecking) {
    KioskOptions options;
    options.Settings["Status"] = "Closed";
    options.Settings["Vendor"] = "old";
    // Long enough for the new settings to arrive while the older check pauses between its
    // attempts.
    options.Page.StartPageRetryPause = 300ms;
    Kiosk kiosk(options);
    // Queued for the closed path only; the newer URL has another path and gets the usual 200.
    kiosk.Pages.PushStatuses(kiosk.StartPath("closed"), {503, 503, 503});
    kiosk.Launch();
    // The older check must be under way before the newer settings are sent, otherwise there would
    // be nothing to supersede.
    ASSERT_TRUE(kiosk.Pages.WaitForRequests(1));

    kiosk.SendSettings({{"SettingsId", "settings-2"}, {"Status", "Open"}, {"Vendor", "quelby"}});
    const std::string newUrl = kiosk.StartUrl("start");
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + newUrl));
    // Spelled out because it needs the vendor of the first settings, while newUrl carries quelby.
    const std::string oldUrl = kiosk.BaseUrl() + kiosk.StartPath("closed") +
                               "?storeId=42&channel=kiosk&id=device-7&socket=true&vendor=old&printer=true&pinpad=true"
                               "&postreload=false";
    // Waiting for the older check to give up makes the absence of Navigate meaningful; any
    // earlier, it could still have been about to show its page.
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page " + oldUrl + " superseded by a newer one."));
    EXPECT_EQ(kiosk.View.CallsOf("Navigate").size(), 0u) << "the older closed page never replaces the newer one";
    EXPECT_THAT(kiosk.View.CallsOf("Source"), ElementsAreArray({Call{"Source", newUrl, {}}}));
    EXPECT_EQ(kiosk.Page().StartPageUri(), kiosk.BaseUrl() + kiosk.StartPath("start"));
}

// The kiosk start URL of these tests' settings on the base, with the country and vendor given.
std::string StartUrlOn(const std::string& base, const std::string& vendor = "quelby",
                       const std::string& country = "se") {
    return base + "/" + country + "/sv-se/start?storeId=42&channel=kiosk&id=device-7&socket=true&vendor=" + vendor +
           "&printer=true&pinpad=true&postreload=false";
}

TEST(StartPageTests, TheStartUrlIsReadAsAnAddressThatEscapesWhatItCannotHold) {
    struct Case {
        const char* what;
        boost::json::object settings;  // "PORT" in a text stands for the page server's port
        std::string built;             // the start URL as built: what the log lines show
        std::string address;           // what is checked, gets the cookie and is loaded; empty: no address
        bool checkRefuses = false;     // read as an address, but the check refuses its scheme
    };
    const std::string local = "http://127.0.0.1:PORT";
    const Case cases[] = {
        {"a blank", {{"Vendor", "Burger King"}}, StartUrlOn(local, "burger king"), StartUrlOn(local, "burger%20king")},
        {"a non-ASCII letter in the path, as UTF-8", {{"BaseUrl", local + "/café"}}, StartUrlOn(local + "/café"),
         StartUrlOn(local + "/caf%C3%A9")},
        {"a non-ASCII letter in the query", {{"Vendor", "Café"}}, StartUrlOn(local, "café"),
         StartUrlOn(local, "caf%C3%A9")},
        {"a bar", {{"Vendor", "a|b"}}, StartUrlOn(local, "a|b"), StartUrlOn(local, "a%7Cb")},
        {"an escape stays as it is, a lone % does not", {{"Vendor", "burger%20king%"}},
         StartUrlOn(local, "burger%20king%"), StartUrlOn(local, "burger%20king%25")},
        {"an international host name in its ASCII form", {{"BaseUrl", "http://Bücher.localhost:PORT"}},
         StartUrlOn("http://Bücher.localhost:PORT"), StartUrlOn("http://xn--bcher-kva.localhost:PORT")},
        {"a fragment, escaped as well and never sent", {{"IsKioskUrl", false}, {"BaseUrl", local + "/menu?a=1#top é"}},
         local + "/menu?a=1#top é", local + "/menu?a=1#top%20%C3%A9"},
        {"no scheme", {{"BaseUrl", "//127.0.0.1:PORT"}}, StartUrlOn("//127.0.0.1:PORT"), ""},
        {"no host", {{"BaseUrl", "http:///shop"}}, StartUrlOn("http:///shop"), ""},
        {"javascript: has no host", {{"IsKioskUrl", false}, {"BaseUrl", "javascript:alert(document.cookie)"}},
         "javascript:alert(document.cookie)", ""},
        {"data: has no host", {{"IsKioskUrl", false}, {"BaseUrl", "data:text/html,<p>menu</p>"}},
         "data:text/html,<p>menu</p>", ""},
        {"file: without a host", {{"IsKioskUrl", false}, {"BaseUrl", "file:///etc/passwd"}}, "file:///etc/passwd",
         ""},
        {"file: with a host is an address, but never checked or loaded",
         {{"IsKioskUrl", false}, {"BaseUrl", "file://localhost/etc/passwd"}}, "file://localhost/etc/passwd",
         "file://localhost/etc/passwd", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        KioskOptions options;
        options.Throttle = 60s;
        options.Page.StartPageRetryPause = 10ms;
        Kiosk kiosk(options);
        const auto withPort = [&](std::string text) {
            if (const auto at = text.find("PORT"); at != std::string::npos)
                text.replace(at, 4, std::to_string(kiosk.Pages.Port()));
            return text;
        };
        auto settings = kiosk.Options.Settings;
        for (const auto& [key, value] : c.settings)
            settings[key] = value.is_string() ? boost::json::value(withPort(std::string(value.as_string()))) : value;
        kiosk.Service.SetSettingsReply(
            Quelby::Kiosk::FakeService::Reply{{Texts::DesiredKioskSettingsMessage(SettingsJson(settings), true)}, {}});
        const std::string built = withPort(c.built);
        const std::string address = withPort(c.address);

        kiosk.Launch();
        ASSERT_TRUE(kiosk.WaitForPage());
        ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + built));
        EXPECT_TRUE(
            kiosk.WaitForServiceLine("Setting start page to '" + built + "' based on settings with ID: 'settings-1'"));
        if (address.empty()) {
            const ServiceLine refused{"Error",
                                      "Start page '" + built + "' is no absolute address. No new start page set."};
            EXPECT_THAT(kiosk.ServiceLines(), ::testing::Contains(refused));
            EXPECT_TRUE(kiosk.View.Calls().empty());
            EXPECT_TRUE(kiosk.Pages.Requests().empty());
        } else if (c.checkRefuses) {
            const auto lines = kiosk.ServiceLines();
            const ServiceLine got500{"Info", "Got statuscode 500 from " + address};
            EXPECT_EQ(std::count(lines.begin(), lines.end(), got500), 3);
            EXPECT_TRUE(kiosk.View.Calls().empty());
            EXPECT_TRUE(kiosk.Pages.Requests().empty());
        } else {
            EXPECT_THAT(kiosk.View.Calls(), ElementsAreArray({Call{"Source", address, {}}}));
            const auto requests = kiosk.Pages.Requests();
            ASSERT_EQ(requests.size(), 1u);
            const std::string target = address.substr(address.find('/', 7));
            EXPECT_EQ(requests[0].Target, target.substr(0, target.find('#')));
            EXPECT_EQ(requests[0].Cookie, "passphrase=proof-1");
            EXPECT_EQ(kiosk.Cookies->CookieHeaderFor(address), "passphrase=proof-1");
            EXPECT_THAT(kiosk.ServiceLines(),
                        ::testing::Contains(ServiceLine{"Info", "Got statuscode 200 from " + address}));
            // The view reports the escaped address: it is the start page.
            const std::string startPage = address.substr(0, address.find('?'));
            EXPECT_EQ(kiosk.Page().StartPageUri(), startPage);
            ASSERT_TRUE(kiosk.WaitForServiceLine("WebView1_UriChanged done successfully"));
            EXPECT_THAT(kiosk.ServiceLines(), ::testing::Contains(ServiceLine{"Info", "Was not at start page"}));
        }
        EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
    }
}

TEST(StartPageTests, AProofCookieThatTheStoreRefusesIsReportedAndThePagesStillLoad) {
    KioskOptions options;
    options.Throttle = 60s;
    options.Settings["ProofCookieValue"] = "secret;value";
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    const std::string refused =
        "The proof cookie for 127.0.0.1 was refused and not set: The value of the cookie 'passphrase' holds a "
        "character that a Cookie header cannot carry.";
    const auto countOf = [&](const ServiceLine& wanted) {
        const auto lines = kiosk.ServiceLines();
        return std::count(lines.begin(), lines.end(), wanted);
    };

    // The check and the load go on without the cookie.
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + kiosk.StartUrl()));
    EXPECT_EQ(countOf({"Error", refused}), 1);
    EXPECT_THAT(kiosk.View.CallsOf("Source"), ElementsAreArray({Call{"Source", kiosk.StartUrl(), {}}}));
    ASSERT_EQ(kiosk.Pages.Requests().size(), 1u);
    EXPECT_EQ(kiosk.Pages.Requests()[0].Cookie, std::nullopt);

    // The cache request's reload as well.
    kiosk.Service.SendText(Texts::MaintenanceMessage(0));
    ASSERT_TRUE(WaitUntil([&] { return kiosk.View.CallsOf("Source").size() == 2; }));
    ASSERT_TRUE(WaitUntil([&] { return countOf({"Error", refused}) == 2; }));

    // And the no-connection page, for a control character.
    kiosk.SendSettings({{"SettingsId", "settings-2"}, {"ProofCookieValue", "secret\x01"}}, false);
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to nointernetconnection.html"));
    EXPECT_EQ(kiosk.View.CallsOf("Navigate").size(), 1u);
    EXPECT_EQ(countOf({"Error", refused}), 3);

    for (const auto& line : kiosk.ServiceLines()) EXPECT_EQ(line.Message.find("secret"), std::string::npos) << line;
    EXPECT_EQ(kiosk.Cookies->CookieHeaderFor(kiosk.StartUrl()), "");
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

TEST(StartPageTests, AStartPageSupersededBeforeItsTurnOnTheUiThreadSetsNoCookie) {
    KioskOptions options;
    options.Throttle = 60s;
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + kiosk.StartUrl()));
    auto& page = kiosk.Page();

    // The UI thread is held while two settings arrive: the older start page's turn comes when the
    // newer one has already been published. Each has a host of its own, so each has its own cookie.
    std::promise<void> release;
    boost::asio::post(kiosk.Ui.GetExecutor(),
                      [held = release.get_future().share()] { held.wait_for(std::chrono::seconds(30)); });
    const std::string olderBase = "http://localhost:" + std::to_string(kiosk.Pages.Port());
    kiosk.SendSettings({{"SettingsId", "settings-2"}, {"BaseUrl", olderBase}, {"ProofCookieValue", "proof-2"}});
    kiosk.SendSettings({{"SettingsId", "settings-3"}, {"CountryCode", "nl"}, {"ProofCookieValue", "proof-3"}});
    const bool published = WaitUntil([&] { return page.StartPageUri() == kiosk.BaseUrl() + "/nl/sv-se/start"; });
    release.set_value();
    ASSERT_TRUE(published);

    const std::string newer = StartUrlOn(kiosk.BaseUrl(), "quelby", "nl");
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + newer));
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page " + StartUrlOn(olderBase) + " superseded by a newer one."));
    EXPECT_EQ(kiosk.Cookies->CookieHeaderFor(olderBase + "/"), "") << "the superseded page set no cookie";
    EXPECT_EQ(kiosk.Cookies->CookieHeaderFor(newer), "passphrase=proof-3");
    const auto requests = kiosk.Pages.Requests();
    ASSERT_EQ(requests.size(), 2u) << "the first start page's check and the newer one's";
    EXPECT_EQ(requests[1].Path, "/nl/sv-se/start");
    EXPECT_EQ(requests[1].Cookie, "passphrase=proof-3");
    EXPECT_EQ(kiosk.View.CallsOf("Source").back(), (Call{"Source", newer, {}}));
}

}  // namespace
