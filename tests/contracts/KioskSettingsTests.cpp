// The kiosk settings records: defaults, the receipt-type filter, and their JSON form.

#include <gtest/gtest.h>

#include "contracts/Json.h"
#include "contracts/KioskSettings.h"
#include "tests/contracts/RoundTrip.h"

namespace {
using namespace Parvel::Contracts;
using Parvel::Contracts::Tests::ExpectRoundTrip;

// Checks the kiosk settings records mostly through their JSON text: what an empty object reads as,
// what a new record writes, and whether a filled record survives being written and read back. The
// receipt-type list gets extra tests because it passes through a filter on its way out, both in
// the getter and in the written text. The tests build their own records and share no state, so
// they can run in any order.
TEST(KioskSettingsTest, DesiredSettingsReadFromEmptyObjectHaveTheDefaults) {
    const auto settings = Json::Read<DesiredKioskSettings>("{}");
    // Comparing whole records covers members not named below, but it would pass with any defaults
    // as long as both sides agree. The single checks that follow fix the values themselves.
    EXPECT_TRUE(settings == DesiredKioskSettings());
    EXPECT_EQ(settings.Status, "Closed");
    EXPECT_EQ(settings.Currency, "SEK");
    EXPECT_EQ(settings.PinpadName, "ZMT");
    EXPECT_EQ(settings.PrinterName, "ZMT");
    EXPECT_EQ(settings.RestaurantPrinterName, "Disabled");
    EXPECT_EQ(settings.IntrusionDetectorName, "Disabled");
    EXPECT_TRUE(settings.IsKioskUrl);
    EXPECT_TRUE(settings.SetUseSocketFlag);
    EXPECT_FALSE(settings.IsDemoKiosk);
    EXPECT_FALSE(settings.DetectBlankScreen);
    EXPECT_EQ(settings.DetectBlankScreenIntervalSeconds, 20);
    // An exact comparison works here because both sides come from the same literal with no
    // arithmetic in between. A float member would fail, since 99.99 rounds differently in float
    // and in double.
    EXPECT_EQ(settings.DetectBlankScreenPercentage, 99.99);
    EXPECT_EQ(settings.DetectBlankScreenRestartKioskAfterMinutes, 5);
    EXPECT_FALSE(settings.DetectBlankScreenRestartKiosk);
    EXPECT_EQ(settings.TelemetryInterval, 300000);
    EXPECT_EQ(settings.StoreId, 0);
    // Both of these mean absent, not empty: there is no scanner object and no SettingsId value. A
    // SettingsId holding "" would fail the check.
    EXPECT_FALSE(settings.Scanner);
    EXPECT_FALSE(settings.SettingsId);
    EXPECT_EQ(settings.SupportedReceiptTypes(), "orderconfirmation,cashreceipt");
}

TEST(KioskSettingsTest, DesiredSettingsWriteTheirMembersButNoPrivateFieldOrConstant) {
    const std::string written = Json::Write(DesiredKioskSettings());
    // The opening fragment fixes the order of the first members, and shows that unset members are
    // written as null instead of being left out.
    EXPECT_TRUE(written.starts_with(R"({"Scanner":null,"QuelbyServicesToken":null,)")) << written;
    EXPECT_NE(written.find(R"("DetectBlankScreenPercentage":99.99,)"), std::string::npos);
    EXPECT_NE(written.find(R"("SupportedReceiptTypes":"orderconfirmation,cashreceipt",)"), std::string::npos);
    // The search runs over the whole text, values included. The "_" entry therefore also fails if
    // a default value ever contains an underscore, not just a member name.
    for (const char* absent : {"RegularExpression", "IoTHubPropertyName", "DefaultStatus", "Statuses", "_"})
        EXPECT_EQ(written.find(absent), std::string::npos) << absent;
}

// Pieces are divided at commas and must match a supported name as a whole, with no trimming and no
// case folding. "cashreceipt, orderconfirmation" gives "cashreceipt" and " orderconfirmation"; the
// second keeps its leading blank, so the result is "cashreceipt". Surviving pieces keep their
// order and their duplicates.
TEST(KioskSettingsTest, SupportedReceiptTypesKeepsOnlyTheSupportedPieces) {
    struct Case {
        const char* what;
        // Optional on both sides, so that null and empty text stay apart: null must come back as
        // null, while "" must come back as "".
        std::optional<std::string> raw;
        std::optional<std::string> filtered;
    };
    const Case cases[] = {
        {"unsupported piece dropped", "cashreceipt,fiscal,orderconfirmation",
         "cashreceipt,orderconfirmation"},
        {"letter case counts", "CashReceipt", ""},
        {"blanks around a piece", "cashreceipt, orderconfirmation", "cashreceipt"},
        {"empty piece between duplicates", "orderconfirmation,,orderconfirmation",
         "orderconfirmation,orderconfirmation"},
        {"empty text", "", ""},
        {"order kept", "orderconfirmation,cashreceipt", "orderconfirmation,cashreceipt"},
        {"one final line feed matches, kept", "cashreceipt\n,orderconfirmation",
         "cashreceipt\n,orderconfirmation"},
        {"two line feeds do not", "cashreceipt\n\n", ""},
        {"a leading line feed does not", "\ncashreceipt", ""},
        {"a word inside a piece does not", "xcashreceipt,cashreceipts", ""},
        {"stored null gives null", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh record starts with a non-empty default list, so the null case also proves that
        // setting null replaces that default.
        DesiredKioskSettings settings;
        settings.SetSupportedReceiptTypes(c.raw);
        EXPECT_EQ(settings.SupportedReceiptTypes(), c.filtered) << c.what;
    }
}

TEST(KioskSettingsTest, ReadingStoresTheRawListAndWritingFilters) {
    const auto read = Json::Read<DesiredKioskSettings>(R"({"SupportedReceiptTypes":"fiscal,cashreceipt"})");
    DesiredKioskSettings raw;
    raw.SetSupportedReceiptTypes("fiscal,cashreceipt");
    EXPECT_TRUE(read == raw);

    // Writing loses information: "fiscal" is missing from the text, so reading it back gives a
    // record equal to one that was set to "cashreceipt" alone.
    const std::string written = Json::Write(read);
    EXPECT_NE(written.find(R"("SupportedReceiptTypes":"cashreceipt",)"), std::string::npos) << written;
    DesiredKioskSettings filtered;
    filtered.SetSupportedReceiptTypes("cashreceipt");
    EXPECT_TRUE(Json::Read<DesiredKioskSettings>(written) == filtered);

    // A stored null is written as null and read back as null.
    const auto nulled = Json::Read<DesiredKioskSettings>(R"({"SupportedReceiptTypes":null})");
    EXPECT_FALSE(nulled.SupportedReceiptTypes());
    EXPECT_NE(Json::Write(nulled).find(R"("SupportedReceiptTypes":null,)"), std::string::npos);
}

TEST(KioskSettingsTest, NestedBlocksHaveTheirDefaults) {
    // MonitorInterval is written as 60000 but MonitorStartupDelay as 60000.0, because a
    // floating-point member keeps its decimal part even when it is whole.
    EXPECT_EQ(
        Json::Write(DesiredKioskSettings::PrinterSettings()),
        R"({"PrinterQueueName":null,"Encoding":"IBM437","PrinterControlCode":"","TimeoutPrinting":15000,)"
        R"("MonitorInterval":60000,"MonitorStartupDelay":60000.0,"PaperCutOverride":"Disabled"})");
    EXPECT_EQ(Json::Write(ScannerSettings()),
              R"({"Name":null,"Port":null,"EnabledCodeTypes":[],"DeviceType":null})");
    // The reported record starts with a null receipt-type list, unlike the desired record, whose
    // list starts with both supported names.
    EXPECT_EQ(Json::Write(ReportedKioskSettings()),
              R"({"SettingsId":null,"Status":"Closed","StatusReason":null,"Url":null,"ReceiptSettings":null,)"
              R"("DeviceName":null,"DeviceIp":null,"SupportedReceiptTypes":null})");
    EXPECT_EQ(Json::Write(ReportedCurrentStatus()),
              R"({"status":null,"reason":null,"time":"0001-01-01T00:00:00"})");
    EXPECT_EQ(Json::Write(Messages::ChangeDemoKioskPaymentSettingCommand()),
              R"({"EnableKioskPayment":false})");
}

TEST(KioskSettingsTest, DeclaredConstraintsAreNotEnforced) {
    // "closed" differs from the default "Closed" in its first letter, yet the reader keeps it as
    // it stands. Code that depends on the allowed values has to check them after reading.
    const auto settings =
        Json::Read<DesiredKioskSettings>(R"({"Status":"closed","StoreId":0,"KioskId":"","BaseUrl":"ftp:x"})");
    EXPECT_EQ(settings.Status, "closed");
    EXPECT_EQ(settings.StoreId, 0);
    EXPECT_EQ(settings.KioskId, "");
    EXPECT_EQ(settings.BaseUrl, "ftp:x");
}

TEST(KioskSettingsTest, EveryRecordRoundTripsWithEveryMemberSet) {
    auto receipts = std::make_shared<ReceiptSettings>();
    receipts->Header = "Welcome";
    receipts->Footer = "Thanks";
    // An empty text, to show that "" comes back as "" and does not turn into null.
    receipts->EndNotes = "";
    receipts->CustomerInfo = "VAT 25%";

    DesiredKioskSettings desired;
    desired.Scanner = std::make_shared<ScannerSettings>();
    desired.Scanner->Name = "Scanner";
    desired.Scanner->Port = "COM3";
    desired.Scanner->EnabledCodeTypes = std::vector<std::optional<std::string>>{"QR", "EAN13"};
    desired.Scanner->DeviceType = "Serial";
    desired.QuelbyServicesToken = "token";
    desired.QuelbyServicesUrl = "https://services.example";
    desired.PrintingRegion = "SE";
    desired.IsDemoKiosk = true;
    desired.KioskId = "kiosk-7";
    desired.SettingsId = "v42";
    desired.CultureCode = "sv-SE";
    desired.CountryCode = "se";
    desired.StoreId = -12;
    desired.Vendor = "vendor";
    desired.Status = "Open";
    desired.BaseUrl = "https://order.example";
    desired.Currency = "EUR";
    desired.IsKioskUrl = false;
    desired.SetUseSocketFlag = false;
    desired.ReloadUIAfterTransaction = true;
    desired.KioskPrinterSettings = std::make_shared<DesiredKioskSettings::PrinterSettings>();
    // 2 to the power 40 is 1,099,511,627,776, which does not fit in 32 bits, so a narrower step in
    // writing or reading would change it.
    desired.KioskPrinterSettings->MonitorInterval = 1LL << 40;
    desired.KioskPrinterSettings->MonitorStartupDelay = 0.5;
    desired.RestaurantPrinterSettings = std::make_shared<DesiredKioskSettings::PrinterSettings>();
    desired.RestaurantPrinterSettings->PrinterQueueName = "kitchen";
    desired.ProofCookieValue = "proof";
    desired.InstrumentationKey = "key";
    desired.AppInsightsLogLevel = "Warning";
    desired.DetectBlankScreen = true;
    desired.DetectBlankScreenIntervalSeconds = 1;
    // One third has no finite decimal form, so it comes back equal only if enough digits are
    // written to identify the exact double.
    desired.DetectBlankScreenPercentage = 1.0 / 3.0;
    desired.DetectBlankScreenRestartKioskAfterMinutes = 2;
    desired.ReceiptSettings = receipts;
    // The list has to consist of supported names here. Writing would drop any other piece, and the
    // record read back would no longer equal this one.
    desired.SetSupportedReceiptTypes("cashreceipt");
    desired.MonitorsJson = R"({"a":1})";
    desired.DetectBlankScreenRestartKiosk = true;
    desired.TelemetryInterval = 1000;
    desired.IntrusionDetectorName = "Box";
    ExpectRoundTrip(desired);

    ReportedKioskSettings reported;
    reported.SettingsId = "v42";
    reported.Status = "Opening";
    reported.StatusReason = "boot";
    reported.Url = "https://order.example";
    // The same receipt object is held by both records, so a change made to it between the two
    // round trips would show in both.
    reported.ReceiptSettings = receipts;
    reported.DeviceName = "kiosk";
    reported.DeviceIp = "127.0.0.1";
    // "fiscal" survives in this record because its list is a plain member with no filter.
    reported.SupportedReceiptTypes = "fiscal,cashreceipt";
    ExpectRoundTrip(reported);

    ReportedCurrentStatus current;
    current.status = "Open";
    current.reason = "ok";
    // This time carries a non-zero fraction while the heartbeat below has zero, so both forms go
    // through the round trip.
    current.time = DateTime::FromParts(2021, 6, 30, 12, 0, 1, 1234567, DateTimeKind::Utc);
    ExpectRoundTrip(current);

    ReportedStatus status;
    status.ParvelService = std::make_shared<ReportedStatus::ParvelServiceStatus>();
    status.ParvelService->HeartbeatUtc = DateTime::FromParts(2021, 6, 30, 12, 0, 1, 0, DateTimeKind::Utc);
    ExpectRoundTrip(status);

    // The values fill the members in declaration order, so reordering the members silently changes
    // which one receives which text.
    ReportedDeviceInfo device{"kiosk", "127.0.0.1", "1.0", "2.0", "3.0", "Mqtt"};
    ExpectRoundTrip(device);

    Messages::ChangeDemoKioskPaymentSettingCommand command;
    command.EnableKioskPayment = true;
    ExpectRoundTrip(command);
}
}  // namespace
