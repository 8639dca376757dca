// The Qt adapters on the real web engine: one QApplication and one window per process (the engine
// cannot start twice), under a private Xvfb, against the demo site and the fake service over TLS.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QPointingDevice>
#include <QTest>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineView>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <signal.h>

#include "Quelby.Kiosk.Shell/platform/RefusalLog.h"
#include "Quelby.Kiosk.Shell/platform/RenderProcessWatchdog.h"
#include "Quelby.Kiosk.Shell/platform/ServiceTrust.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtApplication.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtUiFramework.h"
#include "tests/platform/qt/X11Windows.h"
#include "tests/platform/qt/Xvfb.h"
#include "tests/support/StatusServer.h"
#include "tools/demo_site/DemoSite.h"
#include "tools/fake_service/FakeService.h"

namespace {

namespace asio = boost::asio;
using namespace Quelby::Kiosk;
using namespace Quelby::Kiosk::Shell::Platform;
using Shell::Platform::Qt::QtApplication;
using namespace std::chrono_literals;

// These pointers own nothing. main sets application and serviceCa to its own locals, and
// Page::Connect sets webView; all of that happens before the first test runs.
QtApplication* application = nullptr;
IWebView* webView = nullptr;
FakeService::TestCertificateAuthority* serviceCa = nullptr;

// Pumps the Qt loop until the predicate holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The predicate is tested before the deadline, so a condition that already holds returns true
    // without pumping, and one met in the last round still counts.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

// Runs a coroutine to its end from a test that is itself on the Qt thread. Blocking here would
// stall the dispatcher the coroutine needs, so the wait pumps the loop instead. An exception from
// the coroutine is rethrown to the test, and a timeout throws std::runtime_error.
template <typename T>
T RunOnUi(asio::awaitable<T> operation) {
    std::optional<T> result;
    std::exception_ptr error;
    bool finished = false;
    asio::co_spawn(application->Dispatcher().GetExecutor(), std::move(operation), [&](std::exception_ptr e, T value) {
        error = e;
        // After a failure asio passes a default-made T beside the exception, so the value is kept
        // only when there is no error.
        if (!e) result = std::move(value);
        finished = true;
    });
    if (!PumpUntil([&] { return finished; })) throw std::runtime_error("The operation did not finish in time.");
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

// Goes past IWebView to the real widget, for its loadFinished signal and its size.
QWebEngineView& EngineView() {
    return *application->WebView()->View();
}

// Loads the address and waits for the engine's verdict.
bool Load(const std::string& uri) {
    // Empty means no verdict yet, which keeps a failed load (false) apart from one still running.
    // The slot is connected before Navigate so that no verdict can be missed.
    std::optional<bool> ok;
    auto connection = QObject::connect(&EngineView(), &QWebEngineView::loadFinished, [&](bool success) { ok = success; });
    webView->Navigate(uri);
    const bool finished = PumpUntil([&] { return ok.has_value(); });
    // The slot writes to the local ok, so it must be gone before this function returns; a later
    // load would otherwise write to a dead variable.
    QObject::disconnect(connection);
    return finished && *ok;
}

// Calls the page's global eval, so the script runs inside the loaded page and its result comes
// back as text: "6 * 7" gives "42".
std::string Eval(const std::string& script) {
    return RunOnUi(webView->InvokeScriptAsync("eval", {script}));
}

// main hands this same jar to the QtApplication, which lets a test look at the cookies the
// application has stored.
std::shared_ptr<CookieJar> jar;

// What the adapters logged, in order.
std::vector<std::string> engineLog;
void RecordEngineLog(Shell::Logging::LogLevel level, const std::string& text) {
    engineLog.push_back(std::to_string(static_cast<int>(level)) + " " + text);
}
std::size_t CountLog(const std::string& part) {
    return static_cast<std::size_t>(std::count_if(engineLog.begin(), engineLog.end(), [&](const std::string& line) {
        return line.find(part) != std::string::npos;
    }));
}
// The repeats of one kind of refusal that the count lines name ("page alert", "new window"), added up.
std::size_t CountedRepeats(const std::string& kind) {
    const std::regex counted("1 Refused ([0-9]+) more " + kind +
                             "s? (in the last [0-9]+ s|before the page was left)\\.");
    std::size_t repeats = 0;
    for (const auto& line : engineLog) {
        std::smatch match;
        if (std::regex_match(line, match, counted)) repeats += std::stoul(match[1].str());
    }
    return repeats;
}

// The top-level widgets on screen: only the kiosk's window may be there.
std::vector<QWidget*> VisibleTopLevels() {
    std::vector<QWidget*> visible;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) visible.push_back(widget);
    }
    return visible;
}

// The widget that takes the view's input, focused as a customer's touch would focus it.
QWidget& InputWidget() {
    QWidget* proxy = EngineView().focusProxy();
    QWidget& input = proxy != nullptr ? *proxy : static_cast<QWidget&>(EngineView());
    if (!input.hasFocus()) {
        EngineView().window()->activateWindow();
        input.setFocus(::Qt::MouseFocusReason);
        PumpUntil([&] { return input.hasFocus(); }, 5s);
    }
    return input;
}

// A click as the X server delivers one: to the window, where the cursor is.
void Click(QPoint at, ::Qt::MouseButton button = ::Qt::LeftButton) {
    QWindow* window = EngineView().window()->windowHandle();
    const QPoint inWindow = EngineView().mapTo(EngineView().window(), at);
    QTest::mouseMove(window, inWindow);
    QTest::mouseClick(window, button, {}, inWindow);
    // The engine hands a click on to the page with the input that follows it.
    QTest::mouseMove(window, inWindow + QPoint(1, 1));
}

// Clicks until the page shows the click's effect: a busy engine may take a while to hand a synthetic
// click on, and the next click is what flushes it.
bool ClickUntil(QPoint at, ::Qt::MouseButton button, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        Click(at, button);
        if (PumpUntil(done, 1s)) return true;
    }
    return false;
}

// Touches as a touch screen delivers them: to the window, at points of the view. Each finger moves
// from its first point to its second in `steps` touch events, all fingers in the same events; each
// event is sent when its sequence goes out of scope.
void Touch(const std::vector<std::pair<QPoint, QPoint>>& fingers, int steps = 0) {
    static QPointingDevice* const touchScreen = QTest::createTouchDevice();
    QWindow* window = EngineView().window()->windowHandle();
    const auto inWindow = [](QPoint at) { return EngineView().mapTo(EngineView().window(), at); };
    {
        auto press = QTest::touchEvent(window, touchScreen);
        for (std::size_t i = 0; i < fingers.size(); ++i) {
            press.press(static_cast<int>(i), inWindow(fingers[i].first));
        }
    }
    for (int step = 1; step <= steps; ++step) {
        auto move = QTest::touchEvent(window, touchScreen);
        for (std::size_t i = 0; i < fingers.size(); ++i) {
            const auto [from, to] = fingers[i];
            move.move(static_cast<int>(i), inWindow(from + (to - from) * step / steps));
        }
    }
    auto release = QTest::touchEvent(window, touchScreen);
    for (std::size_t i = 0; i < fingers.size(); ++i) {
        release.release(static_cast<int>(i), inWindow(fingers[i].second));
    }
}

