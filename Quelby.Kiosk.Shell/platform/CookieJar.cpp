#include "Quelby.Kiosk.Shell/platform/CookieJar.h"

#include <algorithm>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <stdexcept>

namespace Quelby::Kiosk::Shell::Platform {

namespace {

// Changes only A to Z, so the result does not depend on the locale and other bytes stay as they
// are.
std::string LowerAscii(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return lowered;
}

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not count as negative
// and thus as control characters.
bool IsControl(unsigned char c) {
    return c < 0x20 || c == 0x7f;
}

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool StartsWithAnyCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && LowerAscii(text.substr(0, prefix.size())) == LowerAscii(prefix);
}

// What the web engine keeps: a longer name and value it refuses, a longer path it ignores.
constexpr std::size_t MaxNameAndValueBytes = 4096;
constexpr std::size_t MaxPathBytes = 1024;

}  // namespace

HttpCookie CookieJar::Normalize(const HttpCookie& cookie) {
    HttpCookie kept = cookie;
    kept.Value = TrimBlanks(cookie.Value);
    kept.Path = TrimBlanks(cookie.Path);
    if (kept.Path.empty()) kept.Path.push_back('/');
    const std::string_view domain = cookie.Domain;
    kept.Domain = LowerAscii(domain.starts_with('.') ? domain.substr(1) : domain);

    if (kept.Name.empty()) throw std::invalid_argument("A cookie needs a name.");
    // A second dot would be left for the next store that normalises the cookie.
    if (kept.Domain.empty() || kept.Domain.front() == '.')
        throw std::invalid_argument("A cookie needs a domain.");
    for (unsigned char c : kept.Name) {
        if (IsControl(c) || c == ';' || c == '=' || c == ' ' || c == '\t' || c == ',') {
            throw std::invalid_argument("The cookie name '" + kept.Name +
                                        "' holds a character that a Cookie header cannot carry.");
        }
    }
    for (unsigned char c : kept.Value) {
        // A line break here would let the value add headers of its own to every request.
        if (IsControl(c) || c == ';') {
            throw std::invalid_argument("The value of the cookie '" + kept.Name +
                                        "' holds a character that a Cookie header cannot carry.");
        }
    }
    // Over the limit the engine keeps the cookie it had, while the jar would send the new one.
    if (kept.Name.size() + kept.Value.size() > MaxNameAndValueBytes) {
        throw std::invalid_argument("The cookie '" + kept.Name +
                                    "' is larger than the web engine keeps: more than " +
                                    std::to_string(MaxNameAndValueBytes) + " bytes with its value.");
    }
    // The engine reads the path as an attribute of the cookie line: a ";" would start further
    // attributes, and a path it does not take puts the cookie on "/".
    const bool pathKept = kept.Path.front() == '/' && kept.Path.size() <= MaxPathBytes &&
                          std::none_of(kept.Path.begin(), kept.Path.end(),
                                       [](unsigned char c) { return IsControl(c) || c == ';'; });
    if (!pathKept) {
        throw std::invalid_argument(
            "The path of the cookie '" + kept.Name +
            "' is not one the web engine keeps: it starts with \"/\", holds no control "
            "character or \";\" and takes at most " +
            std::to_string(MaxPathBytes) + " bytes.");
    }
    if ((StartsWithAnyCase(kept.Name, "__Secure-") && !kept.Secure) ||
        StartsWithAnyCase(kept.Name, "__Host-")) {
        throw std::invalid_argument(
            "The cookie '" + kept.Name +
            "' breaks the rule of its name's prefix, so the web engine would refuse it.");
    }
    return kept;
}

namespace {

bool IsIpAddress(const boost::urls::url_view& url) {
    const auto type = url.host_type();
    return type == boost::urls::host_type::ipv4 || type == boost::urls::host_type::ipv6 ||
           type == boost::urls::host_type::ipvfuture;
}

// The character before the suffix must be a dot: "app.kiosk.test" lies under "kiosk.test", but
// "mykiosk.test" does not. Address hosts need an exact match, since their parts form no domain
// hierarchy.
bool DomainMatches(std::string_view host, std::string_view domain, bool hostIsAddress) {
    if (host == domain) return true;
    return !hostIsAddress && host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool PathMatches(std::string_view requestPath, std::string_view cookiePath) {
    if (requestPath == cookiePath) return true;
    if (!requestPath.starts_with(cookiePath)) return false;
    // The request path is strictly longer here, so the index is in range. "/pay" covers
    // "/pay/card" but not "/payment".
    return cookiePath.ends_with('/') || requestPath[cookiePath.size()] == '/';
}

// A cookie without an expiry time never expires here. One that expires at second 100 is gone as
// soon as the clock reaches 100.
bool HasExpired(const HttpCookie& cookie, std::chrono::system_clock::time_point now) {
    if (!cookie.ExpiresUnixSeconds) return false;
    const auto nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return *cookie.ExpiresUnixSeconds <= nowSeconds;
}

}  // namespace

CookieJar::CookieJar(UtcClock utcNow) : _utcNow(std::move(utcNow)) {}

bool CookieJar::SetCookie(const HttpCookie& cookie, bool /*thirdParty*/) {
    HttpCookie stored = Normalize(cookie);
    const bool expired = HasExpired(stored, _utcNow());

    std::lock_guard lock(_mutex);
    const auto same = std::find_if(_cookies.begin(), _cookies.end(), [&](const Stored& entry) {
        return entry.Cookie.Name == stored.Name && entry.Cookie.Domain == stored.Domain &&
               entry.Cookie.Path == stored.Path;
    });
    const bool replaced = same != _cookies.end();
    if (expired) {
        if (replaced) _cookies.erase(same);
    } else if (replaced) {
        // A replaced cookie keeps its place among cookies of equal path length.
        same->Cookie = std::move(stored);
    } else {
        _cookies.push_back(Stored{std::move(stored), _nextOrder++});
    }
    return replaced;
}

std::string CookieJar::CookieHeaderFor(std::string_view url) const {
    const auto parsed = boost::urls::parse_uri(url);
    if (!parsed) return {};
    const auto& address = *parsed;
    const auto scheme = LowerAscii(address.scheme());
    const auto host = LowerAscii(address.encoded_host_address());
    const std::string_view path =
        address.encoded_path().empty() ? std::string_view("/") : std::string_view(address.encoded_path());
    const bool secureScheme = scheme == "https";
    const bool hostIsAddress = IsIpAddress(address);
    const auto now = _utcNow();

    std::vector<const Stored*> matching;
    std::lock_guard lock(_mutex);
    for (const auto& entry : _cookies) {
        const auto& cookie = entry.Cookie;
        if (!DomainMatches(host, cookie.Domain, hostIsAddress) || !PathMatches(path, cookie.Path)) continue;
        if (cookie.Secure && !secureScheme) continue;
        if (HasExpired(cookie, now)) continue;
        matching.push_back(&entry);
    }
    std::stable_sort(matching.begin(), matching.end(), [](const Stored* left, const Stored* right) {
        if (left->Cookie.Path.size() != right->Cookie.Path.size())
            return left->Cookie.Path.size() > right->Cookie.Path.size();
        return left->Order < right->Order;
    });
    std::string header;
    for (const auto* entry : matching) {
        if (!header.empty()) header += "; ";
        header.append(entry->Cookie.Name).append("=").append(entry->Cookie.Value);
    }
    return header;
}

}  // namespace Quelby::Kiosk::Shell::Platform
