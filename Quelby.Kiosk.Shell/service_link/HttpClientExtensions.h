#pragma once

// JSON over HTTP: a record sent as the body of a PUT, and the body of a response read as a record,
// both by the contracts library's JSON rules. Neither looks at the status code: an error response
// is a response like any other. Failures (the request, the address, a body that is not the
// record's JSON) reach the awaiting caller as exceptions. Stateless and thread-safe.
//
// Under GCC 12 name the operation before awaiting it when its arguments are temporaries
// (`auto put = PutJsonAsync(client, "path", body); co_await std::move(put);`): that compiler
// destroys the temporaries of a co_await's operand twice.

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Quelby.Kiosk.Shell/service_link/HttpClient.h"
#include "contracts/Json.h"

namespace Quelby::Kiosk::Shell::ServiceConnectors {

class HttpClientExtensions {
public:
    // Sends the record's JSON as UTF-8 "text/plain" content (no byte-order mark) with the method
    // PUT; completes once the response has arrived, whatever its status, and drops it.
    template <class T>
    static boost::asio::awaitable<void> PutJsonAsync(const HttpClient& client, std::string requestUri,
                                                     T body) {
        HttpRequest request{"PUT", std::move(requestUri), Parvel::Contracts::Json::Write(body),
                            "text/plain; charset=utf-8"};
        co_await client.SendAsync(std::move(request));
    }

    // The body read as a T: UTF-8, or UTF-16 / UTF-32 when a byte-order mark at its start says so
    // (the charset of the response's content type is not consulted). No value for an empty body.
    template <class T>
    static boost::asio::awaitable<std::optional<T>> ReadContentJsonAs(
        std::shared_ptr<HttpResponse> response) {
        const std::string text = DecodeContent(response->Content);
        if (IsBlank(text)) co_return std::nullopt;
        co_return Parvel::Contracts::Json::Read<T>(text);
    }

    // The bytes as UTF-8 text, by their byte-order mark (dropped); invalid UTF-16 or UTF-32 units
    // become the replacement character, as a text reader does.
    static std::string DecodeContent(std::string_view bytes);

private:
    static bool IsBlank(std::string_view text);
};

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