// Taps until the page shows the tap's effect: like a click, a tap may wait for the next input.
bool TapUntil(QPoint at, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        Touch({{at, at}});
        if (PumpUntil(done, 1s)) return true;
    }
    return false;
}

// Waits until the page shows `colour` (B, G, R, A) at its top-left corner.
bool ShowsColour(const std::array<int, 4>& colour, std::chrono::milliseconds timeout = 30s) {
    return PumpUntil(
        [&] {
            WriteableBitmap bitmap;
            try {
                bitmap = RunOnUi(webView->RenderAsync());
            } catch (...) {
                return false;
            }
            if (bitmap.PixelWidth < 10 || bitmap.PixelHeight < 10) return false;
            const auto* p = &bitmap.PixelBuffer[4 * (5u * bitmap.PixelWidth + 5u)];
            return std::array<int, 4>{p[0], p[1], p[2], p[3]} == colour;
        },
        timeout);
}

// The events the view raises while it is recorded.
class EventRecorder {
public:
    EventRecorder() {
        _tokens = {webView->ContentLoading.Add(Record("ContentLoading")),
                   webView->NavigationCompleted.Add(Record("NavigationCompleted")),
                   webView->DOMContentLoaded.Add(Record("DOMContentLoaded")),
                   webView->NavigationStarting.Add(Record("NavigationStarting"))};
    }
    ~EventRecorder() {
        webView->ContentLoading.Remove(_tokens[0]);
        webView->NavigationCompleted.Remove(_tokens[1]);
        webView->DOMContentLoaded.Remove(_tokens[2]);
        webView->NavigationStarting.Remove(_tokens[3]);
    }
    std::vector<std::pair<std::string, std::string>> events;

private:
    WebViewEvent::Handler Record(const char* name) {
        return [this, name](IWebView&, const WebViewEventArgs& args) { events.emplace_back(name, args.Uri); };
    }
    std::vector<WebViewEvent::Token> _tokens;
};

// Each test gets a new demo site and so a new request log, while the engine and the page it shows
// carry over from the test before.
class QtPlatformTests : public ::testing::Test {
protected:
    DemoSite::DemoSite site{KIOSK_DEMO_SITE_ROOT};
    std::string StartPage() const { return site.BaseUrl() + "/demo/nl/nl-nl/start?storeId=1"; }
};

TEST_F(QtPlatformTests, DispatcherRunsPostedWorkInOrderOnTheQtThreadAndDispatchInline) {
    auto executor = application->Dispatcher().GetExecutor();
    std::vector<int> order;
    std::vector<bool> onQtThread;
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            asio::post(executor, [&, i] {
                order.push_back(i);
                onQtThread.push_back(application->Dispatcher().HasThreadAccess());
            });
        }
    });
    // The join only proves that all 100 handlers are posted; they run during the pump below. Both
    // vectors are touched by the Qt thread alone, so they need no lock.
    poster.join();
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 100; }));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(std::count(onQtThread.begin(), onQtThread.end(), false), 0);

    bool ranInline = false;
    // No pump follows: dispatch from the Qt thread has to run the handler before it returns,
    // whereas post would leave ranInline false here.
    asio::dispatch(executor, [&] { ranInline = true; });
    EXPECT_TRUE(ranInline);
    // The left side is true on this thread, so the lambda has to return false. As other starts as
    // true, that takes a real answer from the second thread.
    EXPECT_FALSE(application->Dispatcher().HasThreadAccess() && [] {
        bool other = true;
        std::thread([&] { other = application->Dispatcher().HasThreadAccess(); }).join();
        return other;
    }());
}

TEST_F(QtPlatformTests, CoroutinesResumeOnTheQtThreadAfterATimer) {
    const bool resumedOnQt = RunOnUi([]() -> asio::awaitable<bool> {
        // The timer is built on the coroutine's own executor, so its completion returns through
        // the dispatcher. The 20 ms make the coroutine really suspend.
        asio::steady_timer timer(co_await asio::this_coro::executor, 20ms);
        co_await timer.async_wait(asio::use_awaitable);
        co_return application->Dispatcher().HasThreadAccess();
    }());
    EXPECT_TRUE(resumedOnQt);
}

TEST_F(QtPlatformTests, WorkHandedToAnEndedDispatcherIsDroppedNotRun) {
    // A dispatcher of its own, because End on the application's would cut off the tests that
    // follow.
    Shell::Platform::Qt::QtDispatcher dispatcher;
    auto executor = dispatcher.GetExecutor();
    // Each handler holds a copy of the token, so the use count shows whether a dropped handler was
    // also destroyed: 2 after the first post, and back to 1 only when no handler is left.
    auto token = std::make_shared<int>(0);
    bool ran = false;
    asio::post(executor, [&ran, token] { ran = true; });
    // One handler is queued before the end, and a post and a dispatch come after it, so both
    // pending and late work are covered.
    dispatcher.End();
    asio::post(executor, [&ran, token] { ran = true; });
    asio::dispatch(executor, [&ran, token] { ran = true; });
    // Gives a handler that was wrongly kept its chance to run before the checks.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(token.use_count(), 1) << "the dropped work still holds its state";
}

TEST_F(QtPlatformTests, NavigationRaisesTheThreeEventsWithTheAddress) {
    std::vector<std::pair<std::string, std::string>> events;
    auto record = [&](const char* name) {
        // The handler refers to the local events, so it must be removed before the test ends. The
        // name is a string literal and can be held as a pointer.
        return [&events, name](IWebView&, const WebViewEventArgs& args) { events.emplace_back(name, args.Uri); };
    };
    const auto a = webView->ContentLoading.Add(record("ContentLoading"));
    const auto b = webView->NavigationCompleted.Add(record("NavigationCompleted"));
    const auto c = webView->DOMContentLoaded.Add(record("DOMContentLoaded"));
    webView->SetSource(StartPage());
    const bool allThree = PumpUntil([&] { return events.size() >= 3; });
    // Removed before the ASSERT, which returns from the test on failure and would leave handlers
    // that refer to a dead vector.
    webView->ContentLoading.Remove(a);
    webView->NavigationCompleted.Remove(b);
    webView->DOMContentLoaded.Remove(c);
    ASSERT_TRUE(allThree);
    // Only ContentLoading has a fixed place, the first. The other two may come in either order, so
    // they are searched for by name below.
    EXPECT_EQ(events.front(), std::make_pair(std::string("ContentLoading"), StartPage()));
    for (const auto& event : events) EXPECT_EQ(event.second, StartPage()) << event.first;
    std::vector<std::string> names;
    for (const auto& event : events) names.push_back(event.first);
    EXPECT_NE(std::find(names.begin(), names.end(), "NavigationCompleted"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "DOMContentLoaded"), names.end());
    EXPECT_EQ(webView->Source(), StartPage());
}

TEST_F(QtPlatformTests, SettingTheShownAddressReloadsItEveryTime) {
    ASSERT_TRUE(Load(StartPage()));
    for (int reload = 0; reload < 3; ++reload) {
        const auto before = site.Requests().size();
        std::optional<bool> ok;
        // Load is no use here, as it calls Navigate; the subject is SetSource with the address
        // already shown.
        auto connection = QObject::connect(&EngineView(), &QWebEngineView::loadFinished, [&](bool success) { ok = success; });
        webView->SetSource(StartPage());
        EXPECT_TRUE(PumpUntil([&] { return ok.has_value(); })) << "reload " << reload;
        QObject::disconnect(connection);
        // The site's log has to grow, which proves that the page was fetched again and not just
        // reported as loaded. One load may cause several requests, hence "greater than".
        EXPECT_GT(site.Requests().size(), before) << "reload " << reload;
    }
}

