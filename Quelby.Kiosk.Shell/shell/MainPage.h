#pragma once

// The shell's only page: hosts the web view that shows the ordering web application and wires the
// shell together at construction (web view events, lock-screen host, purchase notices, blank-screen
// detection, script bridge, logger, reactions to the service, first start page). From then on it
// is driven by events.
//
// Threads: the constructor and every web view handler run on the UI thread; the service's handlers
// run on the receiving thread or the link events' thread and post web view work to the UI thread.
// The start page and the current settings are replaced as a whole (atomic shared pointers), so a
// reader on another thread sees the old or the new value, never a mixture.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/Event.h"
#include "Quelby.Kiosk.Shell/platform/IApplication.h"
#include "Quelby.Kiosk.Shell/platform/IWebView.h"
#include "contracts/KioskSettings.h"
#include "contracts/ServiceMessages.h"
#include "reactive/Observable.h"
#include "Quelby.Kiosk.Shell/service_link/GuiToServiceConnector.h"

namespace Quelby::Kiosk::Shell {

using Settings = Parvel::Contracts::DesiredKioskSettings;

struct MainPageOptions {
    // Where the service handlers go on after their first wait. Unset: the UI thread.
    boost::asio::any_io_executor ThreadPool;
    // Pause after each failed check of the start URL.
    std::chrono::milliseconds StartPageRetryPause{1000};
    // Wait between a document's DOM content and the first try of the bridge.
    std::chrono::milliseconds BridgeInjectionDelay{5000};
    // Pause after each failed try of the bridge.
    std::chrono::milliseconds BridgeRetryPause{200};
};

struct PageEventArgs {};

// A handler added to an event of an object that may outlive the page; removed again when the
// registration goes, also when the page's constructor fails part-way (the members built so far are
// destroyed then, the page's destructor is not run).
class HandlerRegistration {
public:
    template <typename EventType>
    HandlerRegistration(EventType& event, typename EventType::Handler handler)
        : _remove([&event, token = event.Add(std::move(handler))] { event.Remove(token); }) {}
    HandlerRegistration(HandlerRegistration&& other) noexcept : _remove(std::exchange(other._remove, nullptr)) {}
    HandlerRegistration& operator=(HandlerRegistration&&) = delete;
    HandlerRegistration(const HandlerRegistration&) = delete;
    HandlerRegistration& operator=(const HandlerRegistration&) = delete;
    ~HandlerRegistration() {
        if (_remove) _remove();
    }

private:
    std::function<void()> _remove;
};

class MainPage final : public Platform::IPage, public Platform::IComponentConnector {
public:
    static constexpr std::string_view _proofCookieName = "passphrase";
    static constexpr std::string_view _localAppResourcesUrl = "ms-appx-web://quelby.kiosk.shell/";
    static constexpr std::string_view NoInternetConnectionPage = "nointernetconnection.html";
    static constexpr std::string_view ClosedPage = "closed.html";
    static constexpr std::string_view LocalPagesUrl = "ms-appx-web:///";
    static constexpr std::string_view BridgeScriptUrl = "https://localhost:1337/bridge/jsbridge.js";
    static constexpr std::string_view BridgeElementId = "__parvel_jsbridge_loader";

    // Requires App's message layer and initialisation results.
    MainPage(Platform::IApplication& application, MainPageOptions options = {});
    ~MainPage() override;
    MainPage(const MainPage&) = delete;
    MainPage& operator=(const MainPage&) = delete;

    void InitializeComponent();
    void Connect(int connectionId, Platform::IWebView& target) override;

    static void SetupLogger(const Settings* settings);
    static std::string GetUrlPartBeforeQuerystring(std::optional<std::string_view> url);
    // Equal as addresses: all but the fragment and the user information; scheme and host without
    // regard to case, the port, and path and query as canonical text with regard to case.
    static bool UriEquals(std::string_view left, std::string_view right);
    static std::string GetKioskUrl(const Settings& settings, const std::optional<std::string>& deviceId);
    static void SetCookieForUri(Platform::ICookieManager& cookieManager, const Settings& settings,
                                const std::optional<std::string>& uri);
    // Never fails: a request that got no response counts as 500.
    static boost::asio::awaitable<int> GetUrlStatus(Platform::IHttpClient& client, std::string uri);
    static std::string BridgeLoaderScript();

