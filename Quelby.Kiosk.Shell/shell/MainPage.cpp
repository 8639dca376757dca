#include "Quelby.Kiosk.Shell/shell/MainPage.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <charconv>
#include <stdexcept>
#include <utility>

#include "Quelby.Kiosk.Shell/shell/AbsoluteUri.h"
#include "Quelby.Kiosk.Shell/shell/App.h"
#include "Quelby.Kiosk.Shell/shell/Culture.h"
#include "Quelby.Kiosk.Shell/shell/Dispatching.h"
#include "Quelby.Kiosk.Shell/shell/ParvelService.h"
#include "Quelby.Kiosk.Shell/shell/ScreenshotService.h"

namespace Quelby::Kiosk::Shell {

namespace asio = boost::asio;
namespace Messages = Parvel::Contracts::Service::Messages;
using Logging::LogLevel;

namespace {

constexpr auto Normal = Platform::CoreDispatcherPriority::Normal;

// An exception_ptr cannot be read directly, so it is rethrown to recover the type. The outer try
// keeps the noexcept promise: an error thrown by the logger itself is dropped instead of ending
// the process. The pointer must not be null.
void LogErrorObject(std::exception_ptr error) noexcept {
    try {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            App::Logger().LogError(caught);
        } catch (...) {
            App::Logger().LogError(std::runtime_error("Unknown error"));
        }
    } catch (...) {
    }
}

// Unpacks the error as LogErrorObject does, but hands the text back for use inside a longer log
// line. The pointer must not be null.
std::string ErrorMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "Unknown error";
    }
}

// An operation that is already complete, for synchronous work handed to RunAsync, which takes a
// function returning an awaitable.
asio::awaitable<void> Done() { co_return; }

// The timer uses the awaiting coroutine's own executor, so a pause on the UI thread resumes there
// without blocking it.
asio::awaitable<void> Pause(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// An address in the form that the tracking compares.
struct ComparableUri {
    std::string Scheme;
    std::string Host;
    // Stays -1 when the address gives no port and DefaultPort knows none for the scheme.
    int Port = -1;
    std::string PathAndQuery;
    // Compares the four members above, so parts that are not stored, such as a fragment or user
    // information, make no difference between two addresses.
    bool operator==(const ComparableUri&) const = default;
};

// Gives nullopt for text that does not parse as a URI with a scheme, such as a relative address;
// UriEquals then falls back to comparing the raw text.
std::optional<ComparableUri> ToComparable(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return std::nullopt;
    // The parse result only refers to the caller's text; normalizing needs a copy that owns its
    // characters.
    boost::urls::url url(*parsed);
    // Canonical percent-encoding and dot segments; letters of the path and query keep their case.
    url.normalize_path();
    url.normalize_query();
    ComparableUri comparable;
    comparable.Scheme = AsciiLower(url.scheme());
    comparable.Host = AsciiLower(url.encoded_host());
    comparable.Port = url.has_port() ? static_cast<int>(url.port_number()) : DefaultPort(comparable.Scheme);
    std::string path(url.encoded_path());
    // With a host, an empty path and "/" name the same resource, so both are stored as "/".
    if (path.empty() && url.has_authority()) path = "/";
    comparable.PathAndQuery = path;
    // The "?" is kept even before an empty query, so "/a?" and "/a" count as different.
    if (url.has_query()) comparable.PathAndQuery += "?" + std::string(url.encoded_query());
    return comparable;
}

// Names match in exactly this spelling: "debug" is neither a name nor a number and gives nullopt,
// which makes SetupLogger keep the present level.
std::optional<LogLevel> ReadLogLevel(std::string_view text) {
    if (text == "Debug") return LogLevel::Debug;
    if (text == "Info") return LogLevel::Info;
    if (text == "Warning") return LogLevel::Warning;
    if (text == "Error") return LogLevel::Error;
    // A whole number is taken as the level's value, blanks around it and a sign allowed.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    // At least one character is not blank here, so the second search succeeds too. For " +2 "
    // first is 1 and the last position is 2, which leaves "+2".
    text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use, so the end is checked as well: "3x"
    // is refused, not read as 3. A number too large for 32 bits is refused through the error code.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return static_cast<LogLevel>(value);
}

// A random UUID, so settings made on this side do not share an identifier with settings that the
// service sends.
std::string NewSettingsId() { return boost::uuids::to_string(boost::uuids::random_generator()()); }

}  // namespace