TEST_F(QtPlatformTests, ScriptCallsGiveTheResultOrFail) {
    ASSERT_TRUE(Load(StartPage()));
    EXPECT_EQ(Eval("6 * 7"), "42");
    EXPECT_EQ(Eval("document.getElementById('order').id"), "order");
    // A script without a value gives empty text, not the word "undefined" and not an error.
    EXPECT_EQ(Eval("undefined"), "");
    // A missing function, a thrown Error and a syntax error all reach the caller as
    // std::runtime_error.
    EXPECT_THROW(RunOnUi(webView->InvokeScriptAsync("noSuchFunction", {})), std::runtime_error);
    EXPECT_THROW(Eval("throw new Error('broken')"), std::runtime_error);
    EXPECT_THROW(Eval("this is no script"), std::runtime_error);
}

TEST_F(QtPlatformTests, RenderGivesThePageAtTheWindowsPixelSizeInBgra) {
    ASSERT_TRUE(Load(StartPage()));
    // The first frames after a load may still be the previous page's: wait for the page colour.
    WriteableBitmap bitmap;
    // Four bytes a pixel and rows without padding: at a width of 1920, pixel (5, 5) starts at byte
    // 4 * (5 * 1920 + 5) = 38420.
    const auto pixelAt = [&](int x, int y) {
        const auto* p = &bitmap.PixelBuffer[4 * (static_cast<std::size_t>(y) * bitmap.PixelWidth + x)];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    const std::array<int, 4> startPageColour{0x1e, 0x50, 0xe8, 0xff};  // #e8501e as B, G, R, A
    EXPECT_TRUE(PumpUntil([&] {
        bitmap = RunOnUi(webView->RenderAsync());
        // The width is tested first so that pixelAt never indexes an empty bitmap.
        return bitmap.PixelWidth > 10 && pixelAt(5, 5) == startPageColour;
    }));
    // The widget's size is in logical units; the device pixel ratio turns it into the pixels the
    // bitmap is measured in.
    const QSize windowPixels = EngineView().size() * EngineView().devicePixelRatioF();
    EXPECT_EQ(bitmap.PixelWidth, windowPixels.width());
    EXPECT_EQ(bitmap.PixelHeight, windowPixels.height());
    // The window is full screen on the Xvfb screen, whose default size is 1920 x 1080.
    EXPECT_EQ(bitmap.PixelWidth, 1920);
    EXPECT_EQ(bitmap.PixelHeight, 1080);
    EXPECT_EQ(bitmap.PixelBuffer.size(), 4u * bitmap.PixelWidth * bitmap.PixelHeight);
}

TEST_F(QtPlatformTests, PackagedPagesAreServedAndReportedUnderThePackageHost) {
    std::vector<std::string> completed;
    const auto token =
        webView->NavigationCompleted.Add([&](IWebView&, const WebViewEventArgs& args) { completed.push_back(args.Uri); });
    // The address is given with an empty host (three slashes); the adapter fills in the package
    // host, which Source and the event then report.
    ASSERT_TRUE(Load("ms-appx-web:///closed.html"));
    // Load returns on the engine's own signal, and the adapter's event may come later. The result
    // is not used here because the handler must be removed before the ASSERT on completed.
    PumpUntil([&] { return !completed.empty(); });
    webView->NavigationCompleted.Remove(token);
    EXPECT_EQ(webView->Source(), "ms-appx-web://quelby.kiosk.shell/closed.html");
    ASSERT_FALSE(completed.empty());
    EXPECT_EQ(completed.back(), "ms-appx-web://quelby.kiosk.shell/closed.html");
    EXPECT_EQ(Eval("document.title"), "Kiosk closed");
    ASSERT_TRUE(Load("ms-appx-web:///nointernetconnection.html"));
    EXPECT_EQ(Eval("document.title"), "No connection");
    // A packaged page that does not exist is a failed load.
    EXPECT_FALSE(Load("ms-appx-web:///missing.html"));
}

// A session cookie for the local test servers.
HttpCookie LocalCookie(std::string name, std::string value) {
    HttpCookie cookie;
    cookie.Name = std::move(name);
    cookie.Domain = "127.0.0.1";
    cookie.Path = "/";
    cookie.Value = std::move(value);
    return cookie;
}

TEST_F(QtPlatformTests, OneCallSetsTheCookieForTheEngineAndTheJar) {
    application->CookieManager().SetCookie(LocalCookie("passphrase", "open-sesame"), false);
    EXPECT_EQ(jar->CookieHeaderFor(site.BaseUrl() + "/demo/nl/nl-nl/start"), "passphrase=open-sesame");
    // The check's client sends it too.
    EXPECT_EQ(RunOnUi(application->HttpClient().GetStatusCodeAsync(site.BaseUrl() + "/demo/nl/nl-nl/start")), 200);
    EXPECT_TRUE(site.WaitForRequest([](const DemoSite::RequestRecord& request) {
        return request.Cookie == "passphrase=open-sesame";
    }));
    ASSERT_TRUE(Load(site.BaseUrl() + "/demo/nl/nl-nl/order"));
    const auto requests = site.Requests();
    const auto order = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& request) { return request.Target == "/demo/nl/nl-nl/order"; });
    ASSERT_NE(order, requests.end());
    EXPECT_NE(order->Cookie.find("passphrase=open-sesame"), std::string::npos) << order->Cookie;
}

TEST_F(QtPlatformTests, ACookieTheJarRefusesReachesNeitherStore) {
    EXPECT_THROW(application->CookieManager().SetCookie(LocalCookie("refused", "x; injected=1"), false),
                 std::invalid_argument);
    EXPECT_EQ(jar->CookieHeaderFor(site.BaseUrl() + "/demo/nl/nl-nl/order").find("refused"), std::string::npos);
    ASSERT_TRUE(Load(site.BaseUrl() + "/demo/nl/nl-nl/order?refused"));
    const auto requests = site.Requests();
    const auto order = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& request) { return request.Target == "/demo/nl/nl-nl/order?refused"; });
    ASSERT_NE(order, requests.end());
    EXPECT_EQ(order->Cookie.find("refused"), std::string::npos) << order->Cookie;
    EXPECT_EQ(order->Cookie.find("injected"), std::string::npos) << order->Cookie;
}

