#pragma once

// What the peripheral service offers its user interfaces; declared here, implemented by the
// service.

#include <any>
#include <boost/asio/awaitable.hpp>
#include <functional>

namespace Parvel::Contracts::Interfaces {
class IGuiConnector {
public:
    virtual ~IGuiConnector() = default;

    // Whether a purchase is going on at the kiosk.
    virtual bool PurchaseIsOngoing() const = 0;
    virtual void SetPurchaseIsOngoing(bool value) = 0;
    // Sends the message to every connected user interface.
    virtual boost::asio::awaitable<void> BroadcastAsync(std::any message) = 0;
    // Registers t to be run when a purchase has ended; runOnce: only the first time.
    virtual void AddPurchaseHasEndedEvent(std::function<boost::asio::awaitable<void>()> t, bool runOnce) = 0;
};
}  // namespace Parvel::Contracts::Interfaces