// What one call of SetWebViewKioskUrl hands to its LoadStartPage.
struct MainPage::StartPageSetting {
    std::string newUrl;
    // newUrl read as an address, escaped; unset when it is none.
    std::optional<std::string> destinationUri;
    std::shared_ptr<const Settings> settings;
    bool connectionOk = false;
    std::uint64_t generation = 0;
};

// ---------------------------------------------------------------------------------------------------
// Construction

MainPage::MainPage(Platform::IApplication& application, MainPageOptions options)
    : _application(application), _options(std::move(options)) {
    const auto* results = App::GuiToServiceConnectorInitializationResults();
    if (App::GuiToServiceConnector() == nullptr || results == nullptr) {
        throw std::logic_error("The main page needs the link to the service and its start-up results.");
    }

    InitializeComponent();
    if (webView1 == nullptr) throw std::logic_error("The page's markup connected no web view.");

    auto addWebViewHandler = [this](Platform::WebViewEvent& event, Platform::WebViewEvent::Handler handler) {
        _registrations.emplace_back(event, std::move(handler));
    };
    addWebViewHandler(webView1->NavigationCompleted,
                      [this](Platform::IWebView&, const Platform::WebViewEventArgs& args) {
                          StartOnUi(WebView1_UriChanged(args.Uri));
                      });
    addWebViewHandler(webView1->ContentLoading, [this](Platform::IWebView&, const Platform::WebViewEventArgs& args) {
        StartOnUi(WebView1_UriChanged(args.Uri));
    });

    if (auto* lockHost = _application.GetLockApplicationHost()) {
        _registrations.emplace_back(lockHost->Unlocking, [this] { RestartApp(); });
    }

    OnNavigatedFromStartPage.Add(
        [this](MainPage&, const PageEventArgs&) { StartOnUi(ParvelService::SendPurchaseStartedToParvelService()); });
    OnNavigatedToStartPage.Add(
        [this](MainPage&, const PageEventArgs&) { StartOnUi(ParvelService::SendNoPurchaseOngoingToParvelService()); });

    startSettings = results->Settings;
    if (!startSettings) {
        // The page cannot run without settings; the kiosk's defaults keep it up until the service
        // sends some. Their own identifier makes any settings message count as changed against them,
        // also one whose settings carry no identifier.
        auto defaults = std::make_shared<Settings>();
        defaults->SettingsId = NewSettingsId();
        startSettings = std::move(defaults);
    }

    if (startSettings->DetectBlankScreen) {
        // From the first load's start, not only once a document has come: a start page that never
        // arrives leaves the screen white too.
        auto startDetection = [this](Platform::IWebView& sender, const Platform::WebViewEventArgs&) {
            StartOnUi(InitializeScreenshotTask(sender, startSettings));
        };
        addWebViewHandler(webView1->NavigationStarting, startDetection);
        addWebViewHandler(webView1->ContentLoading, startDetection);
    }

    App::SetDeviceId(results->DeviceId);
    SetupLogger(startSettings.get());
    App::Logger().LogInfo("Logging initialized from Quelby.Kiosk.Shell");
    if (!results->Settings) {
        App::Logger().LogWarning("The start-up settings message carried no settings; the defaults are used.");
    }
    startSettings = SetupParvelEvents(startSettings);

    const std::string banner = "Windows 10 Shell running: " + App::shellVersion();
    App::Logger().LogInfo(banner);
    (void)App::GuiToServiceConnector()->LogInfo(banner);

    if (startSettings->Scanner) {
        addWebViewHandler(webView1->DOMContentLoaded,
                          [this](Platform::IWebView& sender, const Platform::WebViewEventArgs& args) {
                              StartOnUi(InjectJsBridge(sender, args.Uri));
                          });
    }

    StartOnUi(SetWebViewKioskUrl(startSettings, App::DeviceId(), results->ConnectionOk));
}

MainPage::~MainPage() {
    // The platform's objects may outlive the page: nothing of theirs may call into it afterwards.
    _registrations.clear();
    _subscriptions.clear();
}

// The flag is set before the load, so a nested call during the load returns at once instead of
// loading the markup twice.
void MainPage::InitializeComponent() {
    if (_contentLoaded) return;
    _contentLoaded = true;
    _application.LoadComponent(*this, "ms-appx:///MainPage.xaml");
}

