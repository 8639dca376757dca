/*
 * Serves files from one folder over loopback HTTP and keeps a log of requests that other threads
 * can copy or wait on. The constructor binds and listens on the caller's thread, then starts one
 * thread for the io_context, where Accept spawns a Serve coroutine per connection. Serve logs a
 * request, wakes the waiters and only then builds the answer through Respond, so a waiter may
 * return before the client has its response. The log is the state shared between the threads,
 * guarded by one mutex.
 */
#include "tools/demo_site/DemoSite.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace Quelby::Kiosk::DemoSite {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Hands the error back as the first tuple element instead of throwing, so a closed connection ends
// a coroutine by a plain co_return.
constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// The match is case-sensitive: "a.html" is HTML, "a.HTML" falls through to the generic binary
// type.
std::string ContentTypeOf(const std::filesystem::path& path) {
    const auto extension = path.extension().string();
    if (extension == ".html") return "text/html; charset=utf-8";
    if (extension == ".css") return "text/css";
    if (extension == ".js") return "text/javascript";
    if (extension == ".svg") return "image/svg+xml";
    return "application/octet-stream";
}

}  // namespace

struct DemoSite::Impl {
    std::filesystem::path root;
    asio::io_context ioContext{1};
    tcp::acceptor acceptor{ioContext};
    std::thread thread;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RequestRecord> requests;

    asio::awaitable<void> Accept() {
        for (;;) {
            auto [error, socket] = co_await acceptor.async_accept(useTuple);
            if (error) co_return;
            asio::co_spawn(ioContext, Serve(beast::tcp_stream(std::move(socket))), asio::detached);
        }
    }

    asio::awaitable<void> Serve(beast::tcp_stream stream) {
        // Lives outside the loop because a read may take in bytes of the next request on a
        // kept-alive connection.
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> request;
            // Restarted for each request; an idle kept-alive connection is therefore dropped after
            // 30 seconds.
            stream.expires_after(std::chrono::seconds(30));
            auto [readError, readBytes] = co_await http::async_read(stream, buffer, request, useTuple);
            if (readError) co_return;
            {
                std::lock_guard lock(mutex);
                requests.push_back({std::string(request.target()), std::string(request[http::field::cookie]),
                                    std::chrono::steady_clock::now()});
            }
            changed.notify_all();
            auto response = Respond(request);
            auto [writeError, writeBytes] = co_await http::async_write(stream, response, useTuple);
            if (writeError || !response.keep_alive()) co_return;
        }
    }

    // Maps the target to a file: "/demo/start?x=1" loses its query, and if root/demo/start is no
    // regular file, root/demo/start.html is tried. "/" becomes "/index.html".
    http::response<http::string_body> Respond(const http::request<http::string_body>& request) {
        std::string path(request.target().substr(0, request.target().find('?')));
        if (path.empty() || path.back() == '/') path += "index.html";
        http::response<http::string_body> response(http::status::ok, request.version());
        response.keep_alive(request.keep_alive());
        response.set(http::field::cache_control, "no-store");
        // Joining an absolute path would replace root altogether, so the leading slash is stripped
        // first.
        auto file = root / std::filesystem::path(path).relative_path();
        // The ordering application's addresses have no extension: /demo/nl/nl-nl/start.
        if (!std::filesystem::is_regular_file(file)) file += ".html";
        std::ifstream input(file, std::ios::binary);
        if (path.find("..") != std::string::npos || !input) {
            response.result(http::status::not_found);
            response.set(http::field::content_type, "text/plain");
            response.body() = "Not found";
        } else {
            std::ostringstream content;
            content << input.rdbuf();
            response.set(http::field::content_type, ContentTypeOf(file));
            response.body() = content.str();
        }
        // Sets Content-Length from the body, so it has to follow the body's assignment.
        response.prepare_payload();
        return response;
    }
};

DemoSite::DemoSite(std::filesystem::path root, std::uint16_t port) : _impl(std::make_unique<Impl>()) {
    _impl->root = std::move(root);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    // These calls throw on failure, before any thread exists that would need joining.
    _impl->acceptor.open(endpoint.protocol());
    _impl->acceptor.set_option(tcp::acceptor::reuse_address(true));
    _impl->acceptor.bind(endpoint);
    _impl->acceptor.listen();
    // Spawned before run() starts, which would otherwise find no work and return at once.
    asio::co_spawn(_impl->ioContext, _impl->Accept(), asio::detached);
    _impl->thread = std::thread([impl = _impl.get()] { impl->ioContext.run(); });
}

DemoSite::~DemoSite() {
    // The thread must be joined before Impl goes, since it runs on Impl's io_context.
    _impl->ioContext.stop();
    _impl->thread.join();
}

std::uint16_t DemoSite::Port() const {
    return _impl->acceptor.local_endpoint().port();
}

std::string DemoSite::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(Port());
}

std::vector<RequestRecord> DemoSite::Requests() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->requests;
}

bool DemoSite::WaitForRequest(const std::function<bool(const RequestRecord&)>& predicate,
                              std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(_impl->mutex);
    // The log is checked before any waiting, so earlier requests count too. The predicate runs
    // with the mutex held and must not call Requests() or another wait.
    return _impl->changed.wait_for(lock, timeout, [&] {
        for (const auto& request : _impl->requests) {
            if (predicate(request)) return true;
        }
        return false;
    });
}

bool DemoSite::WaitForRequests(const std::function<bool(const std::vector<RequestRecord>&)>& predicate,
                               std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(_impl->mutex);
    return _impl->changed.wait_for(lock, timeout, [&] { return predicate(_impl->requests); });
}

}  // namespace Quelby::Kiosk::DemoSite
