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
    // The endpoint's limits, in UTF-16 code units as it counts them. It rejects a whole item with
    // a field beyond its limit, so every field is cut to fit instead.
    static constexpr std::size_t MaxMessageLength = 32768;
    static constexpr std::size_t MaxPropertyKeyLength = 150;
    static constexpr std::size_t MaxPropertyValueLength = 8192;
    static constexpr std::size_t MaxExceptionTypeNameLength = 1024;
    static constexpr std::size_t MaxEnvelopeNameLength = 1024;
    static constexpr std::size_t MaxSessionIdLength = 64;
    static constexpr std::size_t MaxRoleInstanceLength = 256;
    static constexpr std::size_t MaxSdkVersionLength = 64;
    static constexpr std::string_view SdkVersion = "kiosk-cpp:1.0.0";

    // roleInstance: the machine's name, sent as the tag ai.cloud.roleInstance.
    explicit EnvelopeSerializer(std::string roleInstance);

    std::string SerializeBatch(std::span<const TelemetryItem* const> items, std::string_view instrumentationKey) const;

    // "2026-12-21T19:30:00.1234567Z"
    static std::string FormatTime(std::chrono::system_clock::time_point time);
    // Valid UTF-8 of at most maxLength UTF-16 code units: invalid sequences become U+FFFD, so that
    // one bad line cannot get a whole batch rejected; a character that would cross the limit is
    // left out whole, never split.
    static std::string CleanText(std::string_view text, std::size_t maxLength);

private:
    std::string _roleInstance;
};

}  // namespace Quelby::Kiosk::Shell::Logging