// Id 1 is the web view; other ids are ignored. Only a pointer is kept, so the view must outlive
// the page's use of it.
void MainPage::Connect(int connectionId, Platform::IWebView& target) {
    if (connectionId == 1) webView1 = &target;
    _contentLoaded = true;
}

// Only ends the application; starting it again has to come from outside the process.
void MainPage::RestartApp() { _application.Exit(); }

void MainPage::ReportUnhandled(std::exception_ptr error) noexcept { _application.ReportUnhandledError(std::move(error)); }

void MainPage::LogHandlerError(std::exception_ptr error) noexcept { LogErrorObject(std::move(error)); }

// For the page's own work: an escaping error goes to the application's unhandled-error path. Needs
// webView1 to be connected.
void MainPage::StartOnUi(asio::awaitable<void> operation) {
    StartDetached(webView1->Dispatcher().GetExecutor(), std::move(operation),
                  [this](std::exception_ptr error) { ReportUnhandled(std::move(error)); });
}

// For reactions to the service: an escaping error is only logged. Without a configured pool the
// work shares the UI thread's executor.
void MainPage::StartServiceWork(asio::awaitable<void> operation) {
    const auto executor = _options.ThreadPool ? _options.ThreadPool : webView1->Dispatcher().GetExecutor();
    StartDetached(executor, std::move(operation), &MainPage::LogHandlerError);
}

// ---------------------------------------------------------------------------------------------------
// Logger

void MainPage::SetupLogger(const Settings* settings) {
    auto& logger = App::Logger();
    const auto* results = App::GuiToServiceConnectorInitializationResults();
    logger.SetDeviceId(results != nullptr ? results->DeviceId : std::nullopt);
    logger.SetVersionNumber("Win10 " + App::shellVersion());
    // A missing or empty key leaves the logger's present key alone. The level below is treated the
    // same way, also when ReadLogLevel cannot read it.
    if (settings != nullptr && settings->InstrumentationKey && !settings->InstrumentationKey->empty()) {
        logger.SetInstrumentationKey(settings->InstrumentationKey);
    }
    if (settings != nullptr && settings->AppInsightsLogLevel && !settings->AppInsightsLogLevel->empty()) {
        if (const auto level = ReadLogLevel(*settings->AppInsightsLogLevel)) logger.SetLogLevel(*level);
    }
}

// ---------------------------------------------------------------------------------------------------
// Start-page tracking

std::string MainPage::GetUrlPartBeforeQuerystring(std::optional<std::string_view> url) {
    if (!url) return {};
    // Without a "?" find returns npos and substr takes the whole text; "/start?storeId=5" gives
    // "/start".
    return std::string(url->substr(0, url->find('?')));
}

bool MainPage::UriEquals(std::string_view left, std::string_view right) {
    const auto a = ToComparable(left);
    const auto b = ToComparable(right);
    if (!a || !b) return left == right;
    return *a == *b;
}

// Returns a copy, because another thread may replace the published object at any moment; the
// loaded pointer keeps it alive until the copy is made.
std::string MainPage::StartPageUri() const { return _startPage.load()->Uri; }

// Takes the address by value: the coroutine waits below, and the event arguments it came from need
// not last that long.
asio::awaitable<void> MainPage::WebView1_UriChanged(std::string newUri) {
    // A report without an address names no page: nothing to track.
    if (newUri.empty()) co_return;
    if (_lastLoggedUri && UriEquals(*_lastLoggedUri, newUri)) co_return;
    // Set before the first wait, so a second report of the same address that arrives while the log
    // line is being sent is dropped above.
    _lastLoggedUri = newUri;

    const std::string line = "WebView Uri Changed to: " + newUri;
    App::Logger().LogInfo(line);
    if (auto* connector = App::GuiToServiceConnector()) co_await connector->LogInfo(line);

    const std::string part = GetUrlPartBeforeQuerystring(newUri);
    // The published start page holds no query string, so both sides are compared without one: the
    // same path with another storeId is still the start page. Addresses beginning with
    // _localAppResourcesUrl count as the start page too.
    const bool isStartPage =
        Culture::EqualsIgnoreCase(part, StartPageUri()) || Culture::StartsWithIgnoreCase(part, _localAppResourcesUrl);
    if (isStartPage) {
        // The events mark changes only: moving from one start-page address to another raises
        // nothing. The flag is updated after the handlers have been called.
        if (!_wasAtStartPage) {
            App::Logger().LogDebug("Was not at start page");
            OnNavigatedToStartPage.Raise([this](std::exception_ptr error) { ReportUnhandled(error); }, *this,
                                         PageEventArgs{});
        }
        _wasAtStartPage = true;
    } else {
        if (_wasAtStartPage) {
            App::Logger().LogDebug("Was at start page");
            OnNavigatedFromStartPage.Raise([this](std::exception_ptr error) { ReportUnhandled(error); }, *this,
                                           PageEventArgs{});
        }
        _wasAtStartPage = false;
    }
    App::Logger().LogDebug("WebView1_UriChanged done successfully");
}

