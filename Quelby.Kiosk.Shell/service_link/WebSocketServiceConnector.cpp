#include "Quelby.Kiosk.Shell/service_link/WebSocketServiceConnector.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "Quelby.Kiosk.Shell/service_link/CloseReplyStream.h"
#include "Quelby.Kiosk.Shell/service_link/OneShot.h"
#include "Quelby.Kiosk.Shell/service_link/StrandExecutor.h"
#include "Quelby.Kiosk.Shell/service_link/Utf8.h"

namespace Quelby::Kiosk::Shell::ServiceConnectors {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* AlreadyInitializedError =
    "Cannot call Connect on a WebSocketServiceConnector object which has already been initialized.";
constexpr const char* NotInitializedError =
    "Method cannot be called before the WebSocketServiceConnector has been initialized. Run the Connect "
    "method to initialize the object.";
constexpr const char* ClosedEventReason = "The closed event is called";
constexpr const char* ReadFailedReason = "The MessageReceived was called, but calling GetDataReader throws exception.";

constexpr auto AsTuple = asio::as_tuple(asio::use_awaitable);

// A strand of the network executor (see MakeStrandExecutor).
using Strand = asio::any_io_executor;
// The layer between the web socket and TLS answers the service's close with our own code and reason.
using Socket = websocket::stream<CloseReplyStream<ssl::stream<beast::tcp_stream>>>;

// The completion of one send: set by the writer, awaited (or not) by the sender. (Wrapped: Asio
// would take a bare exception_ptr as the operation's own failure.)
struct SendOutcome {
    std::exception_ptr error;
};
using SendCompletion = Reactive::OneShot<SendOutcome>;

std::exception_ptr MakeError(const boost::system::error_code& error) {
    return std::make_exception_ptr(boost::system::system_error(error));
}

// The send queue of one connection. Enqueue runs on the sender's thread, under the lock, so the
// queue order is the call order. The writer coroutine takes every text queued when it wakes and
// writes them one after another, each as one message, each completing when its own text has been
// written. Once closed, the queue refuses texts: nothing waits for a later connection.
//
// The idle writer waits on a timer that a sender cancels under the lock, which also guards the
// start of the wait: the wake-up is one hop onto the writer's strand, and a pending wait belongs to
// the network context, which drops it when it ends.
class SocketWriter {
public:
    explicit SocketWriter(Strand strand) : _wake(strand) {}

    std::shared_ptr<SendCompletion> Enqueue(std::string text) {
        auto completion = std::make_shared<SendCompletion>();
        std::lock_guard lock(_mutex);
        if (_closed) return nullptr;
        _queue.push_back(Pending{std::move(text), completion});
        WakeWriter();
        return completion;
    }

    asio::awaitable<void> Run(Socket& socket) {
        std::deque<Pending> batch;
        for (;;) {
            {
                std::lock_guard lock(_mutex);
                if (_closed) co_return;
                batch.swap(_queue);
            }
            if (batch.empty()) {
                co_await WaitForWork();
                continue;
            }
            while (!batch.empty()) {
                Pending next = std::move(batch.front());
                batch.pop_front();
                auto [error, bytes] = co_await socket.async_write(asio::buffer(next.text), AsTuple);
                next.completion->Set({error ? MakeError(error) : nullptr});
            }
        }
    }

    // Fails every queued text and stops the writer.
    void Close() {
        std::deque<Pending> failed;
        {
            std::lock_guard lock(_mutex);
            if (_closed) return;
            _closed = true;
            failed.swap(_queue);
            WakeWriter();
        }
        for (auto& pending : failed) pending.completion->Set({MakeError(asio::error::not_connected)});
    }

private:
    struct Pending {
        std::string text;
        std::shared_ptr<SendCompletion> completion;
    };

    // Under _mutex.
    void WakeWriter() {
        if (!_writerWaiting) return;
        _writerWaiting = false;
        _wake.cancel();
    }

