#pragma once

// The start-page check's HTTP client on libcurl: a GET whose only result is the final status code.
// Redirects are followed by the client itself, so that each hop carries the cookies of the jar for
// its own address and no cookie leaks to another host. The server's certificate is verified
// against the system trust store plus an optional extra CA file; there is no way to turn that off.
//
// Transfers run on a thread of the client's own (one curl multi handle), never on the caller's
// thread; each result resumes on the executor of the awaiting coroutine. Thread-safe: requests may
// be made from any thread, any number at once. Destroying the client fails the requests under way.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "Quelby.Kiosk.Shell/platform/CookieJar.h"
#include "Quelby.Kiosk.Shell/platform/IHttpClient.h"

namespace Quelby::Kiosk::Shell::Platform {

struct CurlHttpClientOptions {
    // So that a check never hangs for good on a server that does not answer.
    std::chrono::milliseconds ConnectTimeout = std::chrono::seconds(10);
    // For the whole request, redirects included.
    std::chrono::milliseconds TotalTimeout = std::chrono::seconds(30);
    int MaxRedirects = 10;
    // A PEM file of CAs trusted in addition to the system's own; empty: none.
    std::string ExtraCaFile;

    // The defaults, with ExtraCaFile from the environment variable KIOSK_SERVICE_CA_FILE.
    static CurlHttpClientOptions FromEnvironment();
};

class CurlHttpClient final : public IHttpClient {
public:
    // A CA file that cannot be read fails every request with a message that names it, so the
    // check reports it instead of ending the application.
    explicit CurlHttpClient(std::shared_ptr<const CookieJar> cookies,
                            CurlHttpClientOptions options = CurlHttpClientOptions::FromEnvironment());
    ~CurlHttpClient() override;
    CurlHttpClient(const CurlHttpClient&) = delete;
    CurlHttpClient& operator=(const CurlHttpClient&) = delete;

    // Fails with std::runtime_error whose what() says why no response came (refused connection,
    // host not found, certificate not trusted, time limit, too many redirects, not http or https).
    boost::asio::awaitable<int> GetStatusCodeAsync(std::string uri) override;

private:
    class Worker;
    std::unique_ptr<Worker> _worker;
};

}  // namespace Quelby::Kiosk::Shell::Platform