// ---------------------------------------------------------------------------------------------------
// Start URL and start page

std::string MainPage::GetKioskUrl(const Settings& settings, const std::optional<std::string>& deviceId) {
    // Without IsKioskUrl the base address is used untouched; a missing one gives an empty text,
    // which LoadStartPage refuses when the connection is up.
    if (!settings.IsKioskUrl) return settings.BaseUrl.value_or(std::string());
    // Only "Open", in any letter case, leads to the start path; a missing or different status
    // leads to the closed one.
    const std::string_view status =
        settings.Status && Culture::EqualsIgnoreCase("Open", *settings.Status) ? "start" : "closed";
    std::string base = settings.BaseUrl.value_or(std::string());
    // Drops one trailing slash, so that the "/" added below is not doubled.
    if (base.ends_with('/')) base.pop_back();
    // With base "B/", country "SE", culture "sv-SE", status "Open" and store 5 this begins
    // "B/SE/sv-se/start?storeId=5&channel=kiosk". The culture code and vendor are lower-cased, the
    // country code is not.
    std::string url = base + "/" + settings.CountryCode.value_or(std::string()) + "/" +
                      Culture::ToLower(settings.CultureCode.value_or(std::string())) + "/" + std::string(status) +
                      "?storeId=" + std::to_string(settings.StoreId) + "&channel=kiosk&id=" +
                      deviceId.value_or(std::string()) + "&socket=" + (settings.SetUseSocketFlag ? "true" : "false") +
                      "&vendor=" + Culture::ToLower(settings.Vendor.value_or(std::string())) +
                      "&printer=true&pinpad=true&postreload=" + (settings.ReloadUIAfterTransaction ? "true" : "false");
    App::Logger().LogDebug("GetKioskUrl returns: " + url);
    return url;
}

// A failed exchange reloads current, so the loop ends when this page is stored or a newer one is
// found. If call 5 stores before call 4, call 4 sees that 5 is not below 4 and leaves it. The
// number is returned either way, so call 4's later check fails and it gives way.
std::uint64_t MainPage::PublishStartPage(std::string uri) {
    const std::uint64_t generation = ++_startPageGenerations;
    auto next = std::make_shared<const StartPage>(StartPage{generation, std::move(uri)});
    auto current = _startPage.load();
    // Of two calls on different threads, the later one owns the start page whichever stores first.
    while (current->Generation < generation && !_startPage.compare_exchange_weak(current, next)) {
    }
    return generation;
}

// The answer holds only for the moment of asking, so LoadStartPage asks again after its waits and
// before it changes the view.
bool MainPage::IsCurrentStartPage(std::uint64_t generation) const { return _startPage.load()->Generation == generation; }

namespace {

// Logs locally before sending, so the failure is recorded even when there is no link or the send
// fails.
asio::awaitable<void> ReportStartPageFailure(std::string newUrl, std::string settingsId) {
    const std::string line =
        "Failed setting the start page to '" + newUrl + "' based on settings with ID: '" + settingsId + "'";
    App::Logger().LogError(line);
    if (auto* connector = App::GuiToServiceConnector()) {
        auto send = connector->LogError(line);
        co_await std::move(send);
    }
}

// Gives SetWebViewKioskUrl an operation to return when its immediate steps fail, so its callers
// start the result the same way in both cases.
asio::awaitable<void> FailedSetWebViewKioskUrl(std::string newUrl, std::string settingsId) {
    auto report = ReportStartPageFailure(std::move(newUrl), std::move(settingsId));
    co_await std::move(report);
    App::Logger().LogDebug("SetWebViewKioskUrl done sucessfully");
}

}  // namespace

