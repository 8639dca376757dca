#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>

namespace Quelby::Kiosk::FakeService {

// Binds `hold` to the loopback port without listening: connections to it are refused as with no
// socket at all, and no other socket can take the port meanwhile, so a server that stopped
// listening can have it back. Best effort: on failure `hold` stays closed.
inline void HoldPort(boost::asio::ip::tcp::acceptor& hold, std::uint16_t port) {
    using boost::asio::ip::tcp;
    boost::system::error_code error;
    hold.open(tcp::v4(), error);
    if (!error) hold.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) hold.bind(tcp::endpoint(boost::asio::ip::address_v4::loopback(), port), error);
    if (error) hold.close(error);
}

}  // namespace Quelby::Kiosk::FakeService