    asio::awaitable<void> WaitForWork() {
        auto initiation = [this](auto handler) {
            std::lock_guard lock(_mutex);
            _wake.expires_at(asio::steady_timer::time_point::max());
            _wake.async_wait(std::move(handler));
            // Work that came since the queue was last looked at ends the wait at once.
            if (_closed || !_queue.empty()) {
                _wake.cancel();
            } else {
                _writerWaiting = true;
            }
        };
        co_await asio::async_initiate<decltype(AsTuple), void(boost::system::error_code)>(std::move(initiation),
                                                                                        AsTuple);
    }

    std::mutex _mutex;
    std::deque<Pending> _queue;   // guarded by _mutex
    bool _closed = false;         // guarded by _mutex
    bool _writerWaiting = false;  // guarded by _mutex
    asio::steady_timer _wake;     // guarded by _mutex
};

struct Endpoint {
    std::string host;
    std::string port;
    std::string hostHeader;
    std::string target;
    bool hostIsName = false;
};

// The address is parsed for every attempt: a bad one is a failed attempt like any other.
Endpoint ParseEndpoint(const std::string& socketUri) {
    auto parsed = boost::urls::parse_absolute_uri(socketUri);
    if (!parsed) throw boost::system::system_error(parsed.error(), "Invalid socket address");
    const boost::urls::url_view& uri = *parsed;
    if (uri.scheme_id() != boost::urls::scheme::wss)
        throw std::invalid_argument("Only wss addresses are supported: " + socketUri);
    Endpoint endpoint;
    switch (uri.host_type()) {
        case boost::urls::host_type::name:
            endpoint.host = uri.host_name();
            endpoint.hostIsName = true;
            break;
        case boost::urls::host_type::ipv4:
            endpoint.host = uri.host_ipv4_address().to_string();
            break;
        case boost::urls::host_type::ipv6:
            endpoint.host = uri.host_ipv6_address().to_string();
            break;
        default:
            throw std::invalid_argument("The socket address has no usable host: " + socketUri);
    }
    if (endpoint.host.empty()) throw std::invalid_argument("The socket address has no host: " + socketUri);
    endpoint.port = uri.has_port() ? std::string(uri.port()) : std::string("443");
    endpoint.hostHeader = std::string(uri.encoded_host_and_port());
    endpoint.target = std::string(uri.encoded_path());
    if (endpoint.target.empty()) endpoint.target = "/";
    if (uri.has_query()) endpoint.target += "?" + std::string(uri.encoded_query());
    return endpoint;
}

}  // namespace

class ConnectionAttempt;

class WebSocketServiceConnector::Impl : public std::enable_shared_from_this<Impl> {
public:
    Impl(asio::any_io_executor networkExecutor, std::string socketUri, TrustStore trust,
         WebSocketServiceConnectorOptions options)
        : _strand(Reactive::MakeStrandExecutor(networkExecutor)),
          _socketUri(std::move(socketUri)),
          _sslContext(ssl::context::tls_client),
          _options(std::move(options)),
          _pauseTimer(_strand) {
        _sslContext.set_default_verify_paths();
        for (const auto& pem : trust.ExtraCaPems) _sslContext.add_certificate_authority(asio::buffer(pem));
        _sslContext.set_verify_mode(ssl::verify_peer);
        SSL_CTX_set_min_proto_version(_sslContext.native_handle(), TLS1_2_VERSION);
    }

    // Runs attempts until one succeeds and returns it (nothing once disposed). A reconnection goes
    // live at once; the first connection is left for Connect to make live on its caller's executor.
    asio::awaitable<std::shared_ptr<ConnectionAttempt>> Reconnect(bool goLive);
    void GoLive(const std::shared_ptr<ConnectionAttempt>& attempt);
    void Dispose();
    void Spawn(asio::awaitable<void> work) {
        asio::co_spawn(_strand, std::move(work), [self = shared_from_this()](std::exception_ptr error) {
            if (error && self->_options.OnUnexpectedError) self->_options.OnUnexpectedError(error);
        });
    }