asio::awaitable<void> MainPage::SetWebViewKioskUrl(std::shared_ptr<const Settings> settings,
                                                   std::optional<std::string> deviceId, bool connectionOk) {
    // The steps up to the start page's address run at the call, on the caller's thread, so that of
    // two quick calls the later one is the newer start page. A failure there is reported as a start
    // page that could not be set; it never escapes the call.
    auto state = std::make_shared<StartPageSetting>();
    state->settings = settings;
    state->connectionOk = connectionOk;
    try {
        if (!settings) throw std::invalid_argument("No settings to set the start page from.");
        auto* connector = App::GuiToServiceConnector();
        if (connector == nullptr) throw std::logic_error("The link to the service has not been made yet.");
        state->newUrl = GetKioskUrl(*settings, deviceId);
        const std::string line = "Setting start page to '" + state->newUrl + "' based on settings with ID: '" +
                                 settings->SettingsId.value_or(std::string()) + "'";
        App::Logger().LogDebug(line);
        auto logSend = connector->LogInfo(line);
        // Published now, not once the send has ended: the start page then changes in the order of
        // the calls, and the check of an older call, resuming after a newer call has published its
        // page, sees that it has been superseded and leaves the view alone (the newest call wins).
        // Taken from the escaped address, the form in which the web view reports it.
        state->destinationUri = ReadAbsoluteUri(state->newUrl);
        state->generation =
            PublishStartPage(GetUrlPartBeforeQuerystring(state->destinationUri ? *state->destinationUri : state->newUrl));
        return FinishSetWebViewKioskUrl(std::move(logSend), std::move(state));
    } catch (...) {
    }
    return FailedSetWebViewKioskUrl(state->newUrl, settings ? settings->SettingsId.value_or(std::string()) : "");
}

// May run on a pool thread; only LoadStartPage is moved to the UI thread. RunAsync completes at
// that function's first wait, so the closing log line does not mean that the page has loaded.
asio::awaitable<void> MainPage::FinishSetWebViewKioskUrl(asio::awaitable<void> logSend,
                                                         std::shared_ptr<StartPageSetting> state) {
    co_await std::move(logSend);
    // Noted in the handler and acted on after it, because C++ does not allow co_await inside a
    // catch block.
    bool handedOver = true;
    // Named, not temporaries inside the co_await: GCC 12 destroys such a temporary's captures twice.
    std::function<asio::awaitable<void>()> load = [this, state] { return LoadStartPage(state); };
    ErrorSink report = [this](std::exception_ptr error) { ReportUnhandled(std::move(error)); };
    try {
        auto handOver = RunAsync(webView1->Dispatcher(), Normal, std::move(load), std::move(report));
        co_await std::move(handOver);
    } catch (...) {
        handedOver = false;
    }
    if (!handedOver) {
        auto failure =
            ReportStartPageFailure(state->newUrl, state->settings->SettingsId.value_or(std::string()));
        co_await std::move(failure);
    }
    App::Logger().LogDebug("SetWebViewKioskUrl done sucessfully");
}

asio::awaitable<void> MainPage::LoadStartPage(std::shared_ptr<StartPageSetting> state) {
    std::string& newUrl = state->newUrl;
    std::exception_ptr failure;
    try {
        // A newer start page is being set: this one sets nothing, not even its cookie, which would
        // otherwise go out with the newer page.
        if (!IsCurrentStartPage(state->generation)) {
            App::Logger().LogDebug("Start page " + newUrl + " superseded by a newer one.");
            co_return;
        }
        // The check, the cookie and the load take the escaped address; the log lines the text.
        const std::optional<std::string>& destinationUri = state->destinationUri;
        if (!destinationUri && state->connectionOk) {
            // No cookie, no check and no loading are possible; the web view keeps its page.
            App::Logger().LogError("Start page '" + newUrl + "' is no absolute address. No new start page set.");
            App::Logger().LogDebug("Start page set to " + newUrl);
            co_return;
        }
        if (destinationUri) SetCookieForUri(_application.CookieManager(), *state->settings, destinationUri);

        if (!state->connectionOk) {
            newUrl = NoInternetConnectionPage;
            webView1->Navigate(std::string(LocalPagesUrl) + newUrl);
        } else {
            int retries = 3;
            int statuscode = 0;
            while (retries > 0 && statuscode != 200) {
                statuscode = co_await GetUrlStatus(_application.HttpClient(), *destinationUri);
                App::Logger().LogDebug("Got statuscode " + std::to_string(statuscode) + " from " + *destinationUri);
                if (!IsCurrentStartPage(state->generation)) {
                    // A newer start page is being set; this one must not replace it.
                    App::Logger().LogDebug("Start page " + newUrl + " superseded by a newer one.");
                    co_return;
                }
                if (statuscode == 200) {
                    webView1->SetSource(*destinationUri);
                    break;
                }
                App::Logger().LogError("Start page returned status code " + std::to_string(statuscode) +
                                       "! No new start page set. Retrying.");
                --retries;
                co_await Pause(_options.StartPageRetryPause);
            }
            // These settings never change: a disconnection replaces them with a closed copy and sets
            // the start page anew, which supersedes this check.
            const auto status = state->settings->Status;
            if (retries == 0 && status && Culture::ToLower(*status) == "closed") {
                if (!IsCurrentStartPage(state->generation)) {
                    App::Logger().LogDebug("Start page " + newUrl + " superseded by a newer one.");
                    co_return;
                }
                App::Logger().LogDebug("Start page set to local closed page.");
                newUrl = ClosedPage;
                webView1->Navigate(std::string(LocalPagesUrl) + newUrl);
            }
        }
        App::Logger().LogDebug("Start page set to " + newUrl);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A navigation that the platform refused: reported, the kiosk goes on.
        App::Logger().LogError("Failed loading the start page '" + newUrl + "': " + ErrorMessage(failure));
    }
}

