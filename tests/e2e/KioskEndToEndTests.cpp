// The kiosk program end to end: started by each test under a private Xvfb, linked to the fake
// service on 127.0.0.1:1337 and showing the demo site. The service's records are the oracle.

#include <gtest/gtest.h>

#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>

#include <turbojpeg.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/platform/qt/Xvfb.h"
#include "tools/demo_site/DemoSite.h"
#include "tools/fake_service/FakeService.h"
#include "tools/fake_service/ServiceTexts.h"

namespace {

using namespace Quelby::Kiosk;
using namespace std::chrono_literals;
namespace Texts = FakeService::Texts;

// The kiosk as a child process; killed by the destructor unless it has ended.
class KioskProcess {
public:
    // After the fork the child turns into the kiosk program, while the parent just keeps its
    // process id.
    KioskProcess(const std::string& display, const std::string& caFile) {
        _pid = fork();
        if (_pid == 0) {
            // A test that crashes or times out takes its kiosk with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // Set in the child after the fork, so the test process keeps its own environment.
            setenv("DISPLAY", display.c_str(), 1);
            setenv("KIOSK_SERVICE_CA_FILE", caFile.c_str(), 1);
            execl(KIOSK_SHELL_PROGRAM, KIOSK_SHELL_PROGRAM, static_cast<char*>(nullptr));
            // Reached only if execl fails, and WaitForExit then reports 127. _exit skips the exit
            // handlers and stream buffers that the child copied from the test process.
            _exit(127);
        }
    }
    ~KioskProcess() {
        // Both checks guard the kill. A process id of -1, left by a failed fork, would signal
        // every process the user may signal, and an id that has already been reaped may belong to
        // another process by now.
        if (_pid > 0 && !_exitCode) {
            kill(_pid, SIGKILL);
            // Reaps the child, so that it is really gone before the destructor returns and leaves
            // no zombie behind.
            waitpid(_pid, nullptr, 0);
        }
    }

    // The exit code once the process has ended within the time given.
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!_exitCode) {
            int status = 0;
            // WNOHANG makes this return 0 at once while the kiosk is still running.
            const pid_t ended = waitpid(_pid, &status, WNOHANG);
            if (ended == _pid) {
                // An end by signal is reported the way shells do it, as 128 plus the signal:
                // SIGKILL, 9, gives 137. It cannot be mistaken for a clean exit with 0.
                _exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            // Tested after the look at the process, so even a timeout of zero checks once. Running
            // out of time leaves the result empty.
            if (std::chrono::steady_clock::now() > deadline) break;
            // No event to wait on for a child's end without a signal handler: a short poll.
            usleep(20'000);
        }
        return _exitCode;
    }

private:
    pid_t _pid = -1;
    // Set once waitpid has reaped the child. From then on WaitForExit answers from here and the
    // destructor leaves the process id alone.
    std::optional<int> _exitCode;
};

// The arguments are pasted in unescaped, so they must not contain quotes or backslashes. "extra"
// is either empty or whole members with a leading comma, such as ,"Status":"Closed".
std::string SettingsJson(const std::string& baseUrl, const std::string& country, const std::string& extra = "",
                         const std::string& settingsId = "e2e-1") {
    return R"({"SettingsId":")" + settingsId + R"(","IsKioskUrl":true,"BaseUrl":")" + baseUrl + R"(","CountryCode":")" + country +
           R"(","CultureCode":"nl-NL","Status":"Open","StoreId":7,"Vendor":"Demo","ProofCookieValue":"e2e-proof")" +
           extra + "}";
}

std::size_t CountRequests(const std::vector<DemoSite::RequestRecord>& requests, const std::string& prefix) {
    std::size_t count = 0;
    // rfind with position 0 can match only at the very start, which makes it a prefix test; each
    // match adds one.
    for (const auto& request : requests) count += request.Target.rfind(prefix, 0) == 0;
    return count;
}

