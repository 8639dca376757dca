#pragma once

#include <atomic>
#include <chrono>
#include <string>

namespace Quelby::Kiosk::Shell::Logging {

struct TransmissionResult {
    long StatusCode = 0;  // 0: no answer (refused, timed out, aborted)
    std::string Body;
    std::string RetryAfter;
};

// Posts JSON over libcurl. Send is called from one thread at a time (the channel's sender);
// SetDeadline may be called from any thread and cuts a running Send short.
class CurlTransmitter {
public:
    using Clock = std::chrono::steady_clock;

    CurlTransmitter();
    ~CurlTransmitter();
    CurlTransmitter(const CurlTransmitter&) = delete;
    CurlTransmitter& operator=(const CurlTransmitter&) = delete;

    TransmissionResult Send(const std::string& url, const std::string& body, std::chrono::milliseconds connectTimeout,
                            std::chrono::milliseconds totalTimeout);

    // No send goes on past this point (the process is ending).
    void SetDeadline(Clock::time_point deadline) noexcept;

private:
    void* _multi;
    void* _easy;
    std::atomic<Clock::rep> _deadline;
};

}  // namespace Quelby::Kiosk::Shell::Logging
