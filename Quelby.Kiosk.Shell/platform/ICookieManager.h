#pragma once

// The HTTP stack's cookie store, shared by the web view and the start-page check: a cookie set
// here travels with the requests of both.

#include <optional>
#include <string>

namespace Quelby::Kiosk::Shell::Platform {

struct HttpCookie {
    std::string Name;
    std::string Domain;
    std::string Path;
    std::string Value;
    // Unset: a session cookie.
    std::optional<long long> ExpiresUnixSeconds;
    bool Secure = false;
    bool HttpOnly = false;
};

class ICookieManager {
public:
    virtual ~ICookieManager() = default;

    // Sets the cookie, replacing one of the same name, domain and path. Returns whether one was
    // replaced. Any thread.
    virtual bool SetCookie(const HttpCookie& cookie, bool thirdParty) = 0;
};

}  // namespace Quelby::Kiosk::Shell::Platform
