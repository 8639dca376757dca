#include "tools/fake_service/FakeService.h"

#include "tools/fake_service/PortHold.h"
#include "tools/fake_service/ServiceTexts.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/json.hpp>

#include <algorithm>
#include <deque>
#include <future>
#include <thread>

namespace Quelby::Kiosk::FakeService {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Disconnects come back as values in the tuple and are handled where they occur; whatever still
// throws ends up in IgnoreError.
constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// One queued frame. Data matters for Text and Binary, Code for Close; Write ignores the other.
struct Outgoing {
    enum class Kind { Text, Binary, Close, };
    Kind What;
    std::string Data;
    std::uint16_t Code = 1000;  // of a close
};

// One accepted connection. Touched only on the service's io_context thread.
struct Session {
    Session(tcp::socket socket, ssl::context& context)
        : Ws(std::move(socket), context), Wake(Ws.get_executor()), Resume(Ws.get_executor()) {}

    // Web socket over TLS over TCP: next_layer() is the TLS stream used for plain HTTP, the lowest
    // layer holds the socket and its deadline. Declared first because both timers take their
    // executor from it.
    websocket::stream<ssl::stream<beast::tcp_stream>> Ws;
    // Woken (cancelled) whenever something is queued, so that one writer sends in queue order.
    asio::steady_timer Wake;
    // Cancelled when reading starts again.
    asio::steady_timer Resume;
    std::deque<Outgoing> Queue;
    bool Open = false;  // the web socket handshake has completed
    // Set once by End. It stops the Read and Write loops and turns later Enqueue calls into
    // no-ops.
    bool Ended = false;
};

// Errors escaping the service's coroutines come from a client that misbehaved or vanished; they
// end that connection only, never the service.
void IgnoreError(std::exception_ptr) {}

}  // namespace

struct FakeService::Impl {
    explicit Impl(Options givenOptions)
        : options(std::move(givenOptions)), sslContext(ssl::context::tls_server) {}

    Options options;
    TestCertificateAuthority authority;
    ssl::context sslContext;
    std::string url;
    // Set once the destructor has ended every connection; the coroutine frames that the io_context
    // drops afterwards must not touch the members declared after it.
    bool shuttingDown = false;
    // After the TLS context: pending coroutine frames (and their streams) are destroyed with it.
    asio::io_context ioContext{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{ioContext.get_executor()};
    tcp::acceptor acceptor{ioContext};
    // Holds the port while the service is down.
    tcp::acceptor portHold{ioContext};
    std::uint16_t port = 0;
    std::uint64_t listenGeneration = 0;
    std::vector<std::shared_ptr<Session>> sessions;
    std::thread thread;

    // Guards the fields from received to faultedCount. The constructor sets the replies without
    // it, as no second thread exists yet.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<std::string> received;
    std::vector<ClientClose> clientCloses;
    // Falls again when an upgraded session ends, while acceptedCount only grows.
    std::size_t openCount = 0;
    std::size_t acceptedCount = 0;
    std::size_t bridgeRequests = 0;
    Reply deviceIdReply;
    Reply settingsReply;
    ConnectFault connectFault = ConnectFault::None;
    std::size_t faultedCount = 0;
    bool reading = true;  // io thread only

    // The fault is not used up: it hits each new connection until SetConnectFault changes it, and
    // each hit is counted.
    ConnectFault TakeFault() {
        std::lock_guard lock(mutex);
        if (connectFault != ConnectFault::None) ++faultedCount;
        return connectFault;
    }

    // Runs the action on the io thread and waits for it, so actions may capture the caller's
    // locals by reference. On the io thread itself, as when OnReceived calls SendText, posting and
    // waiting would deadlock, hence the direct call. An exception travels back through the future.
    // Callers must not hold the mutex, since actions such as End take it.
    void RunOnIo(const std::function<void()>& action) {
        if (ioContext.get_executor().running_in_this_thread()) {
            action();
            return;
        }
        std::packaged_task<void()> task(action);
        auto done = task.get_future();
        asio::post(ioContext, [&task] { task(); });
        done.get();
    }

    void Listen() {
        if (acceptor.is_open()) {
            return;
        }
        const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port != 0 ? port : options.Port);
        acceptor.open(endpoint.protocol());
        // Reusing the address lets StartListening take the same port back while old connections
        // linger in TIME_WAIT.
        acceptor.set_option(tcp::acceptor::reuse_address(true));
        error_code error;
        acceptor.bind(endpoint, error);
        if (!error) {
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        }
        if (error) {
            acceptor.close();
            throw boost::system::system_error(error, "Fake service cannot listen on port " +
                                                         std::to_string(endpoint.port()));
        }
        port = acceptor.local_endpoint().port();
        error_code ignored;
        portHold.close(ignored);
        asio::co_spawn(ioContext, AcceptLoop(++listenGeneration), IgnoreError);
    }

