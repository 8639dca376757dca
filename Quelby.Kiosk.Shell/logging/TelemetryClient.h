#pragma once

#include "Quelby.Kiosk.Shell/logging/TelemetryChannel.h"
#include "Quelby.Kiosk.Shell/logging/TelemetryConfiguration.h"
#include "Quelby.Kiosk.Shell/logging/TelemetryItem.h"

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

namespace Quelby::Kiosk::Shell::Logging {

// Tracks traces and exceptions for the ingestion endpoint. Holds the telemetry context (context
// properties, session identifier, instrumentation key) applied to every item it tracks; the
// context as it stands at the call goes with the item, except the key, which is filled in when
// the item is sent. Tracking only queues the item (see TelemetryChannel). Thread-safe: context
// changes may run while other threads track.
class TelemetryClient {
public:
    explicit TelemetryClient(TelemetryConfiguration configuration = TelemetryConfiguration::CreateDefault());

    void TrackTrace(std::string message, SeverityLevel severity);
    void TrackException(const std::exception& error, SeverityLevel severity);

    void SetContextProperty(std::string key, std::string value);
    void SetSessionId(std::string sessionId);
    void SetInstrumentationKey(std::string key);

    bool Flush();
    void Shutdown();

    std::size_t QueuedCount() const;
    std::uint64_t DroppedCount() const;

private:
    void PublishContext();

    std::mutex _contextMutex;
    TelemetryContextValues _context;
    TelemetryChannel _channel;
};

}  // namespace Quelby::Kiosk::Shell::Logging
