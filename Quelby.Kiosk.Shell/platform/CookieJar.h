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

    // Throws std::invalid_argument for a cookie without a name or a domain, or one whose name or
    // value could not travel in a Cookie header (control characters, ";", and in the name also "="
    // and blanks). The message names the cookie, never its value. Every store that shares the
    // jar's cookies checks with this first, so that a cookie reaches all of them or none.
    static void Validate(const HttpCookie& cookie);

    // Keeps the cookie, in place of one with the same name, domain (any letter case, without a
    // leading ".") and path ("/" when empty). A cookie that has already expired removes that one
    // instead. The jar does not tell first-party from third-party requests, so `thirdParty`
    // changes nothing here. Throws as Validate does.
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
        HttpCookie Cookie;  // domain lower-cased, path never empty
        std::uint64_t Order = 0;
    };

    UtcClock _utcNow;
    mutable std::mutex _mutex;
    std::vector<Stored> _cookies;
    std::uint64_t _nextOrder = 0;
};

}  // namespace Quelby::Kiosk::Shell::Platform