// Despite its name, "start" may stand anywhere in the message. The search runs over the JSON as
// received, so the text must be spelled the way JSON writes it. The type is checked first, so the
// same words in another kind of message do not count.
bool AnyLogLine(const std::vector<std::string>& received, const std::string& start) {
    for (const auto& text : received) {
        if (FakeService::MessageTypeNameOf(text) != Texts::GuiLogMessageType) continue;
        if (text.find(start) != std::string::npos) return true;
    }
    return false;
}

// Gives each test its own display, certificate authority and demo site. A test calls StartService
// and then StartKiosk; until then the two pointers are null. From there it watches what the
// service and the site have recorded.
class KioskEndToEndTests : public ::testing::Test {
protected:
    // The port is fixed, so two of these tests cannot run at the same time on one machine. Without
    // an identity the certificate comes from the fixture's own authority, the one whose
    // certificate the kiosk is given.
    void StartService(const std::string& settingsJson, std::optional<FakeService::PemIdentity> identity = {}) {
        FakeService::Options options;
        options.Port = 1337;
        options.ServerIdentity = identity ? *identity : ca.IssueServerCertificate({"localhost"}, {"127.0.0.1"});
        options.SettingsReply = FakeService::Reply{{Texts::DesiredKioskSettingsMessage(settingsJson, true)}, {}};
        service = std::make_unique<FakeService::FakeService>(options);
        service->Start();
    }

    // The kiosk trusts the service through the file that SetUp has written.
    void StartKiosk() { kiosk = std::make_unique<KioskProcess>(xvfb.Display(), caFile.string()); }

    bool WaitForLogLine(const std::string& start, std::chrono::seconds timeout = 30s) {
        return service->WaitForReceived([&](const auto& received) { return AnyLogLine(received, start); }, timeout);
    }

    // The count covers everything received since the service started, not since the last call: to
    // wait for a second message of a type, pass 2.
    bool WaitForType(std::string_view type, std::size_t count = 1, std::chrono::seconds timeout = 30s) {
        return service->WaitForReceived(
            [&](const std::vector<std::string>& received) {
                std::size_t found = 0;
                for (const auto& text : received) found += FakeService::MessageTypeNameOf(text) == type;
                return found >= count;
            },
            timeout);
    }

    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a kiosk reads it.
    void SetUp() override { std::ofstream(caFile) << ca.CertificatePem(); }
    void TearDown() override {
        // Only a failed test prints what the service received. Each text is cut to 400 characters,
        // as a screenshot reply carries a whole image.
        if (HasFailure() && service) {
            for (const auto& text : service->Received()) std::cerr << "service received: " << text.substr(0, 400) << "\n";
        }
        // The kiosk goes first, so it does not run on against a service that has already gone.
        kiosk.reset();
        service.reset();
        std::filesystem::remove(caFile);
    }

    // Members are destroyed in reverse order: the display, declared first, outlasts the kiosk
    // drawing on it even if TearDown has not released the kiosk.
    Tests::Xvfb xvfb;
    FakeService::TestCertificateAuthority ca{"Kiosk e2e service CA"};
    // The process id in the name keeps test programs running side by side from overwriting each
    // other's file.
    std::filesystem::path caFile =
        std::filesystem::temp_directory_path() / ("kiosk_e2e_ca_" + std::to_string(getpid()) + ".pem");
    DemoSite::DemoSite site{KIOSK_DEMO_SITE_ROOT};
    std::unique_ptr<FakeService::FakeService> service;
    std::unique_ptr<KioskProcess> kiosk;
};

TEST_F(KioskEndToEndTests, StartPageLoadsWithItsCookieAndOneNoPurchaseNotice) {
    StartService(SettingsJson(site.BaseUrl() + "/demo", "nl"));
    StartKiosk();
    // The purchase-stopped notice serves these tests as the sign that the start page has loaded.
    ASSERT_TRUE(WaitForType(Texts::PurchaseStoppedMessageType));
    // Built from the settings: the base URL, the country "nl", the culture "nl-NL" in lower case,
    // "start" for the status Open, and store 7.
    const std::string startUrl = site.BaseUrl() + "/demo/nl/nl-nl/start?storeId=7";
    EXPECT_TRUE(AnyLogLine(service->Received(), "WebView Uri Changed to: " + startUrl));
    EXPECT_TRUE(site.WaitForRequest([](const DemoSite::RequestRecord& request) {
        return request.Target.rfind("/demo/nl/nl-nl/start?", 0) == 0 &&
               request.Cookie.find("passphrase=e2e-proof") != std::string::npos;
    }));
    EXPECT_EQ(service->ReceivedOfType(Texts::PurchaseStoppedMessageType).size(), 1u);
    EXPECT_TRUE(service->ReceivedOfType(Texts::PurchaseStartedMessageType).empty());
}

