#include "Quelby.Kiosk.Shell/service_link/GuiToServiceConnector.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cxxabi.h>

#include <typeinfo>

#include "Quelby.Kiosk.Shell/service_link/FirstElement.h"
#include "Quelby.Kiosk.Shell/service_link/IServiceConnectorHelpers.h"
#include "Quelby.Kiosk.Shell/service_link/OneShot.h"
#include "Quelby.Kiosk.Shell/service_link/Throttle.h"

namespace Quelby::Kiosk::Shell::ServiceConnectors {

namespace asio = boost::asio;
namespace Messages = Parvel::Contracts::Service::Messages;

namespace {

constexpr std::string_view PurchaseStartedSentence = "An error occured while sending the purchase started message. ";
constexpr std::string_view PurchaseStoppedSentence = "An error occured while sending the purchase stopped message. ";
constexpr std::string_view RestartKioskSentence = "An error occured while sending the restart kiosk message. ";
constexpr std::string_view RequestSettingsSentence = "An error occured while trying to request new desired settings. ";

using ReportHook = std::function<void(std::exception_ptr)>;

void Report(const ReportHook& hook, std::exception_ptr error) noexcept {
    if (!hook) {
        return;
    }
    try {
        hook(std::move(error));
    } catch (...) {
    }
}

std::string Demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                     std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(mangled);
}

// std::throw_with_nested throws a library wrapper around the error; name the error itself.
std::string ErrorKind(const std::exception& error) {
    std::string kind = Demangle(typeid(error).name());
    constexpr std::string_view wrapper = "std::_Nested_exception<";
    if (kind.starts_with(wrapper) && kind.ends_with('>')) {
        kind = kind.substr(wrapper.size(), kind.size() - wrapper.size() - 1);
    }
    return kind;
}

void AppendError(std::string& text, std::exception_ptr error, int depth) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        text += ErrorKind(caught) + ": " + caught.what();
        if (const auto* nested = dynamic_cast<const std::nested_exception*>(&caught);
            nested != nullptr && nested->nested_ptr() && depth < 16) {
            text += " ---> ";
            AppendError(text, nested->nested_ptr(), depth + 1);
            text += "\n   --- End of inner exception stack trace ---";
        }
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        text += type != nullptr ? Demangle(type->name()) : std::string("unknown error");
        text += ": (no message)";
    }
}

asio::awaitable<void> Fail(std::exception_ptr error) {
    std::rethrow_exception(error);
    co_return;
}

// The typed send as an operation that carries a failure to write the text too, so that every
// sender handles its errors in one place. The text is handed to the transport now.
template <typename T>
asio::awaitable<void> SendNow(IServiceConnector& connector, const T& message) {
    try {
        return ServiceConnectors::SendMessage(connector, message);
    } catch (...) {
        return Fail(std::current_exception());
    }
}

asio::awaitable<void> SwallowFailure(asio::awaitable<void> send) {
    try {
        co_await std::move(send);
    } catch (...) {
    }
}

// Starts the work on the executor now and returns an operation that completes when it has ended.
// The work always goes through the executor's queue, so a chain of work items that start each other
// never nests on one thread's stack. An error escaping the work goes to the report hook.
asio::awaitable<void> StartNow(asio::any_io_executor executor, asio::awaitable<void> work, ReportHook report) {
    // Errors go to the report hook; the completion only says that the work has ended.
    auto completion = std::make_shared<Reactive::OneShot<bool>>();
    asio::co_spawn(
        executor,
        [](asio::any_io_executor executor, asio::awaitable<void> work) -> asio::awaitable<void> {
            co_await asio::post(executor, asio::use_awaitable);
            co_await std::move(work);
        }(executor, std::move(work)),
        [completion, report = std::move(report)](std::exception_ptr error) {
            if (error) {
                Report(report, error);
            }
            completion->Set(true);
        });
    return [](std::shared_ptr<Reactive::OneShot<bool>> ended) -> asio::awaitable<void> {
        co_await Reactive::OneShot<bool>::Wait(std::move(ended));
    }(std::move(completion));
}

}  // namespace

