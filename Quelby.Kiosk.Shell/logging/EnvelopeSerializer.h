#pragma once

#include "Quelby.Kiosk.Shell/logging/TelemetryItem.h"

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace Quelby::Kiosk::Shell::Logging {

// The ingestion protocol's envelope: one JSON object per item, a batch as a JSON array.
class EnvelopeSerializer {
public:
    static constexpr std::size_t MaxMessageLength = 32768;
    static constexpr std::string_view SdkVersion = "kiosk-cpp:1.0.0";

    // roleInstance: the machine's name, sent as the tag ai.cloud.roleInstance.
    explicit EnvelopeSerializer(std::string roleInstance);

    std::string SerializeBatch(std::span<const TelemetryItem* const> items, std::string_view instrumentationKey) const;

    // "2026-12-21T19:30:00.1234567Z"
    static std::string FormatTime(std::chrono::system_clock::time_point time);
    // Valid UTF-8 of at most maxCharacters code points: invalid sequences become U+FFFD, so that
    // one bad line cannot get a whole batch rejected.
    static std::string CleanText(std::string_view text, std::size_t maxCharacters);

private:
    std::string _roleInstance;
};

}  // namespace Quelby::Kiosk::Shell::Logging
