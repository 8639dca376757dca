/*
 * Describes device settings and twin documents as plain structs, each with a static table that
 * pairs a JSON name with a pointer to the member holding its value. Json code can walk such a
 * table without knowing the struct, so a member left out of it has no place in the JSON form.
 * Records nest through shared pointers, from the twin snapshot through its desired and reported
 * halves down to single devices. Copying a record therefore copies the pointers: a change made to
 * a nested record through one copy shows in the other. Defaults sit in the member initialisers and
 * apply to a newly constructed object.
 */
#pragma once

// The desired settings of each device that the peripheral service drives, the software version
// records, and the documents of the kiosk's device twin. Only the service interprets them; they
// are here so that every program agrees on their JSON form. Plain records: not thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/JsonMembers.h"
#include "contracts/KioskSettings.h"
#include "contracts/Monitors.h"
#include "contracts/ValueTypes.h"

namespace Parvel::Contracts {
using CardIssuerMappings = std::optional<std::vector<std::shared_ptr<Mapping>>>;

// The host of the loopback interface in the device services' default addresses.
inline constexpr std::string_view LoopbackHostName = "localhost";

// The nested classes stand before the fields that create them, because make_shared in an
// initialiser needs the complete type.
class ChipDnaSettings {
public:
    // Not the name used inside the twin document: DesiredKioskProperties lists this record as
    // "ChipDnaSettings". A rename in one place does not carry over to the other.
    static constexpr std::string_view IoTHubPropertyName = "ChipDna";

    class PaymentDeviceSettings {
    public:
        // Optional text keeps a missing value apart from an empty one, so check for a value before
        // reading it.
        std::optional<std::string> Model;
        std::optional<std::string> Id;
        std::optional<std::string> Protocol;
        // Held as text here, while DesiredBoxSwitchSettings keeps its baud rate as a number; the
        // two cannot be assigned to each other without conversion.
        std::optional<std::string> BaudRate;
        std::optional<std::string> Port;
        std::optional<std::string> StandbyMessage;

        static constexpr auto JsonMembers() {
            using S = PaymentDeviceSettings;
            // The quoted names are the JSON contract. A C++ member can be renamed freely as long
            // as its string stays, and a new member needs its own entry here.
            return Json::Members(Json::Field("Model", &S::Model), Json::Field("Id", &S::Id),
                                 Json::Field("Protocol", &S::Protocol), Json::Field("BaudRate", &S::BaudRate),
                                 Json::Field("Port", &S::Port),
                                 Json::Field("StandbyMessage", &S::StandbyMessage));
        }
    };

    class TerminalSettings {
    public:
        std::optional<std::string> TerminalId;
        std::optional<std::string> TransactionKey;
        // Starts as an empty record, not as null, so code that fills a new TerminalSettings can
        // write through it at once. It is still a pointer that can be reset, so a record from
        // elsewhere needs a null check.
        std::shared_ptr<PaymentDeviceSettings> PaymentDevice = std::make_shared<PaymentDeviceSettings>();

        static constexpr auto JsonMembers() {
            using S = TerminalSettings;
            return Json::Members(Json::Field("TerminalId", &S::TerminalId),
                                 Json::Field("TransactionKey", &S::TransactionKey),
                                 Json::Field("PaymentDevice", &S::PaymentDevice));
        }
    };

    class TmsServerSettings {
    public:
        std::optional<std::string> Url;
        // A new record holds 0, and the type cannot tell that from a 0 that was set on purpose.
        std::int32_t Timeout = 0;

        static constexpr auto JsonMembers() {
            return Json::Members(Json::Field("Url", &TmsServerSettings::Url),
                                 Json::Field("Timeout", &TmsServerSettings::Timeout));
        }
    };

    std::optional<std::string> SettingsId;
    std::optional<std::string> ApplicationIdentifier;
    // With the two initialisers here and the one in TerminalSettings, a new ChipDnaSettings has
    // its whole tree in place: Terminal->PaymentDevice->Model can be assigned straight away.
    std::shared_ptr<TerminalSettings> Terminal = std::make_shared<TerminalSettings>();
    std::shared_ptr<TmsServerSettings> TmsServer = std::make_shared<TmsServerSettings>();

    static constexpr auto JsonMembers() {
        using S = ChipDnaSettings;
        return Json::Members(Json::Field("SettingsId", &S::SettingsId),
                             Json::Field("ApplicationIdentifier", &S::ApplicationIdentifier),
                             Json::Field("Terminal", &S::Terminal), Json::Field("TmsServer", &S::TmsServer));
    }
};

class DesiredAdyenSettings {
public:
    // The property name drops the "Desired" of the class name, so it cannot be derived from the
    // type.
    static constexpr std::string_view IoTHubPropertyName = "AdyenSettings";

