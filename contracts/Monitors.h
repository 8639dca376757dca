/*
 * Defines records that a JSON layer reads and writes through static JsonMembers lists, which pair
 * JSON names with fields, accessors or constructor parameters. An event is built from its source
 * and payload, gets the current UTC time as its stamp, and has its other fields filled in
 * directly. The payload hangs off shared pointers, so a copied event shares its details or modules
 * with the original. The template specialisations at the end give the enum its names and list the
 * detail classes that can be written and read, so a new detail class has to be entered there too.
 */
#pragma once

// Monitoring records: the event that reports one monitored source as a flat list of typed details,
// the event that reports a tree of modules with named statuses, and the monitor definitions. Each
// detail carries in `code` the full name of its own class; reading picks the detail's class by it.
// Plain records: not thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "contracts/JsonMembers.h"
#include "contracts/ValueTypes.h"

namespace Parvel::Contracts::Monitors {
using Text = std::optional<std::string>;

// The numbers are fixed explicitly, so reordering the lines does not change a stored value. A new
// level also needs an entry in EnumNames at the end of the file.
enum class WarningLevel : std::int32_t {
    ok = 0,
    warning = 1,
    error = 2,
};

// What both monitor events have; the members are read and written directly.
class IMonitorEvent {
public:
    // Virtual, so that deleting an event through a pointer to this base also frees the derived
    // event's payload.
    virtual ~IMonitorEvent() = default;