    boost::asio::awaitable<void> WebView1_UriChanged(std::string newUri);
    // Completes once the start page's loading has been handed to the UI thread and has first waited.
    boost::asio::awaitable<void> SetWebViewKioskUrl(std::shared_ptr<const Settings> settings,
                                                    std::optional<std::string> deviceId, bool connectionOk);
    std::shared_ptr<const Settings> SetupParvelEvents(std::shared_ptr<const Settings> currentSettings);
    boost::asio::awaitable<void> InjectJsBridge(Platform::IWebView& sender, std::string uri);
    boost::asio::awaitable<void> InitializeScreenshotTask(Platform::IWebView& sender,
                                                          std::shared_ptr<const Settings> settings);
    boost::asio::awaitable<void> CaptureAndSendScreenshot();
    void ClearWebCacheAndReload();
    void RestartApp();

    // Readable from any thread.
    std::string StartPageUri() const;
    std::shared_ptr<const Settings> CurrentSettings() const { return _currentSettings.load(); }
    Platform::IWebView* WebView() const { return webView1; }

    Platform::Event<MainPage& /*sender*/, const PageEventArgs&> OnNavigatedToStartPage;
    Platform::Event<MainPage& /*sender*/, const PageEventArgs&> OnNavigatedFromStartPage;

private:
    struct StartPage {
        std::uint64_t Generation = 0;
        std::string Uri;
    };
    struct StartPageSetting;

    std::uint64_t PublishStartPage(std::string uri);
    bool IsCurrentStartPage(std::uint64_t generation) const;
    boost::asio::awaitable<void> LoadStartPage(std::shared_ptr<StartPageSetting> state);
    boost::asio::awaitable<void> FinishSetWebViewKioskUrl(boost::asio::awaitable<void> logSend,
                                                          std::shared_ptr<StartPageSetting> state);
    boost::asio::awaitable<void> AnswerScreenshotRequests();
    boost::asio::awaitable<void> RunBlankScreenDetection(Platform::IWebView& sender,
                                                         std::shared_ptr<const Settings> settings);

    void OnSettingsMessage(const Parvel::Contracts::Service::Messages::DesiredKioskSettingsMessage& message);
    void OnScreenshotRequest();
    void OnMaintenanceRequest(const Parvel::Contracts::Service::Messages::MaintenanceMessage& message);
    void OnServiceDisconnected();
    void OnServiceConnected();

    // Errors of work the UI started without waiting: the application's last-resort path.
    void ReportUnhandled(std::exception_ptr error) noexcept;
    // Errors of the service handlers' work: logged, the application goes on.
    static void LogHandlerError(std::exception_ptr error) noexcept;
    void StartOnUi(boost::asio::awaitable<void> operation);
    void StartServiceWork(boost::asio::awaitable<void> operation);

    Platform::IApplication& _application;
    const MainPageOptions _options;

    std::atomic<std::shared_ptr<const StartPage>> _startPage{std::make_shared<const StartPage>()};
    std::atomic<std::uint64_t> _startPageGenerations{0};
    std::optional<std::string> _lastLoggedUri;  // UI thread
    bool _wasAtStartPage = false;               // UI thread
    bool _screenshotTaskInitialized = false;    // UI thread
    std::size_t _screenshotRequests = 0;        // UI thread: received, not yet answered
    Platform::IWebView* webView1 = nullptr;
    bool _contentLoaded = false;
    std::shared_ptr<const Settings> startSettings;
    std::atomic<std::shared_ptr<const Settings>> _currentSettings;

    // The handlers on the web view, the lock-screen host and the link; they capture the page.
    std::vector<Reactive::Subscription> _subscriptions;
    std::vector<HandlerRegistration> _registrations;
};

}  // namespace Quelby::Kiosk::Shell
