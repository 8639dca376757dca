#pragma once

// A small HTTP client on libcurl for exchanging JSON with an HTTP service. Each request runs on a
// thread of the client's own pool, never on the caller's thread, and the awaiting coroutine
// resumes on its own executor. Any HTTP status is a response; only a request that got no response
// (bad address, refused, time limit, failed secure channel) fails. Thread-safe: one client may
// serve many coroutines at once; it keeps no state between requests.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace Quelby::Kiosk::Shell::ServiceConnectors {

class HttpRequestError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct HttpResponse {
    long StatusCode = 0;
    std::string ContentType;
    std::string Content;  // the body's bytes as received
};

struct HttpRequest {
    std::string Method;
    std::string RequestUri;  // absolute, or relative to the client's base address
    std::string Content;
    std::string ContentType;  // the full header value, "" for none
};

class HttpClient {
public:
    // baseAddress: against which relative addresses are resolved ("" when every address is absolute).
    explicit HttpClient(std::string baseAddress = {},
                        std::chrono::milliseconds timeout = std::chrono::seconds(100));

    const std::string& BaseAddress() const { return _baseAddress; }

    // The address that a request for requestUri goes to; HttpRequestError when it is not one.
    std::string ResolveUri(const std::string& requestUri) const;

    boost::asio::awaitable<std::shared_ptr<HttpResponse>> SendAsync(HttpRequest request) const;

private:
    std::string _baseAddress;
    std::chrono::milliseconds _timeout;
};

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