    Text sourceType;
    Text sourceId;
    Text deviceIp;
    Text hostName;
    // Not optional like the texts above: a store that was not set cannot be told from store 0.
    std::int32_t storeId = 0;

protected:
    // The constructors and copy operations are protected, so code outside cannot create a bare
    // base or slice a whole event down to one.
    IMonitorEvent() = default;
    IMonitorEvent(Text sourceType_, Text sourceId_)
        : sourceType(std::move(sourceType_)), sourceId(std::move(sourceId_)) {}
    // Declaring the copy operations and the destructor suppresses the implicit moves. Moving a
    // derived event therefore copies these four texts, while its payload list is still moved.
    IMonitorEvent(const IMonitorEvent&) = default;
    IMonitorEvent& operator=(const IMonitorEvent&) = default;
};

// Joins adjacent string literals, so path has to be a literal. "Printer+PaperEmpty" becomes
// "Parvel.Contracts.Monitors.MonitorEvent+Printer+PaperEmpty", with a plus sign before each nested
// class name. Both macros are undefined after MonitorEvent and do not leak to files that include
// this one.
#define PARVEL_MONITOR_CODE(path) "Parvel.Contracts.Monitors.MonitorEvent+" path

// A detail whose one value is set by its constructor and read-only afterwards.
#define PARVEL_MONITOR_DETAIL(path, Class, Type, member, parameter)                                       \
    class Class : public MonitorEventBase {                                                               \
    public:                                                                                               \
        static constexpr std::string_view FullTypeName = PARVEL_MONITOR_CODE(path);                       \
        explicit Class(Type value) : MonitorEventBase(FullTypeName), _value(std::move(value)) {}          \
        const Type& member() const { return _value; }                                                     \
        static constexpr auto JsonMembers() {                                                             \
            return Json::Inherit(MonitorEventBase::JsonMembers(),                                         \
                                 Json::ConstructorParameter<Class>(#member, &Class::member, #parameter)); \
        }                                                                                                 \
                                                                                                          \
    private:                                                                                              \
        Type _value;                                                                                      \
    }

// Carries its details as one mixed list of base pointers. The detail classes are nested here
// because their codes spell out that nesting.
class MonitorEvent : public IMonitorEvent {
public:
    // The base of every detail.
    class MonitorEventBase {
    public:
        static constexpr std::string_view FullTypeName = PARVEL_MONITOR_CODE("MonitorEventBase");

        // Delegates to the protected constructor, so that even a bare base carries a code, namely
        // its own full name.
        MonitorEventBase() : MonitorEventBase(FullTypeName) {}
        // Details are held as pointers to this base. The virtual destructor also makes the class
        // polymorphic, so the real class of a detail can be found at run time.
        virtual ~MonitorEventBase() = default;
        MonitorEventBase(const MonitorEventBase&) = default;
        // Assigning through a base reference copies the code but not the derived value, which
        // would leave a detail whose code names another class. Assign details through their own
        // class.
        MonitorEventBase& operator=(const MonitorEventBase&) = default;

        const std::string& code() const { return _code; }

        static constexpr auto JsonMembers() {
            // Exposed through the getter alone, as the code is decided by the class being
            // constructed and there is no setter for it.
            return Json::Members(Json::ReadOnly<MonitorEventBase>("code", &MonitorEventBase::code));
        }

    protected:
        // Derived classes pass their own FullTypeName, which hides the base's constant of the same
        // name. It is static, so it can be used before the object exists; the text is then copied
        // into _code.
        explicit MonitorEventBase(std::string_view code) : _code(code) {}

    private:
        std::string _code;
    };

    // The heartbeat of a monitor; its timestamp is the time it was made (or read).
    class Heartbeat : public MonitorEventBase {
    public:
        static constexpr std::string_view FullTypeName = PARVEL_MONITOR_CODE("Heartbeat");

        // Leaving the argument out gives the id "Not Set", while passing std::nullopt keeps the id
        // absent. The default also lets the class be built with no arguments.
        explicit Heartbeat(Text sourceId = std::string("Not Set"))
            : MonitorEventBase(FullTypeName),
              _timestamp(DateTimeOffset::UtcNow()),
              _sourceId(std::move(sourceId)) {}

        const DateTimeOffset& timestamp() const { return _timestamp; }
        const Text& sourceId() const { return _sourceId; }

        static constexpr auto JsonMembers() {
            // Starts from the base's list, so that code is described along with the members added
            // here. The timestamp has no constructor parameter to receive it, whereas sourceId is
            // handed to the constructor.
            return Json::Inherit(MonitorEventBase::JsonMembers(),
                                 Json::ReadOnly<Heartbeat>("timestamp", &Heartbeat::timestamp),
                                 Json::ConstructorParameter<Heartbeat>("sourceId", &Heartbeat::sourceId));
        }

    private:
        DateTimeOffset _timestamp;
        Text _sourceId;
    };

    // Built like Heartbeat, with a flag added. It is a separate class with its own code, so the
    // two are told apart by code and not by the flag.
    class HeartbeatIsMissing : public MonitorEventBase {
    public:
        static constexpr std::string_view FullTypeName = PARVEL_MONITOR_CODE("HeartbeatIsMissing");

        explicit HeartbeatIsMissing(Text sourceId = std::string("Not Set"))
            : MonitorEventBase(FullTypeName),
              _timestamp(DateTimeOffset::UtcNow()),
              _sourceId(std::move(sourceId)) {}

        const DateTimeOffset& timestamp() const { return _timestamp; }
        // Public and changeable, unlike the values around it. It starts true, so creating the
        // detail is enough to report the missing heartbeat.
        bool monitorHeartbeatIsMissing = true;
        const Text& sourceId() const { return _sourceId; }

        static constexpr auto JsonMembers() {
            using S = HeartbeatIsMissing;
            return Json::Inherit(MonitorEventBase::JsonMembers(),
                                 Json::ReadOnly<S>("timestamp", &S::timestamp),
                                 Json::Field("monitorHeartbeatIsMissing", &S::monitorHeartbeatIsMissing),
                                 Json::ConstructorParameter<S>("sourceId", &S::sourceId));
        }

    private:
        DateTimeOffset _timestamp;
        Text _sourceId;
    };

    // The accessor's name is turned into the JSON name, so renaming an accessor here changes the
    // JSON as well. Version("1.2") gives a detail whose code ends in "MonitorEvent+Version" and
    // whose member version is "1.2".
    PARVEL_MONITOR_DETAIL("Version", Version, Text, version, version);
    PARVEL_MONITOR_DETAIL("SystemBootUpTime", SystemBootUpTime, DateTimeOffset, systemBootUpTime,
                          systemBootUpTime);
    PARVEL_MONITOR_DETAIL("ZmtState", ZmtState, Text, zmtState, zmtState);
    PARVEL_MONITOR_DETAIL("KioskState", KioskState, Text, kioskState, kioskState);

    // Grouping classes: they only name the details nested in them.
    struct Printer {
        // The macro cannot see the struct around it, so the path has to name the group as well.
        // PaperEmpty(true) carries the code ending in "+Printer+PaperEmpty" and the member
        // paperEmpty set to true.
        PARVEL_MONITOR_DETAIL("Printer+PaperEmpty", PaperEmpty, bool, paperEmpty, paperEmpty);
        PARVEL_MONITOR_DETAIL("Printer+CoverOpen", CoverOpen, bool, coverOpen, coverOpen);
        PARVEL_MONITOR_DETAIL("Printer+CutterError", CutterError, bool, cutterError, cutterError);
        PARVEL_MONITOR_DETAIL("Printer+Offline", Offline, bool, offline, offline);
        PARVEL_MONITOR_DETAIL("Printer+OverTempError", OverTempError, bool, overTempError, overTempError);
        PARVEL_MONITOR_DETAIL("Printer+FatalError", FatalError, bool, fatalError, fatalError);
    };
    struct Terminal {
        // Shares its class and member names with Printer::Offline, as FatalError below does with
        // the printer's. The group in the path is all that keeps the codes "Printer+Offline" and
        // "Terminal+Offline" apart.
        PARVEL_MONITOR_DETAIL("Terminal+Offline", Offline, bool, offline, offline);
        PARVEL_MONITOR_DETAIL("Terminal+FatalError", FatalError, bool, fatalError, fatalError);
        PARVEL_MONITOR_DETAIL("Terminal+CardInserted", CardInserted, bool, cardInserted, cardInserted);
        PARVEL_MONITOR_DETAIL("Terminal+ServerConnection", ServerConnection, Text, serverConnection,
                              serverConnection);
        PARVEL_MONITOR_DETAIL("Terminal+Vendor", Vendor, Text, vendor, vendor);
    };
    struct BoxSwitch {
        PARVEL_MONITOR_DETAIL("BoxSwitch+LockState", LockState, Text, lockState, lockState);
        PARVEL_MONITOR_DETAIL("BoxSwitch+SwitchState", SwitchState, Text, switchState, switchState);
    };
    struct TouchDisplay {
        PARVEL_MONITOR_DETAIL("TouchDisplay+Msg", Msg, Text, msg, msg);
        PARVEL_MONITOR_DETAIL("TouchDisplay+State", State, Text, state, state);
    };
    struct Storage {
        PARVEL_MONITOR_DETAIL("Storage+DiskNearFull", DiskNearFull, bool, diskNearFull, diskNearFull);
        PARVEL_MONITOR_DETAIL("Storage+DiskFull", DiskFull, bool, diskFull, diskFull);
        // The JSON name here is currentAvailableSpace, not a form of the class name; the same
        // holds for currentDiskRootDirectory below.
        PARVEL_MONITOR_DETAIL("Storage+AvailableSpace", AvailableSpace, std::int64_t, currentAvailableSpace,
                              currentAvailableSpace);
        PARVEL_MONITOR_DETAIL("Storage+DiskRootDirectory", DiskRootDirectory, Text, currentDiskRootDirectory,
                              currentDiskRootDirectory);
    };
    struct ShellProcess {
        PARVEL_MONITOR_DETAIL("ShellProcess+IsRunning", IsRunning, bool, isRunning, isRunning);
        PARVEL_MONITOR_DETAIL("ShellProcess+CreationTime", CreationTime, DateTimeOffset, creationTime,
                              creationTime);
        // The one detail whose accessor and constructor parameter have different names: the JSON
        // member is itsCPUUsage, the parameter myCPUUsage. Both strings go into the member list,
        // so keep them distinct.
        PARVEL_MONITOR_DETAIL("ShellProcess+CPUUsage", CPUUsage, UntypedValue, itsCPUUsage, myCPUUsage);
        PARVEL_MONITOR_DETAIL("ShellProcess+HeapStatistics", HeapStatistics, UntypedValue, heapStatistics,
                              heapStatistics);
        PARVEL_MONITOR_DETAIL("ShellProcess+BlinkMemoryInfo", BlinkMemoryInfo, UntypedValue, blinkMemoryInfo,
                              blinkMemoryInfo);
        PARVEL_MONITOR_DETAIL("ShellProcess+ProcessMemoryInfo", ProcessMemoryInfo, UntypedValue,
                              processMemoryInfo, processMemoryInfo);
        PARVEL_MONITOR_DETAIL("ShellProcess+SystemMemoryInfo", SystemMemoryInfo, UntypedValue,
                              systemMemoryInfo, systemMemoryInfo);
    };
    struct Connection {
        PARVEL_MONITOR_DETAIL("Connection+Status", Status, Text, status, status);
    };

    using Details = std::optional<std::vector<std::shared_ptr<MonitorEventBase>>>;

    // Stores the three, then stamps the event with the current UTC time.
    MonitorEvent(Text sourceType_, Text sourceId_, Details details_)
        : IMonitorEvent(std::move(sourceType_), std::move(sourceId_)),
          details(std::move(details_)),
          timestamp(DateTimeOffset::UtcNow()) {}

    // An absent list, an empty list and a list holding null pointers are three different states,
    // and the constructor accepts them all unchecked. Test for the list and for the pointer before
    // using a detail.
    Details details;
    DateTimeOffset timestamp;

    static constexpr auto JsonMembers() {
        using S = MonitorEvent;
        // The three constructor fields stand in the order of the constructor's parameters. The
        // event's timestamp is a plain field, unlike the read-only one of a heartbeat, so the
        // stamp taken at construction can be replaced by a stored time.
        return Json::Members(Json::ConstructorField("sourceType", &S::sourceType),
                             Json::ConstructorField("sourceId", &S::sourceId),
                             Json::ConstructorField("details", &S::details),
                             Json::Field("timestamp", &S::timestamp), Json::Field("deviceIp", &S::deviceIp),
                             Json::Field("hostName", &S::hostName), Json::Field("storeId", &S::storeId));
    }
};

#undef PARVEL_MONITOR_DETAIL
#undef PARVEL_MONITOR_CODE

// Parallels MonitorEvent, with a tree in place of the flat list. Modules and statuses are concrete
// classes without derived kinds, so they need no code to tell them apart.
class ModuleMonitorEvent : public IMonitorEvent {
public:
    // A node of the module tree.
    class Module {
    public:
        // A named status of a module; its warning level is written by name.
        class status {
        public:
            Text statusName;
            Text statusValue;
            // Starts at ok, so a status whose level was not set looks like a healthy one.
            WarningLevel warningLevel = WarningLevel::ok;

            static constexpr auto JsonMembers() {
                // ByName is needed because EnumNames sets Everywhere to false for this enum. A
                // level of warning appears as "warning" and not as 1.
                return Json::Members(Json::Field("statusName", &status::statusName),
                                     Json::Field("statusValue", &status::statusValue),
                                     Json::ByName("warningLevel", &status::warningLevel));
            }
        };

        // Default-constructed and not stamped with the current time, unlike the event's own
        // timestamp; whoever builds the module sets it.
        DateTimeOffset timestamp;
        Text sourceType;
        Text sourceId;
        // A text here, although the HeartbeatIsMissing detail of the other event uses a bool for
        // its flag.
        Text heartbeatIsMissing;
        std::optional<std::vector<std::shared_ptr<status>>> statuses;
        // Pointers let a module contain modules while its own class is still being defined. Keep
        // the tree free of cycles: a module that reaches itself would keep itself alive through
        // its shared pointers, and a walk down the tree would not end.
        std::optional<std::vector<std::shared_ptr<Module>>> submodules;

        static constexpr auto JsonMembers() {
            return Json::Members(
                Json::Field("timestamp", &Module::timestamp), Json::Field("sourceType", &Module::sourceType),
                Json::Field("sourceId", &Module::sourceId),
                Json::Field("heartbeatIsMissing", &Module::heartbeatIsMissing),
                Json::Field("statuses", &Module::statuses), Json::Field("submodules", &Module::submodules));
        }
    };

    using Modules = std::optional<std::vector<std::shared_ptr<Module>>>;

    // Takes its arguments by value and moves them in, so a caller passing temporaries avoids
    // copying the module list. The stamp is the time of this construction, independent of the
    // times in the modules.
    ModuleMonitorEvent(Text sourceType_, Text sourceId_, Modules modules_)
        : IMonitorEvent(std::move(sourceType_), std::move(sourceId_)),
          modules(std::move(modules_)),
          timestamp(DateTimeOffset::UtcNow()) {}

    Modules modules;
    DateTimeOffset timestamp;

    static constexpr auto JsonMembers() {
        using S = ModuleMonitorEvent;
        // Same layout as MonitorEvent, with modules as the third constructor field. The names
        // given here have to follow the constructor if its parameters change.
        return Json::Members(Json::ConstructorField("sourceType", &S::sourceType),
                             Json::ConstructorField("sourceId", &S::sourceId),
                             Json::ConstructorField("modules", &S::modules),
                             Json::Field("timestamp", &S::timestamp), Json::Field("deviceIp", &S::deviceIp),
                             Json::Field("hostName", &S::hostName), Json::Field("storeId", &S::storeId));
    }
};
}  // namespace Parvel::Contracts::Monitors

namespace Parvel::Contracts {
// A monitor definition; equal to another with the same three members (texts compared exactly).
class MainMonitor {
public:
    std::optional<std::string> Name;
    // A bare number: neither its unit nor its range is checked here, so zero and negative values
    // are stored as given.
    std::int64_t Interval = 0;
    // Kept as raw JSON text and compared as such. Two definitions whose JSON differs just in
    // spacing or in the order of its members count as different monitors and usually hash
    // differently.
    std::optional<std::string> ChildMonitorsJson;