    // Empty until set, unlike the same member of DesiredPlanetSettings, which starts with a
    // loopback address.
    std::optional<std::string> TerminalLocalEndpoint;
    std::optional<std::string> POIID;
    // A bare integer that carries no unit in its type, in contrast to the TimeSpan timeouts of the
    // WestPay and Nets records.
    std::int64_t TerminalMonitorInterval = 60000;
    std::optional<std::string> Environment;
    std::optional<std::string> UseEndpointType;
    std::optional<std::string> AdyenCloudEndpoint;
    std::optional<std::string> MerchantAccount;
    std::optional<std::string> XApiKey;
    std::optional<std::string> KeyIdentifier;
    std::optional<std::string> Password;
    std::optional<std::string> KeyVersion;
    // Three cases to tell apart: no list, an empty list, and a list whose entries are pointers
    // that may themselves be null.
    CardIssuerMappings CardIssuerMapping;

    static constexpr auto JsonMembers() {
        using S = DesiredAdyenSettings;
        return Json::Members(
            Json::Field("TerminalLocalEndpoint", &S::TerminalLocalEndpoint), Json::Field("POIID", &S::POIID),
            Json::Field("TerminalMonitorInterval", &S::TerminalMonitorInterval),
            Json::Field("Environment", &S::Environment), Json::Field("UseEndpointType", &S::UseEndpointType),
            Json::Field("AdyenCloudEndpoint", &S::AdyenCloudEndpoint),
            Json::Field("MerchantAccount", &S::MerchantAccount), Json::Field("XApiKey", &S::XApiKey),
            Json::Field("KeyIdentifier", &S::KeyIdentifier), Json::Field("Password", &S::Password),
            Json::Field("KeyVersion", &S::KeyVersion),
            Json::Field("CardIssuerMapping", &S::CardIssuerMapping));
    }
};

class DesiredPlanetSettings {
public:
    static constexpr std::string_view IoTHubPropertyName = "PlanetSettings";

    std::optional<std::string> TerminalLocalEndpoint = "http://" + std::string(LoopbackHostName) + ":1236";
    std::optional<std::string> TerminalId;
    std::int64_t TerminalMonitorInterval = 60000;
    // More than twice the monitor interval above: 130000 against 2 * 60000 = 120000. The two are
    // independent values, and nothing here keeps them in proportion when one is changed.
    std::int64_t TerminalTimeoutInterval = 130000;
    std::optional<std::string> RequesterLocationId;
    std::optional<std::string> TerminalModel;
    CardIssuerMappings CardIssuerMapping;

    static constexpr auto JsonMembers() {
        using S = DesiredPlanetSettings;
        return Json::Members(Json::Field("TerminalLocalEndpoint", &S::TerminalLocalEndpoint),
                             Json::Field("TerminalId", &S::TerminalId),
                             Json::Field("TerminalMonitorInterval", &S::TerminalMonitorInterval),
                             Json::Field("TerminalTimeoutInterval", &S::TerminalTimeoutInterval),
                             Json::Field("RequesterLocationId", &S::RequesterLocationId),
                             Json::Field("TerminalModel", &S::TerminalModel),
                             Json::Field("CardIssuerMapping", &S::CardIssuerMapping));
    }
};

class DesiredWestPaySettings {
public:
    static constexpr std::string_view IoTHubPropertyName = "WestPaySettings";

    std::int64_t TerminalMonitorInterval = 60000;
    std::optional<std::string> TerminalAddress;
    // A plain bool has no unset state: after construction, false can mean either "not given" or
    // "switched off".
    bool OverrideTransactionTimestamp = false;
    std::optional<std::string> Ppl;
    std::optional<std::string> Spdh;
    std::optional<std::string> Tid;
    CardIssuerMappings CardIssuerMapping;
    // The unit is part of the value here, so this must not be mixed with the integer interval of
    // the same record. Its JSON form is that of TimeSpan, not a bare number.
    TimeSpan TerminalMonitorTimeout = TimeSpan::FromSeconds(10);

    static constexpr auto JsonMembers() {
        using S = DesiredWestPaySettings;
        return Json::Members(Json::Field("TerminalMonitorInterval", &S::TerminalMonitorInterval),
                             Json::Field("TerminalAddress", &S::TerminalAddress),
                             Json::Field("OverrideTransactionTimestamp", &S::OverrideTransactionTimestamp),
                             Json::Field("Ppl", &S::Ppl), Json::Field("Spdh", &S::Spdh),
                             Json::Field("Tid", &S::Tid),
                             Json::Field("CardIssuerMapping", &S::CardIssuerMapping),
                             Json::Field("TerminalMonitorTimeout", &S::TerminalMonitorTimeout));
    }
};

// Shares its three members with DesiredWestPaySettings, including their defaults, but has no
// common base with it; a change to one has to be repeated in the other if they are to stay alike.
class DesiredNetsSettings {
public:
    static constexpr std::string_view IoTHubPropertyName = "NetsSettings";

