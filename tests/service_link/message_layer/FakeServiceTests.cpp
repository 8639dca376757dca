// The fake peripheral service checked with a bare client, so that the transport and message-layer
// tests can rely on it as a real peer.

#include "tests/service_link/message_layer/RawServiceClient.h"
#include "tools/fake_service/FakeService.h"
#include "tools/fake_service/ServiceTexts.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace {

using namespace Quelby::Kiosk::FakeService;
using Quelby::Kiosk::Tests::RawServiceClient;

// Both requests serve as the text to send and as the expected entry in Received, so the service
// has to record a text exactly as it came.
const std::string getDeviceId = R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.GetDeviceIdMessage"})";
const std::string getSettings =
    R"({"shellVersion":"1.2.3.4","MessageTypeName":"Parvel.Contracts.Service.Messages.GetDesiredKioskSettingsMessage"})";

TEST(FakeServiceTests, AnswersBothStartUpRequestsAndRecordsWhatItReceives) {
    FakeService service;
    service.Start();
    RawServiceClient client(service.Port(), service.CaPem());
    ASSERT_TRUE(service.WaitForConnections(1));

    client.SendText(getSettings);
    EXPECT_EQ(MessageTypeNameOf(client.Read()), Texts::DesiredKioskSettingsMessageType);
    client.SendText(getDeviceId);
    EXPECT_EQ(client.Read(), Texts::DeviceIdMessage(Texts::DefaultDeviceId));
    client.SendText("not json at all");

    // The third text gets no answer to read, so the count of three is what tells the test that it
    // has arrived.
    ASSERT_TRUE(service.WaitForReceived(3));
    EXPECT_EQ(service.Received(), (std::vector<std::string>{getSettings, getDeviceId, "not json at all"}));
    EXPECT_EQ(service.ReceivedOfType(Texts::GetDeviceIdMessageType), std::vector<std::string>{getDeviceId});
}

TEST(FakeServiceTests, RepliesAreConfigurableDelayedOrWithheld) {
    FakeService service;
    service.Start();
    RawServiceClient client(service.Port(), service.CaPem());
    service.SetDeviceIdReply({});  // withheld
    service.SetSettingsReply(Reply{{"first", "second"}, std::chrono::milliseconds(50)});

    // The device id is asked for first and the settings answer is held back 50 ms, so any device
    // id answer would turn up ahead of "first" or, if slower, ahead of "pushed".
    client.SendText(getDeviceId);
    client.SendText(getSettings);
    EXPECT_EQ(client.Read(), "first");
    EXPECT_EQ(client.Read(), "second");
    // Nothing came for the device id: the next message is the one pushed now.
    service.SendText("pushed");
    EXPECT_EQ(client.Read(), "pushed");
}

TEST(FakeServiceTests, PushesTextBinaryAndRawFramesToEveryClient) {
    FakeService service;
    service.Start();
    RawServiceClient first(service.Port(), service.CaPem());
    RawServiceClient second(service.Port(), service.CaPem());
    // A push goes only to connections the service has already listed, and a client can finish its
    // handshake a moment earlier. Without this wait the second client could miss both messages.
    ASSERT_TRUE(service.WaitForConnections(2));

    service.SendText(Texts::TakeScreenshotMessage());
    service.SendBinary("binary");
    // LastWasText speaks of the message read last, so it is checked between the two reads.
    for (auto* client : {&first, &second}) {
        EXPECT_EQ(client->Read(), R"({"MessageTypeName":"Parvel.Contracts.Service.Messages.TakeScreenshotMessage"})");
        EXPECT_TRUE(client->LastWasText());
        EXPECT_EQ(client->Read(), "binary");
        EXPECT_FALSE(client->LastWasText());
    }
    // A compliant client rejects a text frame that is not UTF-8, which is the point of SendRaw.
    service.SendRaw("\xC3\x28");
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is no continuation byte, so the first
    // client's read ends with an error. The second client never reads that frame and keeps its
    // connection, which leaves one.
    EXPECT_TRUE(first.ReadUntilEnd());
    EXPECT_TRUE(service.WaitForConnections(1));
}

TEST(FakeServiceTests, CloseSendsACloseFrameAndDropResetsWithoutOne) {
    FakeService service;
    service.Start();
    {
        RawServiceClient client(service.Port(), service.CaPem());
        ASSERT_TRUE(service.WaitForConnections(1));
        service.CloseConnections();
        // Beast reports closed once a close frame has been received, while a connection that is
        // reset ends with some other error. The two halves of this test are told apart by that
        // code.
        EXPECT_EQ(client.ReadUntilEnd(), boost::beast::websocket::error::closed);
        EXPECT_EQ(client.CloseReason().code, boost::beast::websocket::close_code::normal);
        EXPECT_TRUE(service.WaitForConnections(0));
    }
    {
        RawServiceClient client(service.Port(), service.CaPem());
        ASSERT_TRUE(service.WaitForConnections(1));
        service.DropConnections();
        const auto error = client.ReadUntilEnd();
        EXPECT_NE(error, boost::beast::websocket::error::closed);
        EXPECT_EQ(service.ConnectionCount(), 0u);
    }
    // AcceptedCount runs over the service's whole life: it stays at two although both connections
    // have ended.
    EXPECT_EQ(service.AcceptedCount(), 2u);
}