std::string FullErrorText(std::exception_ptr error) {
    std::string text;
    if (error) {
        AppendError(text, error, 0);
    }
    return text;
}

// ---------------------------------------------------------------------------------------------------
// ConnectionEvent

ConnectionEvent::Token ConnectionEvent::Add(Handler handler) {
    std::lock_guard lock(_mutex);
    auto next = std::make_shared<Entries>(*_handlers);
    const Token token = _nextToken++;
    next->emplace_back(token, std::move(handler));
    _handlers = std::move(next);
    return token;
}

void ConnectionEvent::Remove(Token token) {
    std::lock_guard lock(_mutex);
    auto next = std::make_shared<Entries>(*_handlers);
    std::erase_if(*next, [token](const auto& entry) { return entry.first == token; });
    _handlers = std::move(next);
}

void ConnectionEvent::Raise(GuiToServiceConnector& sender,
                            const std::function<void(std::exception_ptr)>& onError) const {
    std::shared_ptr<const Entries> handlers;
    {
        std::lock_guard lock(_mutex);
        handlers = _handlers;
    }
    const EventArgs args;
    for (const auto& [token, handler] : *handlers) {
        try {
            handler(sender, args);
        } catch (...) {
            Report(onError, std::current_exception());
        }
    }
}

// ---------------------------------------------------------------------------------------------------
// Shared state, held by every piece of work started without waiting, so that such work never
// touches a destroyed layer.

class StartupRequests;

struct GuiToServiceConnector::Core {
    Core(std::shared_ptr<IServiceConnector> connector, Options options)
        : serviceConnector(std::move(connector)), options(std::move(options)) {}

    std::shared_ptr<IServiceConnector> serviceConnector;
    const Options options;
    std::atomic<bool> stopped{false};
    std::mutex startupMutex;
    std::shared_ptr<StartupRequests> startup;  // guarded by startupMutex

    void ReportError(std::exception_ptr error) const noexcept { Report(options.ReportError, std::move(error)); }

    asio::awaitable<void> Log(std::string_view severity, std::string message) {
        Messages::GuiLogMessage logMessage;
        logMessage.Severity = std::string(severity);
        logMessage.Message = std::move(message);
        return SwallowFailure(SendNow(*serviceConnector, logMessage));
    }

    Messages::GetDesiredKioskSettingsMessage SettingsRequest() const {
        return Messages::GetDesiredKioskSettingsMessage(options.shellVersion);
    }
};

