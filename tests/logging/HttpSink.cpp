/*
 * Serves HTTP on one background thread and records what a telemetry client sends to it. The accept
 * loop starts a coroutine for each connection, which reads requests in turn, hands them to Record
 * and writes the answer Record chose. Tests script answers, stall the sink and read the recorded
 * requests from their own threads, so that state is guarded by one mutex. Recording a request also
 * wakes the threads waiting in WaitUntil.
 */
#include "tests/logging/HttpSink.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace Quelby::Kiosk::Shell::Logging::Testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

// io comes before acceptor because the acceptor is built from it and must be destroyed first.
struct HttpSink::Server {
    asio::io_context io;
    // Port 0 lets the system pick a free port, so several sinks can run at once. The acceptor
    // listens as soon as it is constructed.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;
};

namespace {

asio::awaitable<void> Serve(HttpSink& sink, tcp::socket socket) {
    beast::tcp_stream stream(std::move(socket));
    // Lives across the loop because one read may take in the first bytes of the next request.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        // as_tuple returns the error instead of throwing it, so a client closing its connection
        // simply ends the loop.
        auto [readError, readBytes] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (readError) co_return;

        HttpSink::Request recorded{std::string(request.method_string()), std::string(request.target()),
                                   std::string(request[http::field::content_type]), request.body()};
        // Recorded before the answer is written, so once a client has its answer the request is
        // already visible in Requests().
        auto decision = sink.Record(std::move(recorded));
        // Unanswered: wait for the next request, which ends when the client gives up and closes.
        if (!decision.Answer) continue;

        http::response<http::string_body> response{static_cast<http::status>(decision.With.Status), request.version()};
        response.set(http::field::content_type, "application/json");
        if (!decision.With.RetryAfter.empty()) response.set(http::field::retry_after, decision.With.RetryAfter);
        response.body() = decision.With.Body;
        response.keep_alive(request.keep_alive());
        // Sets the content length from the body, so it has to follow the assignment of the body.
        response.prepare_payload();
        auto [writeError, writeBytes] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        if (writeError || !response.keep_alive()) co_return;
    }
}

asio::awaitable<void> Accept(HttpSink& sink, tcp::acceptor& acceptor) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        // Each connection runs by itself, so one left unanswered does not stop others from being
        // accepted.
        asio::co_spawn(acceptor.get_executor(), Serve(sink, std::move(socket)), asio::detached);
    }
}

}  // namespace

HttpSink::HttpSink() : _server(std::make_unique<Server>()) {
    _port = _server->acceptor.local_endpoint().port();
    // The accept loop is queued before the thread starts, since run() returns at once when it has
    // no work.
    asio::co_spawn(_server->io, Accept(*this, _server->acceptor), asio::detached);
    _server->thread = std::thread([this] { _server->io.run(); });
}

// stop() makes run() return without waiting for open connections. The join then ensures that the
// server thread no longer uses the lists and the mutex when they are destroyed.
HttpSink::~HttpSink() {
    _server->io.stop();
    _server->thread.join();
}

std::string HttpSink::Endpoint() const { return "http://127.0.0.1:" + std::to_string(_port); }

// Unlike Endpoint(), it ends the address with a slash, which a reader must drop before it adds a
// path.
std::string HttpSink::ConnectionString(std::string_view instrumentationKey) const {
    return "InstrumentationKey=" + std::string(instrumentationKey) + ";IngestionEndpoint=" + Endpoint() + "/";
}

void HttpSink::PushResponse(Response response) {
    std::lock_guard lock(_mutex);
    _script.push_back(std::move(response));
}

void HttpSink::SetStalled(bool stalled) {
    std::lock_guard lock(_mutex);
    _stalled = stalled;
}

HttpSink::Decision HttpSink::Record(Request request) {
    Decision decision;
    std::lock_guard lock(_mutex);
    boost::system::error_code error;
    const auto items = boost::json::parse(request.Body, error);
    // A body that does not parse, or is not an array, counts as zero items; it is still recorded
    // and answered.
    const auto count = !error && items.is_array() ? items.as_array().size() : 0;
    // Checked before the script, so scripted responses are kept for when the sink answers again.
    if (_stalled) {
        decision.Answer = false;
        request.Answered = false;
    } else if (!_script.empty()) {
        decision.With = std::move(_script.front());
        _script.pop_front();
    } else {
        decision.With.Body = "{\"itemsReceived\":" + std::to_string(count) + ",\"itemsAccepted\":" +
                             std::to_string(count) + ",\"errors\":[]}";
    }
    _requests.push_back(std::move(request));
    _changed.notify_all();
    return decision;
}

std::vector<HttpSink::Request> HttpSink::Requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

std::vector<boost::json::object> HttpSink::Envelopes() const {
    std::vector<boost::json::object> envelopes;
    for (const auto& request : Requests()) {
        // The client sends unanswered items again, so including them would show them twice. Any
        // status counts as answered: a batch answered with 500 is listed, and listed again once
        // resent.
        if (!request.Answered) continue;
        const auto batch = boost::json::parse(request.Body);
        for (const auto& envelope : batch.as_array()) envelopes.push_back(envelope.as_object());
    }
    return envelopes;
}

bool HttpSink::WaitUntil(const std::function<bool(const std::vector<Request>&)>& done,
                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    // The predicate runs with the mutex held, so it must not call Requests() or other methods that
    // lock.
    return _changed.wait_for(lock, timeout, [&] { return done(_requests); });
}

bool HttpSink::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil([count](const auto& requests) { return requests.size() >= count; }, timeout);
}

}  // namespace Quelby::Kiosk::Shell::Logging::Testing