TEST(FakeServiceTests, StopsAndRestartsListeningOnTheSamePort) {
    FakeService service;
    service.Start();
    const auto port = service.Port();
    service.StopListening();
    EXPECT_ANY_THROW(RawServiceClient(port, service.CaPem()));
    {
        // Another program's socket cannot take the port while the service is down, or the restart
        // would find it taken.
        boost::asio::io_context io;
        boost::asio::ip::tcp::socket other(io, boost::asio::ip::tcp::v4());
        boost::system::error_code error;
        other.bind({boost::asio::ip::address_v4::loopback(), port}, error);
        EXPECT_EQ(error, boost::asio::error::address_in_use);
    }
    service.StartListening();
    EXPECT_EQ(service.Port(), port);
    RawServiceClient client(port, service.CaPem());
    EXPECT_TRUE(service.WaitForConnections(1));
}

TEST(FakeServiceTests, RejectsOtherPathsWithNotFound) {
    FakeService service;
    service.Start();
    try {
        RawServiceClient client(service.Port(), service.CaPem(), "/other");
        FAIL() << "the handshake on another path succeeded";
    } catch (const boost::system::system_error& error) {
        // Beast gives upgrade_declined when the HTTP answer to the upgrade request is not 101. The
        // refused client does not enter AcceptedCount either.
        EXPECT_EQ(error.code(), boost::beast::websocket::error::upgrade_declined);
    }
    EXPECT_EQ(service.AcceptedCount(), 0u);
}

TEST(FakeServiceTests, ItsCertificatesFailVerificationWhereTheyShould) {
    TestCertificateAuthority unrelated("Unrelated CA");
    Options wrongHost;
    // Names and addresses are both replaced, so nothing in the certificate matches, whether a host
    // name or an IP address is checked.
    wrongHost.ServerDnsNames = {"wrong.example"};
    wrongHost.ServerIpAddresses = {};
    Options unrelatedCa;
    // The names are right here, which leaves the issuer as the only reason to refuse this
    // certificate.
    unrelatedCa.ServerIdentity = unrelated.IssueServerCertificate({"localhost"}, {"127.0.0.1"});
    struct Case {
        const char* what;
        Options options;
        bool trustServiceCa;
    };
    const Case cases[] = {
        {"trusted CA, right names", Options{}, true},
        {"CA not trusted", Options{}, false},
        {"certificate for another host", wrongHost, true},
        {"certificate of an unrelated CA", unrelatedCa, true},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        FakeService service(testCase.options);
        service.Start();
        // Works by address, so the loop must take its cases by reference and the one that should
        // connect must stay first in the array.
        const bool shouldConnect = &testCase == &cases[0];
        bool connected = false;
        try {
            RawServiceClient client(service.Port(), testCase.trustServiceCa ? service.CaPem() : std::string());
            connected = true;
        } catch (const boost::system::system_error&) {
        }
        EXPECT_EQ(connected, shouldConnect);
    }
}

TEST(FakeServiceTests, SurvivesAClientThatVanishesMidMessage) {
    FakeService service;
    service.Start();
    {
        RawServiceClient client(service.Port(), service.CaPem());
        ASSERT_TRUE(service.WaitForConnections(1));
        client.SendHalfAFrameAndVanish();
    }
    // Waits until the service has noticed the loss, so that the next client meets it after the
    // broken message was dealt with. Received then holds just the later request, as half a frame
    // is not recorded.
    ASSERT_TRUE(service.WaitForConnections(0));
    RawServiceClient next(service.Port(), service.CaPem());
    next.SendText(getDeviceId);
    EXPECT_EQ(next.Read(), Texts::DeviceIdMessage(Texts::DefaultDeviceId));
    EXPECT_EQ(service.Received(), std::vector<std::string>{getDeviceId});
}

TEST(FakeServiceTests, DestructorEndsOpenConnections) {
    auto service = std::make_unique<FakeService>();
    service->Start();
    RawServiceClient client(service->Port(), service->CaPem());
    ASSERT_TRUE(service->WaitForConnections(1));
    // The service sits in a unique_ptr so that it can end while the client is still alive. Any
    // error will do for the client's read, be it a close or a reset.
    service.reset();
    EXPECT_TRUE(client.ReadUntilEnd());
}

}  // namespace
