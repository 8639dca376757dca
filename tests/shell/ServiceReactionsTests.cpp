#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <turbojpeg.h>

#include <regex>

#include "contracts/Json.h"
#include "contracts/ServiceMessages.h"
#include "tests/shell/KioskFixture.h"

namespace {

using namespace Quelby::Kiosk::Tests;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;
using Call = FakeWebView::Call;
namespace Messages = Parvel::Contracts::Service::Messages;

// Counts exact matches whatever their severity. It looks once and does not wait, so a caller first
// waits for a line that shows the reaction has got far enough.
std::size_t CountOf(const Kiosk& kiosk, const std::string& message) {
    std::size_t count = 0;
    for (const auto& line : kiosk.ServiceLines()) count += line.Message == message ? 1 : 0;
    return count;
}

std::size_t CountStartingWith(const Kiosk& kiosk, const std::string& prefix) {
    std::size_t count = 0;
    for (const auto& line : kiosk.ServiceLines()) count += line.Message.starts_with(prefix) ? 1 : 0;
    return count;
}

// Must match the kiosk's own wording to the letter. Settings without an identifier appear with an
// empty id between the quotes.
std::string Setting(const std::string& url, const std::string& id) {
    return "Setting start page to '" + url + "' based on settings with ID: '" + id + "'";
}

TEST(ServiceReactionsTests, OnlySettingsWithAnotherIdentifierAreAdoptedAndSetTheStartPage) {
    KioskOptions options;
    options.Throttle = 60s;  // no link events in this test
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + kiosk.StartUrl()));

    // One message and the reaction expected to it. The steps run in order on the same kiosk, so
    // the identifier current in one step is what the last adopted step left.
    struct Step {
        const char* what;
        boost::json::object settings;  // merged into the start settings; "null": a message without settings
        bool withoutSettings;
        bool connectionOk;
        bool adopted;
    };
    // The launch leaves settings-1 current. SETTINGS-1 differs from it because letter case counts,
    // and the missing identifier then differs from SETTINGS-1. Two of the six steps are adopted,
    // so changed ends at 2.
    const Step steps[] = {
        {"same identifier, other values and no connection", {{"Vendor", "other"}}, false, false, false},
        {"identifier in other letter case", {{"SettingsId", "SETTINGS-1"}}, false, true, true},
        {"a message without settings", {}, true, true, false},
        {"the identifier now current", {{"SettingsId", "SETTINGS-1"}, {"Vendor", "other"}}, false, true, false},
        {"a missing identifier against a present one", {{"SettingsId", nullptr}}, false, true, true},
        {"two missing identifiers", {{"SettingsId", nullptr}, {"Vendor", "other"}}, false, true, false},
    };
    std::size_t got = 0, changed = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.withoutSettings) {
            kiosk.Service.SendText(Texts::DesiredKioskSettingsMessage("null"));
        } else {
            // The merge starts from the start settings and not from the step before. That is why
            // the fourth step has to name SETTINGS-1 again to meet the identifier now current.
            kiosk.SendSettings(step.settings, step.connectionOk);
        }
        // Rises on each step, since even a message without settings logs this line. Without the
        // wait, the counts below could be taken before the message was handled and a wrong
        // adoption would go unseen.
        ASSERT_TRUE(kiosk.WaitForServiceLine("Got settings", ++got));
        if (step.adopted) {
            ++changed;
            // The launch has already logged this closing line once, hence the 1. For the first
            // adopted step the wait is for the second line.
            ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully", 1 + changed));
        }
        EXPECT_EQ(CountOf(kiosk, "Settings changed"), changed);
        // An adoption puts the setting line before the service twice, and so did the launch. After
        // the first adoption that makes 2 * (1 + 1) = 4 lines, and 6 at the end.
        EXPECT_EQ(CountStartingWith(kiosk, "Setting start page to '"), 2 * (1 + changed));
    }
    // SETTINGS-1 was sent in two steps but adopted in one, so two lines and not four.
    EXPECT_EQ(CountOf(kiosk, Setting(kiosk.StartUrl(), "SETTINGS-1")), 2u);
    EXPECT_EQ(CountOf(kiosk, Setting(kiosk.StartUrl(), "")), 2u);
}

