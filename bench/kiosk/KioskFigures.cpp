// kiosk_figures [loads] [screenshots] [burst]
//
// Runs the kiosk program under a private Xvfb (1920 x 1080) against the fake service on port 1337
// and the demo site, and prints:
// - start-up: from the service's settings answer to the start page's load (its stylesheet request);
// - the screenshot round trip: a request to its reply at the service (median and slowest of 20);
// - a burst of screenshot requests sent back to back: the time until all are answered and the
//   kiosk process's resident memory before it and at its peak;
// - the resident memory of the kiosk's own process after start, and after the page loads (each a
//   new start page pushed by the service) and screenshots.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/platform/qt/Xvfb.h"
#include "tools/demo_site/DemoSite.h"
#include "tools/fake_service/FakeService.h"
#include "tools/fake_service/ServiceTexts.h"

namespace {

using namespace Quelby::Kiosk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace Texts = FakeService::Texts;

long ResidentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

long StatusKilobytes(pid_t pid, std::string_view field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return -1;
}

// Starts the process's peak resident memory (VmHWM) afresh from its current size.
bool ResetPeakResident(pid_t pid) {
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return static_cast<bool>(clear);
}

double Milliseconds(Clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::size_t CountOf(const std::vector<std::string>& received, std::string_view type) {
    std::size_t count = 0;
    for (const auto& text : received) count += FakeService::MessageTypeNameOf(text) == type;
    return count;
}

std::size_t StylesheetRequests(const std::vector<DemoSite::RequestRecord>& requests) {
    return std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.Target == "/demo/style.css"; });
}

std::string SettingsJson(const std::string& siteUrl, int number) {
    return R"({"SettingsId":"figures-)" + std::to_string(number) + R"(","IsKioskUrl":true,"BaseUrl":")" + siteUrl +
           R"(/demo","CountryCode":"nl","CultureCode":"nl-NL","Status":"Open","StoreId":)" + std::to_string(number) +
           R"(,"Vendor":"Demo","ProofCookieValue":"figures"})";
}

}  // namespace

