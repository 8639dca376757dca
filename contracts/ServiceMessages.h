/*
 * Defines the messages as a family under KioskMessageBase, each a record that knows its own tag
 * and lists its JSON members. Constructing a message stores the type's FullTypeName in
 * MessageTypeName, which then travels as an ordinary member and lets the receiver tell which type
 * a text holds. Derived types extend the base's member list, so the tag comes along in each of
 * them. Equality compares the tag as well as the content, and nested records by value instead of
 * by pointer.
 */
#pragma once

// The messages that travel over the web socket between the shell and the peripheral service, one
// message per text, each tagged by MessageTypeName with the full name of its type. Plain records:
// not thread-safe, copy them to share.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/JsonMembers.h"
#include "contracts/KioskSettings.h"
#include "contracts/RecordEquality.h"
#include "contracts/ValueTypes.h"

namespace Parvel::Contracts {
// Figures of the shell's process; the four untyped members hold whatever the producer sent.
class ShellProcessInfo {
public:
    // Starts as 0, so a time that was not set looks the same as a real 0.
    std::int64_t CreationTime = 0;
    UntypedValue CPUUsage;
    UntypedValue HeapStatistics;
    UntypedValue BlinkMemoryInfo;
    UntypedValue ProcessMemoryInfo;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("CreationTime", &ShellProcessInfo::CreationTime),
                             Json::Field("CPUUsage", &ShellProcessInfo::CPUUsage),
                             Json::Field("HeapStatistics", &ShellProcessInfo::HeapStatistics),
                             Json::Field("BlinkMemoryInfo", &ShellProcessInfo::BlinkMemoryInfo),
                             Json::Field("ProcessMemoryInfo", &ShellProcessInfo::ProcessMemoryInfo));
    }

    // Compares member by member; for the untyped ones the result depends on the equality of
    // UntypedValue itself.
    bool operator==(const ShellProcessInfo&) const = default;
};
}  // namespace Parvel::Contracts

namespace Parvel::Contracts::Service::Messages {
// ClearCache is zero and thus also what a zero-initialized value means.
enum class MaintenanceAction : std::int32_t {
    ClearCache = 0,
    RestartShell = 1,
};

// Base of every message. Each constructor sets MessageTypeName first, to the full name of the
// type being constructed; reading a text overwrites it with the text's tag.
class KioskMessageBase {
public:
    // Each derived type hides this constant with its own. It is not virtual: through a reference
    // to the base it gives the base's name, so use MessageTypeName to find out what a message is.
    static constexpr std::string_view FullTypeName = "Parvel.Contracts.Service.Messages.KioskMessageBase";

    KioskMessageBase() : KioskMessageBase(FullTypeName) {}
    // Virtual so that messages may be deleted through a pointer to the base. Declaring it would
    // suppress the implicit moves, which is why the copy and move members are spelled out after
    // it.
    virtual ~KioskMessageBase() = default;
    KioskMessageBase(const KioskMessageBase&) = default;
    KioskMessageBase(KioskMessageBase&&) = default;
    KioskMessageBase& operator=(const KioskMessageBase&) = default;
    KioskMessageBase& operator=(KioskMessageBase&&) = default;

    // Open to change after construction, and absent if someone clears it, so a reader should not
    // assume that it matches the C++ type.
    std::optional<std::string> MessageTypeName;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("MessageTypeName", &KioskMessageBase::MessageTypeName));
    }

    // Compares the tag alone. Called through references to the base, it finds two GuiLogMessage
    // objects with different texts equal, so compare messages as their own type.
    bool operator==(const KioskMessageBase&) const = default;

protected:
    // Copies the name into a string of its own, since the tag must be replaceable. Protected, so
    // that only derived types can choose a name.
    explicit KioskMessageBase(std::string_view typeName) : MessageTypeName(std::string(typeName)) {}
};

// Messages without members of their own.
#define PARVEL_EMPTY_MESSAGE(Name)                                                                   \
    class Name : public KioskMessageBase {                                                           \
    public:                                                                                          \
        static constexpr std::string_view FullTypeName = "Parvel.Contracts.Service.Messages." #Name; \
        Name() : KioskMessageBase(FullTypeName) {}                                                   \
        static constexpr auto JsonMembers() { return KioskMessageBase::JsonMembers(); }              \
        bool operator==(const Name&) const = default;                                                \
    }

