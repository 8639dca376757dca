#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/service_link/transport/TransportFixture.h"
#include "tools/fake_service/TestCertificateAuthority.h"

namespace Quelby::Kiosk::Tests {
namespace {

using namespace std::chrono_literals;

constexpr const char* NotInitialized =
    "Method cannot be called before the WebSocketServiceConnector has been initialized. Run the Connect method "
    "to initialize the object.";
constexpr const char* AlreadyInitialized =
    "Cannot call Connect on a WebSocketServiceConnector object which has already been initialized.";

std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

using WebSocketServiceConnectorTests = TransportFixture;

TEST_F(WebSocketServiceConnectorTests, BeforeConnectStateReplaysFalseAndTheOtherOperationsFail) {
    auto& connector = MakeConnector();
    EXPECT_EQ(States(), (std::vector<bool>{false}));
    EXPECT_EQ(ErrorOf([&] { connector.IncomingMessages(); }), NotInitialized);
    EXPECT_EQ(ErrorOf([&] { Send("too early"); }), NotInitialized);
    EXPECT_EQ(_service.AcceptedCount(), 0u);
}

TEST_F(WebSocketServiceConnectorTests, ConnectWaitsForTheServiceToComeUpAndResumesOnTheCallersThread) {
    _service.StopListening();
    auto& connector = MakeConnector();
    // Whether each state reached this subscriber on the UI thread (Connect's caller).
    ValueRecorder<bool> onUi;
    auto subscription = connector.IsConnected().Subscribe([&](bool) { onUi.Callback()(_ui.RunningInThisThread()); });
    auto connected = StartConnect();
    // Several attempts fail meanwhile (50 ms pause); none of them is published.
    EXPECT_EQ(connected.wait_for(400ms), std::future_status::timeout);
    EXPECT_EQ(States(), (std::vector<bool>{false}));

    _service.StartListening();
    ASSERT_EQ(connected.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(connected.get()) << "Connect did not resume on the UI thread";
    EXPECT_EQ(States(), (std::vector<bool>{false, true}));
    EXPECT_EQ(onUi.Values(), (std::vector<bool>{false, true})) << "the replayed false on the test thread, the first true on the UI thread";
    ASSERT_TRUE(_service.WaitForConnections(1));
}

TEST_F(WebSocketServiceConnectorTests, SecondConnectFailsAndLeavesTheConnectionAlone) {
    MakeConnector();
    ConnectAndWait();
    EXPECT_EQ(ErrorOf([&] { StartConnect().get(); }), AlreadyInitialized);
    Send("still here");
    EXPECT_TRUE(_service.WaitForReceived(1));
    EXPECT_EQ(_service.Received(), (std::vector<std::string>{"still here"}));
    EXPECT_EQ(States(), (std::vector<bool>{false, true}));
}

// However the connection ends, the connection publishes one false and runs one reconnect loop; the
// first new attempt is made at once (the pause here is far longer than the deadlines), and the
// subscribers of the received texts keep receiving from the new connection.
TEST_F(WebSocketServiceConnectorTests, LostConnectionGivesOneFalseOneLoopAndTextsFlowAgain) {
    struct Case {
        const char* what;
        void (FakeService::FakeService::*end)();
    };
    const Case cases[] = {
        {"service closes with a close frame", &FakeService::FakeService::CloseConnections},
        {"connection reset without a close frame", &FakeService::FakeService::DropConnections},
    };
    auto& connector = MakeConnector({}, {}, FastOptions(std::chrono::milliseconds(60'000)));
    ConnectAndWait();
    ValueRecorder<std::string> texts;
    auto subscription = connector.IncomingMessages().Subscribe(texts.Callback());

    std::vector<bool> expectedStates{false, true};
    std::vector<std::string> expectedTexts;
    std::size_t accepted = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(_service.WaitForConnections(1));
        (_service.*c.end)();
        expectedStates.insert(expectedStates.end(), {false, true});
        ++accepted;
        ASSERT_TRUE(WaitUntil([&] { return States().size() >= expectedStates.size(); }));
        ASSERT_TRUE(_service.WaitForConnections(1));
        _service.SendText(c.what);
        expectedTexts.push_back(c.what);
        ASSERT_TRUE(texts.WaitForCount(expectedTexts.size()));
        EXPECT_EQ(texts.Values(), expectedTexts);
        EXPECT_EQ(States(), expectedStates);
        EXPECT_EQ(_service.AcceptedCount(), accepted);
    }
    Send("after both");
    EXPECT_TRUE(_service.WaitForReceived([](const auto& received) {
        return std::find(received.begin(), received.end(), "after both") != received.end();
    }));
}

// Whatever code the service closes with, the shell answers 1000 with its own reason (not the echo
// the web socket would send), then reconnects; the texts around the close pass unchanged, a large
// one (cut into many frames and writes) included.
TEST_F(WebSocketServiceConnectorTests, ServiceCloseIsAnsweredWithNormalCodeAndOwnReasonThenReconnects) {
    const std::uint16_t serviceCodes[] = {1000, 4000};
    auto& connector = MakeConnector({}, {}, FastOptions(std::chrono::milliseconds(60'000)));
    ConnectAndWait();
    ValueRecorder<std::string> texts;
    auto subscription = connector.IncomingMessages().Subscribe(texts.Callback());

    std::string large(300 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i % 26);
    std::vector<FakeService::ClientClose> expectedCloses;
    std::vector<bool> expectedStates{false, true};
    std::vector<std::string> expectedTexts;
    for (const std::uint16_t code : serviceCodes) {
        SCOPED_TRACE(code);
        ASSERT_TRUE(_service.WaitForConnections(1));
        _service.ClearReceived();
        Send(large);
        ASSERT_TRUE(_service.WaitForReceived(1));
        EXPECT_TRUE(_service.Received().front() == large);
        _service.CloseConnectionsWithCode(code);
        expectedCloses.push_back({1000, "The closed event is called"});
        ASSERT_TRUE(_service.WaitForClientCloses(expectedCloses.size()));
        EXPECT_EQ(_service.ClientCloses(), expectedCloses);
        expectedStates.insert(expectedStates.end(), {false, true});
        ASSERT_TRUE(WaitUntil([&] { return States().size() >= expectedStates.size(); }));
        EXPECT_EQ(States(), expectedStates);
        ASSERT_TRUE(_service.WaitForConnections(1));
        _service.SendText("after " + std::to_string(code));
        expectedTexts.push_back("after " + std::to_string(code));
        ASSERT_TRUE(texts.WaitForCount(expectedTexts.size()));
        EXPECT_EQ(texts.Values(), expectedTexts);
    }
}

TEST_F(WebSocketServiceConnectorTests, SendsWhileReconnectingFailAtOnceAndAreNotQueued) {
    auto& connector = MakeConnector();
    ConnectAndWait();
    _service.StopListening();
    _service.DropConnections();
    ASSERT_TRUE(WaitUntil([&] { return States().size() == 3; }));

    EXPECT_THROW(Send("lost"), boost::system::system_error);
    // A subscriber joining while the link is down hears false first, then true when it is back.
    ValueRecorder<bool> lateStates;
    auto lateSubscription = connector.IsConnected().Subscribe(lateStates.Callback());
    EXPECT_EQ(lateStates.Values(), (std::vector<bool>{false}));

    _service.StartListening();
    ASSERT_TRUE(lateStates.WaitForCount(2));
    EXPECT_EQ(lateStates.Values(), (std::vector<bool>{false, true}));
    Send("after");
    ASSERT_TRUE(_service.WaitForReceived(1));
    EXPECT_EQ(_service.Received(), (std::vector<std::string>{"after"}));
}

// Sends fired from several threads without waiting: each text one message, in call order per thread.
TEST_F(WebSocketServiceConnectorTests, ConcurrentUnawaitedSendsArriveWholeInCallOrderPerThread) {
    constexpr int threads = 4;
    constexpr int perThread = 250;
    auto& connector = MakeConnector();
    ConnectAndWait();
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&connector, t] {
            for (int n = 0; n < perThread; ++n)
                (void)connector.SendMessage("{\"sender\":" + std::to_string(t) + ",\"n\":" + std::to_string(n) + "}");
        });
    for (auto& sender : senders) sender.join();

    ASSERT_TRUE(_service.WaitForReceived(threads * perThread));
    std::map<int, int> nextPerSender;
    for (const auto& text : _service.Received()) {
        int sender = -1, n = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "{\"sender\":%d,\"n\":%d}", &sender, &n), 2) << text;
        EXPECT_EQ(n, nextPerSender[sender]++) << "sender " << sender;
    }
    EXPECT_EQ(nextPerSender.size(), static_cast<std::size_t>(threads));
}

// Binary frames are read as text; a binary frame that is no UTF-8 is skipped and a throwing
// subscriber is passed over, neither ends the connection. Invalid UTF-8 in a text frame breaks
// the protocol: the socket fails that connection and the link comes back.
TEST_F(WebSocketServiceConnectorTests, OddMessagesAndThrowingSubscribersEndNothing) {
    auto& connector = MakeConnector();
    ConnectAndWait();
    auto thrower = connector.IncomingMessages().Subscribe([](const std::string&) { throw std::runtime_error("boom"); });
    ValueRecorder<std::string> texts;
    auto subscription = connector.IncomingMessages().Subscribe(texts.Callback());

    _service.SendText("text frame");
    _service.SendBinary("binary frame \xc3\xa9");
    _service.SendBinary("not utf-8 \xff\xfe");
    _service.SendText("after the bad one");
    ASSERT_TRUE(texts.WaitForCount(3));
    EXPECT_EQ(texts.Values(),
              (std::vector<std::string>{"text frame", "binary frame \xc3\xa9", "after the bad one"}));
    EXPECT_EQ(States(), (std::vector<bool>{false, true}));

    _service.SendRaw("bad text \xc0\xaf");
    ASSERT_TRUE(WaitUntil([&] { return States().size() == 4; }));
    ASSERT_TRUE(_service.WaitForConnections(1));
    _service.SendText("new connection");
    ASSERT_TRUE(texts.WaitForCount(4));
    EXPECT_EQ(texts.Values().back(), "new connection");
}

// Large texts both ways, as a screenshot reply or a settings document would be.
TEST_F(WebSocketServiceConnectorTests, LargeMessagesPassWhole) {
    auto& connector = MakeConnector();
    ConnectAndWait();
    ValueRecorder<std::string> texts;
    auto subscription = connector.IncomingMessages().Subscribe(texts.Callback());
    const std::string big(600 * 1024, 'x');
    Send(big);
    _service.SendText(big);
    ASSERT_TRUE(_service.WaitForReceived(1));
    EXPECT_EQ(_service.Received().front().size(), big.size());
    ASSERT_TRUE(texts.WaitForCount(1));
    EXPECT_EQ(texts.Values().front(), big);
}

class AddressTests : public TransportFixture, public ::testing::WithParamInterface<const char*> {};

// The host may be given as a name or as the loopback address; both verify against the certificate.
TEST_P(AddressTests, ConnectsToAVerifiedServer) {
    const std::string url = std::string("wss://") + GetParam() + ":" + std::to_string(_service.Port()) + "/kiosk";
    MakeConnector(url);
    ConnectAndWait();
    EXPECT_EQ(States(), (std::vector<bool>{false, true}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, AddressTests, ::testing::Values("localhost", "127.0.0.1"));

// Attempts that can never succeed: Connect stays pending, nothing is published, and no web socket
// is ever opened on the service.
struct FailingCase {
    const char* what;
    bool trustUnrelatedCa;       // the kiosk trusts a CA that did not sign the service's certificate
    bool certificateForOtherHost;  // the service's certificate names another host only
    const char* urlOverride;     // "" = the service's own address
};

// Keeps the case's words, not its bytes, in the test's printed parameter.
void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.what; }

FakeService::Options ServiceOptionsFor(const FailingCase& c) {
    FakeService::Options options;
    if (c.certificateForOtherHost) {
        options.ServerDnsNames = {"not-the-kiosk-host.example"};
        options.ServerIpAddresses = {};
    }
    return options;
}

class NeverConnectsTests : public TransportFixture, public ::testing::WithParamInterface<FailingCase> {
protected:
    NeverConnectsTests() : TransportFixture(ServiceOptionsFor(GetParam())) {}
};

TEST_P(NeverConnectsTests, ConnectStaysPendingAndNothingIsPublished) {
    const auto& c = GetParam();
    std::vector<std::string> cas;
    if (c.trustUnrelatedCa) cas.push_back(FakeService::TestCertificateAuthority("Unrelated CA").CertificatePem());
    MakeConnector(*c.urlOverride ? c.urlOverride : _service.Url(), cas);
    auto connected = StartConnect();
    EXPECT_EQ(connected.wait_for(600ms), std::future_status::timeout) << c.what;
    EXPECT_EQ(States(), (std::vector<bool>{false})) << c.what;
    EXPECT_EQ(_service.AcceptedCount(), 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NeverConnectsTests,
    ::testing::Values(FailingCase{"UnknownCa", true, false, ""},
                      FailingCase{"CertificateForAnotherHost", false, true, ""},
                      FailingCase{"AddressThatDoesNotParse", false, false, "wss://local host:1/kiosk"},
                      FailingCase{"AddressWithoutTheSecureScheme", false, false, "http://localhost:1/kiosk"}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
}  // namespace Quelby::Kiosk::Tests
