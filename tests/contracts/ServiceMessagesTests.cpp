// The service messages: their type tags, their written form and their round trips.

#include <gtest/gtest.h>

#include "contracts/Json.h"
#include "contracts/ServiceMessages.h"
#include "tests/contracts/RoundTrip.h"

namespace {
using namespace Parvel::Contracts;
using Parvel::Contracts::Tests::ExpectRoundTrip;
using namespace Parvel::Contracts::Service::Messages;

// Checks a message type's tag in four places: the default-built record, the static FullTypeName, a
// record read from an object without members, and the written text. The short name is passed as a
// literal, so a type with a wrong tag cannot supply its own expectation: PingMessage must give
// "Parvel.Contracts.Service.Messages.PingMessage" in all four.
template <class T>
void ExpectTag(const char* name) {
    const std::string tag = std::string("Parvel.Contracts.Service.Messages.") + name;
    EXPECT_EQ(T().MessageTypeName, tag) << name;
    EXPECT_EQ(T::FullTypeName, tag) << name;
    // Reading without a tag keeps the constructor's; the written tag is the record's own.
    EXPECT_EQ(Json::Read<T>("{}").MessageTypeName, tag) << name;
    // The search includes the quotes around key and value, so a longer tag that merely begins with
    // this one does not match. It finds the member anywhere in the text; its place as the first
    // member is pinned by WrittenForms.
    EXPECT_NE(Json::Write(T()).find("\"MessageTypeName\":\"" + tag + "\""), std::string::npos) << name;
}

// The list is kept by hand: a new message type goes untested here until it gets its own line.
TEST(ServiceMessagesTest, EveryMessageCarriesItsOwnFullTypeName) {
    ExpectTag<KioskMessageBase>("KioskMessageBase");
    ExpectTag<GetDesiredKioskSettingsMessage>("GetDesiredKioskSettingsMessage");
    ExpectTag<GetDeviceIdMessage>("GetDeviceIdMessage");
    ExpectTag<GuiLogMessage>("GuiLogMessage");
    ExpectTag<PurchaseStartedMessage>("PurchaseStartedMessage");
    ExpectTag<PurchaseStoppedMessage>("PurchaseStoppedMessage");
    ExpectTag<RestartKioskMessage>("RestartKioskMessage");
    ExpectTag<ReturnScreenshotMessage>("ReturnScreenshotMessage");
    ExpectTag<DesiredKioskSettingsMessage>("DesiredKioskSettingsMessage");
    ExpectTag<DeviceIdMessage>("DeviceIdMessage");
    ExpectTag<TakeScreenshotMessage>("TakeScreenshotMessage");
    ExpectTag<MaintenanceMessage>("MaintenanceMessage");
    ExpectTag<PingMessage>("PingMessage");
    ExpectTag<PongMessage>("PongMessage");
    ExpectTag<GetShellProcessInfoMessage>("GetShellProcessInfoMessage");
    ExpectTag<ShellProcessInfoMessage>("ShellProcessInfoMessage");
    ExpectTag<ScannerMessage>("ScannerMessage");
}

// Pins the exact text, so member order, spelling and the absence of whitespace all count. A round
// trip alone would not notice a renamed member, as reader and writer would change together.
TEST(ServiceMessagesTest, WrittenForms) {
    GuiLogMessage log;
    log.Severity = "Info";
    log.Message = "started";
    ReturnScreenshotMessage screenshot;
    // FF D8 FF regroups into the six-bit values 63, 61, 35 and 63, which base64 writes as "/9j/".
    // Three bytes fill a group exactly, so no padding appears.
    screenshot.ImageBytes = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF};
    MaintenanceMessage maintenance;
    maintenance.ActionRequested = MaintenanceAction::RestartShell;

    // Each pair holds the written text first and the expected text second. An unset optional must
    // appear as null and not be left out, and an enum is written as its number: RestartShell gives
    // 1.
    const std::pair<std::string, std::string> cases[] = {
        {Json::Write(log),
         R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.GuiLogMessage","Severity":"Info","Message":"started"})"},
        {Json::Write(PurchaseStartedMessage()),
         R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.PurchaseStartedMessage"})"},
        {Json::Write(ReturnScreenshotMessage()),
         R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.ReturnScreenshotMessage","ImageBytes":null})"},
        {Json::Write(screenshot),
         R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.ReturnScreenshotMessage","ImageBytes":"/9j/"})"},
        {Json::Write(GetDesiredKioskSettingsMessage()),
         R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.GetDesiredKioskSettingsMessage","shellVersion":null})"},
        {Json::Write(GetDesiredKioskSettingsMessage("1.0.0.0")),
         R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.GetDesiredKioskSettingsMessage","shellVersion":"1.0.0.0"})"},
        {Json::Write(maintenance),
         R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.MaintenanceMessage","ActionRequested":1,"ForceAction":false})"},
        {Json::Write(ScannerMessage()),
         R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.ScannerMessage","SomeMessageProperty":"someThing"})"},
    };
    for (const auto& [written, expected] : cases) EXPECT_EQ(written, expected);
}