    asio::awaitable<void> AcceptLoop(std::uint64_t generation) {
        asio::steady_timer pause(ioContext);
        while (generation == listenGeneration && acceptor.is_open()) {
            auto [error, socket] = co_await acceptor.async_accept(useTuple);
            // Closing the acceptor aborts the pending accept. The generation test also covers an
            // accept that completed just before StopListening; that socket is simply dropped.
            if (error == asio::error::operation_aborted || generation != listenGeneration) {
                co_return;
            }
            if (error) {
                // Out of descriptors or similar: try again shortly instead of spinning.
                pause.expires_after(std::chrono::milliseconds(50));
                co_await pause.async_wait(useTuple);
                continue;
            }
            // Spawned rather than awaited, so a slow or stalled handshake does not hold up the
            // next client.
            auto session = std::make_shared<Session>(std::move(socket), sslContext);
            asio::co_spawn(ioContext, RunSession(session), IgnoreError);
        }
    }

    asio::awaitable<void> RunSession(std::shared_ptr<Session> session) {
        // Listed from the TCP accept on, so that a drop also reaches a connection whose handshake
        // the client already saw complete while this side has not resumed yet.
        sessions.push_back(session);
        // Calls End on every way out, including exceptions. The session parameter keeps the object
        // alive until after this destructor, and End tolerates a session that has already ended.
        struct EndOnExit {
            Impl& impl;
            Session& session;
            ~EndOnExit() { impl.End(session); }
        } endOnExit{*this, *session};
        const ConnectFault fault = TakeFault();
        // Wakes WaitForFaulted; other waiters merely recheck their condition.
        changed.notify_all();
        auto& tcpStream = beast::get_lowest_layer(session->Ws);
        if (fault == ConnectFault::StallTls) {
            // Reads and drops whatever comes until the kiosk gives up on the handshake.
            char sink[4096];
            for (;;) {
                auto [error, bytes] = co_await tcpStream.socket().async_read_some(asio::buffer(sink), useTuple);
                if (error) co_return;
            }
        }
        // One deadline for the handshake, the request and a bridge or refusal response together.
        // It is set after the stall branch, which therefore has no time limit.
        tcpStream.expires_after(std::chrono::seconds(15));
        auto [handshakeError] =
            co_await session->Ws.next_layer().async_handshake(ssl::stream_base::server, useTuple);
        if (handshakeError) {
            co_return;
        }

        // The request is read here, not by the web socket layer, because its path decides what is
        // served. It is handed to async_accept below.
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        auto [readError, readBytes] = co_await http::async_read(session->Ws.next_layer(), buffer, request, useTuple);
        if (readError) {
            co_return;
        }
        // A refusal outranks the path: under this fault even a GET for the bridge script gets 403.
        const bool refused = fault == ConnectFault::RefuseUpgrade;
        if (!refused && request.method() == http::verb::get && TargetIsPath(request.target(), BridgePath)) {
            co_await ServeBridge(*session, request);
            co_return;
        }
        if (refused || !TargetIsPath(request.target(), options.Path)) {
            http::response<http::string_body> response(refused ? http::status::forbidden : http::status::not_found,
                                                       request.version());
            response.set(http::field::content_type, "text/plain");
            response.keep_alive(false);
            response.body() = refused ? "Forbidden" : "Not found";
            response.prepare_payload();
            co_await http::async_write(session->Ws.next_layer(), response, useTuple);
            co_await session->Ws.next_layer().async_shutdown(useTuple);
            co_return;
        }

        // The web socket stream has its own timeouts; the TCP deadline left running would cut the
        // link after 15 seconds.
        tcpStream.expires_never();
        session->Ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        auto [acceptError] = co_await session->Ws.async_accept(request, useTuple);
        if (acceptError) {
            co_return;
        }

        // DropConnections may have ended the session while the accept was suspended. Going on
        // would raise openCount with nothing to lower it, because End returns at once for an ended
        // session.
        if (session->Ended) {
            co_return;
        }
        // Must precede any sending, as Enqueue discards items for a session that is not open.
        session->Open = true;
        {
            std::lock_guard lock(mutex);
            ++openCount;
            ++acceptedCount;
        }
        changed.notify_all();
        // Write runs beside Read and holds its own reference. When Read returns, this frame's
        // EndOnExit calls End, which wakes Write so that it can finish.
        asio::co_spawn(ioContext, Write(session), IgnoreError);
        co_await Read(session);
    }