int main(int argc, char** argv) {
    const int loads = argc > 1 ? std::stoi(argv[1]) : 500;
    const int screenshots = argc > 2 ? std::stoi(argv[2]) : 100;
    const int burst = argc > 3 ? std::stoi(argv[3]) : 200;

    Tests::Xvfb xvfb;
    DemoSite::DemoSite site{KIOSK_DEMO_SITE_ROOT};
    FakeService::TestCertificateAuthority ca("Kiosk figures CA");
    const auto caFile = std::filesystem::temp_directory_path() / ("kiosk_figures_ca_" + std::to_string(getpid()) + ".pem");
    std::ofstream(caFile) << ca.CertificatePem();

    std::atomic<Clock::rep> settingsAnswered{0};
    std::atomic<int> screenshotReplies{0};
    FakeService::Options options;
    options.Port = 1337;
    options.ServerIdentity = ca.IssueServerCertificate({"localhost"}, {"127.0.0.1"});
    const std::string settings = SettingsJson(site.BaseUrl(), 1);
    options.SettingsReply = FakeService::Reply{{Texts::DesiredKioskSettingsMessage(settings, true)}, {}};
    // The answer goes out as soon as the request is in.
    options.OnReceived = [&](const std::string& text) {
        const auto type = FakeService::MessageTypeNameOf(text);
        if (type == Texts::GetDesiredKioskSettingsMessageType && settingsAnswered == 0) {
            settingsAnswered = Clock::now().time_since_epoch().count();
        }
        if (type == Texts::ReturnScreenshotMessageType) ++screenshotReplies;
    };
    FakeService::FakeService service(options);
    service.Start();

    const pid_t kiosk = fork();
    if (kiosk == 0) {
        setenv("DISPLAY", xvfb.Display().c_str(), 1);
        setenv("KIOSK_SERVICE_CA_FILE", caFile.c_str(), 1);
        execl(KIOSK_SHELL_PROGRAM, KIOSK_SHELL_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    int result = 1;
    try {
        if (!site.WaitForRequests([](const auto& requests) { return StylesheetRequests(requests) >= 1; }, 60s)) {
            throw std::runtime_error("The start page did not load.");
        }
        const auto requests = site.Requests();
        const auto loaded = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
                                return r.Target == "/demo/style.css";
                            })->At;
        const Clock::time_point answered{Clock::duration(settingsAnswered.load())};
        std::printf("start-up (settings answer to start page loaded): %.0f ms\n", Milliseconds(loaded - answered));
        if (!service.WaitForReceived([](const auto& r) { return CountOf(r, Texts::PurchaseStoppedMessageType) >= 1; })) {
            throw std::runtime_error("No purchase-stopped notice.");
        }
        const long startKb = ResidentKilobytes(kiosk);

        std::vector<double> roundTrips;
        for (int i = 0; i < 20; ++i) {
            const auto before = CountOf(service.Received(), Texts::ReturnScreenshotMessageType);
            const auto sent = Clock::now();
            service.SendText(Texts::TakeScreenshotMessage());
            if (!service.WaitForReceived(
                    [&](const auto& r) { return CountOf(r, Texts::ReturnScreenshotMessageType) > before; })) {
                throw std::runtime_error("No screenshot reply.");
            }
            roundTrips.push_back(Milliseconds(Clock::now() - sent));
        }
        std::sort(roundTrips.begin(), roundTrips.end());
        std::printf("screenshot round trip, 1920x1080: median %.0f ms, slowest %.0f ms (20 requests)\n",
                    roundTrips[roundTrips.size() / 2], roundTrips.back());

        if (burst > 0) {
            const long idleKb = ResidentKilobytes(kiosk);
            const bool peakReset = ResetPeakResident(kiosk);
            const int answeredBefore = screenshotReplies;
            const auto sent = Clock::now();
            for (int i = 0; i < burst; ++i) service.SendText(Texts::TakeScreenshotMessage());
            // Sampled as well, for kernels that cannot reset the peak.
            long sampledPeakKb = idleKb;
            while (screenshotReplies < answeredBefore + burst) {
                if (Clock::now() - sent > 600s) {
                    throw std::runtime_error("Not every request of the burst was answered.");
                }
                sampledPeakKb = std::max(sampledPeakKb, ResidentKilobytes(kiosk));
                std::this_thread::sleep_for(5ms);
            }
            const double answeredMs = Milliseconds(Clock::now() - sent);
            const long peakKb = peakReset ? std::max(sampledPeakKb, StatusKilobytes(kiosk, "VmHWM:")) : sampledPeakKb;
            std::printf("screenshot burst, %d requests back to back: all answered in %.0f ms; resident memory %ld KB "
                        "before, %ld KB at the peak (%+.0f MB)\n",
                        burst, answeredMs, idleKb, peakKb, (peakKb - idleKb) / 1024.0);
        }

        long warmKb = -1;
        for (int i = 0; i < loads; ++i) {
            // The engine's caches fill during the first loads; a second reference point shows whether
            // memory still grows after that.
            if (i == loads / 10) warmKb = ResidentKilobytes(kiosk);
            // Each load a new start page: settings with a new identifier and another store.
            const auto stylesheets = StylesheetRequests(site.Requests());
            service.SendText(Texts::DesiredKioskSettingsMessage(SettingsJson(site.BaseUrl(), i + 2), true));
            if (!site.WaitForRequests([&](const auto& r) { return StylesheetRequests(r) > stylesheets; })) {
                throw std::runtime_error("Page load " + std::to_string(i + 1) + " did not happen.");
            }
        }
        for (int i = 0; i < screenshots; ++i) {
            const auto before = CountOf(service.Received(), Texts::ReturnScreenshotMessageType);
            service.SendText(Texts::TakeScreenshotMessage());
            if (!service.WaitForReceived(
                    [&](const auto& r) { return CountOf(r, Texts::ReturnScreenshotMessageType) > before; })) {
                throw std::runtime_error("No screenshot reply.");
            }
        }
        const long afterKb = ResidentKilobytes(kiosk);
        std::printf("resident memory of the kiosk process: %ld KB after start, %ld KB after %d page loads and %d "
                    "screenshots (%+.1f %%)\n",
                    startKb, afterKb, loads, screenshots, 100.0 * (afterKb - startKb) / startKb);
        std::printf("  after the first %d loads: %ld KB; growth from there to the end: %+.1f %%\n", loads / 10, warmKb,
                    100.0 * (afterKb - warmKb) / warmKb);
        result = 0;
    } catch (const std::exception& error) {
        std::cerr << "kiosk_figures: " << error.what() << "\n";
    }
    kill(kiosk, SIGTERM);
    waitpid(kiosk, nullptr, 0);
    std::filesystem::remove(caFile);
    return result;
}