// Members the base does not know must be skipped without an error, and the tag in the text must
// replace the one the base's constructor sets. A receiver can then read the base first to learn
// which type to read in full.
TEST(ServiceMessagesTest, ReadingAsTheBaseKeepsOnlyTheTag) {
    GuiLogMessage log;
    log.Message = "m";
    const auto base = Json::Read<KioskMessageBase>(Json::Write(log));
    // The cast copies just the base part of the log message, giving the record that the read must
    // equal.
    EXPECT_EQ(base, KioskMessageBase(static_cast<const KioskMessageBase&>(log)));
    EXPECT_EQ(base.MessageTypeName, GuiLogMessage::FullTypeName);
}

TEST(ServiceMessagesTest, EveryMessageRoundTrips) {
    ExpectRoundTrip(KioskMessageBase());
    ExpectRoundTrip(GetDesiredKioskSettingsMessage("1.2.3.4"));
    ExpectRoundTrip(GetDeviceIdMessage());
    ExpectRoundTrip(PurchaseStartedMessage());
    ExpectRoundTrip(PurchaseStoppedMessage());
    ExpectRoundTrip(RestartKioskMessage());
    ExpectRoundTrip(TakeScreenshotMessage());
    ExpectRoundTrip(PingMessage());
    ExpectRoundTrip(PongMessage());
    ExpectRoundTrip(GetShellProcessInfoMessage());
    ExpectRoundTrip(ScannerMessage());

    GuiLogMessage log;
    log.Severity = "Error";
    // Covers what a JSON string must escape (quotes, carriage return, line feed, tab) together
    // with a three-byte UTF-8 character, the euro sign.
    log.Message = "An error occured \"quoted\"\r\n\ttab \xE2\x82\xAC";
    ExpectRoundTrip(log);

    ReturnScreenshotMessage screenshot;
    // The optional needs a vector before bytes can be added; unset, it would be written as null.
    screenshot.ImageBytes.emplace();
    // The cast keeps the value modulo 256, so i = 37 gives 259 and then 3. As 7 and 256 share no
    // factor, the first 256 steps already produce every byte value. 1000 bytes also leave one over
    // after the groups of three, which exercises the padding.
    for (int i = 0; i < 1000; ++i) screenshot.ImageBytes->push_back(static_cast<std::uint8_t>(i * 7));
    ExpectRoundTrip(screenshot);

    DesiredKioskSettingsMessage settings;
    settings.ConnectionOk = true;
    // Reading builds new objects behind these pointers, so the round trip holds only if equality
    // compares their contents and not their addresses.
    settings.Settings = std::make_shared<DesiredKioskSettings>();
    settings.Settings->Scanner = std::make_shared<ScannerSettings>();
    // A null inside the list has to come back as a null element, neither dropped nor turned into
    // text.
    settings.Settings->Scanner->EnabledCodeTypes =
        std::vector<std::optional<std::string>>{"QR", std::nullopt};
    settings.Settings->KioskPrinterSettings = std::make_shared<DesiredKioskSettings::PrinterSettings>();
    // 0.1 has no exact binary form, so enough digits must be written to read back the same value.
    settings.Settings->DetectBlankScreenPercentage = 0.1;
    ExpectRoundTrip(settings);

    DeviceIdMessage device;
    device.DeviceId = "kiosk-1";
    ExpectRoundTrip(device);

    MaintenanceMessage maintenance;
    // The enum travels as its number, so a negative one must survive reading too.
    maintenance.ActionRequested = static_cast<MaintenanceAction>(-3);
    maintenance.ForceAction = true;
    ExpectRoundTrip(maintenance);

    ShellProcessInfoMessage process;
    process.shellProcessInfo = std::make_shared<ShellProcessInfo>();
    process.shellProcessInfo->CreationTime = -1;
    // JsonText is carried as raw JSON: going through a number would turn 1.50 into 1.5 and break
    // the comparison.
    process.shellProcessInfo->CPUUsage.JsonText = R"({"a":[1.50,"b"]})";
    // At 23 digits this exceeds both a 64-bit integer and the precision of a double, so it
    // survives only as text.
    process.shellProcessInfo->HeapStatistics.JsonText = "12345678901234567890123";
    ExpectRoundTrip(process);
}
}  // namespace
