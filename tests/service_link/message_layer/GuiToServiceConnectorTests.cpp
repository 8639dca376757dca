/*
 * Checks the message layer over a real link to the fake service: the start-up handshake, the
 * throttled connection events, the outgoing notices and logs, and what happens when a send fails.
 * Apart from the last test, which calls FullErrorText directly, each test builds a Link, whose
 * constructor has already connected the transport, runs the layer's operations on the UI context
 * or the pool, and compares what the service received. Errors are injected between layer and
 * transport, so a text failed there never reaches the service. To show that nothing more was sent,
 * tests send a sentinel and rely on texts leaving in call order.
 */
#include "Quelby.Kiosk.Shell/service_link/GuiToServiceConnector.h"

#include <gtest/gtest.h>

#include "Quelby.Kiosk.Shell/service_link/IServiceConnectorHelpers.h"
#include "tests/service_link/message_layer/LinkFixture.h"
#include "tests/service_link/transport/Polling.h"

namespace {

using namespace Quelby::Kiosk::Tests;
using namespace Quelby::Kiosk::FakeService;
using namespace Quelby::Kiosk::Shell::ServiceConnectors;
namespace Messages = Parvel::Contracts::Service::Messages;
using Results = GuiToServiceConnector::InitializationResults;

// Returns the log lines in the order of arrival. A sentinel is a log line too, so it counts in the
// result when one was sent before.
std::vector<Messages::GuiLogMessage> LogMessages(const FakeService& service) {
    std::vector<Messages::GuiLogMessage> logs;
    for (const auto& text : service.ReceivedOfType(Texts::GuiLogMessageType)) {
        logs.push_back(Parvel::Contracts::Json::Read<Messages::GuiLogMessage>(text));
    }
    return logs;
}

// Waits until the service has received a log line with this message: everything sent before it
// has arrived too, since texts leave in call order.
void SendSentinel(Link& link, const std::string& text) {
    link.RunOnUi(link.Layer->LogInfo(text));
    // Looks at the newest text only, so the wait ends while the sentinel is the last one received.
    // Call it when no other text is due after it.
    ASSERT_TRUE(link.Service.WaitForReceived([&](const auto& received) {
        return !received.empty() && received.back().find(text) != std::string::npos;
    }));
}

// Builds an error with a cause: throw_with_nested runs while the logic_error is being handled and
// so stores it inside the runtime_error. The outer handler returns the pair as an exception_ptr,
// which can be handed out as a send's failure.
std::exception_ptr NestedSendError() {
    try {
        try {
            throw std::logic_error("writer closed");
        } catch (...) {
            std::throw_with_nested(std::runtime_error("send failed"));
        }
    } catch (...) {
        return std::current_exception();
    }
}
// The outer error comes first as kind and message, the cause follows the arrow, and the closing
// marker stands on a line of its own.
const std::string NestedSendErrorText =
    "std::runtime_error: send failed ---> std::logic_error: writer closed\n   --- End of inner exception stack trace ---";

TEST(GuiToServiceConnectorTests, HandshakeCompletesWithTheFirstAnswersInEitherOrder) {
    // settings("s-1") wraps {"SettingsId":"s-1"} in a full settings message, and the id shows
    // later which of several answers was taken.
    const auto settings = [](const char* id, bool connectionOk = true) {
        return Texts::DesiredKioskSettingsMessage(std::string(R"({"SettingsId":")") + id + "\"}", connectionOk);
    };
    // The 300 ms delay makes the device id the last answer, so both settings messages of the third
    // case are in before the handshake can end. The expected "s-1" shows that the first one
    // counts.
    const Reply deviceIdLater{{Texts::DeviceIdMessage("device-7")}, 300ms};
    struct Case {
        const char* what;
        Reply settingsReply;
        Reply deviceIdReply;
        std::optional<std::string> settingsId;  // nullopt: no settings in the results
        bool connectionOk;
    };
    const Case cases[] = {
        {"settings first", Reply{{settings("s-1")}, {}}, deviceIdLater, "s-1", true},
        {"device id first", Reply{{settings("s-1")}, 300ms}, Reply{{Texts::DeviceIdMessage("device-7")}, {}}, "s-1", true},
        {"two settings before the device id", Reply{{settings("s-1"), settings("s-2")}, {}}, deviceIdLater, "s-1", true},
        {"settings message without settings", Reply{{Texts::DesiredKioskSettingsMessage("null", true)}, {}},
         deviceIdLater, std::nullopt, true},
        {"ConnectionOk false", Reply{{settings("s-1", false)}, {}}, deviceIdLater, "s-1", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        Options serviceOptions;
        // The replies are part of the service's options, so they are in force before the Link
        // connects, and each case gets a service with nothing recorded yet.
        serviceOptions.SettingsReply = testCase.settingsReply;
        serviceOptions.DeviceIdReply = testCase.deviceIdReply;
        Link link({}, serviceOptions);

        const Results results = link.RunOnUi(link.Layer->Initialize());

        EXPECT_EQ(results.DeviceId, "device-7");
        EXPECT_EQ(results.ConnectionOk, testCase.connectionOk);
        ASSERT_EQ(results.Settings != nullptr, testCase.settingsId.has_value());
        if (results.Settings) {
            EXPECT_EQ(results.Settings->SettingsId, testCase.settingsId);
        }
        const auto received = link.Service.Received();
        // Exactly two texts, settings request first: while the link stays up, the handshake does
        // not ask again, however late an answer comes.
        ASSERT_EQ(received.size(), 2u);
        const auto request = Parvel::Contracts::Json::Read<Messages::GetDesiredKioskSettingsMessage>(received[0]);
        EXPECT_EQ(request.MessageTypeName, Messages::GetDesiredKioskSettingsMessage::FullTypeName);
        EXPECT_EQ(request.shellVersion(), "1.2.3.4");
        EXPECT_EQ(MessageTypeNameOf(received[1]), Texts::GetDeviceIdMessageType);
    }
}

// A service that pushes its settings and the device id before the pause is over still receives
// both requests, settings first with the shell's version.
TEST(GuiToServiceConnectorTests, TheFirstRequestsLeaveEvenWhenBothAnswersCameDuringThePause) {
    Options serviceOptions;
    // With both replies withheld, the handshake can end only through the messages pushed below.
    serviceOptions.SettingsReply = Reply{};
    serviceOptions.DeviceIdReply = Reply{};
    LinkOptions options;
    options.InitialRequestsDelay = 1000ms;
    Link link(options, serviceOptions);

    // Spawned on the pool rather than run through RunOnUi, which would block this thread until the
    // handshake is over and leave no chance to push during the pause.
    auto handshake = boost::asio::co_spawn(link.Pool, link.Layer->Initialize(), boost::asio::use_future);
    // Both first-element listeners and the repetition's two are in place.
    ASSERT_TRUE(WaitUntil([&] { return link.Faults->IncomingSubscriptions() >= 4; }));
    link.Service.SendText(Texts::DesiredKioskSettingsMessage(Texts::DefaultSettingsJson, true));
    link.Service.SendText(Texts::DeviceIdMessage("pushed-device"));
    ASSERT_EQ(handshake.wait_for(Deadline), std::future_status::ready);
    EXPECT_EQ(handshake.get().DeviceId, "pushed-device");

    // The handshake has ended, but its requests may still be on their way. Waiting for both puts
    // the sentinel third, and a total of three then shows that each request left once.
    ASSERT_TRUE(link.Service.WaitForReceived(2));
    SendSentinel(link, "sentinel");
    const auto received = link.Service.Received();
    ASSERT_EQ(received.size(), 3u);
    const auto request = Parvel::Contracts::Json::Read<Messages::GetDesiredKioskSettingsMessage>(received[0]);
    EXPECT_EQ(request.MessageTypeName, Messages::GetDesiredKioskSettingsMessage::FullTypeName);
    EXPECT_EQ(request.shellVersion(), "1.2.3.4");
    EXPECT_EQ(MessageTypeNameOf(received[1]), Texts::GetDeviceIdMessageType);
}

TEST(GuiToServiceConnectorTests, HandshakeAsksAgainWhenTheLinkComesBackWhileItWaits) {
    Options serviceOptions;
    serviceOptions.SettingsReply = Reply{};  // the first requests go unanswered
    serviceOptions.DeviceIdReply = Reply{};
    LinkOptions options;
    options.InitialRequestsDelay = 200ms;
    Link link(options, serviceOptions);

    auto handshake = boost::asio::co_spawn(link.Pool, link.Layer->Initialize(), boost::asio::use_future);
    link.TakeServiceDown();
    // The replies are switched on while no client can be connected, so only requests that arrive
    // after the link is back get an answer. A finished handshake therefore shows that they were
    // sent then.
    link.Service.SetSettingsReply(FakeService::DefaultSettingsReply());
    link.Service.SetDeviceIdReply(FakeService::DefaultDeviceIdReply());
    link.BringServiceBack();

    ASSERT_EQ(handshake.wait_for(Deadline), std::future_status::ready);
    const Results results = handshake.get();
    EXPECT_EQ(results.DeviceId, std::string(Texts::DefaultDeviceId));
    ASSERT_TRUE(results.Settings);
    EXPECT_EQ(results.Settings->SettingsId, "fake-settings-1");
}

TEST(GuiToServiceConnectorTests, ConnectionEventsComeOnceAStateHasLastedTheThrottle) {
    LinkOptions options;
    // Long enough for a drop and a reconnect, with its 20 ms pause, to fit inside, and short
    // enough for the test to wait out several times.
    options.Throttle = 1500ms;
    Link link(options);
    auto& layer = *link.Layer;
    Recorder<std::string> events;
    Recorder<std::string> removedHandler;
    const auto record = [&](const char* name) {
        // The name is captured by value because the handler runs long after record has returned,
        // while events and link outlive the handlers' use here.
        return [&events, &link, name](GuiToServiceConnector& sender, const EventArgs&) {
            EXPECT_EQ(&sender, link.Layer.get());
            events.Add(name);
        };
    };
    // Added ahead of the recording handlers, so a recorded "Connected" shows that an exception in
    // one handler does not keep the others from running.
    layer.Connected.Add([](GuiToServiceConnector&, const EventArgs&) { throw std::runtime_error("handler fault"); });
    layer.Connected.Add(record("Connected"));
    layer.Disconnected.Add(record("Disconnected"));
    const auto removed = layer.Connected.Add(
        [&](GuiToServiceConnector&, const EventArgs&) { removedHandler.Add("Connected"); });

    const auto start = std::chrono::steady_clock::now();
    link.RunOnUi(layer.Initialize());
    ASSERT_TRUE(events.WaitForCount(1));
    EXPECT_GE(std::chrono::steady_clock::now() - start, options.Throttle);
    // Reads the count and clears it in one step, since the Link's destructor expects zero
    // unexpected errors.
    EXPECT_EQ(link.UnexpectedErrors.exchange(0), 1) << "the throwing handler is reported, the others still run";
    layer.Connected.Remove(removed);

    // A drop shorter than the throttle raises no Disconnected, but a new Connected.
    link.Service.DropConnections();
    // The third state is the reconnect: up at the start, down by the drop, up again. The second
    // "Connected" is awaited after it.
    ASSERT_TRUE(link.LinkStates.WaitForCount(3));
    ASSERT_TRUE(events.WaitForCount(2));

    // A drop longer than the throttle raises Disconnected once it has lasted.
    const auto dropped = std::chrono::steady_clock::now();
    link.TakeServiceDown();
    // The service must stay away until this event has come. Brought back sooner, the outage would
    // be shorter than the throttle and raise no Disconnected.
    ASSERT_TRUE(events.WaitForCount(3));
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, options.Throttle);
    link.BringServiceBack();
    ASSERT_TRUE(events.WaitForCount(4));

    EXPECT_EQ(events.Values(), (std::vector<std::string>{"Connected", "Connected", "Disconnected", "Connected"}));
    // Three Connected events were raised, but this handler was removed after the first and so has
    // a single entry.
    EXPECT_EQ(removedHandler.Values(), std::vector<std::string>{"Connected"});
    // The throwing handler was never removed and has failed again on the later Connected events.
    // Those reports are expected, and the Link's destructor would count them as failures.
    link.UnexpectedErrors = 0;
}

// The returned awaitables are thrown away. The body of an Asio coroutine does not start until it
// is awaited or spawned, so a sender that handed its text over inside such a body would send
// nothing here.
TEST(GuiToServiceConnectorTests, EverySenderHandsItsTextOverAtCallTimeEvenWhenNotAwaited) {
    Link link;
    auto& layer = *link.Layer;
    auto& mirror = layer.LogMirror();
    link.Service.SetSettingsReply(Reply{});

    (void)layer.SendPurchaseStartedMessage();
    (void)layer.SendPurchaseStoppedMessage();
    (void)layer.SendRestartKioskMessage();
    (void)layer.RequestNewDesiredSettings();
    (void)layer.SendScreenshot({0xFF, 0xD8, 0x01});
    mirror.LogInfo("info line");
    mirror.LogWarning("warning line");
    mirror.LogError("error line");

    // Five senders and three log lines make eight texts. Their types are compared as a list, which
    // checks the call order as well.
    ASSERT_TRUE(link.Service.WaitForReceived(8));
    const auto received = link.Service.Received();
    std::vector<std::optional<std::string>> types;
    for (const auto& text : received) {
        types.push_back(MessageTypeNameOf(text));
    }
    const std::vector<std::optional<std::string>> expectedTypes = {
        std::string(Texts::PurchaseStartedMessageType), std::string(Texts::PurchaseStoppedMessageType),
        std::string(Texts::RestartKioskMessageType),    std::string(Texts::GetDesiredKioskSettingsMessageType),
        std::string(Texts::ReturnScreenshotMessageType), std::string(Texts::GuiLogMessageType),
        std::string(Texts::GuiLogMessageType),          std::string(Texts::GuiLogMessageType)};
    EXPECT_EQ(types, expectedTypes);

    // The screenshot was the fifth call, hence index 4. Its bytes include values above 0x7F, so a
    // conversion that treats them as text would show.
    const auto screenshot = Parvel::Contracts::Json::Read<Messages::ReturnScreenshotMessage>(received[4]);
    EXPECT_EQ(screenshot.ImageBytes, (std::vector<std::uint8_t>{0xFF, 0xD8, 0x01}));
    const auto logs = LogMessages(link.Service);
    ASSERT_EQ(logs.size(), 3u);
    EXPECT_EQ(logs[0].Severity, "Info");
    EXPECT_EQ(logs[0].Message, "info line");
    EXPECT_EQ(logs[1].Severity, "Warning");
    EXPECT_EQ(logs[1].Message, "warning line");
    EXPECT_EQ(logs[2].Severity, "Error");
    EXPECT_EQ(logs[2].Message, "error line");
}

TEST(GuiToServiceConnectorTests, AFailedNoticeIsReportedToTheServiceWithTheErrorsFullText) {
    struct Case {
        const char* what;
        std::string_view failingType;
        std::function<boost::asio::awaitable<void>(GuiToServiceConnector&)> send;
        // Ends in a blank because the error's text is appended to it directly. The whole line is
        // compared, so a change to the layer's wording has to be made here too.
        std::string sentence;
    };
    const Case cases[] = {
        {"purchase started", Texts::PurchaseStartedMessageType, [](auto& layer) { return layer.SendPurchaseStartedMessage(); },
         "An error occured while sending the purchase started message. "},
        {"purchase stopped", Texts::PurchaseStoppedMessageType, [](auto& layer) { return layer.SendPurchaseStoppedMessage(); },
         "An error occured while sending the purchase stopped message. "},
        {"restart kiosk", Texts::RestartKioskMessageType, [](auto& layer) { return layer.SendRestartKioskMessage(); },
         "An error occured while sending the restart kiosk message. "},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        Link link;
        // Fails the one notice under test and lets every other type through, so the log line that
        // reports the failure can still reach the service.
        link.Faults->SetFault([&](const std::string& text) {
            return MessageTypeNameOf(text) == testCase.failingType ? NestedSendError() : nullptr;
        });

        // The sender deals with the failure itself: its caller sees a normal completion, and the
        // error shows up only in the service's log.
        EXPECT_NO_THROW(link.RunOnUi(testCase.send(*link.Layer)));

        ASSERT_TRUE(link.Service.WaitForReceived(1));
        const auto logs = LogMessages(link.Service);
        ASSERT_EQ(logs.size(), 1u);
        EXPECT_EQ(logs[0].Severity, "Error");
        EXPECT_EQ(logs[0].Message, testCase.sentence + NestedSendErrorText);
        EXPECT_TRUE(link.Service.ReceivedOfType(testCase.failingType).empty());
    }
}

TEST(GuiToServiceConnectorTests, AFailedSettingsRequestIsReportedAndRepeatedUntilOneSucceeds) {
    Link link;
    link.Service.SetSettingsReply(Reply{});
    std::atomic<int> failuresLeft{3};
    std::atomic<int> attempts{0};
    // The return type is spelled out because the branches return nullptr and an exception_ptr,
    // from which none could be deduced.
    link.Faults->SetFault([&](const std::string& text) -> std::exception_ptr {
        if (MessageTypeNameOf(text) != Texts::GetDesiredKioskSettingsMessageType) {
            return nullptr;
        }
        ++attempts;
        // fetch_sub returns the value before the subtraction: the attempts see 3, 2, 1 and then 0,
        // so three fail and the fourth goes through.
        return failuresLeft.fetch_sub(1) > 0 ? NestedSendError() : nullptr;
    });

    link.RunOnUi(link.Layer->RequestNewDesiredSettings());
    // Waits for the request by type rather than for a count, as the failure reports reach the
    // service before it.
    ASSERT_TRUE(link.Service.WaitForReceived([](const auto& received) {
        return std::any_of(received.begin(), received.end(), [](const auto& text) {
            return MessageTypeNameOf(text) == Texts::GetDesiredKioskSettingsMessageType;
        });
    }));
    SendSentinel(link, "sentinel");

    EXPECT_EQ(attempts.load(), 4);
    EXPECT_EQ(link.Service.ReceivedOfType(Texts::GetDesiredKioskSettingsMessageType).size(), 1u);
    const auto logs = LogMessages(link.Service);
    ASSERT_EQ(logs.size(), 4u);  // three reports and the sentinel
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(logs[i].Severity, "Error");
        EXPECT_EQ(logs[i].Message, "An error occured while trying to request new desired settings. " + NestedSendErrorText);
    }
}

