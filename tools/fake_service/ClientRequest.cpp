/*
 * Judges what a client sent without touching a socket: raw bytes of an HTTP request become a
 * verdict, and a JSON text yields its message type. TargetIsPath and MessageTypeNameOf are also
 * what the running service uses to route requests and choose replies.
 */
#include "tools/fake_service/FakeService.h"

// The service's readers of what a client sends, apart from the sockets (no coroutines), so that
// the fuzzers can take them as they are.

#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/json.hpp>

namespace Quelby::Kiosk::FakeService {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using boost::system::error_code;

bool TargetIsPath(std::string_view target, std::string_view path) {
    return target.substr(0, target.find('?')) == path;
}

// The checks run in order, so a wrong path gives NotFound even if the request is no upgrade. Empty
// input is Incomplete.
RequestVerdict ReadClientRequest(std::string_view bytes, std::string_view path) {
    http::request_parser<http::string_body> parser;
    error_code error;
    // One put may stop after the header, so the rest is fed again; a call that consumes nothing
    // ends the loop instead of spinning.
    while (!bytes.empty() && !error && !parser.is_done()) {
        const std::size_t used = parser.put(asio::buffer(bytes.data(), bytes.size()), error);
        if (used == 0 && !error) break;
        bytes.remove_prefix(used);
    }
    if (error == http::error::need_more || (!error && !parser.is_done())) {
        return RequestVerdict::Incomplete;
    }
    if (error) {
        return RequestVerdict::Invalid;
    }
    const auto& request = parser.get();
    if (!TargetIsPath(request.target(), path)) {
        return RequestVerdict::NotFound;
    }
    return websocket::is_upgrade(request) ? RequestVerdict::Upgrade : RequestVerdict::NotAnUpgrade;
}

// Malformed JSON, a non-object, and an absent or non-string tag all give nullopt.
std::optional<std::string> MessageTypeNameOf(std::string_view text) {
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(text, error);
    if (error || !value.is_object()) {
        return std::nullopt;
    }
    const auto* tag = value.get_object().if_contains("MessageTypeName");
    if (tag == nullptr || !tag->is_string()) {
        return std::nullopt;
    }
    return std::string(tag->get_string());
}

}  // namespace Quelby::Kiosk::FakeService
