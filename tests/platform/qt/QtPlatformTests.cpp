// The Qt adapters on the real web engine: one QApplication and one window per process (the engine
// cannot start twice), under a private Xvfb, against the demo site and the fake service over TLS.

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEngineView>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "Quelby.Kiosk.Shell/platform/ServiceTrust.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtApplication.h"
#include "Quelby.Kiosk.Shell/platform/qt/QtUiFramework.h"
#include "tests/platform/qt/Xvfb.h"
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

TEST_F(QtPlatformTests, OneCallSetsTheCookieForTheEngineAndTheJar) {
    HttpCookie cookie;
    cookie.Name = "passphrase";
    cookie.Domain = "127.0.0.1";
    cookie.Path = "/";
    cookie.Value = "open-sesame";
    application->CookieManager().SetCookie(cookie, false);
    // The path "/" covers the whole site, so the start page gets the cookie although it was set
    // for no particular page.
    EXPECT_EQ(jar->CookieHeaderFor(site.BaseUrl() + "/demo/nl/nl-nl/start"), "passphrase=open-sesame");
    // The check's client sends it too.
    EXPECT_EQ(RunOnUi(application->HttpClient().GetStatusCodeAsync(site.BaseUrl() + "/demo/nl/nl-nl/start")), 200);
    EXPECT_TRUE(site.WaitForRequest([](const DemoSite::RequestRecord& request) {
        return request.Cookie == "passphrase=open-sesame";
    }));
    // The HTTP client asked for the start page and the engine asks for the order page, so the log
    // entry found below can only be the engine's.
    ASSERT_TRUE(Load(site.BaseUrl() + "/demo/nl/nl-nl/order"));
    const auto requests = site.Requests();
    const auto order = std::find_if(requests.begin(), requests.end(),
                                    [](const auto& request) { return request.Target == "/demo/nl/nl-nl/order"; });
    ASSERT_NE(order, requests.end());
    // Searched for, not compared whole, so other cookies in the engine's header do no harm.
    EXPECT_NE(order->Cookie.find("passphrase=open-sesame"), std::string::npos) << order->Cookie;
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
    // Listing the tests ends here, so it needs neither an X server nor the web engine.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

    // Declared before the QApplication and so destroyed after it: the display outlives its user.
    Tests::Xvfb xvfb;
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    FakeService::TestCertificateAuthority authority("Kiosk test service CA");
    serviceCa = &authority;
    // The process id keeps test processes that run side by side from overwriting each other's CA
    // file.
    const auto caFile = std::filesystem::temp_directory_path() / ("qt_platform_tests_ca_" + std::to_string(getpid()) + ".pem");
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is published.
    std::ofstream(caFile) << authority.CertificatePem();
    setenv(ServiceCaFileVariable, caFile.c_str(), 1);

    Shell::Platform::Qt::PrepareProcess();
    // QApplication keeps a reference to the count, so both variables must live as long as it does.
    // Only the program name is passed on, which keeps the test flags away from Qt.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication qtApplication(qtArgc, qtArgv);
    int result = 1;
    {
        // The inner block destroys the page and the platform while the QApplication still exists,
        // and before the CA file is removed.
        jar = std::make_shared<CookieJar>();
        QtApplication platform(jar);
        application = &platform;
        Page page;
        // Connects the page, which sets webView; the tests use that pointer without a null check,
        // so this must precede RUN_ALL_TESTS.
        platform.LoadComponent(page, "ms-appx:///MainPage.xaml");
        platform.SetPreferredLaunchWindowingMode(ApplicationViewWindowingMode::FullScreen);
        platform.Window().Activate();
        result = RUN_ALL_TESTS();
        platform.Shutdown();
    }
    std::filesystem::remove(caFile);
    return result;
}