TEST(ServiceReactionsTests, AfterAHandshakeWithoutSettingsAnySettingsAreAdoptedEvenWithoutIdentifier) {
    KioskOptions options;
    options.Throttle = 60s;
    // The kiosk's own request for settings stays open, which lets the test choose the answer.
    options.WithholdSettings = true;
    Kiosk kiosk(options);
    kiosk.Launch();
    // The answer may go out only once the request has arrived; otherwise the message would not
    // stand for the reply to it.
    ASSERT_TRUE(kiosk.Service.WaitForReceived([](const auto& received) {
        for (const auto& text : received) {
            if (Quelby::Kiosk::FakeService::MessageTypeNameOf(text) == Texts::GetDesiredKioskSettingsMessageType) {
                return true;
            }
        }
        return false;
    }));
    // An answer without settings still brings the page up, on default settings.
    kiosk.Service.SendText(Texts::DesiredKioskSettingsMessage("null"));
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully"));
    EXPECT_TRUE(kiosk.View.CallsOf("Source").empty()) << "the defaults name no address";

    // The defaults' own identifier differs from a missing one.
    kiosk.SendSettings({{"SettingsId", nullptr}});
    ASSERT_TRUE(kiosk.WaitForServiceLine("Settings changed"));
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + kiosk.StartUrl()));
    EXPECT_EQ(kiosk.Page().CurrentSettings()->SettingsId, std::nullopt);
    // Exactly one load in the whole run: the defaults caused none and the adopted settings caused
    // this one.
    EXPECT_THAT(kiosk.View.CallsOf("Source"), ElementsAreArray({Call{"Source", kiosk.StartUrl(), {}}}));
}

TEST(ServiceReactionsTests, ALostLinkClosesTheStartPageAndTheLinkBackAsksForTheSettingsAgain) {
    KioskOptions options;
    options.Throttle = 200ms;
    // Taken before the launch, so that the later search covers the whole run of this kiosk.
    const auto mark = TelemetryMark();
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    // Eight seconds (here: the throttle) after the start the link counts as up.
    ASSERT_TRUE(kiosk.WaitForServiceLine("Connected"));
    // The link coming up makes the kiosk ask for its settings. The answer is logged, but its
    // unchanged identifier keeps it from being adopted.
    ASSERT_TRUE(kiosk.WaitForServiceLine("Got settings"));
    EXPECT_EQ(CountOf(kiosk, "Settings changed"), 0u) << "the answer carries the current identifier";

    kiosk.TakeServiceDown();
    const std::string closedUrl = kiosk.StartUrl("closed");
    // The view is read on the UI thread, and polled because the change to the closed page follows
    // the loss of the link with a delay.
    ASSERT_TRUE(WaitUntil([&] {
        auto source = kiosk.Ui.Run([&] { return kiosk.View.Source(); });
        return source == closedUrl;
    })) << "the closed form of the ordering application";
    EXPECT_EQ(kiosk.Page().CurrentSettings()->Status, "Closed");
    // The closed settings carry an identifier of their own in the form of a UUID. It cannot equal
    // settings-1, which is what makes the unchanged settings of the service count as new once the
    // link is back.
    const auto closedId = kiosk.Page().CurrentSettings()->SettingsId.value_or("");
    EXPECT_TRUE(std::regex_match(closedId, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << closedId;

    // Logged while the link is down: only telemetry has the line.
    EXPECT_THAT(TelemetryLinesSince(mark), Contains(TelemetryLine{"trace", "Information", "Disconnected"}));

    kiosk.BringServiceBack();
    // The second such line, as the first came after the launch.
    ASSERT_TRUE(kiosk.WaitForServiceLine("Connected", 2));
    // The very settings of before count as changed now and are adopted again.
    ASSERT_TRUE(kiosk.WaitForServiceLine("Settings changed"));
    ASSERT_TRUE(WaitUntil([&] { return kiosk.Ui.Run([&] { return kiosk.View.Source(); }) == kiosk.StartUrl(); }));
    EXPECT_EQ(kiosk.Page().CurrentSettings()->SettingsId, "settings-1");
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

TEST(ServiceReactionsTests, MaintenanceClearsAndReloadsWithTheCurrentCookieOrExits) {
    KioskOptions options;
    options.Throttle = 60s;
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + kiosk.StartUrl()));
    // Only the identifier and the cookie value change. The address stays the same, so the cookie
    // alone shows whether the later reload works with the current settings.
    kiosk.SendSettings({{"SettingsId", "settings-2"}, {"ProofCookieValue", "proof-2"}});
    ASSERT_TRUE(kiosk.WaitForServiceLine("Start page set to " + kiosk.StartUrl(), 2));
    ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully", 2));
    const std::string url = kiosk.StartUrl();
    // The loads from the launch and from settings-2 must both be recorded first; then the third
    // can only come from the maintenance message.
    ASSERT_TRUE(WaitUntil([&] { return kiosk.View.CallsOf("Source").size() == 2; }));

    kiosk.Service.SendText(Texts::MaintenanceMessage(0, false));
    ASSERT_TRUE(WaitUntil([&] { return kiosk.View.CallsOf("Source").size() == 3; }));
    const auto calls = kiosk.View.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2], (Call{"Clear", "", {}})) << "started, not awaited, before the reload";
    EXPECT_EQ(calls.back(), (Call{"Source", url, {}}));
    EXPECT_EQ(kiosk.Cookies->CookieHeaderFor(url), "passphrase=proof-2");

    // An action that names nothing does nothing; a restart exits whatever ForceAction says.
    kiosk.Service.SendText(Texts::MaintenanceMessage(2, true));
    // Sent last on purpose: the exit it causes shows that the message before it has been received
    // too, so the unchanged counts below speak for both.
    kiosk.Service.SendText(Texts::MaintenanceMessage(1, false));
    ASSERT_TRUE(WaitUntil([&] { return kiosk.Application.Exits.load() == 1; }));
    EXPECT_FALSE(kiosk.Application.ExitedOnUiThread) << "asked on the receiving thread, not through the UI thread";
    EXPECT_EQ(kiosk.View.CallsOf("Clear").size(), 1u);
    EXPECT_EQ(kiosk.View.CallsOf("Source").size(), 3u);
}

