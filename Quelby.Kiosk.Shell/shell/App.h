#pragma once

// The application object: links the shell to the peripheral service, completes the start-up
// handshake before the window is shown, puts the main page into the root frame, and holds the
// application-wide values that every part of the shell reads.
//
// Threads: the constructor, the launch and its resumptions, and the handlers run on the UI thread.
// The application-wide values are each written once on the UI thread and read without a lock from
// any thread (atomic pointers to objects that stay alive while the App does). The App owns the
// thread pool and the network thread; its destructor stops both before anything they use goes.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Quelby.Kiosk.Shell/logging/ApplicationInsightsLogger.h"
#include "Quelby.Kiosk.Shell/platform/IApplication.h"
#include "Quelby.Kiosk.Shell/service_link/GuiToServiceConnector.h"
#include "Quelby.Kiosk.Shell/service_link/WebSocketServiceConnector.h"
#include "Quelby.Kiosk.Shell/shell/MainPage.h"

namespace Quelby::Kiosk::Shell {

struct AppOptions {
    std::string ServiceUri = "wss://localhost:1337/kiosk";
    // Unset: the system's CAs plus the PEM file named by KIOSK_SERVICE_CA_FILE, when set.
    std::optional<ServiceConnectors::TrustStore> Trust;
    ServiceConnectors::WebSocketServiceConnectorOptions Transport;
    std::chrono::steady_clock::duration ConnectionStateThrottle = std::chrono::seconds(8);
    std::chrono::steady_clock::duration InitialRequestsDelay = std::chrono::milliseconds(1000);
    MainPageOptions Page;
    int ThreadPoolSize = 2;
};

class App final : public Platform::IApplicationObject {
public:
    static constexpr const char* MainPageTypeName = "Quelby.Kiosk.Shell.MainPage";

    explicit App(Platform::IApplication& application, AppOptions options = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    void OnLaunched(const Platform::LaunchActivatedEventArgs& e) override;
    void OnSuspending(Platform::IApplication& sender, Platform::SuspendingEventArgs& e);
    void OnUnhandledException(Platform::IApplication& sender, Platform::UnhandledExceptionEventArgs& e);
    void OnNavigationFailed(Platform::Frame& sender, Platform::NavigationFailedEventArgs& e);
    void InitializeComponent();

    // "{0}.{1}.{2}.{3}" of the package version.
    static std::string GetAppVersion(const Platform::PackageVersion& version);

    // Application-wide values.
    static Logging::ApplicationInsightsLogger& Logger();
    static std::string shellVersion();
    // Empty until the first connection to the service.
    static ServiceConnectors::GuiToServiceConnector* GuiToServiceConnector();
    // Empty until the start-up handshake has completed.
    static const ServiceConnectors::GuiToServiceConnector::InitializationResults*
    GuiToServiceConnectorInitializationResults();
    static std::optional<std::string> DeviceId();
    static void SetDeviceId(std::optional<std::string> deviceId);

private:
    boost::asio::awaitable<void> Launch(Platform::LaunchActivatedEventArgs e, std::weak_ptr<void> life);
    ServiceConnectors::TrustStore MakeTrustStore() const;
    void ReportError(std::exception_ptr error) noexcept;

    Platform::IApplication& _application;
    const AppOptions _options;
    // The Suspending and UnhandledException handlers.
    std::vector<HandlerRegistration> _handlers;
    bool _contentLoaded = false;
    bool _launchStarted = false;
    bool _launched = false;
    // Expires when the App goes; a launch still waiting for the service then stops.
    std::shared_ptr<void> _life = std::make_shared<int>(0);

    // Kept for the process's life once the App goes (see ~App).
    std::unique_ptr<boost::asio::thread_pool> _threadPool;
    std::unique_ptr<boost::asio::io_context> _network;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> _networkWork;
    std::thread _networkThread;

    std::shared_ptr<ServiceConnectors::WebSocketServiceConnector> _transport;
    std::unique_ptr<ServiceConnectors::GuiToServiceConnector> _connector;
    std::unique_ptr<const ServiceConnectors::GuiToServiceConnector::InitializationResults> _results;
    std::unique_ptr<const std::string> _version;
};

}  // namespace Quelby::Kiosk::Shell