    // The script bridge, over the same TLS port as the web socket, as the real service serves it.
    asio::awaitable<void> ServeBridge(Session& session, const http::request<http::string_body>& request) {
        {
            // Counted before the script is sent, so WaitForBridgeRequests may return before the
            // client has it.
            std::lock_guard lock(mutex);
            ++bridgeRequests;
        }
        changed.notify_all();
        http::response<http::string_body> response(http::status::ok, request.version());
        response.set(http::field::content_type, "text/javascript");
        response.set(http::field::cache_control, "no-store");
        response.keep_alive(false);
        response.body() = std::string(BridgeScript);
        response.prepare_payload();
        co_await http::async_write(session.Ws.next_layer(), response, useTuple);
        co_await session.Ws.next_layer().async_shutdown(useTuple);
    }

    asio::awaitable<void> Read(std::shared_ptr<Session> session) {
        beast::flat_buffer buffer;
        for (;;) {
            // The timer never expires by itself; SetReading(true) or End cancels it, and the loop
            // then checks which it was. A read already pending when reading is switched off still
            // delivers its message.
            while (!reading && !session->Ended) {
                session->Resume.expires_at(asio::steady_timer::time_point::max());
                co_await session->Resume.async_wait(useTuple);
            }
            auto [error, bytes] = co_await session->Ws.async_read(buffer, useTuple);
            if (error) {
                co_return;
            }
            std::string text = beast::buffers_to_string(buffer.data());
            // async_read appends, so without this the next text would begin with the previous one.
            buffer.consume(buffer.size());
            // Called on the io thread with no lock held, so it may call back into the service, but
            // blocking here stalls every connection.
            if (options.OnReceived) {
                options.OnReceived(text);
            }
            {
                std::lock_guard lock(mutex);
                // Logged before Answer runs, so a message is in the log before its reply is
                // queued. It is copied because Answer still reads the text.
                received.push_back(text);
            }
            changed.notify_all();
            Answer(session, text);
        }
    }

    asio::awaitable<void> Write(std::shared_ptr<Session> session) {
        while (!session->Ended) {
            // Nothing else runs on this thread between the empty check and the wait, so no wake-up
            // is lost. A cancel during a write has no wait to end, but the loop then finds the
            // queue filled.
            if (session->Queue.empty()) {
                session->Wake.expires_at(asio::steady_timer::time_point::max());
                co_await session->Wake.async_wait(useTuple);
                continue;
            }
            // Moved out first: End may clear the queue while the write is suspended, and the
            // buffer must outlive the write.
            Outgoing item = std::move(session->Queue.front());
            session->Queue.pop_front();
            error_code error;
            if (item.What == Outgoing::Kind::Close) {
                std::tie(error) = co_await session->Ws.async_close(item.Code, useTuple);
                // The close frame the client answered with (none: the link went first).
                const websocket::close_reason& answer = session->Ws.reason();
                if (answer.code != websocket::close_code::none) {
                    {
                        std::lock_guard lock(mutex);
                        clientCloses.push_back(ClientClose{answer.code, std::string(answer.reason.data(), answer.reason.size())});
                    }
                    changed.notify_all();
                }
            } else {
                // The frame type sticks to the stream, so it is set again for each message.
                session->Ws.text(item.What == Outgoing::Kind::Text);
                std::tie(error, std::ignore) = co_await session->Ws.async_write(asio::buffer(item.Data), useTuple);
            }
            // Ended here because a paused Read would not notice the failure. After a clean close
            // there is no error, and the session ends when Read next fails.
            if (error) {
                End(*session);
                co_return;
            }
        }
    }

