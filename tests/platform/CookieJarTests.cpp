/*
 * Fills a CookieJar with cookies from one small builder and checks the Cookie header text it gives
 * for an address, where an empty string means that nothing is sent. Cookies that cannot be kept
 * make both SetCookie and the static Normalize throw std::invalid_argument, and nothing of them is
 * stored. One test moves the jar's clock by hand to reach an expiry, and another works on a single
 * jar from four threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/CookieJar.h"

namespace Quelby::Kiosk::Shell::Platform {
namespace {

using namespace std::chrono_literals;

// The defaults make a cookie for the whole site, so a test spells out just the field it is about.
// Secure and the expiry keep HttpCookie's own defaults unless a test sets them on the result.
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
        // A new jar for each row keeps an earlier row's cookie from answering a later address.
        CookieJar jar;
        jar.SetCookie(c.Cookie, false);
        EXPECT_EQ(!jar.CookieHeaderFor(c.Url).empty(), c.Sent) << c.Shows;
    }
}

TEST(CookieJar, ReplacesOnlyACookieOfTheSameNameDomainAndPath) {
    CookieJar jar;
    // The result tells whether a stored cookie was replaced: false for a new one, true for the
    // "two" below, whose domain differs just by a leading dot and letter case. The names
    // passphrase and Passphrase are two cookies, and so is one name under two paths.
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
    // The jar reads the time through this variable, so moving it replaces waiting. It is declared
    // ahead of the jar because the jar's callback holds a reference to it.
    std::atomic<std::chrono::system_clock::time_point> now{std::chrono::system_clock::time_point(1'000'000s)};
    CookieJar jar([&] { return now.load(); });

    auto expiring = Cookie("session", "shop.example");
    expiring.ExpiresUnixSeconds = 1'000'010;
    jar.SetCookie(expiring, false);
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "session=v");
    // The expiry second itself already counts as expired: a cookie that expires at 1,000,010 is no
    // longer sent at 1,000,010.
    now = std::chrono::system_clock::time_point(1'000'010s);
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "");

    jar.SetCookie(Cookie("kept", "shop.example"), false);
    auto removal = Cookie("kept", "shop.example");
    // Zero is a real time here, the start of 1970, and not a mark for "no expiry". It lies in the
    // past, so setting this cookie removes the stored one, and true reports that there was one.
    removal.ExpiresUnixSeconds = 0;
    EXPECT_TRUE(jar.SetCookie(removal, false));
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "");
}

TEST(CookieJar, RefusesCookiesThatCannotTravelInAHeader) {
    CookieJar jar;
    EXPECT_THROW(jar.SetCookie(Cookie("", "shop.example"), false), std::invalid_argument);
    EXPECT_THROW(jar.SetCookie(Cookie("c", ""), false), std::invalid_argument);
    // An "=" in the name would move the border between name and value: "a=b" with the value "v"
    // would read as "a" with the value "b=v".
    EXPECT_THROW(jar.SetCookie(Cookie("a=b", "shop.example"), false), std::invalid_argument);
    // A line break would end the Cookie header and begin another, and a ";" would begin another
    // cookie, so a value may hold neither.
    EXPECT_THROW(jar.SetCookie(Cookie("c", "shop.example", "/", "x\r\nX-Injected: 1"), false),
                 std::invalid_argument);
    EXPECT_THROW(jar.SetCookie(Cookie("c", "shop.example", "/", "a;b=c"), false), std::invalid_argument);
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "");
    // Blanks and "=" are fine inside a value.
    EXPECT_NO_THROW(jar.SetCookie(Cookie("c", "shop.example", "/", "pass phrase=="), false));
    EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "c=pass phrase==");
}

TEST(CookieJar, ValidationRefusesWithoutStoringAndNamesTheCookieNeverItsValue) {
    // The web engine's store checks with Normalize first, so what the jar refuses reaches no store.
    const std::string values[] = {"secret;1", "secret\r\nX: 1", std::string("secret\0", 7), "secret\x7f",
                                  "secret" + std::string(4081, 'x')};
    for (const auto& value : values) {
        CookieJar jar;
        const auto cookie = Cookie("passphrase", "shop.example", "/", value);
        try {
            (void)CookieJar::Normalize(cookie);
            ADD_FAILURE() << "not refused";
        } catch (const std::invalid_argument& refused) {
            EXPECT_NE(std::string(refused.what()).find("passphrase"), std::string::npos) << refused.what();
            EXPECT_EQ(std::string(refused.what()).find("secret"), std::string::npos) << refused.what();
        }
        // SetCookie must refuse the same values by itself, for a caller that has not used
        // Normalize first.
        EXPECT_THROW(jar.SetCookie(cookie, false), std::invalid_argument);
        EXPECT_EQ(jar.CookieHeaderFor("https://shop.example/"), "");
    }
    EXPECT_NO_THROW((void)CookieJar::Normalize(Cookie("passphrase", "shop.example", "/", "pass phrase==")));
}

// Rows give the exact header, since trimming changes some values. An empty Sent differs from an
// unset one: the cookie is accepted but does not apply to that address, as with the path /app
// asked for at /other.
TEST(CookieJar, KeepsACookieAsTheWebEngineDoesOrRefusesIt) {
    struct Case {
        HttpCookie Cookie;
        std::string Url;
        std::optional<std::string> Sent;  // the Cookie header; unset: refused
        const char* Shows;
    };
    const std::string full(4086, 'a');  // with "passphrase", the engine's 4096 bytes
    std::string accents;
    // Each letter takes two bytes, so 2043 of them fill the same 4086 bytes as the value above,
    // and one more letter passes the limit.
    for (int i = 0; i < 2043; ++i) accents += "\xc3\xa9";
    auto secure = [](HttpCookie cookie) {
        cookie.Secure = true;
        return cookie;
    };
    const std::string site = "https://shop.example/app/page";
    // One slash and 1023 letters make 1024 bytes, the longest path accepted.
    const std::string longPath = "/" + std::string(1023, 'p');
    const Case cases[] = {
        {Cookie("passphrase", "shop.example", "/", "  open"), site, "passphrase=open", "blanks before"},
        {Cookie("passphrase", "shop.example", "/", "open  "), site, "passphrase=open", "blanks after"},
        {Cookie("passphrase", "shop.example", "/", " open sesame "), site, "passphrase=open sesame",
         "blanks inside stay"},
        {Cookie("passphrase", "shop.example", "/", "   "), site, "passphrase=", "only blanks: empty"},
        {Cookie("passphrase", "shop.example", "/", ""), site, "passphrase=", "empty"},
        {Cookie("passphrase", "shop.example", "/", "open\t"), site, std::nullopt, "a tab, even at the end"},
        {Cookie("passphrase", "shop.example", "/", "s\xc3\xa9same \xff"), site,
         "passphrase=s\xc3\xa9same \xff", "bytes beyond ASCII as they are"},
        {Cookie("passphrase", "shop.example", "/", "\"a,b\\c\""), site, "passphrase=\"a,b\\c\"",
         "quotes, comma and backslash as they are"},
        {Cookie("passphrase", "shop.example", "/", full), site, "passphrase=" + full, "4096 bytes"},
        {Cookie("passphrase", "shop.example", "/", full + "a"), site, std::nullopt, "4097 bytes"},
        {Cookie("passphrase", "shop.example", "/", "  " + full + "  "), site, "passphrase=" + full,
         "4096 bytes once trimmed"},
        {Cookie("passphrase", "shop.example", "/", accents), site, "passphrase=" + accents,
         "2043 letters in 4086 bytes"},
        {Cookie("passphrase", "shop.example", "/", accents + "\xc3\xa9"), site, std::nullopt,
         "bytes count, not letters"},
        {Cookie(std::string(4096, 'n'), "shop.example"), site, std::nullopt, "a long name counts too"},
        {Cookie(std::string(4096, 'n'), "shop.example", "/", ""), site, std::string(4096, 'n') + "=",
         "4096 bytes of name"},
        {Cookie("c", "shop.example", " /app "), site, "c=v", "blanks around the path"},
        {Cookie("c", "shop.example", " /app "), "https://shop.example/other", "",
         "on the trimmed path, not on \"/\""},
        {Cookie("c", "shop.example", "app"), site, std::nullopt, "a path without \"/\""},
        {Cookie("c", "shop.example", "/app;secure"), site, std::nullopt, "a path with \";\""},
        {Cookie("c", "shop.example", "/app\t"), site, std::nullopt, "a path with a tab"},
        {Cookie("c", "shop.example", longPath), "https://shop.example" + longPath, "c=v",
         "a path of 1024 bytes"},
        {Cookie("c", "shop.example", longPath + "p"), "https://shop.example" + longPath + "p", std::nullopt,
         "a path over 1024 bytes"},
        {Cookie("c", "..shop.example"), site, std::nullopt, "two leading dots"},
        {Cookie("__Secure-c", "shop.example"), site, std::nullopt, "__Secure- needs secure"},
        {Cookie("__secure-c", "shop.example"), site, std::nullopt, "in any letter case"},
        {secure(Cookie("__Secure-c", "shop.example")), site, "__Secure-c=v", "__Secure- and secure"},
        {secure(Cookie("__Host-c", "shop.example")), site, std::nullopt, "__Host- is for host cookies"},
    };
    for (const auto& c : cases) {
        CookieJar jar;
        if (!c.Sent) {
            EXPECT_THROW(CookieJar::Normalize(c.Cookie), std::invalid_argument) << c.Shows;
            EXPECT_THROW(jar.SetCookie(c.Cookie, false), std::invalid_argument) << c.Shows;
            EXPECT_EQ(jar.CookieHeaderFor(c.Url), "") << c.Shows;
            // The checks below normalise the cookie again, which would throw for a refused one.
            continue;
        }
        jar.SetCookie(c.Cookie, false);
        EXPECT_EQ(jar.CookieHeaderFor(c.Url), *c.Sent) << c.Shows;
        // The engine's store gets the normalised cookie and the jar normalises it once more.
        const auto once = CookieJar::Normalize(c.Cookie);
        // Normalising has to settle after one pass, or the two stores would hold different
        // cookies. For "  open" the first pass gives "open", and the second must leave that alone.
        const auto twice = CookieJar::Normalize(once);
        EXPECT_EQ(twice.Value, once.Value) << c.Shows;
        EXPECT_EQ(twice.Path, once.Path) << c.Shows;
        EXPECT_EQ(twice.Domain, once.Domain) << c.Shows;
    }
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
                // This thread has just set a cookie and nothing removes any, so the header cannot
                // be empty. A failed ASSERT returns from the lambda and so ends this thread's
                // loop, not the test.
                ASSERT_FALSE(header.empty());
            }
        });
    }
    for (auto& thread : threads) thread.join();
    const auto header = jar.CookieHeaderFor("https://shop.example/");
    // Names and values hold no "=", so counting "=" counts cookies. All threads write the same
    // names, c0 to c6, so a namesake stored twice by racing writers would raise the number above
    // 7.
    EXPECT_EQ(std::count(header.begin(), header.end(), '='), 7) << header;
}

}  // namespace
}  // namespace Quelby::Kiosk::Shell::Platform
