/*
 * Turns free text into a normalised absolute address by cutting it up by hand and building a new
 * string piece by piece. ReadAbsoluteUri splits scheme, authority and tail with string views into
 * the caller's text, passes user information, path, query and fragment through the escaper, and
 * lower-cases the host or converts it with ICU. Boost.URL parses only the finished string, as a
 * last check, because it would reject the raw blanks and non-ASCII letters accepted here. The one
 * shared state is an ICU handle opened on first use.
 */
#include "Quelby.Kiosk.Shell/shell/AbsoluteUri.h"

#include <boost/url/parse.hpp>
#include <unicode/uidna.h>

#include <algorithm>
#include <memory>

namespace Quelby::Kiosk::Shell {

namespace {

// Plain ASCII ranges, independent of the locale; the bytes of a multi-byte UTF-8 character match
// none of them.
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsUnreserved(char c) { return IsAlpha(c) || IsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool IsSubDelimiter(char c) { return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos; }

// Appends the part with every character that it may not hold as a UTF-8 percent-escape.
void AppendEscaped(std::string& out, std::string_view part, std::string_view alsoAllowed) {
    static constexpr char hex[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < part.size(); ++i) {
        const char c = part[i];
        // The percent sign is handled before the allowed sets: "%2F" passes through, while "100%"
        // becomes "100%25".
        if (c == '%') {
            // An escape that is one stays as it is, so escaped text is not escaped twice.
            const bool escape = i + 2 < part.size() && IsHex(part[i + 1]) && IsHex(part[i + 2]);
            out += escape ? "%" : "%25";
        } else if (IsUnreserved(c) || IsSubDelimiter(c) || alsoAllowed.find(c) != std::string_view::npos) {
            out += c;
        } else {
            // The cast to unsigned keeps the shift and the table index within 0 to 15 where char
            // is signed. "é" is the bytes C3 A9 and comes out as "%C3%A9".
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
}

struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// The host name's ASCII form (UTS #46, non-transitional, as browsers read host names).
std::optional<std::string> ToAsciiHost(std::string_view host) {
    // Opened once, on the first non-ASCII host; a failed opening is kept too, so every later call
    // then returns nothing.
    static const std::unique_ptr<UIDNA, IdnaDeleter> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UIDNA, IdnaDeleter> opened(
            uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status));
        return U_SUCCESS(status) ? std::move(opened) : nullptr;
    }();
    if (!idna) return std::nullopt;
    std::string ascii(host.size() * 4 + 64, '\0');
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int32_t>(host.size()),
                                                  ascii.data(), static_cast<int32_t>(ascii.size()), &info, &status);
    // ICU reports a bad name in info.errors while status still shows success, so both are checked.
    // A result too long for the buffer is a failure status, hence length fits in the resize below.
    if (U_FAILURE(status) || info.errors != 0) return std::nullopt;
    ascii.resize(static_cast<std::size_t>(length));
    return ascii;
}

bool IsDefaultPort(std::string_view scheme, std::string_view port) {
    // For a scheme without a known port the comparison is with "-1", which a port of digits cannot
    // equal, so that port is kept.
    return port.empty() || port == std::to_string(DefaultPort(scheme));
}

}  // namespace

std::string AsciiLower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return lower;
}

int DefaultPort(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    return -1;
}

std::optional<std::string> ReadAbsoluteUri(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !IsAlpha(text[0])) return std::nullopt;
    for (const char c : text.substr(0, colon)) {
        if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    const std::string scheme = AsciiLower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // Without an authority there is no host: javascript:, data:, mailto: and the like.
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);

    const auto authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authorityEnd);
    const std::string_view tail = rest.substr(authorityEnd);

    // The last "@" ends the user information; an earlier one belongs to it and is escaped:
    // "a@b@host" gives "a%40b@host".
    const auto at = authority.rfind('@');
    const std::string_view userInfo = at == std::string_view::npos ? std::string_view() : authority.substr(0, at);
    const std::string_view hostAndPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
    std::string_view host = hostAndPort;
    std::string_view port;
    // In a bracketed IP literal the search starts at "]", so the colons inside "[::1]:8080" are
    // not taken for the port separator.
    const auto portColon = hostAndPort.starts_with('[') ? hostAndPort.find(':', hostAndPort.find(']'))
                                                        : hostAndPort.rfind(':');
    if (portColon != std::string_view::npos) {
        host = hostAndPort.substr(0, portColon);
        port = hostAndPort.substr(portColon + 1);
    }
    if (host.empty() || !std::all_of(port.begin(), port.end(), IsDigit)) return std::nullopt;

    std::string address = scheme + "://";
    if (at != std::string_view::npos) {
        AppendEscaped(address, userInfo, ":");
        address += '@';
    }
    const bool ascii =
        std::none_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (ascii) {
        address += AsciiLower(host);
    } else {
        const auto asciiHost = ToAsciiHost(host);
        if (!asciiHost) return std::nullopt;
        address += *asciiHost;
    }
    if (!IsDefaultPort(scheme, port)) address.append(":").append(port);

    const auto fragmentStart = std::min(tail.find('#'), tail.size());
    // Capped at the fragment, since a "?" after "#" is fragment text: "/a#b?c" has no query.
    const auto queryStart = std::min(tail.find('?'), fragmentStart);
    const std::string_view path = tail.substr(0, queryStart);
    if (path.empty()) address += '/';
    AppendEscaped(address, path, ":@/");
    if (queryStart < fragmentStart) {
        address += '?';
        AppendEscaped(address, tail.substr(queryStart + 1, fragmentStart - queryStart - 1), ":@/?");
    }
    if (fragmentStart < tail.size()) {
        address += '#';
        AppendEscaped(address, tail.substr(fragmentStart + 1), ":@/?");
    }

    // What is left unescaped (the host, an IP literal) must make an address as well.
    const auto parsed = boost::urls::parse_uri(address);
    if (!parsed || parsed->encoded_host().empty()) return std::nullopt;
    return address;
}

}  // namespace Quelby::Kiosk::Shell
