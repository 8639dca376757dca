/*
 * Declares value types whose defaults stand in their member initializers and whose JSON form
 * stands in a constexpr JsonMembers() table, from which Json::Write and Json::Read work. A field
 * therefore has up to three places to keep in step: its declaration, its table entry and, where
 * operator== is written by hand, the comparison. Nested blocks are held by shared_ptr, so a copied
 * record refers to the same blocks as its source. The types with such pointers compare them
 * through SameValue; the others use a defaulted ==. The IoTHubPropertyName constants are in no
 * table and so are not part of the written text.
 */
#pragma once

// The kiosk-level settings records: the desired settings that the peripheral service pushes to the
// shell (their constructor's defaults are what the shell works with wherever the service's document
// leaves a member out), the blocks they nest, and the records that the kiosk reports back. Plain
// records: not thread-safe, copy them to share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/JsonMembers.h"
#include "contracts/RecordEquality.h"
#include "contracts/ValueTypes.h"

namespace Parvel::Contracts {
// Texts printed on receipts.
class ReceiptSettings {
public:
    // Null and an empty text are different values here, for == as well as in the JSON text.
    std::optional<std::string> Header;
    std::optional<std::string> Footer;
    std::optional<std::string> EndNotes;
    std::optional<std::string> CustomerInfo;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Header", &ReceiptSettings::Header),
                             Json::Field("Footer", &ReceiptSettings::Footer),
                             Json::Field("EndNotes", &ReceiptSettings::EndNotes),
                             Json::Field("CustomerInfo", &ReceiptSettings::CustomerInfo));
    }

    bool operator==(const ReceiptSettings&) const = default;
};

// The kiosk's scanner.
class ScannerSettings {
public:
    std::optional<std::string> Name;
    std::optional<std::string> Port;
    // Starts as an empty list, not null; the list itself and each code type in it can be null.
    std::optional<std::vector<std::optional<std::string>>> EnabledCodeTypes =
        std::vector<std::optional<std::string>>{};
    std::optional<std::string> DeviceType;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Name", &ScannerSettings::Name),
                             Json::Field("Port", &ScannerSettings::Port),
                             Json::Field("EnabledCodeTypes", &ScannerSettings::EnabledCodeTypes),
                             Json::Field("DeviceType", &ScannerSettings::DeviceType));
    }

    // Compares EnabledCodeTypes in order, so the same code types in another order make the records
    // unequal.
    bool operator==(const ScannerSettings&) const = default;
};

// The settings document that drives the shell. Members are in declared order, which is the order
// they are written in.
class DesiredKioskSettings {
private:
    // Declared first: it is set before any other member. Never written nor read.
    std::string _supportedReceiptTypesRegularExpression = "^cashreceipt$|^orderconfirmation$";

public:
    static constexpr std::string_view IoTHubPropertyName = "Settings";
    // Status below starts from its own literal of the same text; change both together.
    static constexpr std::string_view DefaultStatus = "Closed";

    // Status is free text, and nothing in the record holds it to these values.
    struct Statuses {
        static constexpr std::string_view Open = "Open";
        static constexpr std::string_view Closed = "Closed";
        static constexpr std::string_view Opening = "Opening";
        static constexpr std::string_view Closing = "Closing";
    };

    // The same two texts stand in the expression above and in the default of
    // _supportedReceiptTypes. A further type must also enter the expression, or
    // SupportedReceiptTypes() filters it out.
    struct ReceiptTypes {
        static constexpr std::string_view CashReceipt = "cashreceipt";
        static constexpr std::string_view OrderConfirmation = "orderconfirmation";
    };

    // Settings of one receipt printer.
    class PrinterSettings {
    public:
        std::optional<std::string> PrinterQueueName;
        // A block read from a text without this member keeps IBM437; null has to be given
        // explicitly.
        std::optional<std::string> Encoding = std::string("IBM437");
        std::optional<std::string> PrinterControlCode = std::string();
        std::int32_t TimeoutPrinting = 15000;
        std::int64_t MonitorInterval = 60000;
        double MonitorStartupDelay = 60000.0;
        std::optional<std::string> PaperCutOverride = std::string("Disabled");