    Strand _strand;
    const std::string _socketUri;
    ssl::context _sslContext;
    const WebSocketServiceConnectorOptions _options;

    std::atomic<bool> _connectCalled{false};
    std::atomic<bool> _hasInitialized{false};
    std::atomic<bool> _disposed{false};

    // The current connection: its socket and its writer. Replaced only when an attempt succeeds.
    std::mutex _currentMutex;
    std::shared_ptr<ConnectionAttempt> _webSocket;     // guarded by _currentMutex
    std::shared_ptr<SocketWriter> _socketWriter;       // guarded by _currentMutex
    // Weak: an attempt holds its owner, and this must not keep a cycle alive when the network
    // context goes away in the middle of an attempt.
    std::weak_ptr<ConnectionAttempt> _attemptInProgress;  // strand only

    // Publishing a state and deciding whether to publish it are one step: the first true (on
    // Connect's caller) and a false of the close routine or of Dispose (on the strand) cannot
    // overtake each other. Recursive: a subscriber may publish from inside a delivery.
    std::recursive_mutex _publishMutex;

    Reactive::Subject<std::string> _onMessageReceived;
    // Holds the last published state (the replayed value) itself.
    Reactive::ReplaySubject<bool> _isConnectedSubject{false};
    asio::steady_timer _pauseTimer;  // strand only
};

// One connection attempt and, when it succeeds, that connection: its own socket and writer, its
// reader, and its close routine, guarded so that it runs once however many events report the end.
class ConnectionAttempt : public std::enable_shared_from_this<ConnectionAttempt> {
    std::shared_ptr<WebSocketServiceConnector::Impl> _owner;

public:
    explicit ConnectionAttempt(std::shared_ptr<WebSocketServiceConnector::Impl> owner)
        : _owner(std::move(owner)),
          newSocket(_owner->_strand, _owner->_sslContext),
          newSocketWriter(std::make_shared<SocketWriter>(_owner->_strand)) {}

    // Resolve, connect, TLS handshake with the peer verified, web socket handshake.
    asio::awaitable<void> Open() {
        const Endpoint endpoint = ParseEndpoint(_owner->_socketUri);
        const auto& options = _owner->_options;

        tcp::resolver resolver(_owner->_strand);
        auto& tcpStream = beast::get_lowest_layer(newSocket);
        tcpStream.expires_after(options.HandshakeTimeout);
        auto results = co_await resolver.async_resolve(endpoint.host, endpoint.port, asio::use_awaitable);
        co_await tcpStream.async_connect(results, asio::use_awaitable);

        auto& tlsStream = newSocket.next_layer().next_layer();
        // SNI only for names, as TLS allows no IP literals there.
        if (endpoint.hostIsName && !SSL_set_tlsext_host_name(tlsStream.native_handle(), endpoint.host.c_str()))
            throw boost::system::system_error(
                boost::system::error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
        tlsStream.set_verify_mode(ssl::verify_peer);
        tlsStream.set_verify_callback(ssl::host_name_verification(endpoint.host));
        co_await tlsStream.async_handshake(ssl::stream_base::client, asio::use_awaitable);

        // From here on the web socket's own timeouts apply (Beast wants the TCP ones off).
        tcpStream.expires_never();
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = options.HandshakeTimeout;
        timeouts.idle_timeout = options.IdleTimeout;
        timeouts.keep_alive_pings = true;
        newSocket.set_option(timeouts);
        newSocket.text(true);
        // Frames are masked through this buffer; the default 4 KB cuts a screenshot into a hundred
        // frames and as many writes.
        newSocket.write_buffer_bytes(64 * 1024);
        // The web socket answers the service's close itself, right after this, and nothing may be
        // sent from here: the layer below swaps its answer for ours.
        newSocket.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind == websocket::frame_type::close)
                newSocket.next_layer().ArmCloseReply(websocket::close_code::normal, ClosedEventReason);
        });
        co_await newSocket.async_handshake(endpoint.hostHeader, endpoint.target, asio::use_awaitable);
        newSocket.next_layer().StartFraming();
    }

    // A failed attempt never got as far as an open web socket (the web socket handshake is its
    // last step), so there is no close frame ("Could not connect") to send: the TCP socket goes.
    void CloseAfterFailure() {
        newSocketWriter->Close();
        boost::system::error_code ignored;
        beast::get_lowest_layer(newSocket).socket().close(ignored);
    }

    // Breaks a connect that is under way (Dispose).
    void Abort() {
        boost::system::error_code ignored;
        beast::get_lowest_layer(newSocket).socket().close(ignored);
    }

    void StartReaderAndWriter() {
        auto self = shared_from_this();
        _owner->Spawn([](std::shared_ptr<ConnectionAttempt> attempt) -> asio::awaitable<void> {
            co_await attempt->newSocketWriter->Run(attempt->newSocket);
        }(self));
        _owner->Spawn([](std::shared_ptr<ConnectionAttempt> attempt) -> asio::awaitable<void> {
            co_await attempt->ReadLoop();
        }(self));
    }

    // The close-and-reconnect routine of this connection.
    asio::awaitable<void> OnSocketClosed(std::string reason) {
        if (_thisSocketIsClosed.exchange(true)) co_return;
        newSocketWriter->Close();
        if (newSocket.is_open())
            co_await newSocket.async_close(websocket::close_reason(websocket::close_code::normal, reason), AsTuple);
        boost::system::error_code ignored;
        beast::get_lowest_layer(newSocket).socket().close(ignored);
        {
            std::lock_guard lock(_owner->_publishMutex);
            // A connection that never went live (Dispose before Connect made it so) had no true.
            if (!_live) co_return;
            _owner->_isConnectedSubject.OnNext(false);
        }
        if (!_owner->_disposed) co_await _owner->Reconnect(true);
    }

    // Under the owner's publish mutex.
    void MarkLive() { _live = true; }

    Socket newSocket;
    std::shared_ptr<SocketWriter> newSocketWriter;

