#include "Quelby.Kiosk.Shell/shell/App.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/ServiceTrust.h"
#include "Quelby.Kiosk.Shell/shell/Dispatching.h"

namespace Quelby::Kiosk::Shell {

namespace asio = boost::asio;
using ServiceConnectors::GuiToServiceConnector;
using InitializationResults = GuiToServiceConnector::InitializationResults;

namespace {

// The application-wide values. Readers load the pointers; the objects they point to stay alive
// while the App that wrote them does (the device identifiers for the whole process: few and small).
std::atomic<GuiToServiceConnector*> currentConnector{nullptr};
std::atomic<const InitializationResults*> currentResults{nullptr};
std::atomic<const std::string*> currentVersion{nullptr};
std::atomic<const std::optional<std::string>*> currentDeviceId{nullptr};

std::mutex deviceIdsMutex;
std::vector<std::unique_ptr<const std::optional<std::string>>> deviceIds;  // guarded by deviceIdsMutex

// Work still queued when the App goes (in these contexts or on the UI thread) may hold the last
// reference to objects of the link, whose timers and sockets belong to these contexts. The contexts
// therefore stay, stopped, for the process's life, so those objects can always be destroyed.
std::mutex retiredMutex;
auto* retiredNetworks = new std::vector<std::unique_ptr<asio::io_context>>();
auto* retiredPools = new std::vector<std::unique_ptr<asio::thread_pool>>();

void Retire(std::unique_ptr<asio::io_context> network, std::unique_ptr<asio::thread_pool> pool) {
    std::lock_guard lock(retiredMutex);
    retiredNetworks->push_back(std::move(network));
    retiredPools->push_back(std::move(pool));
}

template <typename T>
void ClearIfOurs(std::atomic<T*>& value, T* ours) {
    value.compare_exchange_strong(ours, nullptr);
}

void LogErrorObject(std::exception_ptr error, bool asWarning) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        asWarning ? App::Logger().LogWarning(caught) : App::Logger().LogError(caught);
    } catch (...) {
        const std::runtime_error unknown("Unknown error");
        asWarning ? App::Logger().LogWarning(unknown) : App::Logger().LogError(unknown);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Application-wide values

Logging::ApplicationInsightsLogger& App::Logger() { return Logging::ApplicationInsightsLogger::Instance(); }

std::string App::shellVersion() {
    const std::string* version = currentVersion.load(std::memory_order_acquire);
    return version ? *version : std::string();
}

GuiToServiceConnector* App::GuiToServiceConnector() { return currentConnector.load(std::memory_order_acquire); }

const InitializationResults* App::GuiToServiceConnectorInitializationResults() {
    return currentResults.load(std::memory_order_acquire);
}

std::optional<std::string> App::DeviceId() {
    const auto* deviceId = currentDeviceId.load(std::memory_order_acquire);
    return deviceId ? *deviceId : std::nullopt;
}

void App::SetDeviceId(std::optional<std::string> deviceId) {
    auto stored = std::make_unique<const std::optional<std::string>>(std::move(deviceId));
    std::lock_guard lock(deviceIdsMutex);
    currentDeviceId.store(stored.get(), std::memory_order_release);
    deviceIds.push_back(std::move(stored));
}

std::string App::GetAppVersion(const Platform::PackageVersion& version) {
    return std::to_string(version.Major) + "." + std::to_string(version.Minor) + "." +
           std::to_string(version.Build) + "." + std::to_string(version.Revision);
}

// ---------------------------------------------------------------------------------------------------
// Construction and ending

App::App(Platform::IApplication& application, AppOptions options)
    : _application(application),
      _options(std::move(options)),
      _threadPool(std::make_unique<asio::thread_pool>(_options.ThreadPoolSize)),
      _network(std::make_unique<asio::io_context>(1)) {
    // Class-wide initialisation: the logger first, then the version.
    (void)Logger();
    _version = std::make_unique<const std::string>(GetAppVersion(_application.GetPackageVersion()));
    currentVersion.store(_version.get(), std::memory_order_release);

    InitializeComponent();
    _handlers.emplace_back(_application.Suspending, [this](Platform::IApplication& sender,
                                                           Platform::SuspendingEventArgs& e) {
        OnSuspending(sender, e);
    });
    _handlers.emplace_back(_application.UnhandledException, [this](Platform::IApplication& sender,
                                                                   Platform::UnhandledExceptionEventArgs& e) {
        OnUnhandledException(sender, e);
    });
    if (_application.IsDebuggerAttached()) {
        _application.SetPreferredLaunchWindowingMode(Platform::ApplicationViewWindowingMode::PreferredLaunchViewSize);
        _application.SetPreferredLaunchViewSize(1400, 1000);
    } else {
        _application.SetPreferredLaunchWindowingMode(Platform::ApplicationViewWindowingMode::FullScreen);
    }

    _networkWork = std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(_network->get_executor());
    _networkThread = std::thread([network = _network.get()] { network->run(); });
}

App::~App() {
    // The platform's application outlives the App, and errors may still be reported from any thread.
    _handlers.clear();
    _life.reset();
    // Lines logged from here on reach no service.
    Logger().SetMirror(nullptr);
    if (_transport) _transport->Dispose();
    _networkWork.reset();
    _network->stop();
    _networkThread.join();
    _threadPool->stop();
    _threadPool->join();
    // The page goes while the message layer that it subscribed to still exists.
    if (_application.Window().Content() != nullptr) _application.Window().SetContent(nullptr);
    ClearIfOurs(currentConnector, _connector.get());
    ClearIfOurs(currentResults, _results.get());
    ClearIfOurs(currentVersion, _version.get());
    _connector.reset();
    _transport.reset();
    Retire(std::move(_network), std::move(_threadPool));
}

void App::InitializeComponent() {
    if (!_contentLoaded) _contentLoaded = true;
}

void App::ReportError(std::exception_ptr error) noexcept { _application.ReportUnhandledError(std::move(error)); }

ServiceConnectors::TrustStore App::MakeTrustStore() const {
    if (_options.Trust) return *_options.Trust;
    ServiceConnectors::TrustStore trust;
    if (auto caPem = Platform::ReadServiceCaPem()) trust.ExtraCaPems.push_back(std::move(*caPem));
    return trust;
}

// ---------------------------------------------------------------------------------------------------
// Launch

void App::OnLaunched(const Platform::LaunchActivatedEventArgs& e) {
    // A later activation only shows the window again: the page stays wired to the first link, so a
    // second link and handshake would only run beside it.
    if (_launchStarted) {
        if (_launched) _application.Window().Activate();
        return;
    }
    _launchStarted = true;
    StartDetached(_application.Dispatcher().GetExecutor(), Launch(e, _life),
                  [application = &_application](std::exception_ptr error) {
                      application->ReportUnhandledError(std::move(error));
                  });
}

asio::awaitable<void> App::Launch(Platform::LaunchActivatedEventArgs e, std::weak_ptr<void> life) {
    // 1-2: the transport, and its first connection, however long that takes.
    auto transportOptions = _options.Transport;
    transportOptions.OnUnexpectedError = [this](std::exception_ptr error) { ReportError(std::move(error)); };
    _transport = std::make_shared<ServiceConnectors::WebSocketServiceConnector>(
        _network->get_executor(), _options.ServiceUri, MakeTrustStore(), transportOptions);
    auto transport = _transport;
    co_await transport->Connect();
    // The App may have gone while the service was away (the transport then ends the wait).
    if (life.expired()) co_return;

    // 3: the message layer; from here on every log line also goes to the service.
    ServiceConnectors::GuiToServiceConnector::Options layerOptions;
    layerOptions.ThreadPool = _threadPool->get_executor();
    layerOptions.shellVersion = shellVersion();
    layerOptions.ConnectionStateThrottle = _options.ConnectionStateThrottle;
    layerOptions.InitialRequestsDelay = _options.InitialRequestsDelay;
    layerOptions.ReportError = [this](std::exception_ptr error) { ReportError(std::move(error)); };
    _connector = std::make_unique<ServiceConnectors::GuiToServiceConnector>(_transport, std::move(layerOptions));
    currentConnector.store(_connector.get(), std::memory_order_release);
    Logger().SetMirror(&_connector->LogMirror());

    // 4: the handshake.
    auto results = co_await _connector->Initialize();
    if (life.expired()) co_return;
    _results = std::make_unique<const InitializationResults>(std::move(results));
    currentResults.store(_results.get(), std::memory_order_release);

    // 5: the root frame.
    Platform::Frame* rootFrame = _application.Window().Content();
    if (rootFrame == nullptr) {
        auto frame = std::make_unique<Platform::Frame>();
        frame->CacheSize = 1;
        frame->NavigationFailed.Add([this](Platform::Frame& sender, Platform::NavigationFailedEventArgs& args) {
            OnNavigationFailed(sender, args);
        });
        if (e.PreviousExecutionState == Platform::ApplicationExecutionState::Terminated) {
            Logger().LogWarning("Trying to load application state. This is not implemented yet!");
        }
        rootFrame = frame.get();
        _application.Window().SetContent(std::move(frame));
    }

    // 6: the page.
    if (rootFrame->Content() == nullptr) {
        Logger().LogDebug(_application.GetLockApplicationHost() == nullptr ? "Host is null" : "Host is NOT null");
        MainPageOptions pageOptions = _options.Page;
        if (!pageOptions.ThreadPool) pageOptions.ThreadPool = _threadPool->get_executor();
        (void)rootFrame->Navigate(
            MainPageTypeName,
            [this, pageOptions](const std::string& /*parameter*/) -> std::unique_ptr<Platform::IPage> {
                return std::make_unique<MainPage>(_application, pageOptions);
            },
            e.Arguments, [this](std::exception_ptr error) { ReportError(std::move(error)); });
    }

    // 7.
    _application.Window().Activate();
    _launched = true;
}

// ---------------------------------------------------------------------------------------------------
// Handlers

void App::OnSuspending(Platform::IApplication& /*sender*/, Platform::SuspendingEventArgs& e) {
    Logger().LogInfo("Suspending");
    if (e.GetDeferral) {
        auto deferral = e.GetDeferral();
        deferral.Complete();
    }
}

void App::OnUnhandledException(Platform::IApplication& /*sender*/, Platform::UnhandledExceptionEventArgs& e) {
    LogErrorObject(e.Exception ? e.Exception
                               : std::make_exception_ptr(std::runtime_error(e.Message)),
                   false);
    // The application ends after this handler: what the telemetry queue holds goes out first, within
    // the client's flush time limit.
    Logger().Flush();
}

void App::OnNavigationFailed(Platform::Frame& /*sender*/, Platform::NavigationFailedEventArgs& e) {
    if (e.Exception) LogErrorObject(e.Exception, true);
    throw std::runtime_error("Failed to load Page " + e.SourcePageType);
}

}  // namespace Quelby::Kiosk::Shell
