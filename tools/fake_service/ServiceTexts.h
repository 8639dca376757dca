#pragma once

#include <string>
#include <string_view>

// The texts that the fake service puts on the wire, built the way the service writes them: one
// compact JSON object per message, tagged with the message's full type name.
namespace Quelby::Kiosk::FakeService::Texts {

inline constexpr std::string_view GetDeviceIdMessageType = "Parvel.Contracts.Service.Messages.GetDeviceIdMessage";
inline constexpr std::string_view GetDesiredKioskSettingsMessageType =
    "Parvel.Contracts.Service.Messages.GetDesiredKioskSettingsMessage";
inline constexpr std::string_view GuiLogMessageType = "Parvel.Contracts.Service.Messages.GuiLogMessage";
inline constexpr std::string_view PurchaseStartedMessageType =
    "Parvel.Contracts.Service.Messages.PurchaseStartedMessage";
inline constexpr std::string_view PurchaseStoppedMessageType =
    "Parvel.Contracts.Service.Messages.PurchaseStoppedMessage";
inline constexpr std::string_view RestartKioskMessageType = "Parvel.Contracts.Service.Messages.RestartKioskMessage";
inline constexpr std::string_view ReturnScreenshotMessageType =
    "Parvel.Contracts.Service.Messages.ReturnScreenshotMessage";
inline constexpr std::string_view DeviceIdMessageType = "Parvel.Contracts.Service.Messages.DeviceIdMessage";
inline constexpr std::string_view DesiredKioskSettingsMessageType =
    "Parvel.Contracts.Service.Messages.DesiredKioskSettingsMessage";
inline constexpr std::string_view TakeScreenshotMessageType = "Parvel.Contracts.Service.Messages.TakeScreenshotMessage";
inline constexpr std::string_view MaintenanceMessageType = "Parvel.Contracts.Service.Messages.MaintenanceMessage";

inline constexpr std::string_view DefaultDeviceId = "fake-kiosk-device";
// A settings document with one member; every other member keeps the kiosk's defaults.
inline constexpr std::string_view DefaultSettingsJson = R"({"SettingsId":"fake-settings-1"})";

std::string DeviceIdMessage(std::string_view deviceId);
// settingsJson: the JSON text of the settings document, or "null" for a message without settings.
// Throws std::invalid_argument when it is no JSON.
std::string DesiredKioskSettingsMessage(std::string_view settingsJson, bool connectionOk = true);
std::string TakeScreenshotMessage();
// action: 0 clears the cache, 1 restarts the shell; other numbers are sent as they are.
std::string MaintenanceMessage(int action, bool forceAction = false);

}  // namespace Quelby::Kiosk::FakeService::Texts