        static constexpr auto JsonMembers() {
            return Json::Members(Json::Field("PrinterQueueName", &PrinterSettings::PrinterQueueName),
                                 Json::Field("Encoding", &PrinterSettings::Encoding),
                                 Json::Field("PrinterControlCode", &PrinterSettings::PrinterControlCode),
                                 Json::Field("TimeoutPrinting", &PrinterSettings::TimeoutPrinting),
                                 Json::Field("MonitorInterval", &PrinterSettings::MonitorInterval),
                                 Json::Field("MonitorStartupDelay", &PrinterSettings::MonitorStartupDelay),
                                 Json::Field("PaperCutOverride", &PrinterSettings::PaperCutOverride));
        }

        bool operator==(const PrinterSettings&) const = default;
    };

    // Null until a block is set. Copying the record copies the pointer, so both copies refer to
    // one ScannerSettings; to change one alone, give it a new block.
    std::shared_ptr<ScannerSettings> Scanner;
    std::optional<std::string> QuelbyServicesToken;
    std::optional<std::string> QuelbyServicesUrl;
    std::optional<std::string> PrintingRegion;
    bool IsDemoKiosk = false;
    std::optional<std::string> KioskId;
    std::optional<std::string> SettingsId;
    std::optional<std::string> CultureCode;
    std::optional<std::string> CountryCode;
    std::int32_t StoreId = 0;
    std::optional<std::string> Vendor;
    std::optional<std::string> Status = std::string("Closed");
    std::optional<std::string> BaseUrl;
    std::optional<std::string> Currency = std::string("SEK");
    // The flags start with differing values, so leaving one out is not the same as sending false:
    // IsKioskUrl and SetUseSocketFlag then stay true.
    bool IsKioskUrl = true;
    bool SetUseSocketFlag = true;
    bool ReloadUIAfterTransaction = false;
    std::optional<std::string> PinpadName = std::string("ZMT");
    std::optional<std::string> PrinterName = std::string("ZMT");
    // While this is null, none of the PrinterSettings defaults apply; IBM437 or the 15000 timeout
    // exist only once a block has been created, even from an empty object.
    std::shared_ptr<PrinterSettings> KioskPrinterSettings;
    std::optional<std::string> RestaurantPrinterName = std::string("Disabled");
    std::shared_ptr<PrinterSettings> RestaurantPrinterSettings;
    std::optional<std::string> ProofCookieValue;
    std::optional<std::string> InstrumentationKey;
    std::optional<std::string> AppInsightsLogLevel;
    bool DetectBlankScreen = false;
    std::int32_t DetectBlankScreenIntervalSeconds = 20;
    double DetectBlankScreenPercentage = 99.99;
    std::int32_t DetectBlankScreenRestartKioskAfterMinutes = 5;
    // The type is named in full because the member has the class's own name, which inside this
    // class then means the member.
    std::shared_ptr<Parvel::Contracts::ReceiptSettings> ReceiptSettings;

    // The pieces of the stored comma-separated list that are supported receipt types, in their
    // order, joined by commas; computed at every call. A stored null gives null.
    std::optional<std::string> SupportedReceiptTypes() const;
    // Stores the text unchanged, unfiltered.
    void SetSupportedReceiptTypes(std::optional<std::string> raw) { _supportedReceiptTypes = std::move(raw); }

    // Holds JSON as a text: it is written as an escaped string, not as a nested object, and
    // nothing here checks that it parses.
    std::optional<std::string> MonitorsJson;
    // Stands apart from the other blank-screen members, in JsonMembers too; moving its entry there
    // would change the order of the written text.
    bool DetectBlankScreenRestartKiosk = false;
    std::int32_t TelemetryInterval = 300000;
    std::optional<std::string> IntrusionDetectorName = std::string("Disabled");

