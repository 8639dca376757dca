#pragma once

// The demo ordering web application's server: plain HTTP on 127.0.0.1, a free port, static files
// from one folder. It records every request (target and Cookie header) so that tests can see what
// the kiosk asked for. Thread safety: every public operation may be called from any thread; the
// server runs on a thread of its own, joined by the destructor.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Quelby::Kiosk::DemoSite {

struct RequestRecord {
    std::string Target;
    std::string Cookie;
    std::chrono::steady_clock::time_point At;
};

class DemoSite {
public:
    // port 0 picks a free one.
    explicit DemoSite(std::filesystem::path root, std::uint16_t port = 0);
    ~DemoSite();
    DemoSite(const DemoSite&) = delete;
    DemoSite& operator=(const DemoSite&) = delete;

    std::uint16_t Port() const;
    std::string BaseUrl() const;  // "http://127.0.0.1:PORT"

    std::vector<RequestRecord> Requests() const;
    bool WaitForRequest(const std::function<bool(const RequestRecord&)>& predicate,
                        std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;

    // Waits until the predicate holds for the requests so far.
    bool WaitForRequests(const std::function<bool(const std::vector<RequestRecord>&)>& predicate,
                         std::chrono::steady_clock::duration timeout = std::chrono::seconds(20)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace Quelby::Kiosk::DemoSite
