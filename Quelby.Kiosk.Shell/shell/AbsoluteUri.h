#pragma once

// Reads a text as an absolute address the way the platform's address type does: the text may hold
// what an address cannot (blanks, non-ASCII letters, "|"), and the address escapes it. Stateless and
// thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace Quelby::Kiosk::Shell {

// The address of the text, or nothing when the text has no scheme or no host (or a host or port
// that no address can hold). The path, query, fragment and user information get UTF-8
// percent-encoding for each character an address cannot carry; escapes already in the text stay
// as they are and a lone "%" becomes "%25". A host with non-ASCII letters takes its ASCII (IDNA)
// form. Scheme and host are lower-cased, an empty path becomes "/" and the scheme's default port is
// dropped, as the web engine reports the address.
std::optional<std::string> ReadAbsoluteUri(std::string_view text);

// The text with its ASCII capitals in lower case (schemes and host names ignore ASCII case only).
std::string AsciiLower(std::string_view text);

// The port a scheme's address means without one: 80 for http and ws, 443 for https and wss, -1 else.
int DefaultPort(std::string_view scheme);

}  // namespace Quelby::Kiosk::Shell