// The macro turns its argument into text and joins it to the namespace prefix, so this tag ends in
// ".GetDeviceIdMessage". Renaming a class here therefore changes its tag on the wire, and both
// ends must change together. The semicolon after each use completes the class definition.
PARVEL_EMPTY_MESSAGE(GetDeviceIdMessage);
PARVEL_EMPTY_MESSAGE(PurchaseStartedMessage);
PARVEL_EMPTY_MESSAGE(PurchaseStoppedMessage);
PARVEL_EMPTY_MESSAGE(RestartKioskMessage);
PARVEL_EMPTY_MESSAGE(TakeScreenshotMessage);
PARVEL_EMPTY_MESSAGE(PingMessage);
PARVEL_EMPTY_MESSAGE(PongMessage);
PARVEL_EMPTY_MESSAGE(GetShellProcessInfoMessage);

#undef PARVEL_EMPTY_MESSAGE

// Request for the kiosk settings. shellVersion has no setter: it is given to the constructor,
// which is also how a reader builds the record.
class GetDesiredKioskSettingsMessage : public KioskMessageBase {
public:
    static constexpr std::string_view FullTypeName =
        "Parvel.Contracts.Service.Messages.GetDesiredKioskSettingsMessage";

    // The default argument makes this the default constructor too, leaving the version absent.
    // Explicit, so that a string does not become a message by accident.
    explicit GetDesiredKioskSettingsMessage(std::optional<std::string> shellVersion = std::nullopt)
        : KioskMessageBase(FullTypeName), _shellVersion(std::move(shellVersion)) {}

    // The reference points into the message and must not be used after it is gone.
    const std::optional<std::string>& shellVersion() const { return _shellVersion; }

    static constexpr auto JsonMembers() {
        // The version is listed through its getter, not as a Field, because the private member
        // behind it cannot be assigned from outside.
        return Json::Inherit(KioskMessageBase::JsonMembers(),
                             Json::ConstructorParameter<GetDesiredKioskSettingsMessage>(
                                 "shellVersion", &GetDesiredKioskSettingsMessage::shellVersion));
    }

    // Covers the private version as well as the tag of the base.
    bool operator==(const GetDesiredKioskSettingsMessage&) const = default;

private:
    std::optional<std::string> _shellVersion;
};

// One log line of the shell; Severity is "Info", "Warning" or "Error".
class GuiLogMessage : public KioskMessageBase {
public:
    static constexpr std::string_view FullTypeName = "Parvel.Contracts.Service.Messages.GuiLogMessage";

    GuiLogMessage() : KioskMessageBase(FullTypeName) {}

    // Plain text that is not checked here, so a reader should expect other values and an absent
    // one.
    std::optional<std::string> Severity;
    std::optional<std::string> Message;

    static constexpr auto JsonMembers() {
        return Json::Inherit(KioskMessageBase::JsonMembers(),
                             Json::Field("Severity", &GuiLogMessage::Severity),
                             Json::Field("Message", &GuiLogMessage::Message));
    }

    bool operator==(const GuiLogMessage&) const = default;
};

// Answer to a screenshot request: the JPEG image of the page.
class ReturnScreenshotMessage : public KioskMessageBase {
public:
    static constexpr std::string_view FullTypeName =
        "Parvel.Contracts.Service.Messages.ReturnScreenshotMessage";

    ReturnScreenshotMessage() : KioskMessageBase(FullTypeName) {}

    // An absent image differs from an empty one, also in the comparison.
    // ScreenshotObservable::OnNextScreenshot takes a plain byte vector, so test for absence before
    // passing the image on.
    std::optional<std::vector<std::uint8_t>> ImageBytes;

    static constexpr auto JsonMembers() {
        return Json::Inherit(KioskMessageBase::JsonMembers(),
                             Json::Field("ImageBytes", &ReturnScreenshotMessage::ImageBytes));
    }

    bool operator==(const ReturnScreenshotMessage&) const = default;
};

// The kiosk settings, and whether the service reports a working connection.
class DesiredKioskSettingsMessage : public KioskMessageBase {
public:
    static constexpr std::string_view FullTypeName =
        "Parvel.Contracts.Service.Messages.DesiredKioskSettingsMessage";