TEST(ServiceReactionsTests, RequestsReachTheUiThreadInTheOrderTheyWereReceived) {
    KioskOptions options;
    options.Throttle = 60s;
    Kiosk kiosk(options);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully"));

    // The waits after the hand-over run on the thread pool; the hand-over itself must not.
    constexpr std::size_t rounds = 10;
    for (std::size_t i = 0; i < rounds; ++i) {
        kiosk.Service.SendText(Texts::MaintenanceMessage(0, false));
        kiosk.Service.SendText(Texts::TakeScreenshotMessage());
    }
    ASSERT_TRUE(WaitUntil([&] {
        return kiosk.Service.ReceivedOfType(Texts::ReturnScreenshotMessageType).size() == rounds &&
               kiosk.View.CallsOf("Clear").size() == rounds;
    }));
    // Screenshots are answered one after another, so they may lag behind; but none is taken before
    // the cache request received ahead of it.
    std::size_t clears = 0, renders = 0;
    for (const auto& call : kiosk.View.Calls()) {
        clears += call.Kind == "Clear";
        renders += call.Kind == "Render";
        EXPECT_LE(renders, clears) << "screenshot " << renders << " taken before cache request " << renders;
    }
}

TEST(ServiceReactionsTests, ABurstOfScreenshotRequestsIsAnsweredInOrderOneCaptureAtATime) {
    KioskOptions options;
    options.Throttle = 60s;
    Kiosk kiosk(options);
    // Each render's frame is one pixel wider than the one before, so the replies show their order.
    kiosk.View.OnRender = [](int render) {
        if (render == 3) throw std::runtime_error("Render 3 failed.");
        const int width = 8 + render;
        return Platform::WriteableBitmap{width, 8, std::vector<std::uint8_t>(4 * width * 8, 128)};
    };
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("SetWebViewKioskUrl done sucessfully"));

    constexpr int burst = 20;
    for (int i = 0; i < burst; ++i) kiosk.Service.SendText(Texts::TakeScreenshotMessage());
    ASSERT_TRUE(WaitUntil(
        [&] { return kiosk.Service.ReceivedOfType(Texts::ReturnScreenshotMessageType).size() == burst - 1; }));

    std::vector<int> widths;
    for (const auto& text : kiosk.Service.ReceivedOfType(Texts::ReturnScreenshotMessageType)) {
        const auto reply = Parvel::Contracts::Json::Read<Messages::ReturnScreenshotMessage>(text);
        ASSERT_TRUE(reply.ImageBytes);
        tjhandle decoder = tjInitDecompress();
        int width = 0, height = 0, subsampling = 0, colorspace = 0;
        EXPECT_EQ(tjDecompressHeader3(decoder, reply.ImageBytes->data(), reply.ImageBytes->size(), &width, &height,
                                      &subsampling, &colorspace),
                  0);
        tjDestroy(decoder);
        widths.push_back(width);
    }
    std::vector<int> expected;
    for (int render = 1; render <= burst; ++render) {
        if (render != 3) expected.push_back(8 + render);
    }
    EXPECT_EQ(widths, expected) << "every request but the failed one answered, in order";
    EXPECT_EQ(kiosk.View.MostRendersAtOnce.load(), 1);
    EXPECT_THAT(kiosk.ServiceLines(), Contains(ServiceLine{"Error", "Render 3 failed."}));
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

