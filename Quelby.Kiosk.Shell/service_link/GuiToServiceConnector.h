#pragma once

// The shell's message layer over the transport to the peripheral service: the start-up handshake,
// the service's requests as typed streams, the shell's notices, the screenshot reply, log lines, and
// the link state turned into Connected/Disconnected events once a state has lasted a while.
//
// Thread safety: every operation may be called from any thread, also at the same time. Typed
// streams deliver on the transport's receiving thread; the events are raised on the thread pool,
// one at a time. Every sender hands its text to the transport when it is called, so texts leave in
// call order and still leave when the returned operation is dropped; the reporting senders also
// report and repeat without being awaited.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Quelby.Kiosk.Shell/logging/ILogMirror.h"
#include "Quelby.Kiosk.Shell/service_link/IServiceConnector.h"
#include "reactive/Observable.h"
#include "contracts/KioskSettings.h"
#include "contracts/ServiceMessages.h"

namespace Quelby::Kiosk::Shell::ServiceConnectors {

class GuiToServiceConnector;

struct EventArgs {};

// An event with add and remove of handlers. The handler list is copied on write, so raising walks a
// snapshot: a handler added or removed meanwhile takes effect from the next raise.
class ConnectionEvent {
public:
    using Handler = std::function<void(GuiToServiceConnector& sender, const EventArgs& args)>;
    using Token = std::uint64_t;

    Token Add(Handler handler);
    void Remove(Token token);

private:
    friend class GuiToServiceConnector;
    // Calls the handlers one after another; a handler's error goes to onError and the others still run.
    void Raise(GuiToServiceConnector& sender, const std::function<void(std::exception_ptr)>& onError) const;

    using Entries = std::vector<std::pair<Token, Handler>>;
    mutable std::mutex _mutex;
    std::shared_ptr<const Entries> _handlers = std::make_shared<const Entries>();
    Token _nextToken = 1;
};

class GuiToServiceConnector {
public:
    struct InitializationResults {
        std::optional<std::string> DeviceId;
        std::shared_ptr<Parvel::Contracts::DesiredKioskSettings> Settings;
        bool ConnectionOk = false;
    };

    struct Options {
        // Runs the initial requests, the repetitions of the settings request and the throttle's timer.
        boost::asio::any_io_executor ThreadPool;
        // Sent in every GetDesiredKioskSettingsMessage.
        std::optional<std::string> shellVersion;
        // A link state is passed on as an event once it has lasted this long.
        std::chrono::steady_clock::duration ConnectionStateThrottle = std::chrono::seconds(8);
        // Pause between Initialize and its requests (and before a repetition of them).
        std::chrono::steady_clock::duration InitialRequestsDelay = std::chrono::milliseconds(1000);
        // Receives errors that escape work started without waiting, and errors of event handlers.
        std::function<void(std::exception_ptr)> ReportError;
    };

    GuiToServiceConnector(std::shared_ptr<IServiceConnector> serviceConnector, Options options);
    ~GuiToServiceConnector();
    GuiToServiceConnector(const GuiToServiceConnector&) = delete;
    GuiToServiceConnector& operator=(const GuiToServiceConnector&) = delete;

    // The start-up handshake; call once, after the transport has connected. Listens for the first
    // device id and the first settings before it asks for them, and completes, on the caller's
    // executor, once both have arrived, without a time limit. While it waits, a request that could
    // not be sent, or whose answer may have been lost with the link, is sent again each time the
    // link is back.
    boost::asio::awaitable<InitializationResults> Initialize();

    // New streams over the transport's received texts at every call (they throw before the
    // transport has connected).
    Reactive::Observable<std::optional<std::string>> DeviceId() const;
    Reactive::Observable<Parvel::Contracts::Service::Messages::DesiredKioskSettingsMessage>
    DesiredKioskSettingsChanges() const;
    Reactive::Observable<Parvel::Contracts::Service::Messages::TakeScreenshotMessage> GetScreenshotRequest() const;
    Reactive::Observable<Parvel::Contracts::Service::Messages::MaintenanceMessage> GetMaintenanceRequest() const;

    // These never fail: a failed send is reported to the service as an "Error" log line.
    boost::asio::awaitable<void> SendPurchaseStartedMessage();
    boost::asio::awaitable<void> SendPurchaseStoppedMessage();
    boost::asio::awaitable<void> SendRestartKioskMessage();
    // After a failed send it reports and asks again at once, until a send succeeds.
    boost::asio::awaitable<void> RequestNewDesiredSettings();
    // Fails with the transport's error; nothing is reported.
    boost::asio::awaitable<void> SendScreenshot(std::vector<std::uint8_t> imageBytes);

    // Send one GuiLogMessage; every failure is swallowed.
    boost::asio::awaitable<void> LogInfo(std::string message);
    boost::asio::awaitable<void> LogWarning(std::string message);
    boost::asio::awaitable<void> LogError(std::string message);

    // The logger's mirror: each line goes out through the log operations above, without waiting.
    Logging::ILogMirror& LogMirror();

    ConnectionEvent Connected;
    ConnectionEvent Disconnected;

    struct Core;

private:
    class Mirror final : public Logging::ILogMirror {
    public:
        explicit Mirror(GuiToServiceConnector& owner) : _owner(owner) {}
        void LogInfo(std::string message) noexcept override;
        void LogWarning(std::string message) noexcept override;
        void LogError(std::string message) noexcept override;

    private:
        GuiToServiceConnector& _owner;
    };

    void RaiseConnectionEvent(bool isConnected);

    std::shared_ptr<Core> _core;
    Mirror _mirror{*this};
    std::atomic<bool> _initializeCalled{false};
    Reactive::Subscription _connectionStateSubscription;
};

// The full text of an error for the service's reports: the demangled type and message of the
// error, then those of each nested error.
std::string FullErrorText(std::exception_ptr error);

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
