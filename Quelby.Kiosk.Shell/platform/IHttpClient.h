#pragma once

// The HTTP client of the start-page check. It sends the cookies of the shared cookie store.

#include <boost/asio/awaitable.hpp>

#include <string>

namespace Quelby::Kiosk::Shell::Platform {

class IHttpClient {
public:
    virtual ~IHttpClient() = default;

    // A GET request for the address, redirects followed; completes, on the caller's executor, with
    // the final response's status code, whatever it is. Fails (std::exception with a message) when
    // no response came: no network, host not found, failed secure channel, time limit.
    virtual boost::asio::awaitable<int> GetStatusCodeAsync(std::string uri) = 0;
};

}  // namespace Quelby::Kiosk::Shell::Platform