// The test gives no input after starting the kiosk, so the pages under "auto" have to bring about
// the order and the way back themselves.
TEST_F(KioskEndToEndTests, OrderingAndBackGivesPurchaseStartedThenNoPurchase) {
    DemoSite::DemoSite autoSite{KIOSK_E2E_SITE_ROOT};
    StartService(SettingsJson(autoSite.BaseUrl(), "auto"));
    StartKiosk();
    // The second stop ends the expected sequence, so the start notice between the two must have
    // arrived by then.
    ASSERT_TRUE(WaitForType(Texts::PurchaseStoppedMessageType, 2));
    std::vector<std::string> notices;
    // Keeps the purchase notices in order of arrival and drops log lines and other messages in
    // between.
    for (const auto& text : service->Received()) {
        const auto type = FakeService::MessageTypeNameOf(text);
        if (type == Texts::PurchaseStartedMessageType || type == Texts::PurchaseStoppedMessageType) notices.push_back(*type);
    }
    const std::vector<std::string> expected{std::string(Texts::PurchaseStoppedMessageType),
                                            std::string(Texts::PurchaseStartedMessageType),
                                            std::string(Texts::PurchaseStoppedMessageType)};
    EXPECT_EQ(notices, expected);
}

TEST_F(KioskEndToEndTests, ScreenshotIsAJpegOfTheWindowInThePagesColours) {
    StartService(SettingsJson(site.BaseUrl() + "/demo", "nl"));
    StartKiosk();
    ASSERT_TRUE(WaitForType(Texts::PurchaseStoppedMessageType));
    // The first shots after the load may still be blank while the page is being painted: ask again
    // until one shows the page, within a deadline.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    bool pageColours = false;
    // "replies" equals the number of screenshots requested so far. As WaitForType counts from the
    // beginning, the third round waits for three replies and cannot be satisfied by an earlier
    // one.
    for (std::size_t replies = 1; !pageColours && std::chrono::steady_clock::now() < deadline; ++replies) {
        service->SendText(Texts::TakeScreenshotMessage());
        ASSERT_TRUE(WaitForType(Texts::ReturnScreenshotMessageType, replies));
        const auto reply = service->ReceivedOfType(Texts::ReturnScreenshotMessageType).back();
        const boost::json::value message = boost::json::parse(reply);
        const auto& base64 = message.as_object().at("ImageBytes").as_string();
        // decoded_size is an upper bound that ignores padding: four characters ending in "=="
        // count as three bytes but hold one. The resize after decoding cuts the buffer to the
        // bytes really written.
        std::vector<unsigned char> jpeg(boost::beast::detail::base64::decoded_size(base64.size()));
        jpeg.resize(boost::beast::detail::base64::decode(jpeg.data(), base64.data(), base64.size()).first);

        tjhandle decoder = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colourspace = 0;
        ASSERT_EQ(tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colourspace), 0);
        EXPECT_EQ(width, 1920);
        EXPECT_EQ(height, 1080);
        // Three bytes a pixel: 1920 by 1080 takes 6,220,800 bytes.
        std::vector<unsigned char> rgb(3u * width * height);
        // The 0 after the width is the row pitch and means rows without gaps, which the offset of
        // the corner pixel relies on.
        ASSERT_EQ(tjDecompress2(decoder, jpeg.data(), jpeg.size(), rgb.data(), width, 0, height, TJPF_RGB, 0), 0);
        tjDestroy(decoder);
        // A corner of the start page: its background #e8501e, within JPEG's error.
        const unsigned char* corner = &rgb[3u * (10u * width + 10u)];
        // Each channel may be off by 8: red, 0xe8 or 232, passes from 224 to 240. A blank white
        // shot fails on green and blue, and the loop asks again.
        pageColours = std::abs(corner[0] - 0xe8) <= 8 && std::abs(corner[1] - 0x50) <= 8 && std::abs(corner[2] - 0x1e) <= 8;
    }
    EXPECT_TRUE(pageColours);
}