    // Silently drops the item for a connection still in its handshake or already ended. Io thread
    // only.
    void Enqueue(Session& session, Outgoing item) {
        if (session.Ended || !session.Open) {
            return;
        }
        session.Queue.push_back(std::move(item));
        session.Wake.cancel();
    }

    void EnqueueToAll(Outgoing::Kind kind, const std::string& data, std::uint16_t code = 1000) {
        // Walks the live list directly, which works because Enqueue never removes a session.
        for (const auto& session : sessions) {
            Enqueue(*session, Outgoing{kind, data, code});
        }
    }

    // Runs on the io thread; repeated calls do nothing. The caller needs its own reference to the
    // session, because unlisting it may release the list's last one while the object is still read
    // below.
    void End(Session& session) {
        if (session.Ended || shuttingDown) {
            return;
        }
        // Set before the cancels, so that the loops they wake see it and stop.
        session.Ended = true;
        session.Queue.clear();
        session.Wake.cancel();
        session.Resume.cancel();
        error_code ignored;
        beast::get_lowest_layer(session.Ws).socket().close(ignored);
        std::erase_if(sessions, [&session](const auto& other) { return other.get() == &session; });
        // Mirrors the increment in RunSession: a connection that never finished its upgrade was
        // not counted.
        if (session.Open) {
            {
                std::lock_guard lock(mutex);
                --openCount;
            }
            changed.notify_all();
        }
    }

    void Drop(Session& session) {
        // Linger zero turns the close into a reset: the client sees the link vanish, no close frame.
        error_code ignored;
        auto& socket = beast::get_lowest_layer(session.Ws).socket();
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        End(session);
    }

    void Answer(const std::shared_ptr<Session>& session, std::string_view text) {
        const auto typeName = MessageTypeNameOf(text);
        if (!typeName) {
            return;
        }
        // Copied under the lock, so that a setter on another thread cannot change it midway and no
        // lock is held while queueing.
        Reply reply;
        {
            std::lock_guard lock(mutex);
            if (*typeName == Texts::GetDeviceIdMessageType) {
                reply = deviceIdReply;
            } else if (*typeName == Texts::GetDesiredKioskSettingsMessageType) {
                reply = settingsReply;
            } else {
                return;
            }
        }
        // A reply without texts means the request stays unanswered.
        if (reply.Texts.empty()) {
            return;
        }
        // Without a delay the texts are queued in order before the next message is read. With one,
        // a separate coroutine waits so that reading goes on.
        if (reply.Delay <= std::chrono::milliseconds::zero()) {
            for (auto& replyText : reply.Texts) {
                Enqueue(*session, Outgoing{Outgoing::Kind::Text, std::move(replyText)});
            }
            return;
        }
        asio::co_spawn(ioContext, SendLater(session, std::move(reply)), IgnoreError);
    }

    asio::awaitable<void> SendLater(std::shared_ptr<Session> session, Reply reply) {
        // One wait for the whole reply: two texts with a delay of 200 ms are both queued after 200
        // ms. If the session ends meanwhile, Enqueue drops them.
        asio::steady_timer timer(ioContext, reply.Delay);
        co_await timer.async_wait(useTuple);
        for (auto& replyText : reply.Texts) {
            Enqueue(*session, Outgoing{Outgoing::Kind::Text, std::move(replyText)});
        }
    }
};