TEST(GuiToServiceConnectorTests, SettingsRequestDuringAReconnectStopsAfterTheFirstSendThatSucceeds) {
    Link link;
    link.Service.SetSettingsReply(Reply{});
    std::atomic<int> attempts{0};
    // Injects no error and only counts the tries. The failure in this test comes from the real
    // transport while the link is down.
    link.Faults->SetFault([&](const std::string& text) -> std::exception_ptr {
        if (MessageTypeNameOf(text) == Texts::GetDesiredKioskSettingsMessageType) {
            ++attempts;
        }
        return nullptr;
    });
    link.TakeServiceDown();

    link.RunOnUi(link.Layer->RequestNewDesiredSettings());
    link.BringServiceBack();
    ASSERT_TRUE(link.Service.WaitForReceived([](const auto& received) {
        return std::any_of(received.begin(), received.end(), [](const auto& text) {
            return MessageTypeNameOf(text) == Texts::GetDesiredKioskSettingsMessageType;
        });
    }));
    // Noted before the sentinel is sent and compared again after it, so a try made in between
    // would show as a higher count.
    const int attemptsAtSuccess = attempts.load();
    SendSentinel(link, "sentinel");

    EXPECT_GE(attemptsAtSuccess, 2) << "the first try failed while the link was down";
    EXPECT_LE(attemptsAtSuccess, 3) << "no tries spun while the link was down";
    EXPECT_EQ(attempts.load(), attemptsAtSuccess) << "no try after the one that succeeded";
    EXPECT_EQ(link.Service.ReceivedOfType(Texts::GetDesiredKioskSettingsMessageType).size(), 1u);
}

