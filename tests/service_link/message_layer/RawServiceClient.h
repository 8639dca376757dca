#pragma once

// A bare, blocking TLS web socket client for checking the fake service on its own (without the
// shell's transport). Verification is on: the client trusts only the CA text it is given and
// checks the host name.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <cstdint>
#include <string>

namespace Quelby::Kiosk::Tests {

class RawServiceClient {
public:
    RawServiceClient(std::uint16_t port, const std::string& caPem, std::string path = "/kiosk",
                     std::string host = "localhost")
        : _ssl(boost::asio::ssl::context::tls_client), _ws(_io, _ssl) {
        if (!caPem.empty()) {
            _ssl.add_certificate_authority(boost::asio::buffer(caPem));
        }
        _ws.next_layer().set_verify_mode(boost::asio::ssl::verify_peer);
        _ws.next_layer().set_verify_callback(boost::asio::ssl::host_name_verification(host));
        SSL_set_tlsext_host_name(_ws.next_layer().native_handle(), host.c_str());
        boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::address_v4::loopback(), port);
        _ws.next_layer().next_layer().connect(endpoint);
        _ws.next_layer().handshake(boost::asio::ssl::stream_base::client);
        _ws.handshake(host + ":" + std::to_string(port), path);
    }

    void SendText(const std::string& text) {
        _ws.text(true);
        _ws.write(boost::asio::buffer(text));
    }

    // Blocks until a message arrives; throws when the connection ends instead.
    std::string Read() {
        boost::beast::flat_buffer buffer;
        _ws.read(buffer);
        return boost::beast::buffers_to_string(buffer.data());
    }

    bool LastWasText() const { return _ws.got_text(); }

    // Reads until the connection ends; returns the error that ended it.
    boost::system::error_code ReadUntilEnd() {
        boost::beast::flat_buffer buffer;
        boost::system::error_code error;
        while (!error) {
            buffer.clear();
            _ws.read(buffer, error);
        }
        return error;
    }

    boost::beast::websocket::close_reason CloseReason() const { return _ws.reason(); }

    // Sends the head of a frame that announces more payload than follows, then vanishes.
    void SendHalfAFrameAndVanish() {
        const unsigned char head[] = {0x81, 0xFE, 0x10, 0x00, 1, 2, 3, 4, 'p', 'a', 'r', 't'};
        boost::asio::write(_ws.next_layer(), boost::asio::buffer(head));
        boost::system::error_code ignored;
        _ws.next_layer().next_layer().close(ignored);
    }

private:
    boost::asio::io_context _io;
    boost::asio::ssl::context _ssl;
    boost::beast::websocket::stream<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> _ws;
};

}  // namespace Quelby::Kiosk::Tests
