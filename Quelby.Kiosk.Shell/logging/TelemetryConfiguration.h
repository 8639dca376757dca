#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace Quelby::Kiosk::Shell::Logging {

// Where and how the telemetry client sends. CreateDefault() is what production uses; tests start
// from FromConnectionString() and shorten the durations.
struct TelemetryConfiguration {
    static constexpr std::string_view DefaultIngestionEndpoint = "https://dc.services.visualstudio.com";
    static constexpr std::string_view ConnectionStringVariable = "APPLICATIONINSIGHTS_CONNECTION_STRING";

    // Base address; items are posted to IngestionEndpoint + "/v2/track".
    std::string IngestionEndpoint{DefaultIngestionEndpoint};
    // Key used until one is set at run time; empty means none is known yet.
    std::string InstrumentationKey;

    std::size_t MaxBatchSize = 250;
    std::size_t MaxQueuedItems = 10000;
    std::chrono::milliseconds SendInterval{std::chrono::seconds(15)};
    std::chrono::milliseconds FirstRetryDelay{std::chrono::seconds(10)};
    std::chrono::milliseconds MaxRetryDelay{std::chrono::hours(1)};
    std::chrono::milliseconds FlushTimeout{std::chrono::seconds(3)};
    std::chrono::milliseconds ConnectTimeout{std::chrono::seconds(5)};
    std::chrono::milliseconds RequestTimeout{std::chrono::seconds(10)};

    // Reads APPLICATIONINSIGHTS_CONNECTION_STRING when it is set.
    static TelemetryConfiguration CreateDefault();
    // "Key=Value;Key=Value", keys case-insensitive; IngestionEndpoint and InstrumentationKey are used,
    // other keys and malformed segments are ignored.
    static TelemetryConfiguration FromConnectionString(std::string_view connectionString);

    std::string TrackUrl() const;
};

}  // namespace Quelby::Kiosk::Shell::Logging
