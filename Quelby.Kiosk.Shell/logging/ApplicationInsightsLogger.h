#pragma once

#include "Quelby.Kiosk.Shell/logging/ILogMirror.h"
#include "Quelby.Kiosk.Shell/logging/LogLevel.h"
#include "Quelby.Kiosk.Shell/logging/TelemetryClient.h"
#include "Quelby.Kiosk.Shell/logging/TelemetryItem.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Quelby::Kiosk::Shell::Logging {

// The shell's logger. Each call first hands the line to the telemetry client when its level is at
// or above the minimum level, then copies it, whatever its level, to the log mirror once one is
// set. Neither half waits: the client queues, the mirror starts its send and returns.
//
// Thread-safe: log calls may come from any thread, also while the configuration changes. The
// minimum level and the mirror are atomics read at every call; no lock is held across any I/O.
class ApplicationInsightsLogger {
public:
    static constexpr const char* LoggerName = "Quelby.Kiosk.Shell";

    // The process-wide logger, created on first use with the client's default configuration. Its
    // client sends what is left, within a few seconds, when the process ends normally.
    static ApplicationInsightsLogger& Instance();

    explicit ApplicationInsightsLogger(std::shared_ptr<TelemetryClient> telemetryClient);
    ApplicationInsightsLogger(const ApplicationInsightsLogger&) = delete;
    ApplicationInsightsLogger& operator=(const ApplicationInsightsLogger&) = delete;

    void LogDebug(std::string message);
    void LogInfo(std::string message);
    void LogWarning(std::string message);
    void LogWarning(const std::exception& error);
    void LogError(std::string message);
    void LogError(const std::exception& error);

    void SetDeviceId(std::optional<std::string> deviceId);
    void SetVersionNumber(std::optional<std::string> versionNumber);
    // An empty key is set as well; only a missing one is skipped.
    void SetInstrumentationKey(std::optional<std::string> instrumentationKey);
    // Taken as given: a value outside the four levels works as any other number.
    void SetLogLevel(LogLevel level) noexcept;

    // Sends what the telemetry queue holds now; waits at most the client's flush time limit.
    bool Flush();

    // The mirror must outlive every later log call; nullptr stops mirroring.
    void SetMirror(ILogMirror* mirror) noexcept;

    static SeverityLevel getSeverityLevel(LogLevel level) noexcept;

private:
    bool PassesMinimum(LogLevel level) const noexcept;
    void Log(std::string message, LogLevel level);
    void Log(const std::exception& error, LogLevel level);
    static void Mirror(ILogMirror& mirror, std::string message, LogLevel level) noexcept;
    void LogText(std::string message, LogLevel level);
    void LogErrorObject(const std::exception& error, LogLevel level);

    const std::shared_ptr<TelemetryClient> _telemetryClient;
    std::atomic<std::int32_t> _minimumLogLevel;
    std::atomic<ILogMirror*> _mirror{nullptr};

    // The configuration as given; kept for the record only.
    std::mutex _configurationMutex;
    std::optional<std::string> _deviceId;
    std::optional<std::string> _instrumentationKey;
    std::optional<std::string> _versionNumber;
};

}  // namespace Quelby::Kiosk::Shell::Logging