// Turns a failed request into status 500, so the retry loop treats an unreachable server like a
// bad answer instead of being ended by an exception.
asio::awaitable<int> MainPage::GetUrlStatus(Platform::IHttpClient& client, std::string uri) {
    std::exception_ptr failure;
    try {
        co_return co_await client.GetStatusCodeAsync(uri);
    } catch (...) {
        failure = std::current_exception();
    }
    App::Logger().LogError("Exception caught from page " + uri + " " + ErrorMessage(failure));
    co_return 500;
}

void MainPage::SetCookieForUri(Platform::ICookieManager& cookieManager, const Settings& settings,
                               const std::optional<std::string>& uri) {
    if (!uri) return;
    const auto parsed = boost::urls::parse_uri(*uri);
    // An address without a host name has no domain for the cookie.
    if (!parsed || parsed->encoded_host().empty()) return;
    Platform::HttpCookie cookie;
    cookie.Name = _proofCookieName;
    cookie.Domain = parsed->host();
    cookie.Path = "/";
    cookie.Value = settings.ProofCookieValue.value_or(std::string());
    try {
        (void)cookieManager.SetCookie(cookie, false);
    } catch (...) {
        // The page still loads, only without the cookie. The value is a secret: the store's reason
        // names the cookie, never its value.
        App::Logger().LogError("The proof cookie for " + cookie.Domain + " was refused and not set: " +
                               ErrorMessage(std::current_exception()));
    }
}

// ---------------------------------------------------------------------------------------------------
// Reactions to the service

namespace {

// The service's handlers report their errors and never end the application.
template <typename Handler>
auto Guarded(Handler handler) {
    // The lambda is noexcept, so an error that got past the catch would end the process. Taking
    // any number of arguments lets one wrapper serve both the message streams, with one, and the
    // link's events, with two.
    return [handler = std::move(handler)](const auto&... args) noexcept {
        try {
            handler(args...);
        } catch (...) {
            LogErrorObject(std::current_exception());
        }
    };
}

}  // namespace

std::shared_ptr<const Settings> MainPage::SetupParvelEvents(std::shared_ptr<const Settings> currentSettings) {
    // Stored before subscribing: OnSettingsMessage reads the current settings without a null
    // check, and a message may come as soon as the subscription exists.
    _currentSettings.store(currentSettings);
    auto* connector = App::GuiToServiceConnector();
    _subscriptions.push_back(connector->DesiredKioskSettingsChanges().Subscribe(
        Guarded([this](const Messages::DesiredKioskSettingsMessage& message) { OnSettingsMessage(message); })));
    _subscriptions.push_back(connector->GetScreenshotRequest().Subscribe(
        Guarded([this](const Messages::TakeScreenshotMessage&) { OnScreenshotRequest(); })));
    _subscriptions.push_back(connector->GetMaintenanceRequest().Subscribe(
        Guarded([this](const Messages::MaintenanceMessage& message) { OnMaintenanceRequest(message); })));
    _registrations.emplace_back(connector->Disconnected,
                                Guarded([this](const auto&, const auto&) { OnServiceDisconnected(); }));
    _registrations.emplace_back(connector->Connected,
                                Guarded([this](const auto&, const auto&) { OnServiceConnected(); }));
    return currentSettings;
}

