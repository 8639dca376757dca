#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Quelby::Kiosk::Shell::Logging {

// Severity levels of the ingestion protocol (numbers on the wire).
enum class SeverityLevel : int {
    Verbose = 0,
    Information = 1,
    Warning = 2,
    Error = 3,
    Critical = 4,
};

// The client's context as it stood when an item was tracked. Immutable once published; the channel
// keeps every one it was given for its own lifetime (a context changes a few times per run), so an
// item points at it without a reference count that every tracking thread would contend on.
struct TelemetryContextValues {
    std::vector<std::pair<std::string, std::string>> Properties;
    std::string SessionId;
};

// One trace or exception on its way to the ingestion endpoint.
struct TelemetryItem {
    enum class Kind { Trace, Exception };

    Kind ItemKind = Kind::Trace;
    std::chrono::system_clock::time_point Time;
    SeverityLevel Severity = SeverityLevel::Verbose;
    std::string Message;
    // Exceptions only: the demangled dynamic type of the error.
    std::string TypeName;
    // The item's own properties; they win over the context's properties of the same name.
    std::map<std::string, std::string> Properties;
    const TelemetryContextValues* Context = nullptr;
};

}  // namespace Quelby::Kiosk::Shell::Logging
