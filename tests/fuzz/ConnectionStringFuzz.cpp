// Any text as the telemetry connection string: never a failure, and the endpoint it gives always
// makes a track address without a doubled slash.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Quelby.Kiosk.Shell/logging/TelemetryConfiguration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Quelby::Kiosk::Shell::Logging::TelemetryConfiguration;
    const auto configuration =
        TelemetryConfiguration::FromConnectionString(std::string_view(reinterpret_cast<const char*>(data), size));
    const auto& endpoint = configuration.IngestionEndpoint;
    if (!endpoint.empty() && endpoint.back() == '/') std::abort();
    if (!configuration.TrackUrl().ends_with("/v2/track")) std::abort();
    return 0;
}
