#pragma once

#include "tools/fake_service/TestCertificateAuthority.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace Quelby::Kiosk::FakeService {

// How the service answers one kind of request: the texts are sent, in order, to the connection
// that asked, after the delay. No texts: the request is withheld.
struct Reply {
    std::vector<std::string> Texts;
    std::chrono::milliseconds Delay{0};
};

// The close frame a client sent.
struct ClientClose {
    std::uint16_t Code = 0;
    std::string Reason;
    bool operator==(const ClientClose&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const ClientClose& close) {
        return out << close.Code << " \"" << close.Reason << '"';
    }
};

// What the service does to the next connection attempts, for the tests of a service that restarts.
enum class ConnectFault {
    None,
    RefuseUpgrade,  // answers the web socket request with 403
    StallTls,       // accepts the TCP connection and never answers the TLS handshake
};

struct Options {
    // 0 picks a free port; StopListening/StartListening keep whichever port was bound first.
    std::uint16_t Port = 0;
    // The names of the certificate that the service's own CA issues for the server.
    std::vector<std::string> ServerDnsNames{"localhost"};
    std::vector<std::string> ServerIpAddresses{"127.0.0.1"};
    // When set, presented instead of the certificate above (e.g. one from an unrelated CA).
    std::optional<PemIdentity> ServerIdentity;
    std::string Path = "/kiosk";
    // Answers to GetDeviceIdMessage and GetDesiredKioskSettingsMessage. Unset: the defaults of
    // DefaultDeviceIdReply() and DefaultSettingsReply().
    std::optional<Reply> DeviceIdReply;
    std::optional<Reply> SettingsReply;
    // Called on the service's thread with every received message, before it is answered.
    std::function<void(const std::string&)> OnReceived;
};

// The peripheral service's side of the kiosk link, for tests and the demo: a TLS web socket server
// on 127.0.0.1 that serves one path, records every message it receives, answers the two start-up
// requests and pushes requests of its own.
//
// Thread safety: every public operation may be called from any thread. The sockets live on the
// service's own io_context thread; what it records is guarded by a mutex. The destructor closes
// every connection and joins that thread.
class FakeService {
public:
    explicit FakeService(Options options = {});
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Binds and listens; the port accepts connections when this returns. Throws when binding fails.
    void Start();
    void StopListening();
    void StartListening();

    std::uint16_t Port() const;
    std::string Url() const;  // "wss://localhost:PORT/kiosk"
    const std::string& CaPem() const;
    const TestCertificateAuthority& Authority() const;

    // Every open connection gets a web socket close frame (code 1000).
    void CloseConnections();
    void CloseConnectionsWithCode(std::uint16_t code);
    // Every open connection is reset at the TCP level, without a close frame.
    void DropConnections();
    // To every open connection, in call order.
    void SendText(std::string text);
    void SendBinary(std::string bytes);
    // A text frame with whatever bytes are given, invalid UTF-8 included.
    void SendRaw(std::string bytes);

    void SetConnectFault(ConnectFault fault);
    // Connection attempts that met a fault, since the start.
    std::size_t FaultedCount() const;
    bool WaitForFaulted(std::size_t count, std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;
    // While stopped, no connection reads what the kiosk sends (its socket buffers fill up).
    void SetReading(bool reading);
    // Connections the service still holds, those in their handshake included.
    std::size_t SessionCount() const;

    void SetDeviceIdReply(Reply reply);
    void SetSettingsReply(Reply reply);

    // Every message received from any connection, in arrival order.
    std::vector<std::string> Received() const;
    // The received messages whose MessageTypeName equals the full type name given.
    std::vector<std::string> ReceivedOfType(std::string_view fullTypeName) const;
    void ClearReceived();
    // The close frames clients answered the service's closes with, in arrival order.
    std::vector<ClientClose> ClientCloses() const;
    bool WaitForClientCloses(std::size_t count,
                             std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;
    bool WaitForReceived(const std::function<bool(const std::vector<std::string>&)>& predicate,
                         std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;
    bool WaitForReceived(std::size_t count,
                         std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;

    // Open web socket connections right now.
    std::size_t ConnectionCount() const;
    // Web socket connections ever accepted (grows with every reconnection).
    std::size_t AcceptedCount() const;
    // Waits until exactly `count` connections are open.
    bool WaitForConnections(std::size_t count,
                            std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;
    // Waits until at least `count` connections have been accepted since the start.
    bool WaitForAccepted(std::size_t count,
                         std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;

    // GET requests for the script bridge (/bridge/jsbridge.js) served so far.
    std::size_t BridgeRequestCount() const;
    bool WaitForBridgeRequests(std::size_t count,
                               std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;

    static Reply DefaultDeviceIdReply();
    static Reply DefaultSettingsReply();

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// What the service serves at /bridge/jsbridge.js: it marks the page it runs in (a global and a
// data attribute on the root element), so that a test can see it ran.
inline constexpr std::string_view BridgePath = "/bridge/jsbridge.js";
inline constexpr std::string_view BridgeScript =
    "window.kioskBridgeLoaded = true;"
    " document.documentElement.setAttribute('data-kiosk-bridge', 'loaded');\n";

// The MessageTypeName of a received text, or nothing when it is no JSON object with a string tag.
std::optional<std::string> MessageTypeNameOf(std::string_view text);

// What the service makes of the bytes a client sends before the web socket is up: one HTTP
// request, read by the same parser and limits as a session's, then its target matched to the path.
enum class RequestVerdict { Incomplete, Invalid, NotFound, NotAnUpgrade, Upgrade };
RequestVerdict ReadClientRequest(std::string_view bytes, std::string_view path);
// The request's target without its query, compared with the service's path.
bool TargetIsPath(std::string_view target, std::string_view path);

}  // namespace Quelby::Kiosk::FakeService