    std::int64_t TerminalMonitorInterval = 60000;
    TimeSpan TerminalMonitorTimeout = TimeSpan::FromSeconds(10);
    CardIssuerMappings CardIssuerMapping;

    static constexpr auto JsonMembers() {
        using S = DesiredNetsSettings;
        return Json::Members(Json::Field("TerminalMonitorInterval", &S::TerminalMonitorInterval),
                             Json::Field("TerminalMonitorTimeout", &S::TerminalMonitorTimeout),
                             Json::Field("CardIssuerMapping", &S::CardIssuerMapping));
    }
};

class DesiredWindowsPrintSpoolerSettings {
public:
    static constexpr std::string_view IoTHubPropertyName = "WindowsPrintSpoolerSettings";

    // A new record already names a queue, an encoding and a control code, so has_value() does not
    // show that somebody configured them. The parentheses belong to the queue name.
    std::optional<std::string> PrinterQueueName = std::string("BTP-S80(180)(E)");
    std::optional<std::string> Encoding = std::string("IBM437");
    std::optional<std::string> PrinterControlCode = std::string("SNBC");
    // 32 bits wide, while the interval below has 64; a value copied from one to the other can be
    // cut off above 2,147,483,647.
    std::int32_t TimeoutPrinting = 15000;
    std::int64_t MonitorInterval = 60000;

    static constexpr auto JsonMembers() {
        using S = DesiredWindowsPrintSpoolerSettings;
        return Json::Members(Json::Field("PrinterQueueName", &S::PrinterQueueName),
                             Json::Field("Encoding", &S::Encoding),
                             Json::Field("PrinterControlCode", &S::PrinterControlCode),
                             Json::Field("TimeoutPrinting", &S::TimeoutPrinting),
                             Json::Field("MonitorInterval", &S::MonitorInterval));
    }
};

class DesiredBoxSwitchSettings {
public:
    static constexpr std::string_view IoTHubPropertyName = "BoxSwitchSettings";

    bool AutoDetectComPort = false;
    // Optional on both levels: the list may be missing, and a single entry may be null. A loop
    // over the ports has to test the list first and then each entry.
    std::optional<std::vector<std::optional<std::string>>> ExcludePorts;
    std::optional<std::string> ComPort;
    // The three numeric line parameters start at 0 and Parity starts empty, so a new record does
    // not describe a usable serial line until they are filled in.
    std::int32_t BaudRate = 0;
    std::int32_t DataBits = 0;
    std::optional<std::string> Parity;
    std::int32_t StopBits = 0;
    std::int32_t Interval = 10000;

    static constexpr auto JsonMembers() {
        using S = DesiredBoxSwitchSettings;
        return Json::Members(Json::Field("AutoDetectComPort", &S::AutoDetectComPort),
                             Json::Field("ExcludePorts", &S::ExcludePorts),
                             Json::Field("ComPort", &S::ComPort), Json::Field("BaudRate", &S::BaudRate),
                             Json::Field("DataBits", &S::DataBits), Json::Field("Parity", &S::Parity),
                             Json::Field("StopBits", &S::StopBits), Json::Field("Interval", &S::Interval));
    }
};

class DesiredZmtSettings {
public:
    // Keeps the "Desired" prefix, unlike the other desired records in this header. The reported
    // record has its own prefix, which keeps the two property names apart.
    static constexpr std::string_view IoTHubPropertyName = "DesiredZmtSettings";

    // The explicit conversion is needed because a string_view does not turn into a std::string
    // implicitly.
    std::optional<std::string> ServerAddress = std::string(LoopbackHostName);
    std::int32_t ServerPort = 8733;
    // Null until assigned, in contrast to the nested records of ChipDnaSettings, so test it before
    // use.
    std::shared_ptr<MainMonitor> Monitor;

    static constexpr auto JsonMembers() {
        using S = DesiredZmtSettings;
        return Json::Members(Json::Field("ServerAddress", &S::ServerAddress),
                             Json::Field("ServerPort", &S::ServerPort), Json::Field("Monitor", &S::Monitor));
    }
};

// Has the same JSON members as DesiredZmtSettings but no address or port to start with: a new
// report holds an empty address and port 0 instead of localhost and 8733, so defaults do not pass
// for reported values.
class ReportedZmtSettings {
public:
    static constexpr std::string_view IoTHubPropertyName = "ReportedZmtSettings";

