#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/CookieJar.h"

namespace Quelby::Kiosk::Shell::Platform {
namespace {

using namespace std::chrono_literals;

HttpCookie Cookie(std::string name, std::string domain, std::string path = "/", std::string value = "v") {
    HttpCookie cookie;
    cookie.Name = std::move(name);
    cookie.Domain = std::move(domain);
    cookie.Path = std::move(path);
    cookie.Value = std::move(value);
    return cookie;
}

TEST(CookieJar, SendsACookieOnlyWhereItApplies) {
    struct Case {
        HttpCookie Cookie;
        const char* Url;
        bool Sent;
        const char* Shows;
    };
    auto secure = Cookie("s", "shop.example");
    secure.Secure = true;
    const Case cases[] = {
        {Cookie("c", "shop.example"), "https://shop.example/de/start?x=1", true, "the host itself"},
        {Cookie("c", "shop.example"), "https://www.shop.example/", true, "a host under the domain"},
        {Cookie("c", "shop.example"), "https://evilshop.example/", false, "a longer name is no subdomain"},
        {Cookie("c", "shop.example"), "https://example/", false, "the parent domain"},
        {Cookie("c", ".Shop.Example"), "https://SHOP.example/", true,
         "leading dot and letter case do not count"},
        {Cookie("c", "127.0.0.1"), "http://127.0.0.1:8080/x", true, "an IP address, any port"},
        {Cookie("c", "0.0.1"), "http://127.0.0.1/", false, "no suffix match on IP addresses"},
        {Cookie("c", "shop.example", "/app"), "https://shop.example/app", true, "the path itself"},
        {Cookie("c", "shop.example", "/app"), "https://shop.example/app/page", true, "below the path"},
        {Cookie("c", "shop.example", "/app"), "https://shop.example/apple", false,
         "a longer segment is not below"},
        {Cookie("c", "shop.example", "/app"), "https://shop.example", false, "an empty path is /"},
        {Cookie("c", "shop.example", ""), "https://shop.example/any/where", true, "no path is /"},
        {secure, "http://shop.example/", false, "secure cookie over plain http"},
        {secure, "https://shop.example/", true, "secure cookie over https"},
        {Cookie("c", "shop.example"), "https://shop.example/start?x=1#menu", true, "a fragment is not sent"},
        {Cookie("c", "shop.example"), "not a url", false, "an unreadable address gets nothing"},
    };
    for (const auto& c : cases) {
        CookieJar jar;
        jar.SetCookie(c.Cookie, false);
        EXPECT_EQ(!jar.CookieHeaderFor(c.Url).empty(), c.Sent) << c.Shows;
    }
}

TEST(CookieJar, ReplacesOnlyACookieOfTheSameNameDomainAndPath) {
    CookieJar jar;
    EXPECT_FALSE(jar.SetCookie(Cookie("passphrase", "shop.example", "/", "one"), false));
    EXPECT_FALSE(jar.SetCookie(Cookie("other", "shop.example", "/", "x"), false));
    EXPECT_TRUE(jar.SetCookie(Cookie("passphrase", ".SHOP.example", "/", "two"), true));
    EXPECT_FALSE(jar.SetCookie(Cookie("Passphrase", "shop.example", "/", "upper"), false));
    EXPECT_FALSE(jar.SetCookie(Cookie("passphrase", "shop.example", "/de", "deep"), false));

    // Longer paths first, then by first setting: the replaced cookie keeps its place.
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/de/start"),
              "passphrase=deep; passphrase=two; other=x; Passphrase=upper");
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "passphrase=two; other=x; Passphrase=upper");
}

TEST(CookieJar, ExpiredCookiesAreNotSentAndRemoveTheirNamesake) {
    std::atomic<std::chrono::system_clock::time_point> now{std::chrono::system_clock::time_point(1'000'000s)};
    CookieJar jar([&] { return now.load(); });

    auto expiring = Cookie("session", "shop.example");
    expiring.ExpiresUnixSeconds = 1'000'010;
    jar.SetCookie(expiring, false);
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "session=v");
    now = std::chrono::system_clock::time_point(1'000'010s);
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "");

    jar.SetCookie(Cookie("kept", "shop.example"), false);
    auto removal = Cookie("kept", "shop.example");
    removal.ExpiresUnixSeconds = 0;
    EXPECT_TRUE(jar.SetCookie(removal, false));
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "");
}

TEST(CookieJar, RefusesCookiesThatCannotTravelInAHeader) {
    CookieJar jar;
    EXPECT_THROW(jar.SetCookie(Cookie("", "shop.example"), false), std::invalid_argument);
    EXPECT_THROW(jar.SetCookie(Cookie("c", ""), false), std::invalid_argument);
    EXPECT_THROW(jar.SetCookie(Cookie("a=b", "shop.example"), false), std::invalid_argument);
    EXPECT_THROW(jar.SetCookie(Cookie("c", "shop.example", "/", "x\r\nX-Injected: 1"), false),
                 std::invalid_argument);
    EXPECT_THROW(jar.SetCookie(Cookie("c", "shop.example", "/", "a;b=c"), false), std::invalid_argument);
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "");
    // Blanks and "=" are fine inside a value.
    EXPECT_NO_THROW(jar.SetCookie(Cookie("c", "shop.example", "/", "pass phrase=="), false));
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "c=pass phrase==");
}

TEST(CookieJar, ValidationRefusesWithoutStoringAndNamesTheCookieNeverItsValue) {
    // The web engine's store checks with Validate first, so what the jar refuses reaches no store.
    const std::string values[] = {"secret;1", "secret\r\nX: 1", std::string("secret\0", 7), "secret\x7f"};
    for (const auto& value : values) {
        CookieJar jar;
        const auto cookie = Cookie("passphrase", "shop.example", "/", value);
        try {
            CookieJar::Validate(cookie);
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument& refused) {
            EXPECT_NE(std::string(refused.what()).find("passphrase"), std::string::npos) << refused.what();
            EXPECT_EQ(std::string(refused.what()).find("secret"), std::string::npos) << refused.what();
        }
        EXPECT_THROW(jar.SetCookie(cookie, false), std::invalid_argument);
        EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "");
    }
    EXPECT_NO_THROW(CookieJar::Validate(Cookie("passphrase", "shop.example", "/", "pass phrase==")));
}

TEST(CookieJar, SetsAndReadsFromManyThreads) {
    CookieJar jar;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&jar, t] {
            for (int i = 0; i < 500; ++i) {
                jar.SetCookie(Cookie("c" + std::to_string(i % 7), "shop.example", "/", std::to_string(t)),
                              false);
                const auto header = jar.CookieHeaderFor("https://shop.example/");
                ASSERT_FALSE(header.empty());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto header = jar.CookieHeaderFor("https://shop.example/");
    EXPECT_EQ(std::count(header.begin(), header.end(), '='), 7) << header;
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell::Platform