// Each rule that the jar shares with the engine, as the server sees it: the check's request and the
// page's carry the same cookie, or neither does.
TEST_F(QtPlatformTests, TheCheckAndThePageSendTheSameCookieOrNeither) {
    struct Case {
        const char* Shows;
        std::string Name = "passphrase";
        std::string Domain = "127.0.0.1";
        std::string Value = "v";
        std::string PathEnd = {};              // after the case's own path
        std::optional<std::string> Sent = {};  // what both send; unset: refused
    };
    const std::string full(4086, 'a');  // with "passphrase", the engine's 4096 bytes
    std::string accents;
    for (int i = 0; i < 2044; ++i) accents += "\xc3\xa9";
    const std::string longName(4096, 'n');
    const Case cases[] = {
        {.Shows = "plain", .Value = "open-sesame", .Sent = "passphrase=open-sesame"},
        {.Shows = "blanks before", .Value = "  open", .Sent = "passphrase=open"},
        {.Shows = "blanks after", .Value = "open  ", .Sent = "passphrase=open"},
        {.Shows = "blanks around and inside", .Value = " open sesame ", .Sent = "passphrase=open sesame"},
        {.Shows = "only blanks", .Value = "   ", .Sent = "passphrase="},
        {.Shows = "empty", .Value = "", .Sent = "passphrase="},
        {.Shows = "a tab at the end", .Value = "open\t"},
        {.Shows = "a tab inside", .Value = "op\ten"},
        {.Shows = "bytes beyond ASCII", .Value = "s\xc3\xa9same \xff", .Sent = "passphrase=s\xc3\xa9same \xff"},
        {.Shows = "quotes, comma, backslash", .Value = "\"a,b\\c\"", .Sent = "passphrase=\"a,b\\c\""},
        {.Shows = "4096 bytes", .Value = full, .Sent = "passphrase=" + full},
        {.Shows = "4097 bytes", .Value = full + "a"},
        {.Shows = "4096 bytes once trimmed", .Value = "  " + full + "  ", .Sent = "passphrase=" + full},
        {.Shows = "bytes count, not letters", .Value = accents},
        {.Shows = "4096 bytes of name", .Name = longName, .Value = "", .Sent = longName + "="},
        {.Shows = "4097 bytes with the name", .Name = longName},
        {.Shows = "a leading dot on the domain", .Domain = ".127.0.0.1", .Sent = "passphrase=v"},
        {.Shows = "blanks after the path", .PathEnd = "  ", .Sent = "passphrase=v"},
        {.Shows = "a \";\" in the path", .PathEnd = "; secure"},
        {.Shows = "a path over 1024 bytes", .PathEnd = "/" + std::string(1024, 'p')},
        {.Shows = "__Secure- without secure", .Name = "__Secure-c"},
    };
    Tests::StatusServer server;
    auto& cookies = application->CookieManager();
    const auto sentTo = [&](const std::string& target) {
        const auto requests = server.Requests();
        const auto request = std::find_if(requests.begin(), requests.end(),
                                          [&](const auto& request) { return request.Target == target; });
        if (request == requests.end()) return std::string("<no request>");
        return request->Cookie.value_or("<no Cookie header>");
    };
    const auto check = [&](const std::string& target) {
        return RunOnUi(application->HttpClient().GetStatusCodeAsync(server.Url(target)));
    };
    // A cookie for every path that the engine and the jar send after the case's: blanks at the end
    // of the case's value would show before it.
    cookies.SetCookie(LocalCookie("after", "1"), false);
    ASSERT_EQ(check("/c0/page"), 200);
    const std::string others = sentTo("/c0/page");
    ASSERT_NE(others.find("after=1"), std::string::npos) << others;

    int index = 0;
    for (const auto& c : cases) {
        // A path of its own: an earlier case's cookie cannot stand in for one refused here.
        const std::string path = "/c" + std::to_string(++index);
        HttpCookie cookie = LocalCookie(c.Name, c.Value);
        cookie.Domain = c.Domain;
        cookie.Path = path + c.PathEnd;
        if (c.Sent) {
            EXPECT_NO_THROW(cookies.SetCookie(cookie, false)) << c.Shows;
        } else {
            EXPECT_THROW(cookies.SetCookie(cookie, false), std::invalid_argument) << c.Shows;
        }
        EXPECT_EQ(check(path + "/page?check"), 200) << c.Shows;
        EXPECT_TRUE(Load(server.Url(path + "/page?page"))) << c.Shows;
        const auto byCheck = sentTo(path + "/page?check");
        EXPECT_EQ(byCheck, sentTo(path + "/page?page")) << c.Shows;
        EXPECT_EQ(byCheck, c.Sent ? *c.Sent + "; " + others : others) << c.Shows;
    }
}

TEST_F(QtPlatformTests, TheEngineTrustsTheServiceCaOnlyForTheLocalService) {
    FakeService::Options trusted;
    trusted.ServerIdentity = serviceCa->IssueServerCertificate({"localhost"}, {"127.0.0.1"});
    FakeService::FakeService service(trusted);
    service.Start();
    const std::string bridge = "https://127.0.0.1:" + std::to_string(service.Port()) + "/bridge/jsbridge.js";
    EXPECT_TRUE(Load(bridge));
    EXPECT_EQ(service.BridgeRequestCount(), 1u);

    // The impostor's certificate carries the same names as the service's, so its issuer is the
    // only difference the engine can refuse.
    FakeService::TestCertificateAuthority unknownCa("Unknown CA");
    FakeService::Options untrusted;
    untrusted.ServerIdentity = unknownCa.IssueServerCertificate({"localhost"}, {"127.0.0.1"});
    FakeService::FakeService impostor(untrusted);
    impostor.Start();
    EXPECT_FALSE(Load("https://127.0.0.1:" + std::to_string(impostor.Port()) + "/bridge/jsbridge.js"));
    // Zero requests shows that the connection was given up in the TLS handshake, before any HTTP
    // was sent.
    EXPECT_EQ(impostor.BridgeRequestCount(), 0u);
}


// A page the engine draws in one colour, served by a real HTTP server.
std::string ColourPage(const std::string& css, const std::string& body = "") {
    return "<!doctype html><html><head><title>t</title><style>html,body{margin:0;height:100%;background:" + css +
           "}</style></head><body>" + body + "</body></html>";
}
const std::array<int, 4> green{0x00, 0x80, 0x00, 0xff};  // #008000 as B, G, R, A

