#pragma once

// The shell's channel to the local peripheral service, as the message layer sees it: text messages
// in both directions and the state of the link.

#include <boost/asio/awaitable.hpp>

#include <string>

#include "reactive/Observable.h"

namespace Quelby::Kiosk::Shell::ServiceConnectors {

class IServiceConnector {
public:
    virtual ~IServiceConnector() = default;

    // Queues the text at call time (call order = wire order, each text one message) and returns an
    // awaitable that completes when the text was handed to the connection, or fails with the error.
    // The caller may drop the awaitable without awaiting it: the text still goes out.
    virtual boost::asio::awaitable<void> SendMessage(std::string message) = 0;

    // The stream of received texts, one element per message, published on the receiving thread.
    // Throws the not-initialised error before the first Connect has completed.
    virtual Reactive::Observable<std::string> IncomingMessages() const = 0;

    // The stream of connection states: true when a connection has been made, false when one has been
    // lost. Each subscription first receives the current state, before Subscribe returns.
    virtual Reactive::Observable<bool> IsConnected() const = 0;
};

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