TEST_F(KioskEndToEndTests, TheBridgeScriptIsRequestedFromTheServiceAndLoadedOnce) {
    // The scanner settings go in through "extra", hence the leading comma.
    StartService(SettingsJson(site.BaseUrl() + "/demo", "nl", R"(,"Scanner":{"Name":"e2e scanner"})"));
    StartKiosk();
    ASSERT_TRUE(WaitForType(Texts::PurchaseStoppedMessageType));
    // The bridge is injected five seconds after the document's content has loaded.
    EXPECT_TRUE(service->WaitForBridgeRequests(1, 20s));
}

TEST_F(KioskEndToEndTests, RestartShellEndsTheProcessWithExitCodeZero) {
    StartService(SettingsJson(site.BaseUrl() + "/demo", "nl"));
    StartKiosk();
    ASSERT_TRUE(WaitForType(Texts::PurchaseStoppedMessageType));
    // Action 1 is RestartShell, sent once the page is up so that a running kiosk is what ends.
    service->SendText(Texts::MaintenanceMessage(1));
    // A timeout gives an empty result and an end by signal gives 128 or more, so neither passes
    // for 0.
    EXPECT_EQ(kiosk->WaitForExit(20s), 0);
}

TEST_F(KioskEndToEndTests, AServiceCertificateFromAnUnknownCaIsNeverTrusted) {
    // The certificate carries the same names as the usual one, leaving the unknown issuer as the
    // only reason to refuse it.
    FakeService::TestCertificateAuthority unknown("Unknown CA");
    StartService(SettingsJson(site.BaseUrl() + "/demo", "nl"), unknown.IssueServerCertificate({"localhost"}, {"127.0.0.1"}));
    StartKiosk();
    // The kiosk retries twice a second: several attempts fit in this window, none may get through.
    EXPECT_FALSE(service->WaitForAccepted(1, 4s));
    EXPECT_TRUE(service->Received().empty());
    // Without a link there are no settings, and without settings no page may be requested.
    EXPECT_TRUE(site.Requests().empty());
}

TEST_F(KioskEndToEndTests, NoPageBeforeTheServiceHasAnswered) {
    StartService(SettingsJson(site.BaseUrl() + "/demo", "nl"));
    // Takes back the settings reply that StartService put in place. This must come before the
    // kiosk starts, or its first question could still be answered.
    service->SetSettingsReply(FakeService::Reply{});
    StartKiosk();
    // Both questions must have arrived before the checks below, or the absence of a page could
    // merely mean that the kiosk had not connected yet.
    ASSERT_TRUE(WaitForType(Texts::GetDesiredKioskSettingsMessageType));
    ASSERT_TRUE(WaitForType(Texts::GetDeviceIdMessageType));
    EXPECT_TRUE(site.Requests().empty());
    EXPECT_FALSE(AnyLogLine(service->Received(), "WebView Uri Changed to: "));
    // Settings sent without a matching request must still bring up the page.
    service->SendText(Texts::DesiredKioskSettingsMessage(SettingsJson(site.BaseUrl() + "/demo", "nl")));
    EXPECT_TRUE(WaitForType(Texts::PurchaseStoppedMessageType));
}

