/*
 * Checks how texts from the link become typed messages. ReadMessageIf looks at a single text and
 * yields a message only if its tag names the wanted type and the rest can be read, while
 * GetConnectorMessageObservable gives subscribers a stream of such messages from a connector. The
 * reader is first tried directly on a table of texts, then the streams are run over a real link.
 * Texts that do not fit are passed over without an error, so a stream goes on after them.
 */
#include "Quelby.Kiosk.Shell/service_link/IServiceConnectorHelpers.h"

#include <gtest/gtest.h>

#include "tests/service_link/message_layer/LinkFixture.h"

namespace {

using namespace Quelby::Kiosk::Tests;
using namespace Quelby::Kiosk::FakeService;
using namespace Quelby::Kiosk::Shell::ServiceConnectors;
namespace Messages = Parvel::Contracts::Service::Messages;

TEST(TypedStreamTests, MatchesOnlyTheExactTagAndPassesOverWhatCannotBeRead) {
    // Carries its own quotation marks, so that it can be spliced into the JSON texts below as a
    // complete string value.
    const std::string tag = "\"Parvel.Contracts.Service.Messages.DesiredKioskSettingsMessage\"";
    struct Case {
        const char* what;
        std::string text;
        bool delivered;
    };
    // Letter case is ignored in the member's name but not in the tag's value. A matching tag is
    // not enough either: "yes" for the boolean ConnectionOk makes the whole message unreadable.
    const Case cases[] = {
        {"exact tag", "{\"ConnectionOk\":true,\"MessageTypeName\":" + tag + "}", true},
        {"extra members are ignored", "{\"Unknown\":[1,{\"a\":null}],\"MessageTypeName\":" + tag + "}", true},
        {"member name in other letter case", "{\"messagetypename\":" + tag + "}", true},
        {"tag in other letter case", R"({"MessageTypeName":"parvel.contracts.service.messages.desiredkiosksettingsmessage"})", false},
        {"tag with a trailing blank", R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.DesiredKioskSettingsMessage "})", false},
        {"no tag", R"({"ConnectionOk":true})", false},
        {"null tag", R"({"MessageTypeName":null})", false},
        {"another type", R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.TakeScreenshotMessage"})", false},
        {"empty text", "", false},
        {"not JSON", "hello", false},
        {"JSON null", "null", false},
        {"an array", "[]", false},
        {"a second value after the object", "{\"MessageTypeName\":" + tag + "} {}", false},
        {"invalid UTF-8", "{\"MessageTypeName\":" + tag + ",\"x\":\"\xC3\x28\"}", false},
        {"tag matches, member of the wrong kind", "{\"ConnectionOk\":\"yes\",\"MessageTypeName\":" + tag + "}", false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        EXPECT_EQ(Detail::ReadMessageIf<Messages::DesiredKioskSettingsMessage>(testCase.text).has_value(),
                  testCase.delivered);
    }
}

TEST(TypedStreamTests, RoutesEachServiceMessageToItsOwnStreamOverTheLink) {
    Link link;
    auto& connector = *link.Transport;
    Recorder<Messages::DesiredKioskSettingsMessage> settingsA;
    Recorder<Messages::DesiredKioskSettingsMessage> settingsB;
    Recorder<Messages::TakeScreenshotMessage> screenshots;
    Recorder<Messages::MaintenanceMessage> maintenance;
    auto settingsStream = GetConnectorMessageObservable<Messages::DesiredKioskSettingsMessage>(connector);
    // Two subscriptions to one stream object, so that the test can compare the records they are
    // given.
    auto a = settingsStream.Subscribe([&](const auto& message) { settingsA.Add(message); });
    auto b = settingsStream.Subscribe([&](const auto& message) { settingsB.Add(message); });
    auto c = GetConnectorMessageObservable<Messages::TakeScreenshotMessage>(connector).Subscribe(
        [&](const auto& message) { screenshots.Add(message); });
    auto d = GetConnectorMessageObservable<Messages::MaintenanceMessage>(connector).Subscribe(
        [&](const auto& message) { maintenance.Add(message); });

    link.Service.SendText("not json");
    link.Service.SendText(R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.MaintenanceMessage","ActionRequested":"x"})");
    link.Service.SendText(Texts::DesiredKioskSettingsMessage(R"({"SettingsId":"s-1","NotDeclared":1})", false));
    // Sent as a binary frame on purpose: the stream still delivers it, so the kind of frame plays
    // no part in the routing.
    link.Service.SendBinary(Texts::TakeScreenshotMessage());
    link.Service.SendText(Texts::MaintenanceMessage(5, true));

    // The readable maintenance text was sent last, so once it is here the texts before it have
    // been through the streams. That is why screenshots can be counted without a wait.
    ASSERT_TRUE(maintenance.WaitForCount(1));
    ASSERT_TRUE(settingsB.WaitForCount(1));
    ASSERT_EQ(settingsA.Values().size(), 1u);
    const auto first = settingsA.Values().front();
    const auto second = settingsB.Values().front();
    ASSERT_TRUE(first.Settings && second.Settings);
    EXPECT_EQ(first.Settings->SettingsId, "s-1");
    EXPECT_FALSE(first.ConnectionOk);
    // Different pointers mean that a subscriber may change its settings without the other one
    // seeing it.
    EXPECT_NE(first.Settings.get(), second.Settings.get()) << "each subscriber reads its own record";
    EXPECT_EQ(screenshots.Values().size(), 1u);
    EXPECT_EQ(static_cast<int>(maintenance.Values().front().ActionRequested), 5);
    EXPECT_TRUE(maintenance.Values().front().ForceAction);
    EXPECT_EQ(maintenance.Values().size(), 1u) << "the unreadable maintenance text was passed over";
}

TEST(TypedStreamTests, MakingAStreamBeforeTheTransportConnectedFails) {
    // This context is never run and Connect is never called, so nothing is dialled. The error
    // comes from making the stream, before anyone subscribes.
    boost::asio::io_context idle;
    WebSocketServiceConnector transport(idle.get_executor(), "wss://localhost:1/kiosk");
    try {
        (void)GetConnectorMessageObservable<Messages::DeviceIdMessage>(transport);
        FAIL() << "no error";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(),
                     "Method cannot be called before the WebSocketServiceConnector has been initialized. Run the "
                     "Connect method to initialize the object.");
    }
}

}  // namespace