TEST(ServiceReactionsTests, AScreenshotRequestIsAnsweredWithAJpegOfTheRenderedPage) {
    KioskOptions options;
    options.Throttle = 60s;
    Kiosk kiosk(options);
    constexpr int width = 64, height = 32;
    Platform::WriteableBitmap frame{width, height, std::vector<std::uint8_t>(4 * width * height)};
    // One flat colour keeps the loss from JPEG compression small, and three different channel
    // values make swapped channels show up.
    for (int i = 0; i < width * height; ++i) {
        frame.PixelBuffer[4 * i + 0] = 200;  // blue
        frame.PixelBuffer[4 * i + 1] = 100;  // green
        frame.PixelBuffer[4 * i + 2] = 50;   // red
        frame.PixelBuffer[4 * i + 3] = 255;
    }
    kiosk.View.SetFrame(frame);
    kiosk.Launch();
    ASSERT_TRUE(kiosk.WaitForPage());

    kiosk.Service.SendText(Texts::TakeScreenshotMessage());
    ASSERT_TRUE(WaitUntil([&] { return !kiosk.Service.ReceivedOfType(Texts::ReturnScreenshotMessageType).empty(); }));
    const auto reply = Parvel::Contracts::Json::Read<Messages::ReturnScreenshotMessage>(
        kiosk.Service.ReceivedOfType(Texts::ReturnScreenshotMessageType).front());
    ASSERT_TRUE(reply.ImageBytes);
    auto& jpeg = *reply.ImageBytes;

    tjhandle decoder = tjInitDecompress();
    int decodedWidth = 0, decodedHeight = 0, subsampling = 0, colorspace = 0;
    ASSERT_EQ(tjDecompressHeader3(decoder, jpeg.data(), jpeg.size(), &decodedWidth, &decodedHeight, &subsampling,
                                  &colorspace),
              0);
    EXPECT_EQ(decodedWidth, width);
    EXPECT_EQ(decodedHeight, height);
    std::vector<std::uint8_t> pixels(4 * width * height);
    // A pitch of 0 tells the decoder that rows are packed without padding, which fits a buffer of
    // 4 * 64 * 32 = 8192 bytes.
    ASSERT_EQ(tjDecompress2(decoder, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height, TJPF_BGRA, 0), 0);
    tjDestroy(decoder);
    // Byte offset of the centre pixel: 4 * (16 * 64 + 32) = 4224. The tolerance of 4 below allows
    // for lossy compression.
    const int middle = 4 * (height / 2 * width + width / 2);
    EXPECT_NEAR(pixels[middle + 0], 200, 4);
    EXPECT_NEAR(pixels[middle + 1], 100, 4);
    EXPECT_NEAR(pixels[middle + 2], 50, 4);

    // A capture that fails is reported and leaves the request unanswered; the kiosk goes on.
    kiosk.View.RenderFails = true;
    kiosk.Service.SendText(Texts::TakeScreenshotMessage());
    ASSERT_TRUE(kiosk.WaitForServiceLine("The view cannot be rendered."));
    EXPECT_THAT(kiosk.ServiceLines(), Contains(ServiceLine{"Error", "The view cannot be rendered."}));
    // Still the one reply from the first request.
    EXPECT_EQ(kiosk.Service.ReceivedOfType(Texts::ReturnScreenshotMessageType).size(), 1u);
    EXPECT_EQ(kiosk.Application.UnhandledErrors.load(), 0);
}

}  // namespace