namespace {

using Core = GuiToServiceConnector::Core;

asio::awaitable<void> AwaitAndReport(std::shared_ptr<Core> core, asio::awaitable<void> send,
                                     std::string_view sentence) {
    std::exception_ptr error;
    try {
        co_await std::move(send);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        co_await core->Log("Error", std::string(sentence) + FullErrorText(error));
    }
}

template <typename T>
asio::awaitable<void> StartReportingSend(const std::shared_ptr<Core>& core, const T& message,
                                         std::string_view sentence) {
    auto send = SendNow(*core->serviceConnector, message);
    return StartNow(core->options.ThreadPool, AwaitAndReport(core, std::move(send), sentence),
                    [core](std::exception_ptr error) { core->ReportError(std::move(error)); });
}

asio::awaitable<void> StartSettingsRequest(const std::shared_ptr<Core>& core);

// While the link is down every send fails at once, so trying again at once would spin a core for as
// long as the service is away. The next try starts as soon as the link is up: at once when it is up
// now (the state stream replays it), else at the reconnection.
asio::awaitable<void> RetrySettingsRequestWhenLinkUp(std::shared_ptr<Core> core) {
    auto linkUp = Reactive::StartFirst(core->serviceConnector->IsConnected().Where([](bool isUp) { return isUp; }));
    co_await linkUp.Wait();
    if (!core->stopped.load()) {
        co_await StartSettingsRequest(core);
    }
}

asio::awaitable<void> AwaitSettingsRequest(std::shared_ptr<Core> core, asio::awaitable<void> send) {
    std::exception_ptr error;
    try {
        co_await std::move(send);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        co_return;
    }
    co_await core->Log("Error", std::string(RequestSettingsSentence) + FullErrorText(error));
    if (!core->stopped.load()) {
        // The next try is its own work item; this one does not wait for it.
        (void)StartNow(core->options.ThreadPool, RetrySettingsRequestWhenLinkUp(core),
                       [core](std::exception_ptr retryError) { core->ReportError(std::move(retryError)); });
    }
}

asio::awaitable<void> StartSettingsRequest(const std::shared_ptr<Core>& core) {
    auto send = SendNow(*core->serviceConnector, core->SettingsRequest());
    return StartNow(core->options.ThreadPool, AwaitSettingsRequest(core, std::move(send)),
                    [core](std::exception_ptr error) { core->ReportError(std::move(error)); });
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// The start-up requests: sent once after the pause, and again (those still unanswered) whenever the
// link is back while the handshake still waits, since a request that failed, or whose answer went
// down with the link, would otherwise leave the kiosk waiting for good. One coroutine on the thread
// pool does the sending; link states and Finish wake it through a channel.

class StartupRequests : public std::enable_shared_from_this<StartupRequests> {
public:
    explicit StartupRequests(std::shared_ptr<Core> core)
        : _core(std::move(core)), _wake(_core->options.ThreadPool, 1) {}

    // Listens for the answers (before anything can be sent) and starts the work.
    void Start(const GuiToServiceConnector& owner) {
        _deviceIdListener = owner.DeviceId().Subscribe([this](const auto&) { _deviceIdAnswered.store(true); });
        _settingsListener =
            owner.DesiredKioskSettingsChanges().Subscribe([this](const auto&) { _settingsAnswered.store(true); });
        std::weak_ptr<StartupRequests> weakSelf = weak_from_this();
        _linkState = _core->serviceConnector->IsConnected().Subscribe([weakSelf](bool isUp) {
            if (auto self = weakSelf.lock()) {
                self->OnLinkState(isUp);
            }
        });
        asio::co_spawn(_core->options.ThreadPool, Run(shared_from_this()), [core = _core](std::exception_ptr error) {
            if (error) core->ReportError(error);
        });
    }

    // The handshake has its answers (or the layer goes away): stop at the next step.
    void Finish() {
        {
            std::lock_guard lock(_mutex);
            _finished = true;
        }
        _wake.try_send(boost::system::error_code());
    }

private:
    static asio::awaitable<void> Run(std::shared_ptr<StartupRequests> self) {
        co_await self->Pause();
        // The first round asks for both whatever has arrived meanwhile, also when the handshake is
        // over already: the settings request carries the shell's version, which the service needs
        // even when it pushed its settings unasked. Only the layer going away stops it.
        bool firstRound = true;
        while (firstRound ? !self->_core->stopped.load() : !self->Finished()) {
            {
                std::lock_guard lock(self->_mutex);
                self->_downSinceAttempt = false;
            }
            const bool sent = co_await self->SendRequests(firstRound);
            firstRound = false;
            {
                std::lock_guard lock(self->_mutex);
                self->_lastAttemptFailed = !sent;
            }
            while (!self->Finished() && !self->ShouldRepeat()) {
                co_await self->_wake.async_receive(asio::as_tuple(asio::use_awaitable));
            }
            co_await self->Pause();
        }
        self->_linkState.Unsubscribe();
        self->_deviceIdListener.Unsubscribe();
        self->_settingsListener.Unsubscribe();
    }

    // Settings, then the device id; stops at the first failure. A repetition skips what was
    // answered.
    asio::awaitable<bool> SendRequests(bool both) {
        try {
            if (both || !_settingsAnswered.load()) {
                co_await SendNow(*_core->serviceConnector, _core->SettingsRequest());
            }
            if (both || !_deviceIdAnswered.load()) {
                co_await SendNow(*_core->serviceConnector, Messages::GetDeviceIdMessage());
            }
            co_return true;
        } catch (...) {
            co_return false;
        }
    }

    bool Finished() const {
        std::lock_guard lock(_mutex);
        return _finished;
    }

    // A failed attempt is repeated once the link is up; a sent one only after the link went down and
    // came back. (A failure while the link still reads as up is repeated after the pause, never
    // faster.)
    bool ShouldRepeat() const {
        std::lock_guard lock(_mutex);
        return RepeatDue();
    }
    bool RepeatDue() const { return _linkUp && (_lastAttemptFailed || _downSinceAttempt); }

    void OnLinkState(bool isUp) {
        bool due = false;
        {
            std::lock_guard lock(_mutex);
            if (!isUp) {
                _downSinceAttempt = true;
            }
            _linkUp = isUp;
            due = RepeatDue();
        }
        if (due) {
            _wake.try_send(boost::system::error_code());
        }
    }

    asio::awaitable<void> Pause() {
        asio::steady_timer timer(co_await asio::this_coro::executor, _core->options.InitialRequestsDelay);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }

    std::shared_ptr<Core> _core;
    // Capacity one: a wake-up that finds one pending is not needed twice.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> _wake;
    Reactive::Subscription _linkState;
    Reactive::Subscription _deviceIdListener;
    Reactive::Subscription _settingsListener;
    std::atomic<bool> _deviceIdAnswered{false};
    std::atomic<bool> _settingsAnswered{false};
    mutable std::mutex _mutex;
    bool _finished = false;           // guarded by _mutex
    bool _linkUp = false;             // guarded by _mutex
    bool _downSinceAttempt = false;   // guarded by _mutex
    bool _lastAttemptFailed = false;  // guarded by _mutex
};

// ---------------------------------------------------------------------------------------------------
// GuiToServiceConnector

GuiToServiceConnector::GuiToServiceConnector(std::shared_ptr<IServiceConnector> serviceConnector, Options options)
    : _core(std::make_shared<Core>(std::move(serviceConnector), std::move(options))) {}

GuiToServiceConnector::~GuiToServiceConnector() {
    _core->stopped.store(true);
    std::shared_ptr<StartupRequests> startup;
    {
        std::lock_guard lock(_core->startupMutex);
        startup = std::move(_core->startup);
    }
    if (startup) {
        startup->Finish();
    }
    _connectionStateSubscription.Unsubscribe();
}

asio::awaitable<GuiToServiceConnector::InitializationResults> GuiToServiceConnector::Initialize() {
    if (_initializeCalled.exchange(true)) {
        throw std::logic_error("Initialize may be called only once.");
    }
    // The first state (replayed at subscription) becomes the first event once it has lasted.
    _connectionStateSubscription =
        Reactive::Throttle(_core->serviceConnector->IsConnected(), _core->options.ConnectionStateThrottle,
                           _core->options.ThreadPool)
            .Subscribe([this](bool isConnected) { RaiseConnectionEvent(isConnected); });

    // Both listeners are in place before a request can leave.
    auto firstDeviceId = Reactive::StartFirst(DeviceId());
    auto firstSettings = Reactive::StartFirst(DesiredKioskSettingsChanges());

    auto startup = std::make_shared<StartupRequests>(_core);
    {
        std::lock_guard lock(_core->startupMutex);
        _core->startup = startup;
    }
    startup->Start(*this);
    // Stops the repetitions once the answers are in, also if this coroutine is abandoned.
    struct FinishOnExit {
        std::shared_ptr<StartupRequests> startup;
        ~FinishOnExit() { startup->Finish(); }
    } finishOnExit{startup};

    auto deviceId = co_await firstDeviceId.Wait();
    auto settingsMessage = co_await firstSettings.Wait();

    InitializationResults results;
    results.DeviceId = std::move(deviceId);
    results.Settings = std::move(settingsMessage.Settings);
    results.ConnectionOk = settingsMessage.ConnectionOk;
    co_return results;
}

Reactive::Observable<std::optional<std::string>> GuiToServiceConnector::DeviceId() const {
    return GetConnectorMessageObservable<Messages::DeviceIdMessage>(*_core->serviceConnector)
        .Select([](const Messages::DeviceIdMessage& message) { return message.DeviceId; });
}

Reactive::Observable<Messages::DesiredKioskSettingsMessage> GuiToServiceConnector::DesiredKioskSettingsChanges() const {
    return GetConnectorMessageObservable<Messages::DesiredKioskSettingsMessage>(*_core->serviceConnector);
}

Reactive::Observable<Messages::TakeScreenshotMessage> GuiToServiceConnector::GetScreenshotRequest() const {
    return GetConnectorMessageObservable<Messages::TakeScreenshotMessage>(*_core->serviceConnector);
}

Reactive::Observable<Messages::MaintenanceMessage> GuiToServiceConnector::GetMaintenanceRequest() const {
    return GetConnectorMessageObservable<Messages::MaintenanceMessage>(*_core->serviceConnector);
}

asio::awaitable<void> GuiToServiceConnector::SendPurchaseStartedMessage() {
    return StartReportingSend(_core, Messages::PurchaseStartedMessage(), PurchaseStartedSentence);
}

asio::awaitable<void> GuiToServiceConnector::SendPurchaseStoppedMessage() {
    return StartReportingSend(_core, Messages::PurchaseStoppedMessage(), PurchaseStoppedSentence);
}

asio::awaitable<void> GuiToServiceConnector::SendRestartKioskMessage() {
    return StartReportingSend(_core, Messages::RestartKioskMessage(), RestartKioskSentence);
}

asio::awaitable<void> GuiToServiceConnector::RequestNewDesiredSettings() {
    return StartSettingsRequest(_core);
}

asio::awaitable<void> GuiToServiceConnector::SendScreenshot(std::vector<std::uint8_t> imageBytes) {
    Messages::ReturnScreenshotMessage message;
    message.ImageBytes = std::move(imageBytes);
    return ServiceConnectors::SendMessage(*_core->serviceConnector, message);
}

asio::awaitable<void> GuiToServiceConnector::LogInfo(std::string message) {
    return _core->Log("Info", std::move(message));
}

asio::awaitable<void> GuiToServiceConnector::LogWarning(std::string message) {
    return _core->Log("Warning", std::move(message));
}

asio::awaitable<void> GuiToServiceConnector::LogError(std::string message) {
    return _core->Log("Error", std::move(message));
}

Logging::ILogMirror& GuiToServiceConnector::LogMirror() {
    return _mirror;
}

void GuiToServiceConnector::RaiseConnectionEvent(bool isConnected) {
    const auto& event = isConnected ? Connected : Disconnected;
    event.Raise(*this, _core->options.ReportError);
}

// The text is handed to the transport inside the call; dropping the operation only stops waiting.
void GuiToServiceConnector::Mirror::LogInfo(std::string message) noexcept {
    try {
        (void)_owner.LogInfo(std::move(message));
    } catch (...) {
    }
}

void GuiToServiceConnector::Mirror::LogWarning(std::string message) noexcept {
    try {
        (void)_owner.LogWarning(std::move(message));
    } catch (...) {
    }
}

void GuiToServiceConnector::Mirror::LogError(std::string message) noexcept {
    try {
        (void)_owner.LogError(std::move(message));
    } catch (...) {
    }
}

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