private:
    asio::awaitable<void> ReadLoop() {
        beast::flat_buffer buffer;
        for (;;) {
            auto [error, bytes] = co_await newSocket.async_read(buffer, AsTuple);
            if (error) {
                // A close from the peer, or a read that failed (reset, timeout, protocol error such
                // as invalid UTF-8 in a text frame): either way this connection has ended.
                co_await OnSocketClosed(error == websocket::error::closed ? ClosedEventReason : ReadFailedReason);
                co_return;
            }
            // Every message is taken as UTF-8 text whatever its frame type; text frames were
            // validated by the socket, binary ones that are no valid UTF-8 are skipped.
            std::string text = beast::buffers_to_string(buffer.data());
            buffer.consume(buffer.size());
            if (!newSocket.got_text() && !IsValidUtf8(text)) continue;
            _owner->_onMessageReceived.OnNext(text);
        }
    }

    std::atomic<bool> _thisSocketIsClosed{false};
    bool _live = false;  // guarded by the owner's _publishMutex
};

// The close routine is a member coroutine; the attempt must outlive it.
asio::awaitable<void> CloseForGood(std::shared_ptr<ConnectionAttempt> attempt) {
    co_await attempt->OnSocketClosed("");
}

asio::awaitable<std::shared_ptr<ConnectionAttempt>> WebSocketServiceConnector::Impl::Reconnect(bool goLive) {
    for (;;) {
        if (_disposed) co_return nullptr;
        auto attempt = std::make_shared<ConnectionAttempt>(shared_from_this());
        _attemptInProgress = attempt;
        bool connected = false;
        try {
            co_await attempt->Open();
            connected = true;
        } catch (...) {
        }
        _attemptInProgress.reset();
        if (connected && !_disposed) {
            {
                std::lock_guard lock(_currentMutex);
                _webSocket = attempt;
                _socketWriter = attempt->newSocketWriter;
            }
            // Set before true goes out, so that a subscriber reacting to it can already send (the
            // text waits in the writer's queue until the writer runs).
            _hasInitialized = true;
            if (goLive) GoLive(attempt);
            co_return attempt;
        }
        attempt->CloseAfterFailure();
        if (_disposed) co_return nullptr;
        _pauseTimer.expires_after(_options.ReconnectPause);
        co_await _pauseTimer.async_wait(AsTuple);
    }
}