void MainPage::OnSettingsMessage(const Messages::DesiredKioskSettingsMessage& message) {
    App::Logger().LogDebug("Got settings");
    // A message without settings has nothing to compare or adopt.
    if (!message.Settings) return;
    // Only the identifiers are compared: changed content under the same identifier is ignored, and
    // two missing identifiers count as equal.
    if (message.Settings->SettingsId == _currentSettings.load()->SettingsId) return;
    App::Logger().LogInfo("Settings changed");
    _currentSettings.store(message.Settings);
    // The address is built and published here, on the receiving thread, before the work is
    // started, so settings take effect in the order they came.
    StartServiceWork(SetWebViewKioskUrl(message.Settings, App::DeviceId(), message.ConnectionOk));
}

void MainPage::OnScreenshotRequest() {
    // RunAsync hands the request over here, on the receiving thread, so requests reach the UI thread
    // in the order they came; only the wait for the hand-over goes on elsewhere. There they are
    // counted and answered one after another, so that a burst holds one frame and one JPEG at a
    // time, not one of each per request.
    StartServiceWork(RunAsync(
        webView1->Dispatcher(), Normal,
        [this] {
            // The first request of a burst starts the answering; later ones wait in the count.
            return ++_screenshotRequests == 1 ? AnswerScreenshotRequests() : Done();
        },
        &MainPage::LogHandlerError));
}

asio::awaitable<void> MainPage::AnswerScreenshotRequests() {
    // The next capture starts once the reply before it has been written to the link (or failed).
    while (_screenshotRequests > 0) {
        co_await CaptureAndSendScreenshot();
        --_screenshotRequests;
    }
}

// Never fails: a failure ends only this reply.
asio::awaitable<void> MainPage::CaptureAndSendScreenshot() {
    std::exception_ptr failure;
    try {
        std::vector<std::uint8_t> jpeg;
        {
            // The frame goes before the send is awaited: only the JPEG waits for the link.
            const auto bitmap = co_await ScreenshotService::GetScreenshot(*webView1);
            jpeg = EncodeJpeg(bitmap);
        }
        auto* connector = App::GuiToServiceConnector();
        if (connector == nullptr) throw std::logic_error("The link to the service has not been made yet.");
        co_await connector->SendScreenshot(std::move(jpeg));
    } catch (...) {
        failure = std::current_exception();
    }
    // The request stays unanswered; the kiosk goes on.
    if (failure) LogErrorObject(failure);
}

void MainPage::OnMaintenanceRequest(const Messages::MaintenanceMessage& message) {
    switch (message.ActionRequested) {
    case Messages::MaintenanceAction::ClearCache:
        // Clearing touches the web view and so goes through the UI thread; Done() makes the
        // synchronous work fit RunAsync. The restart below is called directly on the receiving
        // thread.
        StartServiceWork(RunAsync(
            webView1->Dispatcher(), Normal,
            [this] {
                ClearWebCacheAndReload();
                return Done();
            },
            &MainPage::LogHandlerError));
        break;
    case Messages::MaintenanceAction::RestartShell:
        RestartApp();
        break;
    default:
        break;
    }
}

void MainPage::ClearWebCacheAndReload() {
    const auto source = webView1->Source();
    // Nothing is shown: there is nothing to reload and no host for the cookie.
    if (!source || source->empty()) return;
    // Its end is not waited for: called on the UI thread, it runs up to its first wait, then the
    // cookie and the reload follow. An error is only logged.
    StartDetached(webView1->Dispatcher().GetExecutor(), webView1->ClearTemporaryWebDataAsync(),
                  &MainPage::LogHandlerError);
    // Uses the newest settings, which may differ from those the page was loaded with, and the host
    // of the page now shown.
    SetCookieForUri(_application.CookieManager(), *_currentSettings.load(), source);
    webView1->SetSource(*source);
}

void MainPage::OnServiceDisconnected() {
    App::Logger().LogInfo("Disconnected");
    // Marked closed as a new object, so that readers on other threads never see a half-written one.
    // Settings adopted on the receiving thread meanwhile are the ones closed, never overwritten.
    auto current = _currentSettings.load();
    std::shared_ptr<const Settings> closed;
    // A failed exchange puts the settings that won into current, so the next round closes a copy
    // of those.
    do {
        auto copy = std::make_shared<Settings>(*current);
        copy->Status = std::string(Settings::Statuses::Closed);
        // The new identifier matters on reconnection: settings sent again under their old
        // identifier then differ from this closed copy, so OnSettingsMessage adopts them and the
        // closed state ends.
        copy->SettingsId = NewSettingsId();
        closed = std::move(copy);
    } while (!_currentSettings.compare_exchange_strong(current, closed));
    // True although the link is down: only the service is lost, so the closed address is still
    // tried, with the local closed page as fallback, instead of the no-connection page.
    StartServiceWork(SetWebViewKioskUrl(closed, App::DeviceId(), true));
}

