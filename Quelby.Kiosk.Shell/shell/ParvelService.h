#pragma once

// The shell's notices to the peripheral service: purchase started, no purchase ongoing, restart
// the kiosk. Each sends its notice through the message layer between log lines, and never fails
// toward its caller. Stateless; reads App's message layer and logger at every use.

#include <boost/asio/awaitable.hpp>

#include <string_view>

namespace Quelby::Kiosk::Shell::ParvelService {

boost::asio::awaitable<void> SendPurchaseStartedToParvelService();
boost::asio::awaitable<void> SendNoPurchaseOngoingToParvelService();
boost::asio::awaitable<void> SendRestartKioskToParvelService();

namespace Detail {

struct NoticeTexts {
    std::string_view SuccessLine;
    std::string_view ErrorSentence;
    std::string_view ClosingLine;
};

// The steps that the three operations share, around a send already handed to the message layer.
boost::asio::awaitable<void> Notify(boost::asio::awaitable<void> send, NoticeTexts texts);

}  // namespace Detail

}  // namespace Quelby::Kiosk::Shell::ParvelService