// Publishes true, then starts the reader: the connection's false can only follow its true.
void WebSocketServiceConnector::Impl::GoLive(const std::shared_ptr<ConnectionAttempt>& attempt) {
    {
        std::lock_guard lock(_publishMutex);
        if (_disposed) return;
        attempt->MarkLive();
        _isConnectedSubject.OnNext(true);
    }
    attempt->StartReaderAndWriter();
}

void WebSocketServiceConnector::Impl::Dispose() {
    if (_disposed.exchange(true)) return;
    // Letting go of the current connection here, not on the strand, breaks its reference back to
    // this object even when the network context stops before the posted work runs.
    std::shared_ptr<ConnectionAttempt> current;
    {
        std::lock_guard lock(_currentMutex);
        current = std::move(_webSocket);
        _socketWriter.reset();
    }
    asio::post(_strand, [self = shared_from_this(), current = std::move(current)] {
        self->_pauseTimer.cancel();
        if (auto attempt = self->_attemptInProgress.lock()) attempt->Abort();
        if (current) self->Spawn(CloseForGood(current));
    });
}

WebSocketServiceConnector::WebSocketServiceConnector(asio::any_io_executor networkExecutor, std::string socketUri,
                                                     TrustStore trust, WebSocketServiceConnectorOptions options)
    : _impl(std::make_shared<Impl>(std::move(networkExecutor), std::move(socketUri), std::move(trust),
                                   std::move(options))) {}

WebSocketServiceConnector::~WebSocketServiceConnector() { _impl->Dispose(); }

asio::awaitable<void> WebSocketServiceConnector::Connect() {
    auto impl = _impl;
    if (impl->_connectCalled.exchange(true)) throw std::runtime_error(AlreadyInitializedError);
    // The attempts run on the network strand; awaiting them brings this coroutine back to its own
    // executor, where the first true is published.
    auto attempt = co_await asio::co_spawn(impl->_strand, impl->Reconnect(false), asio::use_awaitable);
    if (attempt) impl->GoLive(attempt);
    if (!attempt || impl->_disposed) throw boost::system::system_error(asio::error::operation_aborted);
}

asio::awaitable<void> WebSocketServiceConnector::SendMessage(std::string message) {
    // Not a coroutine itself: the text is queued now, whether or not the result is awaited.
    std::shared_ptr<SendCompletion> completion;
    std::exception_ptr error;
    if (!_impl->_hasInitialized) {
        error = std::make_exception_ptr(std::runtime_error(NotInitializedError));
    } else {
        std::shared_ptr<SocketWriter> writer;
        {
            std::lock_guard lock(_impl->_currentMutex);
            writer = _impl->_socketWriter;
        }
        if (writer) completion = writer->Enqueue(std::move(message));
        if (!completion) error = MakeError(asio::error::not_connected);
    }
    return [](std::shared_ptr<SendCompletion> completion, std::exception_ptr error) -> asio::awaitable<void> {
        if (error) std::rethrow_exception(error);
        const SendOutcome outcome = co_await SendCompletion::Wait(std::move(completion));
        if (outcome.error) std::rethrow_exception(outcome.error);
    }(std::move(completion), std::move(error));
}

Reactive::Observable<std::string> WebSocketServiceConnector::IncomingMessages() const {
    if (!_impl->_hasInitialized) throw std::runtime_error(NotInitializedError);
    return _impl->_onMessageReceived.AsObservable();
}

Reactive::Observable<bool> WebSocketServiceConnector::IsConnected() const {
    return _impl->_isConnectedSubject.AsObservable();
}

void WebSocketServiceConnector::Dispose() { _impl->Dispose(); }

}  // namespace Quelby::Kiosk::Shell::ServiceConnectors
