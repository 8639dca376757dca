#pragma once

// Fakes of the platform seams for the shell's tests: the UI thread as one io_context thread, a web
// view that records what the shell does with it and reports addresses like a real one, a window,
// a lock-screen host and the application. Every recording is guarded, so the test thread may read
// while the UI thread works.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>


#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/IApplication.h"
#include "Quelby.Kiosk.Shell/platform/IWebView.h"

namespace Quelby::Kiosk::Tests {

namespace Platform = Shell::Platform;

class FakeDispatcher final : public Platform::ICoreDispatcher {
public:
    FakeDispatcher() : _thread([this] { _context.run(); }) {}
    ~FakeDispatcher() override { Stop(); }

    // Set: the dispatcher refuses new work (an empty executor, on which a post throws).
    std::atomic<bool> RefusesWork{false};

    boost::asio::any_io_executor GetExecutor() const override {
        if (RefusesWork) return {};
        return _context.get_executor();
    }
    bool HasThreadAccess() const override { return _context.get_executor().running_in_this_thread(); }

    // Runs the function on the UI thread and waits for it.
    template <typename F>
    auto Run(F function) -> decltype(function()) {
        auto future = boost::asio::post(_context, std::packaged_task<decltype(function())()>(std::move(function)));
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            throw std::runtime_error("the UI thread did not run the work in time");
        }
        return future.get();
    }

    // Ends the UI loop, as the UI framework does when the application ends; queued work is dropped.
    void Stop() {
        if (!_thread.joinable()) return;
        _work.reset();
        _context.stop();
        _thread.join();
    }

private:
    mutable boost::asio::io_context _context{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> _work{_context.get_executor()};
    std::thread _thread;
};

// Records calls and reports addresses the way the web engine does: setting the source or navigating
// raises NavigationStarting, ContentLoading and then NavigationCompleted for the address, packaged
// pages under their package host.
class FakeWebView final : public Platform::IWebView {
public:
    struct Call {
        std::string Kind;  // "Source", "Navigate", "Clear", "Script", "Render"
        std::string Argument;
        std::chrono::steady_clock::time_point When;
        bool operator==(const Call& other) const { return Kind == other.Kind && Argument == other.Argument; }
        friend void PrintTo(const Call& call, std::ostream* out) { *out << call.Kind << "(" << call.Argument << ")"; }
    };

    explicit FakeWebView(FakeDispatcher& dispatcher) : _dispatcher(dispatcher) {}

    // Runs at each script call on the UI thread; throws to refuse the call. Unset: "".
    std::function<std::string(const std::string& script)> OnScript;
    // The rendered frame; RenderFails makes rendering throw.
    std::atomic<bool> RenderFails{false};
    std::atomic<bool> ReportsNavigations{true};
    // Set: a navigation starts, but its page never comes (only NavigationStarting is raised).
    std::atomic<bool> PagesNeverArrive{false};
    // Set: gives the frame of each render (numbered from 1) on the UI thread, or throws.
    std::function<Platform::WriteableBitmap(int render)> OnRender;
    // The most renders that were under way at one time.
    std::atomic<int> MostRendersAtOnce{0};

    void SetFrame(Platform::WriteableBitmap frame) {
        std::lock_guard lock(_mutex);
        _frame = std::move(frame);
    }

    std::optional<std::string> Source() const override {
        std::lock_guard lock(_mutex);
        return _source;
    }
    void SetSource(const std::string& uri) override {
        Record("Source", uri);
        Show(uri);
    }
    void Navigate(const std::string& uri) override {
        Record("Navigate", uri);
        Show(uri);
    }
    boost::asio::awaitable<std::string> InvokeScriptAsync(std::string functionName,
                                                          std::vector<std::string> arguments) override {
        Record("Script", functionName + "(" + (arguments.empty() ? std::string() : arguments.front()) + ")");
        co_return OnScript ? OnScript(arguments.empty() ? std::string() : arguments.front()) : std::string();
    }
    boost::asio::awaitable<void> ClearTemporaryWebDataAsync() override {
        Record("Clear", "");
        co_return;
    }
    boost::asio::awaitable<Platform::WriteableBitmap> RenderAsync() override {
        Record("Render", "");
        const int render = ++_renders;
        // Like the engine, the frame comes later: other UI work runs in between. (No guard object:
        // a frame destroyed with the loop must not touch the view, which is gone by then.)
        const int underWay = ++_rendersUnderWay;
        int most = MostRendersAtOnce.load();
        while (most < underWay && !MostRendersAtOnce.compare_exchange_weak(most, underWay)) {
        }
        co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
        --_rendersUnderWay;
        if (RenderFails) throw std::runtime_error("The view cannot be rendered.");
        if (OnRender) co_return OnRender(render);
        std::lock_guard lock(_mutex);
        co_return _frame;
    }
    Platform::ICoreDispatcher& Dispatcher() override { return _dispatcher; }

    // Raises the events for an address on the UI thread, as the engine does for a page it shows.
    void Report(const std::string& uri) {
        boost::asio::post(_dispatcher.GetExecutor(), [this, uri] {
            NavigationStarting.Raise(nullptr, *this, Platform::WebViewEventArgs{uri});
            ContentLoading.Raise(nullptr, *this, Platform::WebViewEventArgs{uri});
            NavigationCompleted.Raise(nullptr, *this, Platform::WebViewEventArgs{uri});
        });
    }
    void ReportDomContentLoaded(const std::string& uri) {
        boost::asio::post(_dispatcher.GetExecutor(),
                          [this, uri] { DOMContentLoaded.Raise(nullptr, *this, Platform::WebViewEventArgs{uri}); });
    }

