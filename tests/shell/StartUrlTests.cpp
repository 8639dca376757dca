/*
 * Checks the static helpers of MainPage that build, cut and compare start URLs and supply the
 * bridge script. They are called directly, without a launched kiosk, so the results depend on the
 * arguments alone. The larger tests are tables, with a text in the failure message that tells the
 * rows apart.
 */
#include <gtest/gtest.h>

#include "Quelby.Kiosk.Shell/shell/MainPage.h"

namespace {

using Quelby::Kiosk::Shell::MainPage;
using Settings = Parvel::Contracts::DesiredKioskSettings;

// Starts from a complete set of values and lets the caller alter it. Fields not set here keep the
// defaults of the contract type, which is where socket=true, printer=true and postreload=false in
// the expected URLs come from.
Settings Kiosk(std::function<void(Settings&)> change) {
    Settings settings;
    settings.BaseUrl = "https://order.example";
    settings.CountryCode = "se";
    settings.CultureCode = "sv-se";
    settings.Status = "Open";
    settings.StoreId = 42;
    settings.Vendor = "quelby";
    // Runs last, so a case can overwrite or reset any of the values above.
    change(settings);
    return settings;
}

TEST(StartUrlTests, GetKioskUrlFillsTheTemplateFromTheSettings) {
    // The query as the unaltered settings give it. Cases that change only the path share it; the
    // others spell out their own.
    const std::string tail = "?storeId=42&channel=kiosk&id=dev&socket=true&vendor=quelby&printer=true&pinpad=true"
                             "&postreload=false";
    struct Case {
        const char* what;
        std::function<void(Settings&)> change;
        // A missing device id leaves "id=" in place with nothing after it.
        std::optional<std::string> deviceId;
        std::string expected;
    };
    // The path is the base, country, culture and then start or closed. Missing parts leave their
    // slashes standing, so an absent culture gives "/se//start". Only a status of open, in
    // whatever letter case, leads to start.
    const Case cases[] = {
        {"defaults of these tests", [](Settings&) {}, "dev", "https://order.example/se/sv-se/start" + tail},
        {"no kiosk URL: the base as it is, slash included", [](Settings& s) {
             // With this flag off no template is filled: the base comes back untouched, and even
             // its trailing slash, which is cut otherwise, stays.
             s.IsKioskUrl = false;
             s.BaseUrl = "https://other.example/x/";
         }, "dev", "https://other.example/x/"},
        {"no kiosk URL and no base: empty", [](Settings& s) {
             s.IsKioskUrl = false;
             s.BaseUrl.reset();
         }, "dev", ""},
        {"one trailing slash is cut", [](Settings& s) { s.BaseUrl = "https://order.example/"; }, "dev",
         "https://order.example/se/sv-se/start" + tail},
        {"of two trailing slashes one stays", [](Settings& s) { s.BaseUrl = "https://order.example//"; }, "dev",
         "https://order.example//se/sv-se/start" + tail},
        {"OPEN in capitals is open", [](Settings& s) { s.Status = "OPEN"; }, "dev",
         "https://order.example/se/sv-se/start" + tail},
        {"Closed", [](Settings& s) { s.Status = "Closed"; }, "dev", "https://order.example/se/sv-se/closed" + tail},
        {"empty status is closed", [](Settings& s) { s.Status = ""; }, "dev",
         "https://order.example/se/sv-se/closed" + tail},
        {"missing status is closed", [](Settings& s) { s.Status.reset(); }, "dev",
         "https://order.example/se/sv-se/closed" + tail},
        {"culture lower-cased", [](Settings& s) { s.CultureCode = "SV-SE"; }, "dev",
         "https://order.example/se/sv-se/start" + tail},
        {"missing culture: an empty segment", [](Settings& s) { s.CultureCode.reset(); }, "dev",
         "https://order.example/se//start" + tail},
        {"vendor lower-cased, flags as words, negative store", [](Settings& s) {
             s.Vendor = "QuelBY";
             s.SetUseSocketFlag = false;
             s.ReloadUIAfterTransaction = true;
             s.StoreId = -3;
         }, "dev",
         "https://order.example/se/sv-se/start?storeId=-3&channel=kiosk&id=dev&socket=false&vendor=quelby&printer=true"
         "&pinpad=true&postreload=true"},
        {"missing vendor, country and device id: empty places", [](Settings& s) {
             s.Vendor.reset();
             // The slash in front of the country remains, which gives "//sv-se" right after the
             // host.
             s.CountryCode.reset();
         }, std::nullopt,
         "https://order.example//sv-se/start?storeId=42&channel=kiosk&id=&socket=true&vendor=&printer=true"
         "&pinpad=true&postreload=false"},
        {"values go in unescaped", [](Settings& s) { s.CountryCode = "a b&c"; }, "d?e",
         "https://order.example/a b&c/sv-se/start?storeId=42&channel=kiosk&id=d?e&socket=true&vendor=quelby"
         "&printer=true&pinpad=true&postreload=false"},
        {"missing base: the URL starts with a slash", [](Settings& s) { s.BaseUrl.reset(); }, "dev",
         "/se/sv-se/start" + tail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainPage::GetKioskUrl(Kiosk(c.change), c.deviceId), c.expected) << c.what;
    }
}

TEST(StartUrlTests, GetUrlPartBeforeQuerystringCutsAtTheFirstQuestionMark) {
    // The second question mark belongs to the part cut off. A fragment without a query is kept,
    // and a missing URL gives an empty text just like an empty one.
    EXPECT_EQ(MainPage::GetUrlPartBeforeQuerystring("https://a/b?c=1?d"), "https://a/b");
    EXPECT_EQ(MainPage::GetUrlPartBeforeQuerystring("https://a/b#f"), "https://a/b#f");
    EXPECT_EQ(MainPage::GetUrlPartBeforeQuerystring(""), "");
    EXPECT_EQ(MainPage::GetUrlPartBeforeQuerystring(std::nullopt), "");
}

TEST(StartUrlTests, AddressesAreEqualExceptForFragmentAndUserInformation) {
    struct Case {
        const char* left;
        const char* right;
        bool equal;
    };
    // Scheme and host ignore letter case, port 443 is implied by https, an empty path equals "/",
    // and %7E equals "~". Path and query keep their letter case, so /P and /p are different
    // addresses.
    const Case cases[] = {
        {"https://a.example/p?q=1", "https://a.example/p?q=1", true},
        {"https://a.example/p?q=1", "https://a.example/p?q=1#top", true},
        {"https://a.example/p", "https://user:pw@a.example/p", true},
        {"HTTPS://A.Example/p", "https://a.example/p", true},
        {"https://a.example:443/p", "https://a.example/p", true},
        {"https://a.example", "https://a.example/", true},
        {"https://a.example/%7Ep", "https://a.example/~p", true},
        {"https://a.example/P", "https://a.example/p", false},
        {"https://a.example/p?Q=1", "https://a.example/p?q=1", false},
        {"https://a.example:8443/p", "https://a.example/p", false},
        {"http://a.example/p", "https://a.example/p", false},
        {"https://a.example/p?q=1", "https://a.example/p?q=2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MainPage::UriEquals(c.left, c.right), c.equal) << c.left << " vs " << c.right;
    }
}

TEST(StartUrlTests, BridgeLoaderScriptAddsTheBridgeOncePerDocument) {
    // The script looks for its own element id before it adds anything, so running it again in the
    // same document changes nothing. The comparison covers the full text, so the id has to stay
    // the same in the lookup and in setAttribute.
    EXPECT_EQ(MainPage::BridgeLoaderScript(),
              "if (!document.getElementById('__parvel_jsbridge_loader')) { const jsbridge = "
              "document.createElement('script'); jsbridge.setAttribute('id', '__parvel_jsbridge_loader'); "
              "jsbridge.setAttribute('src', 'https://localhost:1337/bridge/jsbridge.js'); "
              "document.head.appendChild(jsbridge); }");
}

}  // namespace