TEST_F(KioskEndToEndTests, ClearCacheReloadsThePageWithTheProofCookie) {
    StartService(SettingsJson(site.BaseUrl() + "/demo", "nl"));
    StartKiosk();
    ASSERT_TRUE(WaitForType(Texts::PurchaseStoppedMessageType));
    // The stylesheet is asked for by the page itself, so the first load of the start page is
    // already in the count taken next.
    ASSERT_TRUE(site.WaitForRequest([](const auto& r) { return r.Target.rfind("/demo/style.css", 0) == 0; }));
    const auto before = CountRequests(site.Requests(), "/demo/nl/nl-nl/start?");
    service->SendText(Texts::MaintenanceMessage(0));
    EXPECT_TRUE(site.WaitForRequests([&](const auto& requests) {
        return CountRequests(requests, "/demo/nl/nl-nl/start?") > before;
    }));
    const auto requests = site.Requests();
    // Searched from the end, so this finds the reload and not the first load, whose cookie would
    // prove nothing about the cleared cache.
    const auto reload = std::find_if(requests.rbegin(), requests.rend(),
                                     [](const auto& r) { return r.Target.rfind("/demo/nl/nl-nl/start?", 0) == 0; });
    ASSERT_NE(reload, requests.rend());
    EXPECT_NE(reload->Cookie.find("passphrase=e2e-proof"), std::string::npos) << reload->Cookie;
}

TEST_F(KioskEndToEndTests, PushedSettingsWithANewIdentifierLoadTheNewStartUrl) {
    StartService(SettingsJson(site.BaseUrl() + "/demo", "nl"));
    StartKiosk();
    ASSERT_TRUE(WaitForType(Texts::PurchaseStoppedMessageType));
    // "Status" now appears twice, Open and then Closed, and the test relies on the later one
    // counting. The new identifier "e2e-2" marks these settings as different from the ones in use.
    const std::string changed = SettingsJson(site.BaseUrl() + "/demo", "nl", R"(,"Status":"Closed")", "e2e-2");
    service->SendText(Texts::DesiredKioskSettingsMessage(changed));
    EXPECT_TRUE(WaitForLogLine("WebView Uri Changed to: " + site.BaseUrl() + "/demo/nl/nl-nl/closed?storeId=7"));
}

TEST_F(KioskEndToEndTests, TheServiceGoneForEightSecondsGivesTheClosedPage) {
    StartService(SettingsJson(site.BaseUrl() + "/demo", "nl"));
    StartKiosk();
    ASSERT_TRUE(WaitForType(Texts::PurchaseStoppedMessageType));
    // Listening stops before the connections are dropped; the other way round, the kiosk could
    // reconnect in between.
    service->StopListening();
    service->DropConnections();
    // Eight seconds later the kiosk marks itself closed and loads the closed form of the start page.
    EXPECT_TRUE(site.WaitForRequest([](const auto& r) { return r.Target.rfind("/demo/nl/nl-nl/closed?", 0) == 0; },
                                    30s));
}

TEST_F(KioskEndToEndTests, AWhitePageWithBlankScreenDetectionSendsOneRestartRequest) {
    DemoSite::DemoSite whiteSite{KIOSK_E2E_SITE_ROOT};
    // With an interval of one second and zero minutes to wait, a blank page leads to the restart
    // request almost at once.
    StartService(SettingsJson(whiteSite.BaseUrl(), "white",
                              R"(,"DetectBlankScreen":true,"DetectBlankScreenIntervalSeconds":1,)"
                              R"("DetectBlankScreenRestartKioskAfterMinutes":0,"DetectBlankScreenRestartKiosk":true)"));
    StartKiosk();
    ASSERT_TRUE(WaitForType(Texts::RestartKioskMessageType));
    // Three more passes over the white page: the period has fired its one request.
    const auto passes = [](const std::vector<std::string>& received) {
        std::size_t count = 0;
        for (const auto& text : received) count += text.find("Current screen likeness to white screen: ") != std::string::npos;
        return count;
    };
    const auto seen = passes(service->Received());
    // The wait is for six more likeness lines, which reckons on two lines a pass. A repeated
    // request would have had time to arrive before the count below.
    ASSERT_TRUE(service->WaitForReceived([&](const auto& received) { return passes(received) >= seen + 6; }));
    EXPECT_EQ(service->ReceivedOfType(Texts::RestartKioskMessageType).size(), 1u);
}

}  // namespace