TEST(GuiToServiceConnectorTests, WhileTheLinkIsDownTheScreenshotFailsAndLogsAndNoticesCompleteQuietly) {
    Link link;
    link.TakeServiceDown();
    // Taken once the link is down, so whatever is received beyond this number was sent or
    // delivered after the outage began.
    const auto receivedBefore = link.Service.Received().size();

    // A failed screenshot reaches the caller as an exception, whereas a failed log line or notice
    // completes normally. The notice's failure report goes over the same dead link and is lost as
    // well.
    EXPECT_ANY_THROW(link.RunOnUi(link.Layer->SendScreenshot({1, 2, 3})));
    EXPECT_NO_THROW(link.RunOnUi(link.Layer->LogError("lost")));
    EXPECT_NO_THROW(link.RunOnUi(link.Layer->SendPurchaseStartedMessage()));

    link.BringServiceBack();
    SendSentinel(link, "sentinel");
    const auto received = link.Service.Received();
    ASSERT_EQ(received.size(), receivedBefore + 1) << "only the sentinel arrived: no screenshot, no reports";
}

TEST(GuiToServiceConnectorTests, FullErrorTextNamesTheKindAndMessageOfEachNestedError) {
    EXPECT_EQ(FullErrorText(NestedSendError()), NestedSendErrorText);
    EXPECT_EQ(FullErrorText(std::make_exception_ptr(std::out_of_range("index 3"))), "std::out_of_range: index 3");
    // A thrown value that is not a std::exception has no what() to quote, so the text gives its
    // type and a fixed placeholder.
    EXPECT_EQ(FullErrorText(std::make_exception_ptr(42)), "int: (no message)");
}

}  // namespace
