/*
 * Builds the sending configuration from a connection string, normally taken from the environment.
 * Parsing starts from the built-in defaults and overwrites just the fields it recognises, so a
 * missing variable or a malformed segment leaves usable values behind.
 */
#include "Quelby.Kiosk.Shell/logging/TelemetryConfiguration.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Quelby::Kiosk::Shell::Logging {

namespace {

// Returns a view into the caller's text, which must outlive it. The casts matter because isspace
// is undefined for negative char values.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

TelemetryConfiguration TelemetryConfiguration::CreateDefault() {
    // getenv needs a terminated string, which a string_view does not promise; the temporary lives
    // until the call returns.
    const char* connectionString = std::getenv(std::string(ConnectionStringVariable).c_str());
    if (connectionString == nullptr) return {};
    return FromConnectionString(connectionString);
}

TelemetryConfiguration TelemetryConfiguration::FromConnectionString(std::string_view connectionString) {
    TelemetryConfiguration configuration;
    while (!connectionString.empty()) {
        const auto end = connectionString.find(';');
        const auto segment = connectionString.substr(0, end);
        // Advancing before the segment is examined lets the continue below skip a bad one without
        // looping forever.
        connectionString = end == std::string_view::npos ? std::string_view{} : connectionString.substr(end + 1);

        // Splitting at the first '=' keeps later ones in the value: "InstrumentationKey=a=b"
        // yields "a=b". If a key is repeated, the last usable value wins.
        const auto equals = segment.find('=');
        if (equals == std::string_view::npos) continue;
        const auto key = Trim(segment.substr(0, equals));
        const auto value = Trim(segment.substr(equals + 1));
        if (EqualsIgnoringCase(key, "IngestionEndpoint") && !value.empty()) {
            configuration.IngestionEndpoint = std::string(value);
        } else if (EqualsIgnoringCase(key, "InstrumentationKey")) {
            configuration.InstrumentationKey = std::string(value);
        }
    }
    // TrackUrl appends a path that starts with '/', so "base//" is cut to "base" and becomes
    // "base/v2/track".
    while (!configuration.IngestionEndpoint.empty() && configuration.IngestionEndpoint.back() == '/') {
        configuration.IngestionEndpoint.pop_back();
    }
    return configuration;
}

std::string TelemetryConfiguration::TrackUrl() const { return IngestionEndpoint + "/v2/track"; }

}  // namespace Quelby::Kiosk::Shell::Logging
