#pragma once

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Quelby::Kiosk::Shell::Logging::Testing {

// A real HTTP server on 127.0.0.1 (ephemeral port) standing in for the ingestion endpoint. It
// records every request and answers from a script of responses (200 when the script is empty),
// or not at all while stalled.
class HttpSink {
public:
    struct Request {
        std::string Method;
        std::string Target;
        std::string ContentType;
        std::string Body;
        bool Answered = true;
    };
    struct Response {
        unsigned Status = 200;
        std::string Body;
        std::string RetryAfter;
    };

    HttpSink();
    ~HttpSink();
    HttpSink(const HttpSink&) = delete;
    HttpSink& operator=(const HttpSink&) = delete;

    unsigned short Port() const { return _port; }
    std::string Endpoint() const;
    std::string ConnectionString(std::string_view instrumentationKey) const;

    void PushResponse(Response response);
    // A stalled sink reads requests and never answers them.
    void SetStalled(bool stalled);

    std::vector<Request> Requests() const;
    // Every envelope of every answered request, in arrival order.
    std::vector<boost::json::object> Envelopes() const;
    // Waits until the predicate holds over the requests received so far; false at the deadline.
    bool WaitUntil(const std::function<bool(const std::vector<Request>&)>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    // What Record decides for one request: an answer, or none.
    struct Decision {
        bool Answer = true;
        Response With;
    };
    Decision Record(Request request);

private:
    struct Server;
    std::unique_ptr<Server> _server;
    unsigned short _port = 0;

    mutable std::mutex _mutex;
    mutable std::condition_variable _changed;
    std::vector<Request> _requests;
    std::deque<Response> _script;
    bool _stalled = false;
};

}  // namespace Quelby::Kiosk::Shell::Logging::Testing
