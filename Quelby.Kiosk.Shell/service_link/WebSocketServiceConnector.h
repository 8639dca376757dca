#pragma once

// The secure web socket transport to the peripheral service. Connect() keeps a link up for the
// life of the object: whenever a connection is lost it publishes false, tries again at once and
// then after every failed attempt a fixed pause later, without limit, and publishes true when a new
// connection is up.
//
// Thread safety: every public operation may be called from any thread. Socket work runs on a strand
// of the network executor; received texts and the states of later connections are published there,
// synchronously. Connect() resumes on the executor of its caller and publishes the first true
// there, before the connection's first text can be received.
//
// The service's certificate is always verified (the system's trusted CAs plus those of the
// TrustStore, the peer chain and the host name); there is no way to turn that off.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Quelby.Kiosk.Shell/service_link/IServiceConnector.h"

namespace Quelby::Kiosk::Shell::ServiceConnectors {

// CA certificates (PEM text) trusted in addition to the system's own.
struct TrustStore {
    std::vector<std::string> ExtraCaPems;
};

struct WebSocketServiceConnectorOptions {
    // Pause after a failed connection attempt.
    std::chrono::steady_clock::duration ReconnectPause = std::chrono::milliseconds(500);
    // Upper bound for TCP connect + TLS + web socket handshake of one attempt, so that a service
    // that accepts but never answers cannot stall the reconnect loop for good.
    std::chrono::steady_clock::duration HandshakeTimeout = std::chrono::seconds(30);
    // A connection on which nothing arrives for this long is treated as lost; a ping is sent after
    // half of it, so a live peer always answers in time.
    std::chrono::steady_clock::duration IdleTimeout = std::chrono::seconds(30);
    // Receives an error that escaped the transport's own coroutines (a fault, never an expected
    // network failure). Unset: the error is dropped.
    std::function<void(std::exception_ptr)> OnUnexpectedError;
};

class WebSocketServiceConnector final : public IServiceConnector {
public:
    WebSocketServiceConnector(boost::asio::any_io_executor networkExecutor, std::string socketUri,
                              TrustStore trust = {}, WebSocketServiceConnectorOptions options = {});
    ~WebSocketServiceConnector() override;
    WebSocketServiceConnector(const WebSocketServiceConnector&) = delete;
    WebSocketServiceConnector& operator=(const WebSocketServiceConnector&) = delete;

    // Completes once the first connection is up, however long that takes; never fails because the
    // service cannot be reached. A second call (also while the first is under way) fails.
    boost::asio::awaitable<void> Connect();

    boost::asio::awaitable<void> SendMessage(std::string message) override;
    Reactive::Observable<std::string> IncomingMessages() const override;
    Reactive::Observable<bool> IsConnected() const override;

    // Closes the current connection and stops reconnecting. Sends fail from then on.
    void Dispose();

    class Impl;

private:
    std::shared_ptr<Impl> _impl;
};

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