FakeService::FakeService(Options options) : _impl(std::make_unique<Impl>(std::move(options))) {
    Impl& impl = *_impl;
    // A given identity is used as it is; otherwise the test authority issues one for the
    // configured names and addresses.
    const PemIdentity identity = impl.options.ServerIdentity
                                     ? *impl.options.ServerIdentity
                                     : impl.authority.IssueServerCertificate(impl.options.ServerDnsNames,
                                                                             impl.options.ServerIpAddresses);
    // Leaves TLS 1.2 and newer.
    impl.sslContext.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    impl.sslContext.use_certificate_chain(asio::buffer(identity.CertificatePem));
    impl.sslContext.use_private_key(asio::buffer(identity.PrivateKeyPem), ssl::context::pem);
    impl.deviceIdReply = impl.options.DeviceIdReply.value_or(DefaultDeviceIdReply());
    impl.settingsReply = impl.options.SettingsReply.value_or(DefaultSettingsReply());
    // Started last, once the TLS context and the replies are in place.
    impl.thread = std::thread([&impl] { impl.ioContext.run(); });
}

FakeService::~FakeService() {
    Impl& impl = *_impl;
    // Sessions are ended while the loop still runs, from a copy of the list because End erases
    // from it. shuttingDown is set afterwards, as End does nothing once it is true.
    impl.RunOnIo([&impl] {
        error_code ignored;
        impl.acceptor.close(ignored);
        auto sessions = impl.sessions;
        for (const auto& session : sessions) {
            impl.End(*session);
        }
        impl.shuttingDown = true;
    });
    // Connections still in their handshake and delayed replies are dropped with the io_context.
    impl.work.reset();
    impl.ioContext.stop();
    // Impl's members may be destroyed only after the thread has left run().
    impl.thread.join();
}

// A bind or listen failure is thrown to the caller; a call while already listening does nothing.
void FakeService::Start() {
    _impl->RunOnIo([this] { _impl->Listen(); });
}

void FakeService::StartListening() {
    Start();
}

void FakeService::StopListening() {
    _impl->RunOnIo([this] {
        ++_impl->listenGeneration;
        error_code ignored;
        if (_impl->acceptor.is_open()) {
            _impl->acceptor.close(ignored);
            HoldPort(_impl->portHold, _impl->port);
        }
    });
}

// Returns 0 before the first successful Start, and Url then carries that 0 as well.
std::uint16_t FakeService::Port() const {
    std::uint16_t port = 0;
    _impl->RunOnIo([&] { port = _impl->port; });
    return port;
}

std::string FakeService::Url() const {
    return "wss://localhost:" + std::to_string(Port()) + _impl->options.Path;
}

const std::string& FakeService::CaPem() const {
    return _impl->authority.CertificatePem();
}

const TestCertificateAuthority& FakeService::Authority() const {
    return _impl->authority;
}

// The close is queued behind texts already waiting, so those go out first. The call returns before
// the close is sent.
void FakeService::CloseConnections() {
    _impl->RunOnIo([this] { _impl->EnqueueToAll(Outgoing::Kind::Close, {}); });
}

void FakeService::CloseConnectionsWithCode(std::uint16_t code) {
    _impl->RunOnIo([this, code] { _impl->EnqueueToAll(Outgoing::Kind::Close, {}, code); });
}

std::vector<ClientClose> FakeService::ClientCloses() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->clientCloses;
}

// Counts all closes since construction, not just those after the call.
bool FakeService::WaitForClientCloses(std::size_t count, std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(_impl->mutex);
    return _impl->changed.wait_for(lock, timeout, [&] { return _impl->clientCloses.size() >= count; });
}

void FakeService::DropConnections() {
    _impl->RunOnIo([this] {
        // Copied because Drop leads to End, which erases from the list; the copy also keeps each
        // session alive meanwhile.
        auto sessions = _impl->sessions;
        for (const auto& session : sessions) {
            _impl->Drop(*session);
        }
    });
}

void FakeService::SendText(std::string text) {
    _impl->RunOnIo([&] { _impl->EnqueueToAll(Outgoing::Kind::Text, text); });
}

void FakeService::SendBinary(std::string bytes) {
    _impl->RunOnIo([&] { _impl->EnqueueToAll(Outgoing::Kind::Binary, bytes); });
}

void FakeService::SendRaw(std::string bytes) {
    // The server's writer does not check UTF-8, so the bytes go out as they are in a text frame.
    SendText(std::move(bytes));
}

// Affects connections accepted from now on; one that has already taken its fault keeps it.
void FakeService::SetConnectFault(ConnectFault fault) {
    std::lock_guard lock(_impl->mutex);
    _impl->connectFault = fault;
}