void MainPage::OnServiceConnected() {
    App::Logger().LogInfo("Connected");
    // The closed copy made at the disconnection stays in force until OnSettingsMessage adopts
    // other settings, so they are requested here.
    if (auto* connector = App::GuiToServiceConnector()) StartServiceWork(connector->RequestNewDesiredSettings());
}

// ---------------------------------------------------------------------------------------------------
// Script bridge

std::string MainPage::BridgeLoaderScript() {
    // The id check makes the script repeatable: a second run in the same document finds the
    // element and adds nothing. The constants land inside single-quoted script strings and so must
    // contain no single quote.
    return "if (!document.getElementById('" + std::string(BridgeElementId) +
           "')) { const jsbridge = document.createElement('script'); jsbridge.setAttribute('id', '" +
           std::string(BridgeElementId) + "'); jsbridge.setAttribute('src', '" + std::string(BridgeScriptUrl) +
           "'); document.head.appendChild(jsbridge); }";
}

// The view is held by reference across the waits and must outlive them.
asio::awaitable<void> MainPage::InjectJsBridge(Platform::IWebView& sender, std::string uri) {
    (void)uri;  // the script runs in whatever document the view shows at the try
    co_await Pause(_options.BridgeInjectionDelay);
    const std::string script = BridgeLoaderScript();
    for (int i = 0; i < 3; ++i) {
        bool evaluated = false;
        try {
            std::string functionName = "eval";
            // Built anew for each try, because the call takes the arguments by move.
            std::vector<std::string> arguments{script};
            const std::string result = co_await sender.InvokeScriptAsync(std::move(functionName), std::move(arguments));
            evaluated = true;
        } catch (...) {
        }
        // Success means that the loader ran, not that the bridge script has been fetched; the
        // browser loads that on its own. The pause sits outside the handler because co_await is
        // not allowed there.
        if (evaluated) co_return;
        co_await Pause(_options.BridgeRetryPause);
    }
    App::Logger().LogError("Inject Javascript Bridge did not inject");
}

// ---------------------------------------------------------------------------------------------------
// Blank-screen detection

asio::awaitable<void> MainPage::InitializeScreenshotTask(Platform::IWebView& sender,
                                                         std::shared_ptr<const Settings> settings) {
    if (_screenshotTaskInitialized) co_return;
    // Set before any wait, so the next content load already finds it. Nothing here resets it, so a
    // loop that ended with an error is not started again by a later load.
    _screenshotTaskInitialized = true;
    auto& logger = App::Logger();
    logger.LogInfo("Starting blank screen detection.");
    logger.LogInfo("DetectBlankScreenIntervalSeconds = " + Culture::Format(settings->DetectBlankScreenIntervalSeconds));
    // Formatted under the process's culture: a fractional value such as 99.99 is logged as 99,99
    // under a German locale.
    logger.LogInfo("DetectBlankScreenPercentage = " + Culture::Format(settings->DetectBlankScreenPercentage));
    logger.LogInfo("DetectBlankScreenRestartKiosk = " + Culture::Format(settings->DetectBlankScreenRestartKiosk));
    logger.LogInfo("DetectBlankScreenRestartKioskAfterMinutes = " +
                   Culture::Format(settings->DetectBlankScreenRestartKioskAfterMinutes));
    // The loop's error ends it and goes to the application's last-resort path.
    std::function<asio::awaitable<void>()> loop = [&sender, settings] {
        // The settings are captured by value so that they outlive this coroutine, which ends long
        // before the loop; the view is only referenced.
        return ScreenshotService::CheckForWhiteOrBlackScreens(sender, settings);
    };
    ErrorSink report = [this](std::exception_ptr error) { ReportUnhandled(std::move(error)); };
    auto loopStart = RunAsync(webView1->Dispatcher(), Normal, std::move(loop), std::move(report));
    // Waits until the loop reaches its first wait, not until it ends.
    co_await std::move(loopStart);
}

}  // namespace Quelby::Kiosk::Shell
