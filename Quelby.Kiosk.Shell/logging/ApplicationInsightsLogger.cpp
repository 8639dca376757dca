/*
 * Turns each log call into at most two deliveries: a trace or exception for the telemetry client,
 * filtered by the minimum level, and a copy for the mirror, which is not filtered. The public
 * overloads only pick a level. LogText and LogErrorObject read the mirror pointer, call Log for
 * the telemetry half and then Mirror for the other. The setters record a value under the
 * configuration mutex and pass it on to the client, while level and mirror are atomics that log
 * calls read without that mutex.
 */
#include "Quelby.Kiosk.Shell/logging/ApplicationInsightsLogger.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <cstdlib>
#include <utility>

namespace Quelby::Kiosk::Shell::Logging {

namespace {

// Never deleted: lines logged from other static destructors must still find it. The atexit
// handler sends what is queued and stops the sender thread.
ApplicationInsightsLogger* processLogger = nullptr;
// A pointer to the shared_ptr, so that no static destructor releases the client before the exit
// handler or a late log call uses it.
std::shared_ptr<TelemetryClient>* processClient = nullptr;

}  // namespace

ApplicationInsightsLogger& ApplicationInsightsLogger::Instance() {
    // The static's initializer runs once, even when several threads make the first call together;
    // the others wait for it.
    static ApplicationInsightsLogger& instance = [] () -> ApplicationInsightsLogger& {
        processClient = new std::shared_ptr<TelemetryClient>(std::make_shared<TelemetryClient>());
        processLogger = new ApplicationInsightsLogger(*processClient);
        // atexit takes a plain function, so the lambda captures nothing and reaches the client
        // through processClient, which must be set before this line.
        std::atexit([] { (*processClient)->Shutdown(); });
        return *processLogger;
    }();
    return instance;
}

// The client must not be null: the body uses it at once.
ApplicationInsightsLogger::ApplicationInsightsLogger(std::shared_ptr<TelemetryClient> telemetryClient)
    : _telemetryClient(std::move(telemetryClient)), _minimumLogLevel(static_cast<std::int32_t>(LogLevel::Info)) {
    _telemetryClient->SetContextProperty("LoggerName", LoggerName);
    // A new random id per logger object, so the lines of one run share a session and two runs can
    // be told apart.
    _telemetryClient->SetSessionId(boost::uuids::to_string(boost::uuids::random_generator()()));
}

void ApplicationInsightsLogger::LogDebug(std::string message) { LogText(std::move(message), LogLevel::Debug); }
void ApplicationInsightsLogger::LogInfo(std::string message) { LogText(std::move(message), LogLevel::Info); }
void ApplicationInsightsLogger::LogWarning(std::string message) { LogText(std::move(message), LogLevel::Warning); }
void ApplicationInsightsLogger::LogWarning(const std::exception& error) { LogErrorObject(error, LogLevel::Warning); }
void ApplicationInsightsLogger::LogError(std::string message) { LogText(std::move(message), LogLevel::Error); }
void ApplicationInsightsLogger::LogError(const std::exception& error) { LogErrorObject(error, LogLevel::Error); }

// The mirror is read once per call, at its start: the link to the service may come up meanwhile.
void ApplicationInsightsLogger::LogText(std::string message, LogLevel level) {
    // Acquire pairs with the release in SetMirror: whoever sees the pointer also sees the mirror
    // object as it was when it was set.
    ILogMirror* mirror = _mirror.load(std::memory_order_acquire);
    // Without a mirror the text is moved all the way; only with one is a copy needed, because both
    // halves then take the string.
    if (mirror == nullptr) {
        Log(std::move(message), level);
        return;
    }
    Log(message, level);
    Mirror(*mirror, std::move(message), level);
}

void ApplicationInsightsLogger::LogErrorObject(const std::exception& error, LogLevel level) {
    ILogMirror* mirror = _mirror.load(std::memory_order_acquire);
    // With the minimum at Error, a Warning exception stops inside Log, yet its message still goes
    // to the mirror below.
    Log(error, level);
    // Only the message reaches the service, neither the type nor a stack.
    if (mirror != nullptr) Mirror(*mirror, error.what(), level);
}

bool ApplicationInsightsLogger::PassesMinimum(LogLevel level) const noexcept {
    // With the minimum at Warning (2), Info (1) fails and Error (3) passes; a minimum of 4 stops
    // all four levels. Relaxed order is enough because no other data is published through this
    // value.
    return static_cast<std::int32_t>(level) >= _minimumLogLevel.load(std::memory_order_relaxed);
}

void ApplicationInsightsLogger::Log(std::string message, LogLevel level) {
    if (!PassesMinimum(level)) return;
    _telemetryClient->TrackTrace(std::move(message), getSeverityLevel(level));
}

void ApplicationInsightsLogger::Log(const std::exception& error, LogLevel level) {
    if (!PassesMinimum(level)) return;
    // Only Warning and Error reach this overload, from the two exception overloads above.
    _telemetryClient->TrackException(error, level == LogLevel::Warning ? SeverityLevel::Warning : SeverityLevel::Error);
}

void ApplicationInsightsLogger::Mirror(ILogMirror& mirror, std::string message, LogLevel level) noexcept {
    // The mirror's interface takes no level, so the level becomes the choice of method.
    switch (level) {
    case LogLevel::Warning:
        mirror.LogWarning(std::move(message));
        break;
    case LogLevel::Error:
        mirror.LogError(std::move(message));
        break;
    default:
        // Debug lines have no word of their own.
        mirror.LogInfo(std::move(message));
        break;
    }
}

void ApplicationInsightsLogger::SetDeviceId(std::optional<std::string> deviceId) {
    // Held across the client call too, so that two threads setting different ids leave the same
    // one in the record and in the client.
    std::lock_guard lock(_configurationMutex);
    _deviceId = deviceId;
    // A missing id clears the record but makes no client call. The record was copied above because
    // the value is moved away here.
    if (deviceId) _telemetryClient->SetContextProperty("DeviceId", std::move(*deviceId));
}

void ApplicationInsightsLogger::SetVersionNumber(std::optional<std::string> versionNumber) {
    std::lock_guard lock(_configurationMutex);
    _versionNumber = versionNumber;
    if (versionNumber) _telemetryClient->SetContextProperty("VersionNumber", std::move(*versionNumber));
}

void ApplicationInsightsLogger::SetInstrumentationKey(std::optional<std::string> instrumentationKey) {
    std::lock_guard lock(_configurationMutex);
    _instrumentationKey = instrumentationKey;
    if (instrumentationKey) _telemetryClient->SetInstrumentationKey(std::move(*instrumentationKey));
}

void ApplicationInsightsLogger::SetLogLevel(LogLevel level) noexcept {
    _minimumLogLevel.store(static_cast<std::int32_t>(level), std::memory_order_relaxed);
}

bool ApplicationInsightsLogger::Flush() { return _telemetryClient->Flush(); }

void ApplicationInsightsLogger::SetMirror(ILogMirror* mirror) noexcept { _mirror.store(mirror, std::memory_order_release); }

SeverityLevel ApplicationInsightsLogger::getSeverityLevel(LogLevel level) noexcept {
    switch (level) {
    case LogLevel::Debug:
        return SeverityLevel::Verbose;
    case LogLevel::Info:
        return SeverityLevel::Information;
    case LogLevel::Warning:
        return SeverityLevel::Warning;
    case LogLevel::Error:
        return SeverityLevel::Error;
    }
    // Reached only for a value outside the four members, such as 7 cast to LogLevel.
    return SeverityLevel::Verbose;
}

}  // namespace Quelby::Kiosk::Shell::Logging