std::size_t FakeService::FaultedCount() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->faultedCount;
}

bool FakeService::WaitForFaulted(std::size_t count, std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(_impl->mutex);
    return _impl->changed.wait_for(lock, timeout, [&] { return _impl->faultedCount >= count; });
}

void FakeService::SetReading(bool reading) {
    _impl->RunOnIo([this, reading] {
        _impl->reading = reading;
        // Wakes the readers parked in Read. Pausing needs no signal, as Read checks the flag
        // before each read.
        if (reading) {
            for (const auto& session : _impl->sessions) session->Resume.cancel();
        }
    });
}

// Includes connections still in their handshake, unlike ConnectionCount, which covers upgraded
// ones only.
std::size_t FakeService::SessionCount() const {
    std::size_t count = 0;
    _impl->RunOnIo([&] { count = _impl->sessions.size(); });
    return count;
}

// A delayed reply already under way keeps its old texts.
void FakeService::SetDeviceIdReply(Reply reply) {
    std::lock_guard lock(_impl->mutex);
    _impl->deviceIdReply = std::move(reply);
}

void FakeService::SetSettingsReply(Reply reply) {
    std::lock_guard lock(_impl->mutex);
    _impl->settingsReply = std::move(reply);
}

std::vector<std::string> FakeService::Received() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->received;
}

std::vector<std::string> FakeService::ReceivedOfType(std::string_view fullTypeName) const {
    std::vector<std::string> matching;
    // Received() returns a copy, so parsing runs without the lock and moving texts out leaves the
    // log intact. Texts without a type compare unequal and are skipped.
    for (auto& text : Received()) {
        if (MessageTypeNameOf(text) == fullTypeName) {
            matching.push_back(std::move(text));
        }
    }
    return matching;
}

// Empties the log only; the counters keep their values. A later WaitForReceived(count) starts from
// zero.
void FakeService::ClearReceived() {
    std::lock_guard lock(_impl->mutex);
    _impl->received.clear();
}

// The predicate runs with the mutex held. It must not call methods that lock, nor those using
// RunOnIo, since the io thread may itself be waiting for this mutex.
bool FakeService::WaitForReceived(const std::function<bool(const std::vector<std::string>&)>& predicate,
                                  std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(_impl->mutex);
    return _impl->changed.wait_for(lock, timeout, [&] { return predicate(_impl->received); });
}

bool FakeService::WaitForReceived(std::size_t count, std::chrono::steady_clock::duration timeout) const {
    return WaitForReceived([count](const auto& received) { return received.size() >= count; }, timeout);
}

std::size_t FakeService::ConnectionCount() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->openCount;
}

std::size_t FakeService::AcceptedCount() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->acceptedCount;
}

// Tests for equality, so a count of 0 waits until all have gone. To see that a short-lived
// connection took place, use WaitForAccepted, whose count never falls.
bool FakeService::WaitForConnections(std::size_t count, std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(_impl->mutex);
    return _impl->changed.wait_for(lock, timeout, [&] { return _impl->openCount == count; });
}

bool FakeService::WaitForAccepted(std::size_t count, std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(_impl->mutex);
    return _impl->changed.wait_for(lock, timeout, [&] { return _impl->acceptedCount >= count; });
}

std::size_t FakeService::BridgeRequestCount() const {
    std::lock_guard lock(_impl->mutex);
    return _impl->bridgeRequests;
}

bool FakeService::WaitForBridgeRequests(std::size_t count, std::chrono::steady_clock::duration timeout) const {
    std::unique_lock lock(_impl->mutex);
    return _impl->changed.wait_for(lock, timeout, [&] { return _impl->bridgeRequests >= count; });
}

// The constructor falls back on this when the options give no reply. The empty second initialiser
// means no delay, so Answer queues it at once.
Reply FakeService::DefaultDeviceIdReply() {
    return Reply{{Texts::DeviceIdMessage(Texts::DefaultDeviceId)}, {}};
}

Reply FakeService::DefaultSettingsReply() {
    return Reply{{Texts::DesiredKioskSettingsMessage(Texts::DefaultSettingsJson, true)}, {}};
}

}  // namespace Quelby::Kiosk::FakeService