    // False for a missing monitor.
    bool Equals(const MainMonitor* other) const;
    // Forwards to the pointer overload, so the comparison is written once.
    bool Equals(const MainMonitor& other) const { return Equals(&other); }
    // From the three compared members, so that equal monitors hash equally.
    std::size_t GetHashCode() const;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Name", &MainMonitor::Name),
                             Json::Field("Interval", &MainMonitor::Interval),
                             Json::Field("ChildMonitorsJson", &MainMonitor::ChildMonitorsJson));
    }
};

// Has no Equals or GetHashCode, unlike MainMonitor. The class is given by name as text, and
// nothing here checks that such a class exists.
class ChildMonitor {
public:
    std::optional<std::string> Name;
    std::int64_t Interval = 0;
    std::optional<std::string> ClassName;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("Name", &ChildMonitor::Name),
                             Json::Field("Interval", &ChildMonitor::Interval),
                             Json::Field("ClassName", &ChildMonitor::ClassName));
    }
};

// A pair of names.
class Mapping {
public:
    // Has to be declared, because the two-argument constructor below suppresses the implicit
    // default one. Both names are then absent.
    Mapping() = default;
    Mapping(std::optional<std::string> from, std::optional<std::string> to)
        : From(std::move(from)), To(std::move(to)) {}

