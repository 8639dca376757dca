// Any text read as every service message and as the kiosk settings: a text that reads must write
// a text that reads back to a record that writes the same text again and reads back equal; one that
// does not read fails with the reader's own error, nothing else. A few records of the service's own
// carry the value types that the messages do not (time spans, decimals, dates): for them the
// written text must read back and write the same text again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "contracts/DeviceSettings.h"
#include "contracts/Json.h"
#include "contracts/KioskSettings.h"
#include "contracts/Orders.h"
#include "contracts/ServiceMessages.h"

namespace {

namespace Json = Parvel::Contracts::Json;
namespace Messages = Parvel::Contracts::Service::Messages;

template <class T>
void ReadsBackEqual(std::string_view text) {
    std::optional<T> record;
    try {
        record.emplace(Json::Read<T>(text));
    } catch (const Json::JsonReadError&) {
        return;
    }
    // One pass may change what was read where the record filters on writing (the settings' receipt
    // types); from the written text on, reading and writing must give the same record and text.
    const std::string written = Json::Write(*record);
    const T once = Json::Read<T>(written);
    const T twice = Json::Read<T>(Json::Write(once));
    if (!(twice == once) || Json::Write(once) != written) std::abort();
}

template <class... T>
void ReadsBackEqualAsEach(std::string_view text) {
    (ReadsBackEqual<T>(text), ...);
}

// For records without an equality of their own.
template <class T>
void WritesBackTheSame(std::string_view text) {
    std::string written;
    try {
        written = Json::Write(Json::Read<T>(text));
    } catch (const Json::JsonReadError&) {
        return;
    }
    if (Json::Write(Json::Read<T>(written)) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ReadsBackEqualAsEach<
        Messages::KioskMessageBase, Messages::GetDesiredKioskSettingsMessage, Messages::GetDeviceIdMessage,
        Messages::GuiLogMessage, Messages::PurchaseStartedMessage, Messages::PurchaseStoppedMessage,
        Messages::RestartKioskMessage, Messages::ReturnScreenshotMessage,
        Messages::DesiredKioskSettingsMessage, Messages::DeviceIdMessage, Messages::TakeScreenshotMessage,
        Messages::MaintenanceMessage, Messages::PingMessage, Messages::PongMessage,
        Messages::GetShellProcessInfoMessage, Messages::ShellProcessInfoMessage, Messages::ScannerMessage,
        Parvel::Contracts::DesiredKioskSettings, Parvel::Contracts::ReportedCurrentStatus>(text);
    WritesBackTheSame<Parvel::Contracts::DesiredNetsSettings>(text);
    WritesBackTheSame<Parvel::Contracts::Orders::PlaceOrderBlob>(text);
    return 0;
}
