/*
 * Posts one JSON body at a time with libcurl and hands back status, body and Retry-After header.
 * Send drives a single easy handle through a multi handle, because a wait on a multi handle can be
 * interrupted from another thread. SetDeadline uses that: it stores the new limit in an atomic and
 * wakes the wait, and the loop in Send then reads the limit again. The two callbacks fill the
 * result while the transfer runs, and a transfer that does not complete yields an empty result
 * with status 0.
 */
#include "Quelby.Kiosk.Shell/logging/CurlTransmitter.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <stdexcept>
#include <string_view>

namespace Quelby::Kiosk::Shell::Logging {

namespace {

// A sink that talks without end must not grow our memory; nothing we read is that long.
constexpr std::size_t MaxResponseBody = 1 << 20;

void InitializeCurlOnce() {
    static std::once_flag once;
    // If the initialization throws, the flag stays unset and the next constructor tries again.
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
    });
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* result = static_cast<TransmissionResult*>(user);
    const auto length = size * count;
    // With 1,048,000 bytes held there is room for 576 more; the inner min keeps the unsigned
    // subtraction from wrapping.
    const auto room = MaxResponseBody - std::min(MaxResponseBody, result->Body.size());
    result->Body.append(data, std::min(room, length));
    // The full length is reported even when part was discarded: libcurl treats any other count as
    // a write error and aborts the transfer.
    return length;
}

std::size_t ReadHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* result = static_cast<TransmissionResult*>(user);
    const std::string_view line(data, size * count);
    // Kept in lower case, since only the received character is lowered in the comparison. The size
    // check comes first, so that std::equal does not read past a short line.
    constexpr std::string_view name = "retry-after:";
    if (line.size() > name.size() &&
        std::equal(name.begin(), name.end(), line.begin(),
                   [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); })) {
        // The value is stored raw: "Retry-After: 30" arrives with its leading space and line end.
        result->RetryAfter = std::string(line.substr(name.size()));
    }
    return size * count;
}

}  // namespace

// The largest time point means no deadline until SetDeadline is called.
CurlTransmitter::CurlTransmitter() : _deadline(Clock::time_point::max().time_since_epoch().count()) {
    InitializeCurlOnce();
    _multi = curl_multi_init();
    _easy = curl_easy_init();
    if (_multi == nullptr || _easy == nullptr) {
        // The destructor does not run when a constructor throws, so whichever handle was created
        // is released here.
        if (_easy != nullptr) curl_easy_cleanup(_easy);
        if (_multi != nullptr) curl_multi_cleanup(_multi);
        throw std::runtime_error("Could not create the telemetry HTTP client");
    }
}

CurlTransmitter::~CurlTransmitter() {
    curl_easy_cleanup(_easy);
    curl_multi_cleanup(_multi);
}

void CurlTransmitter::SetDeadline(Clock::time_point deadline) noexcept {
    // Stored before the wakeup, so that the woken Send finds the new value.
    _deadline.store(deadline.time_since_epoch().count());
    curl_multi_wakeup(_multi);
}

TransmissionResult CurlTransmitter::Send(const std::string& url, const std::string& body,
                                         std::chrono::milliseconds connectTimeout,
                                         std::chrono::milliseconds totalTimeout) {
    using namespace std::chrono;
    TransmissionResult result;
    CURL* easy = _easy;
    CURLM* multi = _multi;

    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    // No "Expect: 100-continue" round trip before each batch.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_reset(easy);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so body must stay unchanged until the transfer ends; the
    // size is given separately and no terminator is relied on.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // At least 1 ms, because libcurl reads 0 as its default connect timeout here and as no limit
    // at all in the next option.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<milliseconds::rep>(1, connectTimeout.count())));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<milliseconds::rep>(1, totalTimeout.count())));
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &result);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ReadHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &result);

    curl_multi_add_handle(multi, easy);
    // Stands when the loop is left without a completion message.
    CURLcode outcome = CURLE_OPERATION_TIMEDOUT;
    bool finished = false;
    while (!finished) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) break;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                outcome = message->data.result;
                finished = true;
            }
        }
        // With no transfer running and no message read, no completion can follow, so waiting on
        // would not end.
        if (finished || running == 0) break;

        const auto deadline = Clock::time_point(Clock::duration(_deadline.load()));
        const auto now = Clock::now();
        if (now >= deadline) break;
        // A deadline 300 ms away gives a wait of 300 ms; without a near deadline the loop looks
        // again after at most a second.
        const auto wait = std::min<Clock::duration>(deadline - now, seconds(1));
        // A remainder below one millisecond is cut to 0 by the cast and raised to 1, so the loop
        // does not spin.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::max<milliseconds::rep>(1, duration_cast<milliseconds>(wait).count())), nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    curl_slist_free_all(headers);

    // An HTTP error such as 503 still counts as CURLE_OK here, so its status and body are returned
    // for the caller to judge.
    if (finished && outcome == CURLE_OK) {
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.StatusCode);
    } else {
        // Drops a partly received body or header, so that status 0 comes with nothing else.
        result = TransmissionResult{};
    }
    // The handle keeps pointers to this call's buffers; clear them before returning.
    curl_easy_reset(easy);
    return result;
}

}  // namespace Quelby::Kiosk::Shell::Logging