    std::optional<std::string> From;
    std::optional<std::string> To;

    static constexpr auto JsonMembers() {
        return Json::Members(Json::Field("From", &Mapping::From), Json::Field("To", &Mapping::To));
    }
};

// A set of health flags that start false, so a device part nobody has checked is reported as not
// ok.
class ReportedMonitors {
public:
    // A constant beside the data: it is not in JsonMembers, so it does not become a member of the
    // written record.
    static constexpr std::string_view IoTHubPropertyName = "monitors";

    bool zmtOk = false;
    bool kioskPrinterOk = false;
    bool restaurantPrinterOk = false;
    bool terminalOk = false;
    bool boxOk = false;
    // A DateTime, where the events above use DateTimeOffset. It is not stamped on construction, so
    // the caller fills it in.
    DateTime time;

    static constexpr auto JsonMembers() {
        using S = ReportedMonitors;
        return Json::Members(Json::Field("zmtOk", &S::zmtOk),
                             Json::Field("kioskPrinterOk", &S::kioskPrinterOk),
                             Json::Field("restaurantPrinterOk", &S::restaurantPrinterOk),
                             Json::Field("terminalOk", &S::terminalOk), Json::Field("boxOk", &S::boxOk),
                             Json::Field("time", &S::time));
    }
};
}  // namespace Parvel::Contracts

