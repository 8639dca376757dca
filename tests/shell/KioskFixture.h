#pragma once

// The whole shell without a display: the real App on a fake UI framework (the UI thread is one
// io_context thread), the fake peripheral service over real TLS on 127.0.0.1, and the real start-page
// check (libcurl client and cookie jar) against a local HTTP server. Durations are short here; the
// production constants stay in the options' defaults.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Quelby.Kiosk.Shell/platform/CookieJar.h"
#include "Quelby.Kiosk.Shell/platform/CurlHttpClient.h"
#include "Quelby.Kiosk.Shell/shell/App.h"
#include "Quelby.Kiosk.Shell/shell/MainPage.h"
#include "tests/logging/HttpSink.h"
#include "tests/service_link/transport/Polling.h"
#include "tests/shell/PlatformFakes.h"
#include "tests/support/StatusServer.h"
#include "tools/fake_service/FakeService.h"
#include "tools/fake_service/ServiceTexts.h"

namespace Quelby::Kiosk::Tests {

using namespace std::chrono_literals;
namespace Texts = FakeService::Texts;

// The telemetry endpoint of every shell test: the process-wide logger is pointed at it before its
// first use (TelemetrySink.cpp).
Shell::Logging::Testing::HttpSink& TelemetrySink();
// The messages (traces and exceptions) that reached the sink at or after the mark, with their
// severity ("Verbose", "Information", ...); flushes the logger first.
struct TelemetryLine {
    std::string Kind;  // "trace" or "exception"
    std::string Severity;
    std::string Message;
    bool operator==(const TelemetryLine&) const = default;
};
std::vector<TelemetryLine> TelemetryLinesSince(std::size_t mark);
std::size_t TelemetryMark();

struct ServiceLine {
    std::string Severity;
    std::string Message;
    bool operator==(const ServiceLine&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const ServiceLine& line) {
    return out << line.Severity << ": " << line.Message;
}

// The settings document that the service sends, as JSON members added to the given ones.
std::string SettingsJson(const boost::json::object& members);

struct KioskOptions {
    // The settings members (BaseUrl defaults to the status server).
    boost::json::object Settings;
    bool ConnectionOk = true;
    std::string DeviceId = "device-7";
    // Unset: the service answers the handshake at once.
    bool WithholdSettings = false;
    bool ServiceUp = true;
    std::chrono::milliseconds Throttle = 8s;
    Shell::MainPageOptions Page{.ThreadPool = {},
                                .StartPageRetryPause = 50ms,
                                .BridgeInjectionDelay = 50ms,
                                .BridgeRetryPause = 20ms};
    bool DebuggerAttached = false;
    bool LockHost = false;
    bool ConnectsWebView = true;
    Platform::ApplicationExecutionState PreviousState = Platform::ApplicationExecutionState::NotRunning;
};

class Kiosk {
public:
    explicit Kiosk(KioskOptions options = {});
    ~Kiosk();

    // Creates the App on the UI thread and launches it.
    void Launch();
    // Waits until the window shows the page (and has been activated).
    bool WaitForPage();
    Shell::MainPage& Page();

    std::string BaseUrl() const { return Pages.Url(""); }
    // The start URL that the kiosk builds from the default settings of these tests.
    std::string StartUrl(std::string_view status = "start") const;
    std::string StartPath(std::string_view status = "start") const { return "/se/sv-se/" + std::string(status); }

    // Every log line that the service received, in order.
    std::vector<ServiceLine> ServiceLines() const;
    // Waits until the service has received a log line with exactly this text, `count` times.
    bool WaitForServiceLine(const std::string& message, std::size_t count = 1) const;
    // The type names of the messages other than log lines that the service received, short form.
    std::vector<std::string> Notices() const;
    bool WaitForNotices(std::size_t count) const;
    void SendSettings(const boost::json::object& members, bool connectionOk = true);

    // Brings the link down (the service stops listening and drops its connections) and back.
    void TakeServiceDown();
    void BringServiceBack();

    KioskOptions Options;
    FakeService::FakeService Service;
    StatusServer Pages;
    FakeDispatcher Ui;
    std::shared_ptr<Platform::CookieJar> Cookies = std::make_shared<Platform::CookieJar>();
    Platform::CurlHttpClient Http;
    FakeWebView View{Ui};
    FakeApplication Application{Ui, View, *Cookies, Http};
    std::unique_ptr<Shell::App> App;
};

}  // namespace Quelby::Kiosk::Tests