    // The table holds pointers to members, so it depends on no object and can be built at compile
    // time. A field without an entry is neither written nor read.
    static constexpr auto JsonMembers() {
        using S = DesiredKioskSettings;
        // SupportedReceiptTypes goes through its getter and setter, so writing and reading back
        // can change the record: a stored cashreceipt,giftcard is written as cashreceipt, and the
        // record read from that text stores only cashreceipt and is not equal to the first.
        return Json::Members(
            Json::Field("Scanner", &S::Scanner), Json::Field("QuelbyServicesToken", &S::QuelbyServicesToken),
            Json::Field("QuelbyServicesUrl", &S::QuelbyServicesUrl),
            Json::Field("PrintingRegion", &S::PrintingRegion), Json::Field("IsDemoKiosk", &S::IsDemoKiosk),
            Json::Field("KioskId", &S::KioskId), Json::Field("SettingsId", &S::SettingsId),
            Json::Field("CultureCode", &S::CultureCode), Json::Field("CountryCode", &S::CountryCode),
            Json::Field("StoreId", &S::StoreId), Json::Field("Vendor", &S::Vendor),
            Json::Field("Status", &S::Status), Json::Field("BaseUrl", &S::BaseUrl),
            Json::Field("Currency", &S::Currency), Json::Field("IsKioskUrl", &S::IsKioskUrl),
            Json::Field("SetUseSocketFlag", &S::SetUseSocketFlag),
            Json::Field("ReloadUIAfterTransaction", &S::ReloadUIAfterTransaction),
            Json::Field("PinpadName", &S::PinpadName), Json::Field("PrinterName", &S::PrinterName),
            Json::Field("KioskPrinterSettings", &S::KioskPrinterSettings),
            Json::Field("RestaurantPrinterName", &S::RestaurantPrinterName),
            Json::Field("RestaurantPrinterSettings", &S::RestaurantPrinterSettings),
            Json::Field("ProofCookieValue", &S::ProofCookieValue),
            Json::Field("InstrumentationKey", &S::InstrumentationKey),
            Json::Field("AppInsightsLogLevel", &S::AppInsightsLogLevel),
            Json::Field("DetectBlankScreen", &S::DetectBlankScreen),
            Json::Field("DetectBlankScreenIntervalSeconds", &S::DetectBlankScreenIntervalSeconds),
            Json::Field("DetectBlankScreenPercentage", &S::DetectBlankScreenPercentage),
            Json::Field("DetectBlankScreenRestartKioskAfterMinutes",
                        &S::DetectBlankScreenRestartKioskAfterMinutes),
            Json::Field("ReceiptSettings", &S::ReceiptSettings),
            Json::Property("SupportedReceiptTypes", &S::SupportedReceiptTypes, &S::SetSupportedReceiptTypes),
            Json::Field("MonitorsJson", &S::MonitorsJson),
            Json::Field("DetectBlankScreenRestartKiosk", &S::DetectBlankScreenRestartKiosk),
            Json::Field("TelemetryInterval", &S::TelemetryInterval),
            Json::Field("IntrusionDetectorName", &S::IntrusionDetectorName));
    }

    // Member by member; the stored (unfiltered) receipt-type lists are compared.
    bool operator==(const DesiredKioskSettings& other) const;

private:
    // Both pieces pass the filter, so the getter of a new record returns this text as it is,
    // orderconfirmation first.
    std::optional<std::string> _supportedReceiptTypes = std::string("orderconfirmation,cashreceipt");
};

// What the kiosk reports of its settings.
class ReportedKioskSettings {
public:
    // The same text as in DesiredKioskSettings, so desired and reported settings share one
    // property name; changing one alone splits them.
    static constexpr std::string_view IoTHubPropertyName = "Settings";
    static constexpr std::string_view DefaultStatus = "Closed";

    std::optional<std::string> SettingsId;
    // A report that has not been filled in says Closed rather than null, while its SettingsId is
    // null.
    std::optional<std::string> Status = std::string("Closed");
    std::optional<std::string> StatusReason;
    std::optional<std::string> Url;
    std::shared_ptr<Parvel::Contracts::ReceiptSettings> ReceiptSettings;
    std::optional<std::string> DeviceName;
    std::optional<std::string> DeviceIp;
    // Stored and returned unchanged: no filter here.
    std::optional<std::string> SupportedReceiptTypes;