namespace Parvel::Contracts::Json {
// Has to be declared before the first use that would instantiate the template for this enum; the
// same applies to DerivedKinds below.
template <>
struct EnumNames<Monitors::WarningLevel> {
    static constexpr bool Everywhere = false;  // by name only as the status's warningLevel
    // The size is spelled out, so raise it together with a new entry. A size larger than the
    // number of entries would compile and leave a blank pair that maps ok to an empty name.
    static constexpr std::array<std::pair<Monitors::WarningLevel, std::string_view>, 3> Values{{
        {Monitors::WarningLevel::ok, "ok"},
        {Monitors::WarningLevel::warning, "warning"},
        {Monitors::WarningLevel::error, "error"},
    }};
};

// Written repeats the 27 classes of Tagged in the same order and adds six, 33 in all. A new detail
// that must survive a round trip belongs in both lists; entering it in one of them does not update
// the other.
template <>
struct DerivedKinds<Monitors::MonitorEvent::MonitorEventBase> {
    using E = Monitors::MonitorEvent;
    // Registered: reading picks these by their code. The other six figures of the shell process
    // are written with their members but read back as the bare base.
    using Tagged =
        KindList<E::Heartbeat, E::HeartbeatIsMissing, E::Version, E::SystemBootUpTime, E::ZmtState,
                 E::KioskState, E::Printer::PaperEmpty, E::Printer::CoverOpen, E::Printer::CutterError,
                 E::Printer::Offline, E::Printer::OverTempError, E::Printer::FatalError, E::Terminal::Offline,
                 E::Terminal::FatalError, E::Terminal::CardInserted, E::Terminal::ServerConnection,
                 E::Terminal::Vendor, E::BoxSwitch::LockState, E::BoxSwitch::SwitchState,
                 E::TouchDisplay::Msg, E::TouchDisplay::State, E::Storage::DiskNearFull, E::Storage::DiskFull,
                 E::Storage::AvailableSpace, E::Storage::DiskRootDirectory, E::ShellProcess::IsRunning,
                 E::Connection::Status>;
    using Written =
        KindList<E::Heartbeat, E::HeartbeatIsMissing, E::Version, E::SystemBootUpTime, E::ZmtState,
                 E::KioskState, E::Printer::PaperEmpty, E::Printer::CoverOpen, E::Printer::CutterError,
                 E::Printer::Offline, E::Printer::OverTempError, E::Printer::FatalError, E::Terminal::Offline,
                 E::Terminal::FatalError, E::Terminal::CardInserted, E::Terminal::ServerConnection,
                 E::Terminal::Vendor, E::BoxSwitch::LockState, E::BoxSwitch::SwitchState,
                 E::TouchDisplay::Msg, E::TouchDisplay::State, E::Storage::DiskNearFull, E::Storage::DiskFull,
                 E::Storage::AvailableSpace, E::Storage::DiskRootDirectory, E::ShellProcess::IsRunning,
                 E::Connection::Status, E::ShellProcess::CreationTime, E::ShellProcess::CPUUsage,
                 E::ShellProcess::HeapStatistics, E::ShellProcess::BlinkMemoryInfo,
                 E::ShellProcess::ProcessMemoryInfo, E::ShellProcess::SystemMemoryInfo>;
    // Must match the member name that MonitorEventBase::JsonMembers gives to the code. The value
    // found under it is compared with the FullTypeName of the tagged classes, so changing a path
    // breaks reading of details stored earlier.
    static constexpr std::string_view Tag = "code";
};
}  // namespace Parvel::Contracts::Json
