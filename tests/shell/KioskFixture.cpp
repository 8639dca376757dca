/*
 * Builds and drives a complete shell for one test and reads back what it did. The constructor
 * prepares the fake service, the page server and the fake application, Launch then creates the App
 * on the UI thread, and the destructor takes both down again. Results come back through two
 * recordings: telemetry envelopes in a sink shared by the whole process, which are therefore read
 * relative to a mark, and the texts that the fake service received. The waiting methods poll these
 * recordings from the test thread, while the window's content is read on the UI thread.
 */
#include "tests/shell/KioskFixture.h"

#include <cstdlib>

#include "contracts/Json.h"
#include "contracts/ServiceMessages.h"
#include "tests/logging/TestTelemetry.h"

namespace Quelby::Kiosk::Tests {

namespace json = boost::json;
namespace Messages = Parvel::Contracts::Service::Messages;
using Shell::Logging::Testing::HttpSink;

namespace {

FakeService::Options ServiceOptions(const KioskOptions& options) {
    FakeService::Options serviceOptions;
    serviceOptions.DeviceIdReply = FakeService::Reply{{Texts::DeviceIdMessage(options.DeviceId)}, {}};
    // A reply without texts leaves the settings unanswered, so that a test can deliver them later
    // through SendSettings.
    if (options.WithholdSettings) serviceOptions.SettingsReply = FakeService::Reply{};
    return serviceOptions;
}

// Keeps what follows the last dot: "A.B.PurchaseStartedMessage" gives "PurchaseStartedMessage",
// and a name without a dot comes back whole.
std::string ShortTypeName(std::string_view fullName) {
    const auto dot = fullName.rfind('.');
    return std::string(dot == std::string_view::npos ? fullName : fullName.substr(dot + 1));
}

}  // namespace

HttpSink& TelemetrySink() {
    static HttpSink* sink = new HttpSink();  // lives on for the logger's last send at exit
    return *sink;
}

namespace {
// Before main: the process-wide logger reads its endpoint at its first use.
const bool telemetryConfigured = [] {
    ::setenv("APPLICATIONINSIGHTS_CONNECTION_STRING", TelemetrySink().ConnectionString("shell-tests").c_str(), 1);
    // The constant only gives the initializer a moment to run; the last argument of setenv, 1,
    // replaces a value inherited from the environment.
    return true;
}();
}  // namespace

// Flushes before counting, because a line still buffered by the logger would otherwise arrive
// after the mark and pass for a new one. The count is also the index of the next envelope.
std::size_t TelemetryMark() {
    Shell::App::Logger().Flush();
    return TelemetrySink().Envelopes().size();
}

std::vector<TelemetryLine> TelemetryLinesSince(std::size_t mark) {
    Shell::App::Logger().Flush();
    std::vector<TelemetryLine> lines;
    const auto envelopes = TelemetrySink().Envelopes();
    for (std::size_t i = mark; i < envelopes.size(); ++i) {
        const auto& baseData = Shell::Logging::Testing::BaseData(envelopes[i]);
        TelemetryLine line;
        line.Kind = baseData.contains("exceptions") ? "exception" : "trace";
        if (const auto* severity = baseData.if_contains("severityLevel")) {
            static const char* const names[] = {"Verbose", "Information", "Warning", "Error", "Critical"};
            const auto level = severity->to_number<int>();
            // Level 2 becomes "Warning"; a number outside 0 to 4 is kept as digits, and an
            // envelope without a level leaves the severity empty.
            line.Severity = level >= 0 && level < 5 ? names[level] : std::to_string(level);
        }
        line.Message = Shell::Logging::Testing::MessageOf(envelopes[i]);
        lines.push_back(std::move(line));
    }
    return lines;
}

std::string SettingsJson(const json::object& members) { return json::serialize(members); }

// The initializers read the member Options, not the parameter, which has been moved from by then.
// This relies on the declaration order in the class: Options before Service, and Cookies before
// Http.
Kiosk::Kiosk(KioskOptions options)
    : Options(std::move(options)), Service(ServiceOptions(Options)), Http(Cookies, [] {
          Platform::CurlHttpClientOptions httpOptions;
          httpOptions.ConnectTimeout = 5s;
          httpOptions.TotalTimeout = 10s;
          return httpOptions;
      }()) {
    if (!Options.Settings.contains("BaseUrl")) Options.Settings["BaseUrl"] = Pages.Url("");
    const json::object defaults{{"SettingsId", "settings-1"}, {"CountryCode", "se"}, {"CultureCode", "sv-SE"},
                                {"Status", "Open"},           {"StoreId", 42},       {"Vendor", "Quelby"},
                                {"ProofCookieValue", "proof-1"}};
    for (const auto& [key, value] : defaults) {
        // Fills only the gaps: a test that sets StoreId to 7 keeps it and still gets the other
        // defaults. The merged object stays in Options, where SendSettings starts from it.
        if (!Options.Settings.contains(key)) Options.Settings[key] = value;
    }
    // Without this check the full reply would replace the empty one chosen in ServiceOptions.
    if (!Options.WithholdSettings) {
        Service.SetSettingsReply(
            FakeService::Reply{{Texts::DesiredKioskSettingsMessage(SettingsJson(Options.Settings), Options.ConnectionOk)},
                               {}});
    }
    Service.Start();
    if (!Options.ServiceUp) Service.StopListening();
    Application.DebuggerAttached = Options.DebuggerAttached;
    Application.ConnectsWebView = Options.ConnectsWebView;
    if (Options.LockHost) Application.LockHost = std::make_unique<FakeLockHost>();
}

Kiosk::~Kiosk() {
    // As the UI framework ends: the loop stops first, then the application object goes.
    Ui.Stop();
    // Stop has joined the UI thread, so no UI handler can run while the App is destroyed here on
    // the test thread.
    App.reset();
}

void Kiosk::Launch() {
    Shell::AppOptions appOptions;
    appOptions.ServiceUri = Service.Url();
    appOptions.Trust = Shell::ServiceConnectors::TrustStore{{Service.CaPem()}};
    appOptions.Transport.ReconnectPause = 20ms;
    appOptions.ConnectionStateThrottle = Options.Throttle;
    appOptions.InitialRequestsDelay = 20ms;
    appOptions.Page = Options.Page;
    // Returns when OnLaunched has returned, which does not yet mean that the page is showing;
    // WaitForPage covers that.
    Ui.Run([&] {
        App = std::make_unique<Shell::App>(Application, appOptions);
        App->OnLaunched(Platform::LaunchActivatedEventArgs{"launch-arguments", Options.PreviousState});
    });
}

bool Kiosk::WaitForPage() {
    return WaitUntil([&] {
        // The frame pointer is not guarded, so it is read on the UI thread; the activation counter
        // is atomic and can be read from here.
        return Ui.Run([&] { return Application.TheWindow().Content() != nullptr &&
                                   Application.TheWindow().Content()->Content() != nullptr; }) &&
               Application.TheWindow().Activations.load() > 0;
    });
}

Shell::MainPage& Kiosk::Page() {
    auto* page = Ui.Run([&] {
        auto* frame = Application.TheWindow().Content();
        return frame ? dynamic_cast<const Shell::MainPage*>(frame->Content()) : nullptr;
    });
    if (page == nullptr) throw std::runtime_error("no page");
    return const_cast<Shell::MainPage&>(*page);
}

// Only the device id follows Options. Store, vendor, country and culture are literals, so a test
// that overrides those settings needs its own expected address.
std::string Kiosk::StartUrl(std::string_view status) const {
    return BaseUrl() + StartPath(status) + "?storeId=42&channel=kiosk&id=" + Options.DeviceId +
           "&socket=true&vendor=quelby&printer=true&pinpad=true&postreload=false";
}

std::vector<ServiceLine> Kiosk::ServiceLines() const {
    std::vector<ServiceLine> lines;
    for (const auto& text : Service.ReceivedOfType(Texts::GuiLogMessageType)) {
        const auto message = Parvel::Contracts::Json::Read<Messages::GuiLogMessage>(text);
        lines.push_back({message.Severity.value_or(""), message.Message.value_or("")});
    }
    return lines;
}

bool Kiosk::WaitForServiceLine(const std::string& message, std::size_t count) const {
    return WaitUntil([&] {
        std::size_t seen = 0;
        for (const auto& line : ServiceLines()) seen += line.Message == message ? 1 : 0;
        // Extra lines also satisfy the wait; a test that needs an exact number must check
        // ServiceLines itself.
        return seen >= count;
    });
}

std::vector<std::string> Kiosk::Notices() const {
    std::vector<std::string> notices;
    for (const auto& text : Service.Received()) {
        const auto type = FakeService::MessageTypeNameOf(text);
        if (type && *type != Texts::GuiLogMessageType) notices.push_back(ShortTypeName(*type));
    }
    return notices;
}

bool Kiosk::WaitForNotices(std::size_t count) const {
    return WaitUntil([&] { return Notices().size() >= count; });
}

void Kiosk::SendSettings(const json::object& members, bool connectionOk) {
    json::object settings = Options.Settings;
    // Works on a copy, so the overrides hold for this one message and the next call starts from
    // Options again.
    for (const auto& [key, value] : members) settings[key] = value;
    Service.SendText(Texts::DesiredKioskSettingsMessage(SettingsJson(settings), connectionOk));
}

void Kiosk::TakeServiceDown() {
    // Listening ends first; in the other order the client, which retries after 20 ms, could
    // reconnect between the two calls.
    Service.StopListening();
    Service.DropConnections();
}

void Kiosk::BringServiceBack() { Service.StartListening(); }

}  // namespace Quelby::Kiosk::Tests