    // SupportedReceiptTypes is a plain field here, so the text is written as stored.
    static constexpr auto JsonMembers() {
        using S = ReportedKioskSettings;
        return Json::Members(Json::Field("SettingsId", &S::SettingsId), Json::Field("Status", &S::Status),
                             Json::Field("StatusReason", &S::StatusReason), Json::Field("Url", &S::Url),
                             Json::Field("ReceiptSettings", &S::ReceiptSettings),
                             Json::Field("DeviceName", &S::DeviceName), Json::Field("DeviceIp", &S::DeviceIp),
                             Json::Field("SupportedReceiptTypes", &S::SupportedReceiptTypes));
    }

    // A defaulted == would compare the addresses in ReceiptSettings, and two reports with equal
    // blocks of their own would differ; hence the list by hand, to be extended with each new
    // member.
    bool operator==(const ReportedKioskSettings& other) const {
        return SettingsId == other.SettingsId && Status == other.Status &&
               StatusReason == other.StatusReason && Url == other.Url &&
               SameValue(ReceiptSettings, other.ReceiptSettings) && DeviceName == other.DeviceName &&
               DeviceIp == other.DeviceIp && SupportedReceiptTypes == other.SupportedReceiptTypes;
    }
};

// A status with its reason and time. The member names begin in lower case like the names in the
// JSON text, but only the strings in JsonMembers decide what is written.
class ReportedCurrentStatus {
public:
    static constexpr std::string_view IoTHubPropertyName = "currentStatus";

    std::optional<std::string> status;
    std::optional<std::string> reason;
    DateTime time;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("status", &ReportedCurrentStatus::status),
                             Json::Field("reason", &ReportedCurrentStatus::reason),
                             Json::Field("time", &ReportedCurrentStatus::time));
    }

    // The time takes part, so the same status and reason at another time are unequal.
    bool operator==(const ReportedCurrentStatus&) const = default;
};

// Wraps the service's heartbeat in a nested block, so HeartbeatUtc stands one level down, inside
// ParvelService; before a block is set, ParvelService is null.
class ReportedStatus {
public:
    static constexpr std::string_view IoTHubPropertyName = "Status";

    class ParvelServiceStatus {
    public:
        DateTime HeartbeatUtc;

        static constexpr auto JsonMembers() {
            return Json::Members(Json::Field("HeartbeatUtc", &ParvelServiceStatus::HeartbeatUtc));
        }

        bool operator==(const ParvelServiceStatus&) const = default;
    };

    std::shared_ptr<ParvelServiceStatus> ParvelService;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("ParvelService", &ReportedStatus::ParvelService));
    }

    // Goes through SameValue, since == on the pointers would only tell whether both records refer
    // to the same block.
    bool operator==(const ReportedStatus& other) const {
        return SameValue(ParvelService, other.ParvelService);
    }
};

// Optional texts, null until filled in. With no pointer among the members, the defaulted ==
// compares content.
class ReportedDeviceInfo {
public:
    static constexpr std::string_view IoTHubPropertyName = "deviceInfo";

    std::optional<std::string> deviceName;
    std::optional<std::string> deviceIp;
    std::optional<std::string> parvelVersion;
    std::optional<std::string> shellVersion;
    std::optional<std::string> zmtVersion;
    std::optional<std::string> iotHubConnectionType;

    static constexpr auto JsonMembers() {
        using S = ReportedDeviceInfo;
        return Json::Members(Json::Field("deviceName", &S::deviceName), Json::Field("deviceIp", &S::deviceIp),
                             Json::Field("parvelVersion", &S::parvelVersion),
                             Json::Field("shellVersion", &S::shellVersion),
                             Json::Field("zmtVersion", &S::zmtVersion),
                             Json::Field("iotHubConnectionType", &S::iotHubConnectionType));
    }

    bool operator==(const ReportedDeviceInfo&) const = default;
};
}  // namespace Parvel::Contracts

namespace Parvel::Contracts::Messages {
// Carries one flag, which starts as false, so a command whose text leaves the member out reads as
// false.
class ChangeDemoKioskPaymentSettingCommand {
public:
    bool EnableKioskPayment = false;

    static constexpr auto JsonMembers() {
        return Json::Members(
            Json::Field("EnableKioskPayment", &ChangeDemoKioskPaymentSettingCommand::EnableKioskPayment));
    }

    bool operator==(const ChangeDemoKioskPaymentSettingCommand&) const = default;
};
}  // namespace Parvel::Contracts::Messages
