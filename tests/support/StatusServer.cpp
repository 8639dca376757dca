#include "tests/support/StatusServer.h"

#include "tools/fake_service/PortHold.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <future>
#include <thread>

namespace Quelby::Kiosk::Tests {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using asio::ip::tcp;

struct StatusServer::Server {
    asio::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    // Holds the port once stopped, so that no other server can take it and answer.
    tcp::acceptor portHold{io};
    std::optional<ssl::context> tls;
    std::thread thread;
};

namespace {

template <typename Stream>
asio::awaitable<void> Exchange(StatusServer& server, Stream& stream) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        auto [readError, readBytes] =
            co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (readError) co_return;

        StatusServer::Request recorded;
        recorded.Target = std::string(request.target());
        recorded.Path = recorded.Target.substr(0, recorded.Target.find('?'));
        if (const auto cookie = request.find(http::field::cookie); cookie != request.end()) {
            recorded.Cookie = std::string(cookie->value());
        }
        const auto answer = server.Record(std::move(recorded));
        // Held: read on, which ends when the client gives up and closes.
        if (answer.Hold) continue;

        http::response<http::string_body> response{static_cast<http::status>(answer.Status),
                                                   request.version()};
        if (!answer.Location.empty()) response.set(http::field::location, answer.Location);
        response.set(http::field::content_type, answer.ContentType);
        for (const auto& [name, value] : answer.Headers) response.set(name, value);
        response.body() = answer.Body ? *answer.Body : "<html><body>status page</body></html>";
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        auto [writeError, writeBytes] =
            co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
        if (writeError || !response.keep_alive()) co_return;
    }
}

asio::awaitable<void> Serve(StatusServer& server, tcp::socket socket, ssl::context* tls) {
    if (tls == nullptr) {
        beast::tcp_stream stream(std::move(socket));
        co_await Exchange(server, stream);
        co_return;
    }
    beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *tls);
    auto [handshakeError] =
        co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (handshakeError) co_return;
    co_await Exchange(server, stream);
}

// Each connection gets its own coroutine, so a held request does not keep others waiting. Closing
// the acceptor ends the loop with an error, while open connections go on being served.
asio::awaitable<void> Accept(StatusServer& server, tcp::acceptor& acceptor, ssl::context* tls) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        asio::co_spawn(acceptor.get_executor(), Serve(server, std::move(socket), tls), asio::detached);
    }
}

}  // namespace

StatusServer::StatusServer(std::optional<Tls> tls)
    : _server(std::make_unique<Server>()), _secure(tls.has_value()) {
    if (tls) {
        auto& context = _server->tls.emplace(ssl::context::tls_server);
        context.use_certificate_chain(asio::buffer(tls->CertificatePem));
        context.use_private_key(asio::buffer(tls->PrivateKeyPem), ssl::context::pem);
    }
    // Read back here because the system chose the number. It is set before the thread starts and
    // not changed later, so Port and Url read it without the lock.
    _port = _server->acceptor.local_endpoint().port();
    asio::co_spawn(_server->io, Accept(*this, _server->acceptor, _server->tls ? &*_server->tls : nullptr),
                   asio::detached);
    // Started last, when everything the coroutines use is in place. The pending accept is the work
    // that keeps run from returning.
    _server->thread = std::thread([this] { _server->io.run(); });
}

StatusServer::~StatusServer() {
    // Stop makes run return even with accepts or held requests pending. The join must follow
    // before members go, since the thread uses them and destroying a joinable std::thread ends the
    // process.
    _server->io.stop();
    _server->thread.join();
}

std::string StatusServer::Url(std::string_view path) const {
    return std::string(_secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(_port) +
           std::string(path);
}

void StatusServer::SetDefaultStatus(unsigned status) {
    std::lock_guard lock(_mutex);
    _defaultStatus = status;
}

void StatusServer::Push(const std::string& path, Answer answer) {
    std::lock_guard lock(_mutex);
    _script[path].push_back(std::move(answer));
}

// Goes through Push without locking here, as the mutex is not recursive.
void StatusServer::PushStatuses(const std::string& path, std::initializer_list<unsigned> statuses) {
    for (const auto status : statuses) Push(path, Answer::WithStatus(status));
}

void StatusServer::Redirect(const std::string& path, std::string location, unsigned status) {
    Push(path, Answer::RedirectTo(std::move(location), status));
}

void StatusServer::Route(const std::string& path, Answer answer) {
    std::lock_guard lock(_mutex);
    _routes.insert_or_assign(path, std::move(answer));
}

void StatusServer::StopListening() {
    // On the server's thread, so the pending accept ends cleanly before the socket goes.
    std::promise<void> closed;
    asio::post(_server->io, [&] {
        if (_server->acceptor.is_open()) {
            boost::system::error_code ignored;
            _server->acceptor.close(ignored);
            FakeService::HoldPort(_server->portHold, _port);
        }
        closed.set_value();
    });
    closed.get_future().wait();
}

StatusServer::Answer StatusServer::Record(Request request) {
    std::lock_guard lock(_mutex);
    auto answer = Answer::WithStatus(_defaultStatus);
    if (auto queue = _script.find(request.Path); queue != _script.end() && !queue->second.empty()) {
        answer = std::move(queue->second.front());
        queue->second.pop_front();
    } else if (auto route = _routes.find(request.Path); route != _routes.end()) {
        answer = route->second;
    }
    _requests.push_back(std::move(request));
    _changed.notify_all();
    return answer;
}

std::vector<StatusServer::Request> StatusServer::Requests() const {
    std::lock_guard lock(_mutex);
    return _requests;
}

bool StatusServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(_mutex);
    // Counts all requests since the server started, not since this call, and returns at once if
    // enough have already come.
    return _changed.wait_for(lock, timeout, [&] { return _requests.size() >= count; });
}

}  // namespace Quelby::Kiosk::Tests