    DesiredKioskSettingsMessage() : KioskMessageBase(FullTypeName) {}

    // Copying the message shares the settings object; copy that too before changing it for one
    // receiver only.
    std::shared_ptr<Parvel::Contracts::DesiredKioskSettings> Settings;
    // Starts as false, so a working connection is reported only when the sender sets it.
    bool ConnectionOk = false;

    static constexpr auto JsonMembers() {
        return Json::Inherit(KioskMessageBase::JsonMembers(),
                             Json::Field("Settings", &DesiredKioskSettingsMessage::Settings),
                             Json::Field("ConnectionOk", &DesiredKioskSettingsMessage::ConnectionOk));
    }

    // Written out because a defaulted comparison would compare the pointers: two messages read
    // from the same text hold separate settings objects and would count as different. A member
    // added to this class must be added here by hand.
    bool operator==(const DesiredKioskSettingsMessage& other) const {
        return KioskMessageBase::operator==(other) && SameValue(Settings, other.Settings) &&
               ConnectionOk == other.ConnectionOk;
    }
};

class DeviceIdMessage : public KioskMessageBase {
public:
    static constexpr std::string_view FullTypeName = "Parvel.Contracts.Service.Messages.DeviceIdMessage";

    DeviceIdMessage() : KioskMessageBase(FullTypeName) {}

    // Absent until set, which differs from an empty text.
    std::optional<std::string> DeviceId;

    static constexpr auto JsonMembers() {
        return Json::Inherit(KioskMessageBase::JsonMembers(),
                             Json::Field("DeviceId", &DeviceIdMessage::DeviceId));
    }

    bool operator==(const DeviceIdMessage&) const = default;
};

// Asks for a maintenance action; ActionRequested may hold a number that names no action.
class MaintenanceMessage : public KioskMessageBase {
public:
    static constexpr std::string_view FullTypeName = "Parvel.Contracts.Service.Messages.MaintenanceMessage";

    MaintenanceMessage() : KioskMessageBase(FullTypeName) {}

    // A message left as constructed asks for ClearCache without force, so set the action
    // explicitly when a restart is meant.
    MaintenanceAction ActionRequested = MaintenanceAction::ClearCache;
    bool ForceAction = false;

    static constexpr auto JsonMembers() {
        return Json::Inherit(KioskMessageBase::JsonMembers(),
                             Json::Field("ActionRequested", &MaintenanceMessage::ActionRequested),
                             Json::Field("ForceAction", &MaintenanceMessage::ForceAction));
    }

    bool operator==(const MaintenanceMessage&) const = default;
};

class ShellProcessInfoMessage : public KioskMessageBase {
public:
    static constexpr std::string_view FullTypeName =
        "Parvel.Contracts.Service.Messages.ShellProcessInfoMessage";

    ShellProcessInfoMessage() : KioskMessageBase(FullTypeName) {}

    // The JSON name starts with a lower-case letter like the member, while the type starts with a
    // capital; both ends depend on that spelling.
    std::shared_ptr<Parvel::Contracts::ShellProcessInfo> shellProcessInfo;

    static constexpr auto JsonMembers() {
        return Json::Inherit(KioskMessageBase::JsonMembers(),
                             Json::Field("shellProcessInfo", &ShellProcessInfoMessage::shellProcessInfo));
    }

    // Compares the figures by value, for the same reason as in DesiredKioskSettingsMessage: two
    // empty pointers are equal, one empty and one set are not.
    bool operator==(const ShellProcessInfoMessage& other) const {
        return KioskMessageBase::operator==(other) && SameValue(shellProcessInfo, other.shellProcessInfo);
    }
};

class ScannerMessage : public KioskMessageBase {
public:
    static constexpr std::string_view FullTypeName = "Parvel.Contracts.Service.Messages.ScannerMessage";

    ScannerMessage() : KioskMessageBase(FullTypeName) {}

    std::optional<std::string> SomeMessageProperty = std::string("someThing");

    static constexpr auto JsonMembers() {
        return Json::Inherit(KioskMessageBase::JsonMembers(),
                             Json::Field("SomeMessageProperty", &ScannerMessage::SomeMessageProperty));
    }

    bool operator==(const ScannerMessage&) const = default;
};
}  // namespace Parvel::Contracts::Service::Messages
