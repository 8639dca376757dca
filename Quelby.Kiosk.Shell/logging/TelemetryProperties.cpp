/*
 * Adds a fixed device identifier to an item's own properties; insert_or_assign overwrites an
 * existing entry where insert would keep it.
 */
#include "Quelby.Kiosk.Shell/logging/TelemetryProperties.h"

#include <utility>

namespace Quelby::Kiosk::Shell::Logging {

TelemetryProperties::TelemetryProperties(std::string deviceId) : _deviceId(std::move(deviceId)) {}

void TelemetryProperties::Initialize(TelemetryItem& item) const {
    item.Properties.insert_or_assign(std::string(DeviceIdKey), _deviceId);
}

}  // namespace Quelby::Kiosk::Shell::Logging
