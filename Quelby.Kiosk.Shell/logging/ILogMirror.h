#pragma once

#include <string>

namespace Quelby::Kiosk::Shell::Logging {

// Where every log line is copied once the link to the peripheral service exists. The message
// layer implements it. Each call starts the copy and returns at once: it never waits for the
// network, never throws, and a copy that cannot be sent is dropped.
class ILogMirror {
public:
    virtual ~ILogMirror() = default;

    virtual void LogInfo(std::string message) noexcept = 0;
    virtual void LogWarning(std::string message) noexcept = 0;
    virtual void LogError(std::string message) noexcept = 0;
};

}  // namespace Quelby::Kiosk::Shell::Logging
