#pragma once

// The shared cookie store without a UI framework: the start-page check's HTTP client reads it, and
// the web engine's cookie manager forwards every cookie it sets to it, so one SetCookie reaches
// both. Thread-safe: every operation may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/ICookieManager.h"

namespace Quelby::Kiosk::Shell::Platform {

class CookieJar final : public ICookieManager {
public:
    using UtcClock = std::function<std::chrono::system_clock::time_point()>;

    explicit CookieJar(UtcClock utcNow = [] { return std::chrono::system_clock::now(); });

    // The cookie as every store that shares the jar's cookies keeps it, by the web engine's rules,
    // so that a cookie reaches all of them the same or none: blanks at the ends of the value and of
    // the path removed (the engine drops them; a tab is a control character and refused), the
    // domain lower-cased without a leading ".", and the path "/" when empty.
    // Throws std::invalid_argument, naming the cookie and never its value, for one the engine would
    // change or drop, or that could not travel in a Cookie header:
    // - no name, or no domain (empty, ".", or more leading dots than one);
    // - a name with control characters, ";", "=", "," or blanks; a value with control characters
    //   or ";";
    // - a name and value of more than 4096 bytes together (measured trimmed, as the engine does);
    // - a path that does not start with "/", holds control characters or ";", or takes more than
    //   1024 bytes (the engine would put the cookie on "/" or split the path into attributes);
    // - a name with the prefix "__Secure-" (any letter case) on a cookie that is not secure, or with
    //   "__Host-": the engine keeps that only as a host cookie, and a cookie set here names its
    //   domain.
    static HttpCookie Normalize(const HttpCookie& cookie);

    // Keeps the cookie as Normalize gives it, in place of one with the same name, domain and path.
    // A cookie that has already expired removes that one instead. The jar does not tell
    // first-party from third-party requests, so `thirdParty` changes nothing here. Throws as
    // Normalize does.
    bool SetCookie(const HttpCookie& cookie, bool thirdParty) override;

    // The Cookie header value for a request to the absolute URL (a fragment is no part of the
    // request): "name=value" pairs joined by "; ", longer paths first, then older first. Empty when
    // no cookie applies or the URL cannot be read. A cookie applies when the request host is its
    // domain or lies under it (never for IP addresses other than the domain itself), the request
    // path is its path or lies below it, it is not secure or the scheme is https, and it has not
    // expired.
    std::string CookieHeaderFor(std::string_view url) const;

private:
    struct Stored {
        HttpCookie Cookie;  // as Normalize gives it
        std::uint64_t Order = 0;
    };

    UtcClock _utcNow;
    mutable std::mutex _mutex;
    std::vector<Stored> _cookies;
    std::uint64_t _nextOrder = 0;
};

}  // namespace Quelby::Kiosk::Shell::Platform