    std::optional<std::string> ServerAddress;
    std::int32_t ServerPort = 0;
    std::shared_ptr<MainMonitor> Monitor;

    static constexpr auto JsonMembers() {
        using S = ReportedZmtSettings;
        return Json::Members(Json::Field("ServerAddress", &S::ServerAddress),
                             Json::Field("ServerPort", &S::ServerPort), Json::Field("Monitor", &S::Monitor));
    }
};

class DesiredVersionSettings {
public:
    // ReportedVersionSettings uses the same property name, so the name alone does not tell which
    // of the two shapes a value has; the half of the twin it comes from decides.
    static constexpr std::string_view IoTHubPropertyName = "Version";

    std::optional<std::string> Version;
    std::optional<std::string> PackageUri;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Version", &DesiredVersionSettings::Version),
                             Json::Field("PackageUri", &DesiredVersionSettings::PackageUri));
    }
};

class ReportedVersionSettings {
public:
    static constexpr std::string_view IoTHubPropertyName = "Version";

    std::optional<std::string> Version;
    // Separate from Version, so a report can name the version being installed next to another one.
    std::optional<std::string> InstallingVersion;
    std::optional<std::string> Status;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Version", &ReportedVersionSettings::Version),
                             Json::Field("InstallingVersion", &ReportedVersionSettings::InstallingVersion),
                             Json::Field("Status", &ReportedVersionSettings::Status));
    }
};

// The desired half of the kiosk's device twin.
class DesiredKioskProperties {
public:
    // All four sections start as null. A missing section is thus different from one that is
    // present with default values, and readers have to test each pointer.
    std::shared_ptr<DesiredKioskSettings> KioskSettings;
    // The namespace prefix is required: the member has the same name as its type, and inside the
    // class the plain name would refer to the member.
    std::shared_ptr<Contracts::ChipDnaSettings> ChipDnaSettings;
    std::shared_ptr<Contracts::DesiredZmtSettings> DesiredZmtSettings;
    std::shared_ptr<DesiredVersionSettings> VersionSettings;

    static constexpr auto JsonMembers() {
        using S = DesiredKioskProperties;
        // The names here are those of the sections in the document, not the IoTHubPropertyName
        // constants: the version record appears as "VersionSettings", while its constant says
        // "Version".
        return Json::Members(Json::Field("KioskSettings", &S::KioskSettings),
                             Json::Field("ChipDnaSettings", &S::ChipDnaSettings),
                             Json::Field("DesiredZmtSettings", &S::DesiredZmtSettings),
                             Json::Field("VersionSettings", &S::VersionSettings));
    }
};

// The reported half of the kiosk's device twin.
class ReportedKioskProperties {
public:
    // The capitals are mixed on purpose of the JSON form: "versionSettings" here is a different
    // name from "VersionSettings" in the desired half. Making the spelling uniform would change
    // the document.
    std::shared_ptr<ReportedCurrentStatus> currentStatus;
    std::shared_ptr<ReportedVersionSettings> versionSettings;
    std::shared_ptr<Contracts::ChipDnaSettings> ChipDnaSettings;
    std::shared_ptr<ReportedStatus> Status;
    std::shared_ptr<ReportedDeviceInfo> deviceInfo;

    static constexpr auto JsonMembers() {
        using S = ReportedKioskProperties;
        return Json::Members(Json::Field("currentStatus", &S::currentStatus),
                             Json::Field("versionSettings", &S::versionSettings),
                             Json::Field("ChipDnaSettings", &S::ChipDnaSettings),
                             Json::Field("Status", &S::Status), Json::Field("deviceInfo", &S::deviceInfo));
    }
};

// A snapshot of the kiosk's device twin.
class KioskData {
public:
    std::optional<std::string> ETag;
    std::optional<std::string> DeviceId;
    // Either half may be null, and so may each section below it, so a path such as
    // DesiredProperties->VersionSettings->Version needs a test at both pointers and at the
    // optional. A copied KioskData shares both halves with its source and is no independent
    // snapshot.
    std::shared_ptr<DesiredKioskProperties> DesiredProperties;
    std::shared_ptr<ReportedKioskProperties> ReportedProperties;

    static constexpr auto JsonMembers() {
        using S = KioskData;
        return Json::Members(Json::Field("ETag", &S::ETag), Json::Field("DeviceId", &S::DeviceId),
                             Json::Field("DesiredProperties", &S::DesiredProperties),
                             Json::Field("ReportedProperties", &S::ReportedProperties));
    }
};
}  // namespace Parvel::Contracts
