#pragma once

#include "Quelby.Kiosk.Shell/logging/TelemetryItem.h"

#include <string>
#include <string_view>

namespace Quelby::Kiosk::Shell::Logging {

// Completes an item before it is sent.
class ITelemetryInitializer {
public:
    virtual ~ITelemetryInitializer() = default;
    virtual void Initialize(TelemetryItem& item) const = 0;
};

// Stamps the device identifier on an item, replacing any value the item had. The logger does not
// use it: the device identifier reaches items through ApplicationInsightsLogger::SetDeviceId.
class TelemetryProperties final : public ITelemetryInitializer {
public:
    static constexpr std::string_view DeviceIdKey = "DeviceId";

    explicit TelemetryProperties(std::string deviceId);

    void Initialize(TelemetryItem& item) const override;

private:
    std::string _deviceId;
};

}  // namespace Quelby::Kiosk::Shell::Logging