TEST_F(QtPlatformTests, ADeadRenderProcessIsReplacedAndItsScriptCallsFail) {
    Tests::StatusServer server;
    server.Route("/green", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
    ASSERT_TRUE(Load(server.Url("/green")));
    ASSERT_TRUE(ShowsColour(green));
    engineLog.clear();

    auto* view = application->WebView();
    // A page that never answers: the call fails at its time limit, not never.
    view->SetScriptCallTimeout(300ms);
    EXPECT_THROW(Eval("while (true) {}"), std::runtime_error);
    view->SetScriptCallTimeout(Shell::Platform::Qt::QtWebView::DefaultScriptCallTimeout);

    for (int death = 1; death <= 2; ++death) {
        // A call pending at the death fails at once with that reason.
        std::optional<std::string> failure;
        asio::co_spawn(application->Dispatcher().GetExecutor(), webView->InvokeScriptAsync("eval", {"while (true) {}"}),
                       [&](std::exception_ptr error, std::string) {
                           try {
                               if (error) std::rethrow_exception(error);
                               failure = "";
                           } catch (const std::exception& e) {
                               failure = e.what();
                           }
                       });
        const qint64 pid = EngineView().page()->renderProcessPid();
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
        ASSERT_TRUE(PumpUntil([&] { return failure.has_value(); }, 5s)) << "death " << death;
        EXPECT_NE(failure->find("render process ended"), std::string::npos) << *failure;

        // The page comes back by itself, drawn by a new process that runs scripts again.
        ASSERT_TRUE(PumpUntil([&] {
            const qint64 now = EngineView().page()->renderProcessPid();
            return now > 0 && now != pid;
        })) << "death " << death;
        EXPECT_TRUE(ShowsColour(green)) << "death " << death;
        EXPECT_EQ(Eval("6 * 7"), "42");
    }
    EXPECT_EQ(CountLog("3 The web engine's render process ended: killed"), 2u);
    // The second death came soon after the first reload: it waits twice as long.
    EXPECT_EQ(CountLog("1 Loading " + server.Url("/green") + " again in 1000 ms (try 1)."), 1u);
    EXPECT_EQ(CountLog("1 Loading " + server.Url("/green") + " again in 2000 ms (try 2)."), 1u);
}

const std::array<int, 4> blue{0x80, 0x00, 0x00, 0xff};  // #000080 as B, G, R, A

// Starts an endless script in the page without waiting for it.
void HangThePage() {
    Eval("setTimeout(function () { while (true) {} }, 0); ''");
}

TEST_F(QtPlatformTests, AStuckRenderProcessIsEndedAndThePageAskedForMeanwhileIsShown) {
    Tests::StatusServer server;
    server.Route("/green", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
    server.Route("/blue", Tests::StatusServer::Answer::Page(ColourPage("#000080")));
    ASSERT_TRUE(Load(server.Url("/green")));
    ASSERT_TRUE(ShowsColour(green));
    engineLog.clear();

    for (int hang = 1; hang <= 2; ++hang) {
        const std::string next = server.Url(hang == 1 ? "/blue" : "/green");
        const auto colour = hang == 1 ? blue : green;
        const qint64 stuck = EngineView().page()->renderProcessPid();
        HangThePage();
        // A page of the same site goes to the same, stuck process: asked for, never shown.
        EventRecorder recorder;
        webView->SetSource(next);
        ASSERT_TRUE(PumpUntil([&] { return CountLog("3 The web engine's render process does not answer") == static_cast<std::size_t>(hang); }, 40s))
            << "hang " << hang;
        for (const auto& [event, uri] : recorder.events) {
            EXPECT_TRUE(event == "NavigationStarting") << "hang " << hang << ": " << event << " " << uri << " before the process came back";
        }
        ASSERT_TRUE(ShowsColour(colour)) << "hang " << hang;
        EXPECT_NE(EngineView().page()->renderProcessPid(), stuck) << "hang " << hang;
        EXPECT_TRUE(PumpUntil([&] {
            return std::count(recorder.events.begin(), recorder.events.end(),
                              std::make_pair(std::string("NavigationCompleted"), next)) >= 1;
        })) << "hang " << hang;
        // The shell's load, the reload once the process was ended, or both in one busy period.
        EXPECT_GE(std::count(recorder.events.begin(), recorder.events.end(), std::make_pair(std::string("NavigationStarting"), next)), 1)
            << "hang " << hang;
        EXPECT_EQ(Eval("6 * 7"), "42");
    }
    // The limit or, on a loaded machine whose ticks come late, somewhat more.
    const std::regex ended("3 The web engine's render process does not answer \\(no answer for (1[5-9]|2[0-9]) s\\); ending it\\.");
    EXPECT_EQ(std::count_if(engineLog.begin(), engineLog.end(),
                            [&](const std::string& line) { return std::regex_match(line, ended); }),
              2);
    EXPECT_EQ(CountLog("3 The web engine's render process ended: killed"), 2u);
}

TEST_F(QtPlatformTests, ABusyPageThatStillAnswersIsLeftAlone) {
    Tests::StatusServer server;
    server.Route("/green", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
    ASSERT_TRUE(Load(server.Url("/green")));
    ASSERT_TRUE(ShowsColour(green));
    engineLog.clear();
    const qint64 process = EngineView().page()->renderProcessPid();
    const auto busy = std::chrono::steady_clock::now();
    Eval("setTimeout(function () { var t = Date.now(); while (Date.now() - t < 5000) {} }, 0); ''");
    // Waits behind the busy script, then answers.
    EXPECT_EQ(Eval("6 * 7"), "42");
    // A whole answer limit after the busy spell began, the process is still the same.
    PumpUntil([&] { return CountLog("render process") > 0; },
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  busy + RenderProcessWatchdog::AnswerLimit + 2s - std::chrono::steady_clock::now()));
    EXPECT_EQ(CountLog("render process"), 0u);
    EXPECT_EQ(EngineView().page()->renderProcessPid(), process);
}

TEST_F(QtPlatformTests, ThePageCanNeitherStopNorForgeItsDocumentEvents) {
    Tests::StatusServer server;
    const std::vector<std::pair<const char*, std::string>> pages{
        {"/stop-immediate", "document.addEventListener('DOMContentLoaded', function (e) { e.stopImmediatePropagation(); });"},
        {"/stop-capture", "window.addEventListener('DOMContentLoaded', function (e) { e.stopPropagation(); }, true);"},
        {"/no-listeners", "document.addEventListener = function () {}; EventTarget.prototype.addEventListener = function () {};"
                          "EventTarget.prototype.removeEventListener = function () {};"},
        {"/forged", "document.dispatchEvent(new Event('DOMContentLoaded'));"
                    "window.dispatchEvent(new Event('DOMContentLoaded'));"},
    };
    for (const auto& [path, script] : pages) {
        server.Route(path, Tests::StatusServer::Answer::Page("<!doctype html><html><head><script>" + script +
                                                             "</script></head><body>" + path + "</body></html>"));
    }
    for (const auto& [path, script] : pages) {
        const std::string url = server.Url(path);
        EventRecorder recorder;
        webView->SetSource(url);
        const auto count = [&](const char* event) {
            return std::count(recorder.events.begin(), recorder.events.end(), std::make_pair(std::string(event), url));
        };
        ASSERT_TRUE(PumpUntil([&] { return count("DOMContentLoaded") >= 1 && count("NavigationCompleted") >= 1; }))
            << path;
        // Anything late has come by the answer to a script call made now.
        EXPECT_EQ(Eval("document.body.textContent"), path);
        EXPECT_EQ(count("ContentLoading"), 1) << path;
        EXPECT_EQ(count("DOMContentLoaded"), 1) << path;
        const auto at = [&](const char* event) {
            return std::find(recorder.events.begin(), recorder.events.end(), std::make_pair(std::string(event), url));
        };
        EXPECT_LT(at("ContentLoading"), at("DOMContentLoaded")) << path;
    }
}

TEST_F(QtPlatformTests, APageThatNeverComesRaisesOnlyNavigationStarting) {
    Tests::StatusServer server;
    server.Route("/green", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
    server.Route("/held", Tests::StatusServer::Answer::Held());
    ASSERT_TRUE(Load(server.Url("/green")));
    EventRecorder recorder;
    webView->SetSource(server.Url("/held"));
    ASSERT_TRUE(PumpUntil([&] { return server.Requests().size() >= 2 && !recorder.events.empty(); }));
    // The page shown answers a script: the view is on the old document still.
    EXPECT_EQ(Eval("location.pathname"), "/green");
    EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(),
                         std::make_pair(std::string("NavigationStarting"), server.Url("/held"))),
              1);
    // Beside that start, at most a late report of the page still shown.
    for (const auto& [event, uri] : recorder.events) {
        EXPECT_TRUE(uri == server.Url("/green") || (uri == server.Url("/held") && event == "NavigationStarting"))
            << event << " " << uri;
    }
}

TEST_F(QtPlatformTests, ThePageCannotOpenDialogsWindowsOrPermissions) {
    Tests::StatusServer server;
    server.Route("/page", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
    server.Route("/other", Tests::StatusServer::Answer::Page(ColourPage("#000080")));
    ASSERT_TRUE(Load(server.Url("/page")));
    // Input reaches the page once it has been drawn.
    ASSERT_TRUE(ShowsColour(green));
    engineLog.clear();
    const std::string origin = "127.0.0.1:" + std::to_string(server.Port());

    // A link to a new window by a real click stays on this page.
    Eval("document.body.innerHTML = '<a id=\"n\" target=\"_blank\" href=\"/other\" style=\"display:block;"
         "width:100%;height:100%\">new</a>'");
    Eval("window.clicks = 0; document.getElementById('n').addEventListener('click', function () { clicks++; });");
    ASSERT_TRUE(ClickUntil(QPoint(200, 200), ::Qt::LeftButton, [] { return Eval("String(clicks)") != "0"; }));
    // One refusal for each click: the first logged, the others counted (added up once the page is left).
    EXPECT_TRUE(PumpUntil([] { return CountLog("Refused the page's new window for") == 1; }));
    EXPECT_EQ(webView->Source(), server.Url("/page"));
    EXPECT_EQ(VisibleTopLevels().size(), 1u);

    // A file input clicked for real gets no file and opens nothing.
    Eval("document.body.innerHTML = '<input id=\"f\" type=\"file\" style=\"position:fixed;left:0;top:0;"
         "width:100%;height:100%\">';"
         "document.getElementById('f').addEventListener('cancel', function () { window.cancelled = true; });");
    EXPECT_TRUE(ClickUntil(QPoint(300, 300), ::Qt::LeftButton, [] { return CountLog("Refused the page's file chooser") >= 1; }));
    EXPECT_EQ(Eval("String(document.getElementById('f').files.length)"), "0");

    // A right click shows no menu.
    EXPECT_TRUE(ClickUntil(QPoint(300, 300), ::Qt::RightButton, [] { return CountLog("Context menu refused.") >= 1; }));

    struct Case {
        const char* what;
        std::string script;
        std::string result;
        std::string logged;
        std::size_t lines;
    };
    const std::vector<Case> cases{
        {"alert returns", "alert('hello'); 'after'", "after", "Page alert from http://" + origin + "/ not shown: \"hello\"", 1},
        {"confirm answers no", "String(confirm('sure?'))", "false", "Page confirm from http://" + origin, 1},
        {"prompt gives no value", "String(prompt('name?', 'x'))", "null", "Page prompt from http://" + origin, 1},
        {"window.open opens no window, counted after the click's", "window.open('/other'); 'asked'", "asked",
         "Refused the page's new window for", 0},
    };
    for (const auto& c : cases) {
        const auto before = CountLog(c.logged);
        EXPECT_EQ(Eval(c.script), c.result) << c.what;
        EXPECT_EQ(CountLog(c.logged), before + c.lines) << c.what;
    }
    // Permissions end refused, each logged once.
    Eval("window.answers = [];"
         "navigator.geolocation.getCurrentPosition(function () { answers.push('located'); },"
         " function (e) { answers.push('geolocation ' + e.code); });"
         "Notification.requestPermission().then(function (p) { answers.push('notifications ' + p); });");
    ASSERT_TRUE(PumpUntil([] { return Eval("String(answers.length)") == "2"; }));
    const auto answers = Eval("answers.sort().join(',')");
    EXPECT_EQ(answers, "geolocation 1,notifications denied");
    EXPECT_EQ(CountLog("Refused the page's request for the permission Geolocation"), 1u);
    EXPECT_EQ(CountLog("Refused the page's request for the permission Notifications"), 1u);

    EXPECT_EQ(VisibleTopLevels().size(), 1u);
    // Leaving the page gives the last count: the clicks' windows but the first, and the script's.
    const auto clicks = std::stoul(Eval("String(clicks)"));
    ASSERT_TRUE(Load(server.Url("/other")));
    EXPECT_TRUE(PumpUntil([&] { return CountedRepeats("new window") == clicks; }))
        << CountedRepeats("new window") << " of " << clicks;
}

TEST_F(QtPlatformTests, ALeavePagePromptNeverHoldsANavigation) {
    Tests::StatusServer server;
    server.Route("/typed", Tests::StatusServer::Answer::Page(
                               ColourPage("#008000", "<input id=\"t\" style=\"background:transparent;position:fixed;left:0;top:0;width:100%;"
                                                     "height:100%\"><script>window.addEventListener('beforeunload',"
                                                     " function (e) { e.preventDefault(); e.returnValue = 'stay'; });"
                                                     "</script>")));
    server.Route("/next", Tests::StatusServer::Answer::Page(ColourPage("#000080")));
    for (const bool shellNavigates : {true, false}) {
        ASSERT_TRUE(Load(server.Url("/typed")));
        engineLog.clear();
        // The customer typed: the page now may ask before it is left.
        // Touched and typed for real: a customer's gesture is what lets the page ask before it is left.
        ASSERT_TRUE(ShowsColour(green));
        ASSERT_TRUE(ClickUntil(QPoint(100, 100), ::Qt::LeftButton, [] {
            QTest::keyClick(&InputWidget(), ::Qt::Key_A);
            return !Eval("document.getElementById('t').value").empty();
        }));
        EventRecorder recorder;
        if (shellNavigates) {
            webView->SetSource(server.Url("/next"));
        } else {
            Eval("setTimeout(function () { location.href = '/next'; }, 0); ''");
        }
        EXPECT_TRUE(PumpUntil([&] {
            return std::count(recorder.events.begin(), recorder.events.end(),
                              std::make_pair(std::string("NavigationCompleted"), server.Url("/next"))) == 1;
        })) << (shellNavigates ? "the shell's navigation" : "the page's navigation");
        EXPECT_EQ(CountLog("Leave-page prompt of"), 1u) << (shellNavigates ? "the shell's navigation" : "the page's navigation");
        EXPECT_EQ(VisibleTopLevels().size(), 1u);
    }
}

TEST_F(QtPlatformTests, NoZoomHistoryReloadOrCloseByInput) {
    Tests::StatusServer server;
    server.Route("/first", Tests::StatusServer::Answer::Page(ColourPage("#000080")));
    server.Route("/second", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
    ASSERT_TRUE(Load(server.Url("/first")));
    ASSERT_TRUE(Load(server.Url("/second")));
    ASSERT_TRUE(EngineView().history()->canGoBack());
    const auto pageRequests = [&] {
        const auto requests = server.Requests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& request) { return request.Path == "/first" || request.Path == "/second"; });
    };
    const auto requestsBefore = pageRequests();
    QWidget& input = InputWidget();
    input.setFocus();

    // Ctrl + wheel.
    for (int i = 0; i < 3; ++i) {
        QWheelEvent wheel(QPointF(300, 300), input.mapToGlobal(QPointF(300, 300)), QPoint(), QPoint(0, 120),
                          ::Qt::NoButton, ::Qt::ControlModifier, ::Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&input, &wheel);
    }
    // History by mouse buttons and keys; reload, developer tools, zoom and close keys.
    Click(QPoint(300, 300), ::Qt::BackButton);
    const std::vector<std::pair<::Qt::Key, ::Qt::KeyboardModifiers>> keys{
        {::Qt::Key_Left, ::Qt::AltModifier},   {::Qt::Key_Back, {}},
        {::Qt::Key_F5, {}},                     {::Qt::Key_R, ::Qt::ControlModifier},
        {::Qt::Key_F12, {}},                    {::Qt::Key_I, ::Qt::ControlModifier | ::Qt::ShiftModifier},
        {::Qt::Key_Plus, ::Qt::ControlModifier}, {::Qt::Key_Minus, ::Qt::ControlModifier},
        {::Qt::Key_W, ::Qt::ControlModifier},   {::Qt::Key_Q, ::Qt::ControlModifier},
        {::Qt::Key_F4, ::Qt::AltModifier},
    };
    for (const auto& [key, modifiers] : keys) QTest::keyClick(&input, key, modifiers);
    // A close from outside the program, as a window manager's close key sends it.
    QTest::sendKeyEvent(QTest::KeyAction::Click, &input, ::Qt::Key_Escape, QString(), {});
    Tests::RequestCloseAsAWindowManager(getenv("DISPLAY"), EngineView().window()->winId());

    // Whatever the engine would do with those, a load or a zoom would show by now: wait for the
    // page's answer to a script, which comes after the input.
    EXPECT_EQ(Eval("String(window.devicePixelRatio)"), "1");
    EXPECT_DOUBLE_EQ(EngineView().zoomFactor(), 1.0);
    EXPECT_EQ(webView->Source(), server.Url("/second"));
    EXPECT_EQ(pageRequests(), requestsBefore);
    EXPECT_TRUE(EngineView().window()->isVisible());
}

TEST_F(QtPlatformTests, EventsCarryTheAddressShownAfterRedirectsAndNoneForANavigationWithoutContent) {
    Tests::StatusServer server;
    server.Route("/start", Tests::StatusServer::Answer::RedirectTo("/start/home"));
    server.Route("/start/home", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
    {
        EventRecorder recorder;
        webView->SetSource(server.Url("/start?storeId=1"));
        const auto has = [&](const char* event) {
            return std::count(recorder.events.begin(), recorder.events.end(),
                              std::make_pair(std::string(event), server.Url("/start/home"))) == 1;
        };
        ASSERT_TRUE(PumpUntil([&] { return has("ContentLoading") && has("NavigationCompleted"); }));
        // Only this server's addresses: an earlier page's late event is no part of this load. The
        // start names the address asked for; every other event the one shown.
        EXPECT_EQ(std::count(recorder.events.begin(), recorder.events.end(),
                             std::make_pair(std::string("NavigationStarting"), server.Url("/start?storeId=1"))),
                  1);
        for (const auto& [event, uri] : recorder.events) {
            if (uri.rfind(server.Url(""), 0) == 0 && event != "NavigationStarting") {
                EXPECT_EQ(uri, server.Url("/start/home")) << event;
            }
        }
    }

    // A page still loading (its image never comes) when the next one is asked for: the engine ends
    // both loads as one, under the older address; once the newer page is reported, nothing names
    // the older one again.
    server.Route("/slow", Tests::StatusServer::Answer::Page(ColourPage("#000080", "<img src=\"/held.png\">")));
    server.Route("/held.png", Tests::StatusServer::Answer::Held());
    server.Route("/next", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
    {
        EventRecorder recorder;
        webView->SetSource(server.Url("/slow"));
        ASSERT_TRUE(PumpUntil([&] { return !recorder.events.empty(); }));
        ASSERT_TRUE(PumpUntil([&] {
            const auto requests = server.Requests();
            return std::any_of(requests.begin(), requests.end(), [](const auto& r) { return r.Path == "/held.png"; });
        }));
        webView->SetSource(server.Url("/next"));
        ASSERT_TRUE(PumpUntil([&] {
            return std::count(recorder.events.begin(), recorder.events.end(),
                              std::make_pair(std::string("ContentLoading"), server.Url("/next"))) == 1;
        }));
        ASSERT_TRUE(PumpUntil([] { return !EngineView().page()->isLoading(); }));
        EXPECT_EQ(Eval("location.pathname"), "/next");
        const auto next = std::find(recorder.events.begin(), recorder.events.end(),
                                    std::make_pair(std::string("ContentLoading"), server.Url("/next")));
        for (auto event = next; event != recorder.events.end(); ++event) {
            EXPECT_EQ(event->second, server.Url("/next")) << event->first;
        }
    }
    ASSERT_TRUE(Load(server.Url("/start/home")));

    auto attachment = Tests::StatusServer::Answer::Page("receipt");
    attachment.ContentType = "application/pdf";
    attachment.Headers = {{"Content-Disposition", "attachment; filename=receipt.pdf"}};
    server.Route("/receipt", attachment);
    const std::vector<std::pair<const char*, std::string>> cases{
        {"an attachment link", "location.href = '/receipt'"},
        {"a local file", "location.href = 'file:///etc/hostname'"},
    };
    for (const auto& [what, script] : cases) {
        const auto before = server.Requests().size();
        EventRecorder recorder;
        Eval(script + "; ''");
        // The view's answer to the next script call comes after the engine has dealt with the link.
        if (std::string(what) != "a local file") {
            ASSERT_TRUE(PumpUntil([&] { return server.Requests().size() > before; })) << what;
        }
        ASSERT_TRUE(PumpUntil([] { return !EngineView().page()->isLoading(); })) << what;
        EXPECT_EQ(Eval("location.pathname"), "/start/home") << what;
        // The load's start and the shown document's own late DOM event aside, nothing says the view moved.
        for (const auto& [event, uri] : recorder.events) {
            EXPECT_TRUE(event == "NavigationStarting" || (event == "DOMContentLoaded" && uri == server.Url("/start/home")))
                << what << ": " << event << " " << uri;
        }
        EXPECT_EQ(webView->Source(), server.Url("/start/home")) << what;
    }
    // The engine refuses the download once it has the answer's headers, which may be after it has
    // stopped loading.
    EXPECT_TRUE(PumpUntil([&] { return CountLog("Refused the page's download of " + server.Url("/receipt")) == 1; }));
}

// A customer's touch works as on any page, two fingers reach the page's own handlers too, but a
// pinch leaves the page at its scale for the next customer.
TEST_F(QtPlatformTests, TouchTapsScrollsAndReachesThePageButNeverZooms) {
    Tests::StatusServer server;
    server.Route("/long", Tests::StatusServer::Answer::Page(ColourPage(
                              "#008000",
                              "<button id=\"b\" style=\"position:absolute;left:0;top:200px;width:100%;height:300px;"
                              "border:0;background:#008000\">order</button><div style=\"height:5000px\"></div>"
                              "<script>window.buttonClicks = 0; window.clicks = 0; window.touches = 0;"
                              "document.getElementById('b').addEventListener('click', function () { buttonClicks++; });"
                              "document.addEventListener('click', function () { clicks++; });"
                              "document.addEventListener('touchmove', function (e) {"
                              " touches = Math.max(touches, e.touches.length); });</script>")));
    ASSERT_TRUE(Load(server.Url("/long")));
    ASSERT_TRUE(ShowsColour(green));
    const int middle = EngineView().width() / 2;

    EXPECT_TRUE(TapUntil(QPoint(middle, 350), [] { return Eval("String(buttonClicks)") != "0"; }));

    Touch({{QPoint(middle, 950), QPoint(middle, 550)}}, 10);
    EXPECT_TRUE(PumpUntil([] { return Eval("String(scrollY)") != "0"; }));

    Eval("touches = 0; ''");
    Touch({{QPoint(middle - 50, 750), QPoint(middle - 450, 750)}, {QPoint(middle + 50, 750), QPoint(middle + 450, 750)}},
          10);
    // A tap after the pinch comes to the page after it; two frames later the page sees any zoom.
    const auto clicks = Eval("String(clicks)");
    ASSERT_TRUE(TapUntil(QPoint(middle, 750), [&] { return Eval("String(clicks)") != clicks; }));
    Eval("window.framed = false; requestAnimationFrame(function () {"
         " requestAnimationFrame(function () { framed = true; }); }); ''");
    ASSERT_TRUE(PumpUntil([] { return Eval("String(framed)") == "true"; }));
    EXPECT_EQ(Eval("String(touches)"), "2");
    EXPECT_EQ(Eval("String(visualViewport.scale)"), "1");
    EXPECT_DOUBLE_EQ(EngineView().zoomFactor(), 1.0);
}

TEST_F(QtPlatformTests, ANewDocumentsFirstRefusalIsLoggedInFullAlsoBeforeTheViewHearsOfIt) {
    Tests::StatusServer server;
    server.Route("/a", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
    // Refused while the document is still being parsed, before its web channel can have answered.
    server.Route("/b", Tests::StatusServer::Answer::Page("<!doctype html><html><head><script>alert('from b');"
                                                         "alert('again');</script></head><body>b</body></html>"));
    ASSERT_TRUE(Load(server.Url("/a")));
    engineLog.clear();
    Eval("alert('from a'); alert('again'); ''");
    ASSERT_TRUE(Load(server.Url("/b")));
    EXPECT_EQ(Eval("document.body.textContent"), "b");
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.Port()) + "/";
    EXPECT_EQ(CountLog("1 Page alert from " + origin + " not shown: \"from a\""), 1u);
    EXPECT_EQ(CountLog("1 Page alert from " + origin + " not shown: \"from b\""), 1u);
    EXPECT_EQ(CountLog("1 Refused 1 more page alert before the page was left."), 1u);
    EXPECT_EQ(CountLog("Page alert from "), 2u);
}

// A page asks for the same refusal `total` times, in chunks far shorter than a render process may
// go without answering; `kind` names it in the count lines, `firstLine` is its first refusal's line.
struct Burst {
    const char* kind;
    int total;
    int chunk;
    std::string call;  // one request, given the number `i`
    std::string firstLine;
};

void ExpectAFewCountedLinesWhileThePageStillAnswers(Tests::StatusServer& server, const Burst& burst) {
    ASSERT_TRUE(Load(server.Url("/burst")));
    engineLog.clear();
    const auto started = std::chrono::steady_clock::now();
    Eval("window.asked = 0; window.burstDone = false;"
         "(function chunk() {"
         " for (var n = 0; n < " + std::to_string(burst.chunk) + " && asked < " + std::to_string(burst.total) + "; ++n) {"
         "  var i = asked++; " + burst.call + "; }"
         " if (asked < " + std::to_string(burst.total) + ") { setTimeout(chunk, 0); }"
         " else { burstDone = true; document.title = 'done'; }"
         "})(); ''");
    // The shell's script calls are answered while the burst goes on; one that is not fails at its time limit.
    std::size_t answeredDuring = 0;
    while (EngineView().title() != "done") {
        ASSERT_LT(std::chrono::steady_clock::now() - started, 360s) << Eval("String(asked)");
        if (Eval("String(burstDone)") == "false") ++answeredDuring;
        PumpUntil([] { return EngineView().title() == "done"; }, 1s);
    }
    const auto lasted = std::chrono::steady_clock::now() - started;
    EXPECT_GT(answeredDuring, 0u);
    EXPECT_EQ(Eval("String(asked)"), std::to_string(burst.total));

    // The document goes: its last count comes, and each refusal is in the first line or a count.
    ASSERT_TRUE(Load(server.Url("/next")));
    EXPECT_TRUE(PumpUntil([&] { return CountedRepeats(burst.kind) == static_cast<std::size_t>(burst.total - 1); }))
        << CountedRepeats(burst.kind) << " counted";
    EXPECT_EQ(CountLog(burst.firstLine), 1u);
    // A count every five seconds at most while the burst lasts (and until the page is left), and the last.
    const std::string counts = std::string("more ") + burst.kind;
    EXPECT_LE(CountLog(counts), 2 + static_cast<std::size_t>(lasted / RefusalLog::CountEvery));
    EXPECT_EQ(engineLog.size(), 1 + CountLog(counts)) << "no other line";
}

class RefusalBurstTests : public QtPlatformTests {
protected:
    RefusalBurstTests() {
        server.Route("/burst", Tests::StatusServer::Answer::Page(ColourPage("#008000")));
        server.Route("/next", Tests::StatusServer::Answer::Page(ColourPage("#000080")));
    }
    std::string Origin() const { return "http://127.0.0.1:" + std::to_string(server.Port()) + "/"; }
    Tests::StatusServer server;
};

TEST_F(RefusalBurstTests, AHundredThousandAlertsGiveAFewCountedLines) {
    ExpectAFewCountedLinesWhileThePageStillAnswers(
        server, {"page alert", 100'000, 500, "alert('burst ' + i)", "1 Page alert from " + Origin() + " not shown: \"burst 0\""});
    // The next document starts afresh: its first alert is logged in full.
    Eval("alert('fresh'); ''");
    EXPECT_EQ(CountLog("1 Page alert from " + Origin() + " not shown: \"fresh\""), 1u);
}

// Each refused window costs the engine some milliseconds: this one runs for about two minutes.
TEST_F(RefusalBurstTests, TenThousandNewWindowsGiveAFewCountedLines) {
    ExpectAFewCountedLinesWhileThePageStillAnswers(
        server, {"new window", 10'000, 50, "window.open('/next')", "1 Refused the page's new window for " + server.Url("/next") + "."});
}

// Receives the elements while the component loads and keeps the one with connection id 1 as the
// web view under test.
struct Page final : IComponentConnector {
    void Connect(int connectionId, IWebView& target) override {
        if (connectionId == 1) webView = &target;
    }
};

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    Tests::Xvfb xvfb;
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    FakeService::TestCertificateAuthority authority("Kiosk test service CA");
    serviceCa = &authority;
    const auto caFile = std::filesystem::temp_directory_path() / ("qt_platform_tests_ca_" + std::to_string(getpid()) + ".pem");
    std::ofstream(caFile) << authority.CertificatePem();
    setenv(ServiceCaFileVariable, caFile.c_str(), 1);

    Shell::Platform::Qt::PrepareProcess();
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication qtApplication(qtArgc, qtArgv);
    int result = 1;
    {
        jar = std::make_shared<CookieJar>();
        QtApplication platform(jar, RecordEngineLog);
        application = &platform;
        Page page;
        platform.LoadComponent(page, "ms-appx:///MainPage.xaml");
        platform.SetPreferredLaunchWindowingMode(ApplicationViewWindowingMode::FullScreen);
        platform.Window().Activate();
        result = RUN_ALL_TESTS();
        platform.Shutdown();
    }
    std::filesystem::remove(caFile);
    return result;
}