    std::vector<Call> Calls() const {
        std::lock_guard lock(_mutex);
        return _calls;
    }
    std::vector<Call> CallsOf(std::string_view kind) const {
        std::vector<Call> calls;
        for (auto& call : Calls())
            if (call.Kind == kind) calls.push_back(call);
        return calls;
    }

    // How the engine reports a packaged page's address.
    static std::string Reported(const std::string& uri) {
        const std::string local = "ms-appx-web:///";
        return uri.starts_with(local) ? "ms-appx-web://quelby.kiosk.shell/" + uri.substr(local.size()) : uri;
    }

private:
    void Record(std::string kind, std::string argument) {
        std::lock_guard lock(_mutex);
        _calls.push_back({std::move(kind), std::move(argument), std::chrono::steady_clock::now()});
    }
    void Show(const std::string& uri) {
        const std::string reported = Reported(uri);
        {
            std::lock_guard lock(_mutex);
            _source = reported;
        }
        if (!ReportsNavigations) return;
        if (PagesNeverArrive) {
            boost::asio::post(_dispatcher.GetExecutor(), [this, reported] {
                NavigationStarting.Raise(nullptr, *this, Platform::WebViewEventArgs{reported});
            });
            return;
        }
        Report(reported);
    }

    FakeDispatcher& _dispatcher;
    mutable std::mutex _mutex;
    std::optional<std::string> _source;
    std::vector<Call> _calls;
    std::atomic<int> _renders{0};
    std::atomic<int> _rendersUnderWay{0};
    Platform::WriteableBitmap _frame{4, 2, std::vector<std::uint8_t>(4 * 4 * 2, 255)};
};

class FakeWindow final : public Platform::IWindow {
public:
    Platform::Frame* Content() override { return _frame.get(); }
    void SetContent(std::unique_ptr<Platform::Frame> frame) override { _frame = std::move(frame); }
    void Activate() override { ++Activations; }

    std::atomic<int> Activations{0};

private:
    std::unique_ptr<Platform::Frame> _frame;
};

class FakeLockHost final : public Platform::ILockApplicationHost {};

class FakeApplication final : public Platform::IApplication {
public:
    FakeApplication(FakeDispatcher& dispatcher, FakeWebView& webView, Platform::ICookieManager& cookies,
                    Platform::IHttpClient& http)
        : _dispatcher(dispatcher), _webView(webView), _cookies(cookies), _http(http) {}

    bool DebuggerAttached = false;
    Platform::PackageVersion Version{2, 0, 7, 45};
    std::unique_ptr<FakeLockHost> LockHost;
    // False: the markup connects no web view, so the page cannot be created.
    bool ConnectsWebView = true;

    std::optional<Platform::ApplicationViewWindowingMode> WindowingMode;
    std::optional<std::pair<double, double>> ViewSize;
    std::vector<std::string> LoadedComponents;
    std::atomic<int> Exits{0};
    std::atomic<int> UnhandledErrors{0};
    std::atomic<bool> Ended{false};

    // Whether the last exit request was made on the UI thread.
    std::atomic<bool> ExitedOnUiThread{false};

    void Exit() override {
        ExitedOnUiThread = _dispatcher.HasThreadAccess();
        ++Exits;
    }
    // Like the UI framework: the handlers run on the UI thread, then the application ends.
    void ReportUnhandledError(std::exception_ptr error) noexcept override {
        ++UnhandledErrors;
        const auto ui = _dispatcher.GetExecutor();
        // A UI thread that refuses work runs no handler (a post on no executor would crash).
        if (!ui) return;
        try {
            boost::asio::post(ui, [this, error] {
                Platform::UnhandledExceptionEventArgs args{error, MessageOf(error)};
                UnhandledException.Raise([](std::exception_ptr) {}, *this, args);
                if (!args.Handled) Ended = true;
            });
        } catch (...) {
        }
    }
    Platform::ICoreDispatcher& Dispatcher() override { return _dispatcher; }
    Platform::IWindow& Window() override { return _window; }
    Platform::ICookieManager& CookieManager() override { return _cookies; }
    Platform::IHttpClient& HttpClient() override { return _http; }
    bool IsDebuggerAttached() const override { return DebuggerAttached; }
    void SetPreferredLaunchWindowingMode(Platform::ApplicationViewWindowingMode mode) override { WindowingMode = mode; }
    void SetPreferredLaunchViewSize(double width, double height) override { ViewSize = {width, height}; }
    Platform::PackageVersion GetPackageVersion() const override { return Version; }
    Platform::ILockApplicationHost* GetLockApplicationHost() override { return LockHost.get(); }
    void LoadComponent(Platform::IComponentConnector& component, std::string_view resourceLocator) override {
        LoadedComponents.emplace_back(resourceLocator);
        if (ConnectsWebView) component.Connect(1, _webView);
    }

    FakeWindow& TheWindow() { return _window; }

    static std::string MessageOf(std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            return caught.what();
        } catch (...) {
            return "unknown";
        }
    }

private:
    FakeDispatcher& _dispatcher;
    FakeWebView& _webView;
    Platform::ICookieManager& _cookies;
    Platform::IHttpClient& _http;
    FakeWindow _window;
};

}  // namespace Quelby::Kiosk::Tests
